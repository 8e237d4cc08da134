#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// An origin server for proxy tests on 127.0.0.1: answers each path as told,
// keeps every raw request it received (header block and body, byte for byte)
// and, for paths marked as tunnels, echoes whatever it is sent.
class TestOriginServer : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        int status = 200;
        QList<QByteArray> headers; // whole lines, without CR LF
        QByteArray body;
        bool withLength = true;  // send Content-Length
        bool closeAfter = false; // close once the body is out
        qint64 pauseAfter = -1;  // stop sending after this many body bytes
    };

    explicit TestOriginServer(QObject* parent = nullptr);

    bool Listen();
    quint16 Port() const;
    QByteArray Authority() const; // "127.0.0.1:port"
    QByteArray Url(const QByteArray& path) const;

    void SetReply(const QByteArray& path, const Reply& reply) { iReplies.insert(path, reply); }
    // Every connection echoes instead of speaking HTTP.
    void SetEcho(bool echo) { iEcho = echo; }
    // Sends the rest of every paused body.
    void Resume();

    // Complete requests in arrival order: header block, then the body.
    const QList<QByteArray>& Requests() const { return iRequests; }
    int ConnectionCount() const { return iConnections; }

private:
    void onConnection();
    void onData(QTcpSocket* socket);

    QTcpServer iServer;
    QMap<QByteArray, Reply> iReplies;
    QMap<QTcpSocket*, QByteArray> iPending;
    QList<QPair<QTcpSocket*, QByteArray>> iPaused;
    QList<QByteArray> iRequests;
    int iConnections = 0;
    bool iEcho = false;
};
