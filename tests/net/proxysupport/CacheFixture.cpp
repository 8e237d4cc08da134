#include "CacheFixture.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QXmlStreamWriter>

bool WriteCacheFolder(const QString& folder, const QList<CacheFixtureItem>& items)
{
    if (!QDir().mkpath(folder))
        return false;
    QFile status(folder + QStringLiteral("/cache-status.xml"));
    if (!status.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QXmlStreamWriter writer(&status);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("urls"));
    int index = 0;
    for (const CacheFixtureItem& item : items) {
        ++index;
        QFile content(folder + QStringLiteral("/content%1").arg(index));
        QFile response(folder + QStringLiteral("/response%1").arg(index));
        if (!content.open(QIODevice::WriteOnly) || !response.open(QIODevice::WriteOnly))
            return false;
        content.write(item.content);
        response.write("Content-Type: application/octet-stream\r\n\r\n");
        const qint64 length = item.contentLength >= 0 ? item.contentLength : item.content.size();
        writer.writeStartElement(QStringLiteral("url"));
        writer.writeAttribute(QStringLiteral("index"), QString::number(index));
        writer.writeAttribute(QStringLiteral("href"), item.url);
        writer.writeAttribute(QStringLiteral("percentage"), QStringLiteral("0"));
        writer.writeAttribute(QStringLiteral("contentLength"), QString::number(length));
        writer.writeAttribute(QStringLiteral("cacheLength"), QString::number(item.content.size()));
        writer.writeAttribute(QStringLiteral("statusCode"), QString::number(item.statusCode));
        writer.writeAttribute(QStringLiteral("timestamp"), QStringLiteral("1700000000"));
        writer.writeAttribute(QStringLiteral("md5checked"), QStringLiteral("true"));
        writer.writeAttribute(QStringLiteral("computedMd5Hex"), QString());
        writer.writeTextElement(QStringLiteral("muid"), QStringLiteral("TESTUNIT1"));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return true;
}

QByteArray PatternBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

bool WriteProxySettings(const QString& settingsFolder, const QList<quint16>& connectPorts,
                        const QStringList& allowedHosts)
{
    QStringList words;
    for (const quint16 port : connectPorts)
        words << QString::number(port);
    QDir().mkpath(settingsFolder + QStringLiteral("/Resources"));
    QFile ini(settingsFolder + QStringLiteral("/Resources/application.ini"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    ini.write("[LocalProxy]\nConnectPorts=" + words.join(QLatin1Char(',')).toLatin1() +
              "\nAllowedHosts=" + allowedHosts.join(QLatin1Char(',')).toLatin1() + "\n");
    return true;
}

bool WriteConnectPorts(const QString& settingsFolder, const QList<quint16>& ports)
{
    QStringList hosts;
    for (const quint16 port : ports)
        hosts << QStringLiteral("127.0.0.1:%1").arg(port);
    return WriteProxySettings(settingsFolder, ports, hosts);
}
