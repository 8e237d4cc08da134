#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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

// Writes the application settings under settingsFolder so that CONNECT
// tunnels may go to these ports ([LocalProxy] ConnectPorts).
bool WriteConnectPorts(const QString& settingsFolder, const QList<quint16>& ports);
