#include "ProxyServer.h"

#include "LocalProxySettings.h"
#include "Logger.h"
#include "ProxyChannel.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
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

bool ProxyServer::Listen(const QHostAddress& address, quint16 port)
{
    if (!listen(address, port))
        return false;
    // Qt's own loop takes a failed accept for a passing one and tries again
    // at once, for as long as no descriptor is free: ours pauses instead.
    pauseAccepting();
    delete iAcceptNotifier;
    iAcceptNotifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(iAcceptNotifier, &QSocketNotifier::activated, this, &ProxyServer::onAcceptReady);
    ResumeIfRoom();
    return true;
}

void ProxyServer::onAcceptReady()
{
    // A bounded number per turn, so that the channels get their turn too.
    for (int accepted = 0; accepted < 64; ++accepted) {
        if (iChannels.size() >= iMaxChannels) {
            SetAccepting(false);
            return;
        }
        const int descriptor =
            ::accept4(static_cast<int>(socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            incomingConnection(descriptor);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            PauseAfterFailure(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
}

void ProxyServer::onAcceptError(QAbstractSocket::SocketError error)
{
    PauseAfterFailure(QStringLiteral("%1: %2").arg(error).arg(errorString()));
}

void ProxyServer::PauseAfterFailure(const QString& why)
{
    // Usually out of descriptors: trying again at once would only spin.
    Logger::LogWarning("ProxyServer::PauseAfterFailure",
                       QStringLiteral("accept failed (%1); pausing").arg(why));
    SetAccepting(false);
    if (iAcceptFailed)
        return;
    iAcceptFailed = true;
    QTimer::singleShot(kAcceptPauseMs, this, [this] {
        iAcceptFailed = false;
        ResumeIfRoom();
    });
}

void ProxyServer::SetAccepting(bool accepting)
{
    if (iAcceptNotifier)
        iAcceptNotifier->setEnabled(accepting);
    else if (accepting)
        resumeAccepting();
    else
        pauseAccepting();
}

void ProxyServer::SetMaxClientConnections(int limit)
{
    iMaxChannels = qMax(1, limit);
    ResumeIfRoom();
}

void ProxyServer::ResumeIfRoom()
{
    if (isListening() && !iAcceptFailed && iChannels.size() < iMaxChannels)
        SetAccepting(true);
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
        SetAccepting(false);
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
    delete iAcceptNotifier;
    iAcceptNotifier = nullptr;
    close();
}
