#include "TestOriginServer.h"

#include <QTcpSocket>

TestOriginServer::TestOriginServer(QObject* parent) : QObject(parent)
{
    connect(&iServer, &QTcpServer::newConnection, this, &TestOriginServer::onConnection);
}

bool TestOriginServer::Listen()
{
    return iServer.listen(QHostAddress::LocalHost, 0);
}

quint16 TestOriginServer::Port() const
{
    return iServer.serverPort();
}

QByteArray TestOriginServer::Authority() const
{
    return "127.0.0.1:" + QByteArray::number(Port());
}

QByteArray TestOriginServer::Url(const QByteArray& path) const
{
    return "http://" + Authority() + path;
}

void TestOriginServer::Resume()
{
    const auto paused = iPaused;
    iPaused.clear();
    for (const auto& entry : paused)
        entry.first->write(entry.second);
}

void TestOriginServer::onConnection()
{
    while (QTcpSocket* socket = iServer.nextPendingConnection()) {
        ++iConnections;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void TestOriginServer::onData(QTcpSocket* socket)
{
    if (iEcho) {
        socket->write(socket->readAll());
        return;
    }
    QByteArray& pending = iPending[socket];
    pending += socket->readAll();
    for (;;) {
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray header = pending.left(end + 4);
        qint64 bodyLength = 0;
        bool chunked = false;
        for (const QByteArray& line : header.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                bodyLength = line.mid(15).trimmed().toLongLong();
            if (line.toLower().startsWith("transfer-encoding:") && line.toLower().contains("chunked"))
                chunked = true;
        }
        if (chunked) {
            // Enough for the bodies tests send: no trailers, no "0" line in the data.
            const qsizetype last = pending.indexOf("\r\n0\r\n\r\n", end + 2);
            if (last < 0)
                return;
            bodyLength = last + 7 - end - 4;
        }
        if (pending.size() < end + 4 + bodyLength)
            return;
        const QByteArray request = pending.left(end + 4 + bodyLength);
        pending.remove(0, request.size());
        iRequests.append(request);

        const QList<QByteArray> words = header.left(header.indexOf("\r\n")).split(' ');
        const QByteArray method = words.value(0);
        QByteArray path = words.value(1);
        if (path.startsWith("http://"))
            path = path.mid(path.indexOf('/', 7));
        const qsizetype query = path.indexOf('?');
        const QByteArray bare = query >= 0 ? path.left(query) : path;
        Reply reply;
        if (iReplies.contains(path))
            reply = iReplies.value(path);
        else if (iReplies.contains(bare))
            reply = iReplies.value(bare);
        else
            reply = Reply{404, {}, "not here", true, false, -1};

        QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + " Whatever\r\n";
        for (const QByteArray& line : reply.headers)
            answer += line + "\r\n";
        if (reply.withLength)
            answer += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (reply.closeAfter)
            answer += "Connection: close\r\n";
        answer += "\r\n";
        socket->write(answer);
        if (method != "HEAD") {
            if (reply.pauseAfter >= 0) {
                socket->write(reply.body.left(reply.pauseAfter));
                iPaused.append({socket, reply.body.mid(reply.pauseAfter)});
            } else {
                socket->write(reply.body);
            }
        }
        if (reply.closeAfter)
            socket->disconnectFromHost();
    }
}
