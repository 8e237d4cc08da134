#include "FlashServer.h"

#include "FlashConnection.h"
#include "Logger.h"
#include "LoopbackPeer.h"
#include "RegisteredTimer.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// How long a dropped connection may take to hand its last bytes to the peer.
constexpr int kCloseTimeout = 5000;
// How long accepting pauses after accept failed.
constexpr int kAcceptPause = 250;

} // namespace

FlashServer::FlashServer(QObject* parent) : QTcpServer(parent)
{
    // Qt stops accepting for good when accept fails (out of descriptors);
    // trying again at once would only spin, so the link waits a moment.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError socketError) {
        Logger::LogWarning(
            "FlashServer::FlashServer",
            QStringLiteral("accept failed (%1: %2); pausing").arg(int(socketError)).arg(errorString()));
        QTimer::singleShot(kAcceptPause, this, [this] {
            if (isListening())
                resumeAccepting();
        });
    });
}

FlashServer::~FlashServer()
{
    // Connections still open are children; they must not call back into a
    // server that is being destroyed.
    for (FlashConnection* connection : std::as_const(iConnections))
        connection->disconnect(this);
}

void FlashServer::SetBaseSocketPort(quint16 port)
{
    iBaseSocketPort = port;
}

quint16 FlashServer::BaseSocketPort() const
{
    return iBaseSocketPort;
}

void FlashServer::AcceptConnections()
{
    Logger::LogTrace("FlashServer::AcceptConnections", QStringLiteral("Accepting connections"));
    iAcceptConnections = true;
}

bool FlashServer::IsAcceptingConnections() const
{
    return iAcceptConnections;
}

void FlashServer::incomingConnection(qintptr socketDescriptor)
{
    if (!iAcceptConnections) {
        // Not ready to serve yet: the peer learns so at once instead of
        // waiting on a connection nobody reads.
        Logger::LogTrace("FlashServer::incomingConnection",
                         QStringLiteral("Not accepting connections yet, closing SocketDescriptor: %1")
                             .arg(socketDescriptor));
        QTcpSocket refused;
        if (refused.setSocketDescriptor(socketDescriptor))
            refused.abort();
        return;
    }

    if (iConnections.size() >= kMaxConnections) {
        if (!iRefusingForCount) {
            iRefusingForCount = true;
            Logger::LogWarning("FlashServer::incomingConnection",
                               QStringLiteral("%1 browser connections open (at most %2); closing new ones")
                                   .arg(iConnections.size())
                                   .arg(kMaxConnections));
        }
        QTcpSocket refused;
        if (refused.setSocketDescriptor(socketDescriptor))
            refused.abort();
        return;
    }
    iRefusingForCount = false;

    // The link is the user's browser's: another user of this machine, who can
    // reach 127.0.0.1 as well, gets nothing.
    QString reason;
    if (!Platform::LoopbackPeer::IsSameUser(socketDescriptor, &reason)) {
        Logger::LogWarning("FlashServer::incomingConnection",
                           QStringLiteral("Refused a connection of another user (%1)").arg(reason));
        QTcpSocket refused;
        if (refused.setSocketDescriptor(socketDescriptor))
            refused.abort();
        return;
    }

    Logger::LogTrace("FlashServer::incomingConnection",
                     QStringLiteral("SocketDescriptor: %1").arg(socketDescriptor));
    auto* connection = new FlashConnection(this, iBaseSocketPort);
    if (!connection->SetSocketDescriptor(socketDescriptor)) {
        delete connection;
        return;
    }

    const bool first = iConnections.isEmpty();
    iConnections.append(connection);
    connect(connection, &FlashConnection::errorOccurred, this, &FlashServer::connectionError);
    connect(connection, &FlashConnection::disconnected, this, &FlashServer::disconnected);
    connect(connection, &FlashConnection::messageReceived, this, &FlashServer::onMessageReceived);
    connect(connection, &FlashConnection::dropConnection, this, &FlashServer::onDropConnection);
    if (first)
        emit browserConnected();
}

