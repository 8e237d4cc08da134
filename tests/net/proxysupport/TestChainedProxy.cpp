#include "TestChainedProxy.h"

#include <QPointer>
#include <QTcpSocket>

TestChainedProxy::TestChainedProxy(QObject* parent) : QObject(parent)
{
    connect(&iServer, &QTcpServer::newConnection, this, &TestChainedProxy::onConnection);
}

bool TestChainedProxy::Listen()
{
    return iServer.listen(QHostAddress::LocalHost, 0);
}

void TestChainedProxy::onConnection()
{
    while (QTcpSocket* client = iServer.nextPendingConnection()) {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { onData(client); });
    }
}

void TestChainedProxy::onData(QTcpSocket* client)
{
    if (client->property("piped").toBool())
        return;
    QByteArray buffer = client->property("buffer").toByteArray() + client->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        client->setProperty("buffer", buffer);
        return;
    }
    client->setProperty("piped", true);
    iRequests.append(buffer.left(end + 4));

    const QList<QByteArray> words = buffer.left(buffer.indexOf("\r\n")).split(' ');
    QByteArray authority = words.value(1);
    QByteArray forward;
    const bool tunnel = words.value(0) == "CONNECT";
    if (!tunnel) {
        // Absolute form to origin form for the server.
        const QByteArray url = words.value(1);
        const qsizetype start = url.indexOf("://") + 3;
        const qsizetype slash = url.indexOf('/', start);
        authority = url.mid(start, slash - start);
        forward = buffer;
        forward.replace(url, url.mid(slash));
    }
    const qsizetype colon = authority.lastIndexOf(':');
    const QString host = QString::fromLatin1(colon > 0 ? authority.left(colon) : authority);
    const quint16 port = colon > 0 ? authority.mid(colon + 1).toUShort() : 80;

    auto* server = new QTcpSocket(client);
    QPointer<QTcpSocket> peer(client);
    connect(server, &QTcpSocket::connected, this, [=] {
        if (!peer)
            return;
        if (tunnel) {
            peer->write("HTTP/1.1 200 Connection established\r\n\r\n");
            server->write(buffer.mid(end + 4));
        } else {
            server->write(forward);
        }
        server->write(peer->readAll());
    });
    connect(server, &QTcpSocket::readyRead, this, [=] {
        if (peer)
            peer->write(server->readAll());
    });
    connect(client, &QTcpSocket::readyRead, server, [=] {
        if (server->state() == QAbstractSocket::ConnectedState)
            server->write(peer->readAll());
    });
    connect(server, &QTcpSocket::disconnected, client, [=] {
        if (peer)
            peer->disconnectFromHost();
    });
    server->connectToHost(host, port);
}
