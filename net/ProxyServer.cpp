#include "ProxyServer.h"

#include "LocalProxySettings.h"
#include "Logger.h"
#include "ProxyChannel.h"

#include <QTimer>

#include <unistd.h>

ProxyServer::ProxyServer(DownloadFileCache* cache, const ProxyChain& chainedProxy, QObject* parent)
    : QTcpServer(parent), iCache(cache), iChainedProxy(chainedProxy)
{
    iMaxChannels = LocalProxySettings::Read().maxClientConnections;
    // Qt's default queue of 50 drops the connections of a burst of clients,
    // which then wait a whole second to try again.
    setListenBacklogSize(kListenBacklog);
    connect(this, &QTcpServer::acceptError, this, &ProxyServer::onAcceptError);
}

void ProxyServer::SetMaxClientConnections(int limit)
{
    iMaxChannels = qMax(1, limit);
    ResumeIfRoom();
}

void ProxyServer::onAcceptError(QAbstractSocket::SocketError error)
{
    // Usually out of descriptors: trying again at once would only spin.
    Logger::LogWarning("ProxyServer::onAcceptError",
                       QStringLiteral("accept failed (%1: %2); pausing").arg(error).arg(errorString()));
    pauseAccepting();
    if (iAcceptFailed)
        return;
    iAcceptFailed = true;
    QTimer::singleShot(kAcceptPauseMs, this, [this] {
        iAcceptFailed = false;
        ResumeIfRoom();
    });
}

void ProxyServer::ResumeIfRoom()
{
    if (isListening() && !iAcceptFailed && iChannels.size() < iMaxChannels)
        resumeAccepting();
}

ProxyServer::~ProxyServer()
{
    for (ProxyChannel* channel : std::as_const(iChannels))
        disconnect(channel, nullptr, this, nullptr);
}

void ProxyServer::incomingConnection(qintptr socketDescriptor)
{
    if (iChannels.size() >= iMaxChannels) {
        // Accepted in the same burst as the last one allowed.
        Logger::LogWarning("ProxyServer::incomingConnection",
                           QStringLiteral("%1 client connections open; refusing one").arg(iChannels.size()));
        ::close(static_cast<int>(socketDescriptor));
        return;
    }
    auto* channel =
        new ProxyChannel(serverAddress().toIPv4Address(), serverPort(), iCache, iChainedProxy, this);
    iChannels.append(channel);
    connect(channel, &QTcpSocket::disconnected, this, &ProxyServer::cleanupChannel);
    if (!channel->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                      QIODevice::ReadWrite)) {
        Logger::LogWarning("ProxyServer::incomingConnection", channel->errorString());
        iChannels.removeAll(channel);
        channel->deleteLater();
    }
    if (iChannels.size() >= iMaxChannels) {
        Logger::LogInformation(
            "ProxyServer::incomingConnection",
            QStringLiteral("%1 client connections open; not accepting until one ends").arg(iChannels.size()));
        pauseAccepting();
    }
}

void ProxyServer::cleanupChannel()
{
    auto* channel = qobject_cast<ProxyChannel*>(sender());
    if (!channel)
        return;
    iChannels.removeAll(channel);
    disconnect(channel, nullptr, this, nullptr);
    channel->close();
    channel->deleteLater();
    ResumeIfRoom();
}

void ProxyServer::ClosePendingChannels()
{
    for (ProxyChannel* channel : std::as_const(iChannels)) {
        disconnect(channel, nullptr, this, nullptr);
        channel->close();
        channel->deleteLater();
    }
    iChannels.clear();
    close();
}
