#include "HelloParser.h"

#include "DeviceNamespace.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "XmlFragment.h"

#include <QXmlStreamReader>

bool HelloParser::PersonalContentFrom(const QString& value)
{
    return value != QLatin1String("0") && value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

bool HelloParser::Parse(const QByteArray& body, const QString& namespaceBase)
{
    *this = HelloParser();
    QXmlStreamReader reader(body);
    int depth = 0;
    int vehicleDepth = 0; // depth of the vehicle element while inside it
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            if (vehicleDepth > 0) {
                iVehicle += XmlFragment::StartTag(reader);
            } else if (depth == 1 && reader.name() == QLatin1String("hello")) {
                iHelloSeen = true;
                const QXmlStreamAttributes attributes = reader.attributes();
                if (attributes.hasAttribute(QLatin1String("deviceid")))
                    iMuid = attributes.value(QLatin1String("deviceid")).toString().toUpper();
                iProtocolVersion =
                    DeviceNamespace::VersionOf(reader.namespaceUri().toString(), namespaceBase);
                if (!iProtocolVersion.isEmpty()) {
                    const int major = DeviceStatusInlineServer::GetVersionMajor(iProtocolVersion);
                    if (major >= 1)
                        iApiLevel = major;
                }
                if (attributes.hasAttribute(QLatin1String("rescue")))
                    iRescue = IniFile::ToBool(attributes.value(QLatin1String("rescue")).toString());
                if (attributes.hasAttribute(QLatin1String("pcmi")))
                    iPersonalContent =
                        PersonalContentFrom(attributes.value(QLatin1String("pcmi")).toString());
            }
            if (depth == 2 && iHelloSeen && vehicleDepth == 0 && reader.name() == QLatin1String("vehicle")) {
                vehicleDepth = depth;
                iVehicle = XmlFragment::StartTag(reader);
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (vehicleDepth > 0)
                iVehicle += XmlFragment::Text(reader);
            break;
        case QXmlStreamReader::EndElement:
            if (vehicleDepth > 0) {
                iVehicle += XmlFragment::EndTag(reader);
                if (depth == vehicleDepth)
                    vehicleDepth = 0;
            }
            --depth;
            break;
        default:
            break;
        }
    }
    return iHelloSeen && !reader.hasError() && depth == 0;
}
