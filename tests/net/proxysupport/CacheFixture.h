#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Lays out a download cache folder as the cache leaves it: the status file and
// one content and response file per item.
struct CacheFixtureItem
{
    QString url;
    qint32 statusCode = 200;
    QByteArray content;
    qint64 contentLength = -1; // the content's size unless given
};

bool WriteCacheFolder(const QString& folder, const QList<CacheFixtureItem>& items);
// Content of the given size whose bytes tell their position apart.
QByteArray PatternBytes(qint64 size);

// Writes the application settings under settingsFolder: CONNECT tunnels may
// go to these ports ([LocalProxy] ConnectPorts), and the hosts ("host:port")
// are allowed targets as the maker's services are ([LocalProxy] AllowedHosts).
bool WriteProxySettings(const QString& settingsFolder, const QList<quint16>& connectPorts,
                        const QStringList& allowedHosts);
// The same for test servers on 127.0.0.1 at these ports, tunnels included.
bool WriteConnectPorts(const QString& settingsFolder, const QList<quint16>& ports);
