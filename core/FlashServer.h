#pragma once

#include "FlashMessage.h"
#include "harborcore_export.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>

class FlashConnection;

// The loopback TCP server of the browser link. It keeps the open browser
// connections in order of arrival and the ones that subscribed to job
// reports. Until AcceptConnections is called every connection is closed at
// once: nothing may reach the program before it is ready to serve. A
// connection from another user's socket is closed at once too: the link is
// the browser's of the user who runs the program.
class HARBORCORE_EXPORT FlashServer : public QTcpServer
{
    Q_OBJECT

public:
    // A browser needs one connection per page; beyond this many open at once
    // a new one is closed at once, so that no local peer can hold descriptors
    // and buffers without end.
    static constexpr int kMaxConnections = 64;

    explicit FlashServer(QObject* parent = nullptr);
    ~FlashServer() override;

    void SetBaseSocketPort(quint16 port);
    quint16 BaseSocketPort() const;
    void AcceptConnections();
    bool IsAcceptingConnections() const;

    // Adds the connection with the id of its subscription message; a
    // connection that already subscribed keeps its first id.
    void AddSubscriber(FlashConnection* connection, quint32 id);
    void RemoveSubscriber(FlashConnection* connection);
    int SubscriberCount() const;
    int ConnectionCount() const;

    // Sends the message on every open connection, in order of arrival.
    void SendMessage(const FlashMessage& message);
    // Emits sendStatus once for every subscriber, with its subscription id.
    void BroadcastStatus(const QByteArray& status);

signals:
    void messageReceived(FlashConnection& connection, FlashMessage message);
    void browserConnected();
    void browserDisconnected();
    void error(QAbstractSocket::SocketError socketError);
    void sendStatus(FlashConnection& connection, QByteArray status, quint32 id);

public slots:
    void connectionError(QAbstractSocket::SocketError socketError);
    void disconnected();
    void onMessageReceived(FlashMessage message);
    void onDropConnection();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    enum class Close
    {
        Gracefully, // let what was written reach the peer first
        AtOnce
    };

    FlashConnection* SenderConnection() const;
    void RemoveConnection(FlashConnection* connection, Close how);

    QList<FlashConnection*> iConnections;
    quint16 iBaseSocketPort = 0;
    QHash<FlashConnection*, quint32> iSubscribers;
    bool iAcceptConnections = false;
    bool iRefusingForCount = false; // one log line for a burst of refusals
};
