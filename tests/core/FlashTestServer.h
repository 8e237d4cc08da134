#pragma once

#include "FlashConnection.h"
#include "FlashFrameParser.h"
#include "FlashMessage.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// A loopback server that serves every connection with a FlashConnection and
// records what they deliver; it closes a connection that asks to be dropped.
class FlashTestServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit FlashTestServer(QObject* parent = nullptr) : QTcpServer(parent)
    {
        listen(QHostAddress::LocalHost, 0);
    }

    QList<FlashMessage> iMessages;
    QList<QPointer<FlashConnection>> iConnections;
    int iDrops = 0;

    FlashConnection* Last() const { return iConnections.isEmpty() ? nullptr : iConnections.last().data(); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* connection = new FlashConnection(this, serverPort());
        connection->SetSocketDescriptor(descriptor);
        iConnections.append(connection);
        connect(connection, &FlashConnection::messageReceived, this,
                [this](const FlashMessage& message) { iMessages.append(message); });
        connect(connection, &FlashConnection::dropConnection, this, [this, connection] {
            ++iDrops;
            connection->Close();
            connection->deleteLater();
        });
    }
};

// The page's side of the link: a plain socket that writes bytes and collects
// what comes back.
class FlashTestClient : public QObject
{
    Q_OBJECT

public:
    explicit FlashTestClient(quint16 port)
    {
        connect(&iSocket, &QTcpSocket::readyRead, this, [this] { iReceived += iSocket.readAll(); });
        connect(&iSocket, &QTcpSocket::disconnected, this, [this] { iClosed = true; });
        iSocket.connectToHost(QHostAddress::LocalHost, port);
        iSocket.waitForConnected(5000);
    }

    void Send(const QByteArray& bytes)
    {
        iSocket.write(bytes);
        iSocket.flush();
    }

    // Frames received so far, parsed with the link's own framing.
    QList<FlashMessage> Frames()
    {
        QByteArray copy = iReceived;
        return FlashFrameParser::Parse(copy);
    }

    QTcpSocket iSocket;
    QByteArray iReceived;
    bool iClosed = false;
};

inline QByteArray Frame(const char* type, quint32 id, const QByteArray& content = QByteArray())
{
    FlashMessage message(QString::fromLatin1(type), id);
    if (!content.isNull())
        message.SetContent(content);
    return FlashFrameParser::Encode(message);
}
