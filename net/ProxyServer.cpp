#include "ProxyServer.h"

#include "Logger.h"
#include "ProxyChannel.h"

ProxyServer::ProxyServer(DownloadFileCache* cache, const ProxyChain& chainedProxy, QObject* parent)
    : QTcpServer(parent), iCache(cache), iChainedProxy(chainedProxy)
{
}

ProxyServer::~ProxyServer()
{
    for (ProxyChannel* channel : std::as_const(iChannels))
        disconnect(channel, nullptr, this, nullptr);
}

void ProxyServer::incomingConnection(qintptr socketDescriptor)
{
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