FlashConnection* FlashServer::SenderConnection() const
{
    auto* connection = qobject_cast<FlashConnection*>(sender());
    return iConnections.contains(connection) ? connection : nullptr;
}

void FlashServer::connectionError(QAbstractSocket::SocketError socketError)
{
    FlashConnection* connection = SenderConnection();
    if (!connection)
        return;
    // The peer closing its end is the normal end of a connection; the
    // disconnected signal that follows removes it.
    if (socketError == QAbstractSocket::RemoteHostClosedError)
        return;
    Logger::LogWarning("FlashServer::connectionError",
                       QStringLiteral("Error: %1, %2").arg(int(socketError)).arg(connection->ErrorString()));
    RemoveConnection(connection, Close::AtOnce);
    emit error(socketError);
}

void FlashServer::disconnected()
{
    if (FlashConnection* connection = SenderConnection())
        RemoveConnection(connection, Close::AtOnce);
}

void FlashServer::onDropConnection()
{
    if (FlashConnection* connection = SenderConnection())
        RemoveConnection(connection, Close::Gracefully);
}

void FlashServer::onMessageReceived(FlashMessage message)
{
    if (FlashConnection* connection = SenderConnection())
        emit messageReceived(*connection, message);
}

void FlashServer::RemoveConnection(FlashConnection* connection, Close how)
{
    Logger::LogTrace(
        "FlashServer::RemoveConnection",
        QStringLiteral("Subscribers: %1, Connections: %2").arg(iSubscribers.size()).arg(iConnections.size()));
    iSubscribers.remove(connection);
    iConnections.removeOne(connection);
    connection->disconnect(this);

    // Never deleted inside its own signal: the connection may still be on
    // the stack that emitted it.
    if (how == Close::Gracefully && connection->IsOpen()) {
        connect(connection, &FlashConnection::disconnected, connection, &QObject::deleteLater);
        RegisteredTimer::singleShot(kCloseTimeout, connection, &QObject::deleteLater);
        connection->Close();
    } else {
        connection->deleteLater();
    }

    if (iConnections.isEmpty()) {
        Logger::LogTrace("FlashServer::RemoveConnection", QStringLiteral("browserDisconnected"));
        emit browserDisconnected();
    }
}

void FlashServer::AddSubscriber(FlashConnection* connection, quint32 id)
{
    Logger::LogTrace("FlashServer::AddSubscriber",
                     QStringLiteral("ID: %1, Subscribers: %2").arg(id).arg(iSubscribers.size()));
    if (!connection || iSubscribers.contains(connection) || !iConnections.contains(connection))
        return;
    Logger::LogTrace("FlashServer::AddSubscriber", QStringLiteral("adding"));
    iSubscribers.insert(connection, id);
}

void FlashServer::RemoveSubscriber(FlashConnection* connection)
{
    Logger::LogTrace("FlashServer::RemoveSubscriber",
                     QStringLiteral("Subscribers: %1").arg(iSubscribers.size()));
    iSubscribers.remove(connection);
}

int FlashServer::SubscriberCount() const
{
    return int(iSubscribers.size());
}

int FlashServer::ConnectionCount() const
{
    return int(iConnections.size());
}

void FlashServer::SendMessage(const FlashMessage& message)
{
    const QList<FlashConnection*> connections = iConnections;
    for (FlashConnection* connection : connections) {
        if (iConnections.contains(connection))
            connection->SendMessage(message);
    }
}

void FlashServer::BroadcastStatus(const QByteArray& status)
{
    const QHash<FlashConnection*, quint32> subscribers = iSubscribers;
    for (auto it = subscribers.cbegin(); it != subscribers.cend(); ++it) {
        if (iSubscribers.contains(it.key()))
            emit sendStatus(*it.key(), status, it.value());
    }
}
