#include "HelloParser.h"

#include "DeviceNamespace.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "XmlFragment.h"
#include "XmlGuard.h"

#include <QXmlStreamReader>

bool HelloParser::PersonalContentFrom(const QString& value)
{
    return value != QLatin1String("0") && value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

bool HelloParser::Parse(const QByteArray& body, const QString& namespaceBase)
{
    *this = HelloParser();
    if (!XmlGuard::Admit(body))
        return false;
    QXmlStreamReader reader(body);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            if (depth == 1 && reader.name() == QLatin1String("hello")) {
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
            } else if (depth == 2 && iHelloSeen && reader.name() == QLatin1String("vehicle")) {
                iVehicle = XmlFragment::Element(reader);
                --depth; // its end is read too
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return iHelloSeen && !reader.hasError() && depth == 0;
}
