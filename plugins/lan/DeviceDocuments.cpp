#include "DeviceDocuments.h"

#include "DeviceNamespace.h"
#include "IniFile.h"
#include "XmlGuard.h"

#include <QDateTime>
#include <QTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

QByteArray DeviceDocuments::Trigger(int apiLevel, const QString& muid, const QDate& deviceDate)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("trigger"));
    writer.writeAttribute(QStringLiteral("xmlns"), DeviceNamespace::UriForApi(apiLevel));
    writer.writeAttribute(QStringLiteral("deviceid"), muid.toUpper());
    const qint64 seconds = QDateTime(deviceDate, QTime(0, 0)).toSecsSinceEpoch();
    writer.writeTextElement(QStringLiteral("timestamp"), QString::number(seconds));
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

QByteArray DeviceDocuments::Association(const QString& muid, const QString& userName)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("assocpreconf"));
    writer.writeAttribute(QStringLiteral("xmlns"), DeviceNamespace::Uri(QStringLiteral("1.0")));
    writer.writeAttribute(QStringLiteral("deviceid"), muid.toUpper());
    writer.writeTextElement(QStringLiteral("userid"), userName);
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

std::optional<bool> DeviceDocuments::RescueAttribute(const QByteArray& body)
{
    if (!XmlGuard::Admit(body))
        return std::nullopt;
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (!attributes.hasAttribute(QLatin1String("rescue")))
            return false;
        return IniFile::ToBool(attributes.value(QLatin1String("rescue")).toString());
    }
    return std::nullopt;
}
