#include "RelayProxy.h"

#include "Logger.h"
#include "ProxyChannel.h"
#include "RegisteredTimer.h"
#include "RelayAgent.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

namespace {
QString WithoutSpaces(QString host)
{
    return host.remove(QLatin1Char(' '));
}
} // namespace

RelayProxy::RelayProxy(QObject* parent) : QObject(parent) {}

RelayProxy::~RelayProxy()
{
    // The data socket is a child: it goes with its connection.
    if (iDataSocket)
        disconnect(iDataSocket, nullptr, this, nullptr);
}

void RelayProxy::Start(const QString& relayHost, int relayPort, DownloadFileCache* cache,
                       const ProxyChain& chainedProxy, const QList<IUrlRewriteFilter*>& filters)
{
    Logger::LogInformation("RelayProxy::Start", QStringLiteral("(reverse proxy)"));
    iChannel = new ProxyChannel(0, 0, cache, chainedProxy, filters, this);
    iDataSocket = iChannel;
    connect(iChannel, &QTcpSocket::connected, this, &RelayProxy::reverseServerConnected);
    connect(iChannel, &QTcpSocket::disconnected, this, &RelayProxy::reverseServerDisconnected);
    // An answered request does not end the connection: the device may send
    // the next one on it, as to the plain proxy. The channel closes it (its
    // idle limit, an answer that ends with the connection, a refusal), and
    // the device may.
    iChannel->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Like the control connection, never through a system proxy.
    iChannel->setProxy(QNetworkProxy::NoProxy);
    WatchConnect(iChannel);
    iChannel->connectToHost(WithoutSpaces(relayHost), static_cast<quint16>(relayPort));
}

void RelayProxy::Start(const QString& relayHost, int relayPort, const QString& targetHost, int targetPort,
                       const QList<IUrlRewriteFilter*>& filters)
{
    Q_UNUSED(filters);
    Logger::LogInformation("RelayProxy::Start",
                           QStringLiteral("(target %1:%2)").arg(targetHost).arg(targetPort));
    iDataSocket = new QTcpSocket(this);
    iDataSocket->setProxy(QNetworkProxy::NoProxy);
    iDataSocket->setReadBufferSize(kChunkSize);
    connect(iDataSocket, &QTcpSocket::connected, this, &RelayProxy::reverseServerConnected);
    connect(iDataSocket, &QTcpSocket::disconnected, this, &RelayProxy::reverseServerDisconnected);
    connect(iDataSocket, &QTcpSocket::readyRead, this, &RelayProxy::reverseServerReadyRead);
    connect(iDataSocket, &QTcpSocket::bytesWritten, this, &RelayProxy::targetReadyRead);

    iTarget = new QTcpSocket(this);
    iTarget->setReadBufferSize(kChunkSize);
    connect(iTarget, &QTcpSocket::connected, this, &RelayProxy::targetConnected);
    connect(iTarget, &QTcpSocket::disconnected, this, &RelayProxy::targetDisconnected);
    connect(iTarget, &QTcpSocket::readyRead, this, &RelayProxy::targetReadyRead);
    connect(iTarget, &QTcpSocket::bytesWritten, this, &RelayProxy::reverseServerReadyRead);

    WatchConnect(iDataSocket);
    iDataSocket->connectToHost(WithoutSpaces(relayHost), static_cast<quint16>(relayPort));
    iTarget->connectToHost(WithoutSpaces(targetHost), static_cast<quint16>(targetPort));
}

void RelayProxy::WatchConnect(QTcpSocket* socket)
{
    connect(socket, &QAbstractSocket::errorOccurred, this, &RelayProxy::onDataError);
    // Not a registered timer: the drain checks cancel theirs, not this one.
    iConnectTimer = new QTimer(this);
    iConnectTimer->setSingleShot(true);
    connect(iConnectTimer, &QTimer::timeout, this, &RelayProxy::onConnectTimeout);
    iConnectTimer->start(RelayAgent::ScaledMs(RelayAgent::kConnectTimeoutMs));
}

void RelayProxy::onDataError(QAbstractSocket::SocketError error)
{
    if (State() != Life::Connecting)
        return; // a connected socket's error is followed by its disconnect
    Logger::LogInformation("RelayProxy::onDataError",
                           QStringLiteral("data connection not made: %1, %2")
                               .arg(static_cast<int>(error))
                               .arg(iDataSocket ? iDataSocket->errorString() : QString()));
    EndTransmission();
}

void RelayProxy::onConnectTimeout()
{
    if (State() != Life::Connecting)
        return;
    Logger::LogInformation("RelayProxy::onConnectTimeout",
                           QStringLiteral("data connection not made in time"));
    EndTransmission();
}

RelayProxy::Life RelayProxy::State() const
{
    if (iEnded)
        return Life::Ended;
    if (!iMadeConnection)
        return Life::Connecting;
    if (iChannel && iChannel->IsIdle())
        return Life::Idle;
    return Life::Serving;
}

void RelayProxy::SetUrlRewriteFilters(const QList<IUrlRewriteFilter*>& filters)
{
    if (iChannel)
        iChannel->SetUrlRewriteFilters(filters);
}

void RelayProxy::Stop()
{
    if (iConnectTimer)
        iConnectTimer->stop();
    Logger::LogInformation("RelayProxy::Stop", QStringLiteral("stopping"));
    RegisteredTimer::Cleanup(this, false);
    iDelayTimer = nullptr;
    iWaitTimer = nullptr;
    if (iDataSocket) {
        // Its disconnect would only start the drain checks again.
        disconnect(iDataSocket, nullptr, this, nullptr);
        iDataSocket->abort();
    }
    if (iTarget) {
        disconnect(iTarget, nullptr, this, nullptr);
        iTarget->abort();
        iTarget->deleteLater();
        iTarget = nullptr;
    }
}

quint64 RelayProxy::ContentLength() const
{
    return iChannel ? iChannel->ContentLength() : 0;
}

quint64 RelayProxy::Length() const
{
    return iChannel ? iChannel->Length() : 0;
}

void RelayProxy::Copy(QTcpSocket* from, QTcpSocket* to)
{
    // Bounded: read only while the other side has room.
    while (from && to && from->bytesAvailable() > 0 && to->bytesToWrite() < 2 * kChunkSize) {
        const QByteArray chunk = from->read(kChunkSize);
        if (chunk.isEmpty())
            break;
        to->write(chunk);
    }
}

void RelayProxy::reverseServerConnected()
{
    Logger::LogInformation("RelayProxy::reverseServerConnected", QStringLiteral("connected"));
    iMadeConnection = true;
    if (iConnectTimer)
        iConnectTimer->stop();
    iDataSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
}

void RelayProxy::reverseServerDisconnected()
{
    Logger::LogInformation("RelayProxy::reverseServerDisconnected", QStringLiteral("data connection closed"));
    iDataClosed = true;
    StartDelayClose();
}

void RelayProxy::reverseServerReadyRead()
{
    if (iTarget && iTarget->state() == QAbstractSocket::ConnectedState)
        Copy(iDataSocket, iTarget);
}

void RelayProxy::targetConnected()
{
    Logger::LogInformation("RelayProxy::targetConnected", QStringLiteral("target connected"));
    reverseServerReadyRead();
}

void RelayProxy::targetDisconnected()
{
    Logger::LogInformation("RelayProxy::targetDisconnected", QStringLiteral("request finished"));
    iTargetClosed = true;
    if (iTarget)
        targetReadyRead();
    StartDelayClose();
}

void RelayProxy::targetReadyRead()
{
    if (iTarget && iDataSocket && iDataSocket->state() == QAbstractSocket::ConnectedState)
        Copy(iTarget, iDataSocket);
}

void RelayProxy::StartDelayClose()
{
    if (iDelayTimer || iEnded)
        return;
    iDelayTimer = new RegisteredTimer(this);
    connect(iDelayTimer, &QTimer::timeout, this, &RelayProxy::onDelayCloseTimeout);
    iDelayTimer->start(RelayAgent::ScaledMs(kDelayCloseIntervalMs));
}

bool RelayProxy::BytesToTransmit() const
{
    if (!iDataClosed && iDataSocket && iDataSocket->isOpen() && iDataSocket->bytesToWrite() > 0)
        return true;
    if (iTarget && !iTargetClosed && iTarget->isOpen() && iTarget->bytesToWrite() > 0)
        return true;
    // Target mode: what the target sent is still to be passed on.
    return iTarget && !iDataClosed && iTarget->bytesAvailable() > 0;
}

void RelayProxy::onDelayCloseTimeout()
{
    const bool keep = BytesToTransmit();
    Logger::LogInformation("RelayProxy::onDelayCloseTimeout",
                           QStringLiteral("Keep connection? %1").arg(keep ? 1 : 0));
    if (!keep)
        EndTransmission();
}

void RelayProxy::EndTransmission()
{
    if (iConnectTimer)
        iConnectTimer->stop();
    RegisteredTimer::Cleanup(this, false);
    iDelayTimer = nullptr;
    iWaitTimer = nullptr;
    if (iEnded)
        return;
    iEnded = true;
    emit endOfTransmission();
}

void RelayProxy::WaitForEndOfTransmission()
{
    if (!BytesToTransmit()) {
        EndTransmission();
        return;
    }
    Logger::LogInformation("RelayProxy::WaitForEndOfTransmission",
                           QStringLiteral("Wait for end of transmission"));
    iWaitCount = 0;
    if (!iWaitTimer) {
        iWaitTimer = new RegisteredTimer(this);
        connect(iWaitTimer, &QTimer::timeout, this, &RelayProxy::onTimeoutWaitForEndOfTransmission);
    }
    iWaitTimer->start(RelayAgent::ScaledMs(kWaitIntervalMs));
}

void RelayProxy::onTimeoutWaitForEndOfTransmission()
{
    ++iWaitCount;
    if (BytesToTransmit() && iWaitCount < kMaxWaitCount)
        return;
    if (iWaitCount >= kMaxWaitCount)
        Logger::LogInformation("RelayProxy::onTimeoutWaitForEndOfTransmission",
                               QStringLiteral("Timeout; giving up"));
    EndTransmission();
}
