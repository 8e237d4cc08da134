#include "RelayAgent.h"

#include "DescriptorBudget.h"
#include "IUrlRewriteFilter.h"
#include "LocalProxySettings.h"
#include "Logger.h"
#include "PerfInfo.h"
#include "RegisteredTimer.h"
#include "RelayProxy.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QXmlStreamWriter>

#include <cmath>

double RelayAgent::sTimeScale = 1.0;

RelayAgent::RelayAgent(QObject* parent) : QObject(parent) {}

RelayAgent::~RelayAgent()
{
    Close();
    ClearFilters();
}

void RelayAgent::SetTimeScaleForTesting(double scale)
{
    sTimeScale = scale > 0 ? scale : 1.0;
}

int RelayAgent::ScaledMs(int milliseconds)
{
    return qMax(1, static_cast<int>(std::lround(milliseconds * sTimeScale)));
}

void RelayAgent::Start(const QString& relayHost, int relayPort, DownloadFileCache* cache,
                       const ProxyChain& chainedProxy)
{
    Logger::LogInformation("RelayAgent::Start", QStringLiteral("(reverse proxy)"));
    Close();
    iReverseHost = relayHost;
    iReversePort = relayPort;
    iCache = cache;
    iChainedProxy = chainedProxy;
    iTargetHost.clear();
    iTargetPort = 0;
    iCacheMode = true;
    Open();
}

void RelayAgent::Start(const QString& relayHost, int relayPort, const QString& targetHost, int targetPort)
{
    Logger::LogInformation("RelayAgent::Start",
                           QStringLiteral("(target %1:%2)").arg(targetHost).arg(targetPort));
    Close();
    iReverseHost = relayHost;
    iReversePort = relayPort;
    iCache = nullptr;
    iChainedProxy = ProxyChain();
    iTargetHost = targetHost;
    iTargetPort = targetPort;
    iCacheMode = false;
    Open();
}

void RelayAgent::Open()
{
    DescriptorBudget::RaiseSoftLimit();
    iMaxConnections = LocalProxySettings::Read().maxRelayConnections;
    iIgnoring = false;
    iIgnored = 0;
    iControlSocket = new QTcpSocket(this);
    // The device may send any number of bytes: a small buffer at a time.
    iControlSocket->setReadBufferSize(kControlReadBuffer);
    connect(iControlSocket, &QTcpSocket::connected, this, &RelayAgent::reverseServerConnected);
    connect(iControlSocket, &QTcpSocket::disconnected, this, &RelayAgent::reverseServerDisconnected);
    connect(iControlSocket, &QTcpSocket::readyRead, this, &RelayAgent::reverseServerReadyRead);
    if (iCacheMode)
        connect(iControlSocket, &QTcpSocket::errorOccurred, this, &RelayAgent::connectionError);
    // The relay server sits on the device's local link: a system proxy can't reach it.
    iControlSocket->setProxy(QNetworkProxy::NoProxy);
    QString host = iReverseHost;
    host.remove(QLatin1Char(' '));
    iControlSocket->connectToHost(host, static_cast<quint16>(iReversePort), QIODevice::ReadWrite);
    PerfInfo::GetInstance().IncreaseRevinetdConnectionAttempts();

    iTimer = new QTimer(this);
    connect(iTimer, &QTimer::timeout, this, &RelayAgent::onTimer);
    iTimer->start(ScaledMs(kConnectTimeoutMs));
}

void RelayAgent::Stop()
{
    RegisteredTimer::Cleanup(this, false);
    Close();
    ClearFilters();
}

void RelayAgent::ClearFilters()
{
    qDeleteAll(iFilters);
    iFilters.clear();
}

void RelayAgent::AddUrlRewriteFilter(const IUrlRewriteFilter* filter)
{
    if (filter)
        iFilters.append(filter->Clone());
}

void RelayAgent::ResetUrlRewriteFilters(const QList<IUrlRewriteFilter*>& filters)
{
    ClearFilters();
    for (const IUrlRewriteFilter* filter : filters)
        AddUrlRewriteFilter(filter);
    // A kept connection takes them before its next request: the device may
    // send the request the new filters are for on a connection it already has.
    for (RelayProxy* proxy : std::as_const(iConnections))
        proxy->SetUrlRewriteFilters(iFilters);
}

int RelayAgent::BusyConnectionCount() const
{
    int busy = 0;
    for (const RelayProxy* proxy : iConnections) {
        const RelayProxy::Life life = proxy->State();
        if (life == RelayProxy::Life::Connecting || life == RelayProxy::Life::Serving)
            ++busy;
    }
    return busy;
}

void RelayAgent::reverseServerConnected()
{
    Logger::LogInformation("RelayAgent::reverseServerConnected", QStringLiteral("connected"));
    PerfInfo::GetInstance().SetRevinetdConnected(true);
    iConnected = true;
    if (iTimer)
        iTimer->start(ScaledMs(kHeartbeatIntervalMs));
    emit reverseServerConnect();
}

void RelayAgent::onTimer()
{
    if (!iConnected) {
        Logger::LogInformation("RelayAgent::onTimer", QStringLiteral("relay server not connected"));
        Close();
        emit reverseServerDisconnect();
        return;
    }
    if (iControlSocket) {
        Logger::LogInformation("RelayAgent::onTimer", QStringLiteral("HEART_BEAT"));
        iControlSocket->write(QByteArray(1, kHeartbeat));
    }
}

void RelayAgent::reverseServerReadyRead()
{
    if (!iControlSocket) {
        Logger::LogWarning("RelayAgent::reverseServerReadyRead", QStringLiteral("No longer available"));
        return;
    }
    const QByteArray bytes = iControlSocket->readAll();
    for (const char byte : bytes) {
        if (byte != kOpenConnection)
            continue;
        // Every request counts, the ignored ones too.
        PerfInfo::GetInstance().IncreaseRevinetdConnectionRequests();
        if (!HasRoomForConnection()) {
            PerfInfo::GetInstance().IncreaseRevinetdIgnoredRequests();
            continue;
        }
        Logger::LogInformation("RelayAgent::reverseServerReadyRead", QStringLiteral("UP"));
        auto* proxy = new RelayProxy(this);
        iConnections.append(proxy);
        connect(proxy, &RelayProxy::endOfTransmission, this, &RelayAgent::onEndOfTransmission);
        PerfInfo::GetInstance().SetRevinetdActiveConnections(ConnectionCount());
        if (iCacheMode)
            proxy->Start(iReverseHost, iReversePort, iCache, iChainedProxy, iFilters);
        else
            proxy->Start(iReverseHost, iReversePort, iTargetHost, iTargetPort, iFilters);
    }
}

bool RelayAgent::HasRoomForConnection()
{
    // Only connections at work count; an idle one kept for a next request
    // gives way to a new one (the oldest first).
    const bool atCap = BusyConnectionCount() >= iMaxConnections;
    if (!atCap) {
        while (ConnectionCount() >= iMaxConnections ||
               !DescriptorBudget::HasRoom(kDescriptorsPerConnection)) {
            if (!EndOldestIdle())
                break;
        }
        if (ConnectionCount() < iMaxConnections && DescriptorBudget::HasRoom(kDescriptorsPerConnection))
            return true;
    }
    ++iIgnored;
    if (!iIgnoring) {
        // One line for a whole burst: a device that asks without end must
        // not fill the log either.
        iIgnoring = true;
        Logger::LogWarning("RelayAgent::HasRoomForConnection",
                           atCap
                               ? QStringLiteral("%1 data connections open or opening (at most %2); ignoring "
                                                "further requests for one")
                                     .arg(BusyConnectionCount())
                                     .arg(iMaxConnections)
                               : QStringLiteral("%1 of %2 file descriptors in use; ignoring requests for a "
                                                "data connection")
                                     .arg(DescriptorBudget::OpenCount())
                                     .arg(DescriptorBudget::Limit()));
    }
    return false;
}

void RelayAgent::onProxyConnectionDropped()
{
    if (auto* proxy = qobject_cast<RelayProxy*>(sender()))
        proxy->WaitForEndOfTransmission();
}

bool RelayAgent::EndOldestIdle()
{
    for (RelayProxy* proxy : std::as_const(iConnections)) {
        if (proxy->State() != RelayProxy::Life::Idle)
            continue;
        Logger::LogInformation("RelayAgent::EndOldestIdle",
                               QStringLiteral("ending an idle data connection for a new one"));
        Remove(proxy);
        return true;
    }
    return false;
}

void RelayAgent::onEndOfTransmission()
{
    auto* proxy = qobject_cast<RelayProxy*>(sender());
    if (!proxy)
        return;
    Logger::LogInformation("RelayAgent::onEndOfTransmission", QStringLiteral("data connection ended"));
    Remove(proxy);
}

void RelayAgent::Remove(RelayProxy* proxy)
{
    disconnect(proxy, nullptr, this, nullptr);
    proxy->Stop();
    iConnections.removeAll(proxy);
    proxy->deleteLater();
    PerfInfo::GetInstance().SetRevinetdActiveConnections(ConnectionCount());
    if (iIgnoring && BusyConnectionCount() < iMaxConnections) {
        Logger::LogInformation(
            "RelayAgent::Remove",
            QStringLiteral("%1 requests for a data connection were ignored").arg(iIgnored));
        iIgnoring = false;
        iIgnored = 0;
    }
}

void RelayAgent::connectionError(QAbstractSocket::SocketError aSocketError)
{
    Logger::LogInformation("RelayAgent::connectionError",
                           QStringLiteral("error: %1, %2")
                               .arg(static_cast<int>(aSocketError))
                               .arg(iControlSocket ? iControlSocket->errorString() : QString()));
    if (aSocketError == QAbstractSocket::RemoteHostClosedError)
        return;
    iConnected = false;
    Close();
    emit reverseServerDisconnect();
}

void RelayAgent::reverseServerDisconnected()
{
    Logger::LogInformation("RelayAgent::reverseServerDisconnected", QStringLiteral("disconnected"));
    iConnected = false;
    Close();
    emit reverseServerDisconnect();
}

void RelayAgent::Close()
{
    if (iTimer) {
        iTimer->stop();
        iTimer->deleteLater();
        iTimer = nullptr;
    }
    for (RelayProxy* proxy : std::as_const(iConnections)) {
        disconnect(proxy, nullptr, this, nullptr);
        proxy->Stop();
        proxy->deleteLater();
    }
    iConnections.clear();
    PerfInfo::GetInstance().SetRevinetdActiveConnections(0);
    if (iControlSocket) {
        disconnect(iControlSocket, nullptr, this, nullptr);
        iControlSocket->abort();
        iControlSocket->deleteLater();
        iControlSocket = nullptr;
    }
    iConnected = false;
    PerfInfo::GetInstance().SetRevinetdConnected(false);
}

QByteArray RelayAgent::GetProxyStatus() const
{
    quint64 toDownload = 0;
    quint64 downloaded = 0;
    int active = 0;
    for (const RelayProxy* proxy : iConnections) {
        // A connection kept for the next request carries no transfer.
        if (proxy->IsIdle())
            continue;
        ++active;
        if (proxy->ContentLength() == 0)
            continue;
        toDownload += proxy->ContentLength();
        downloaded += proxy->Length();
    }
    quint64 percentage = 0;
    if (active == 0)
        percentage = 10000;
    else if (toDownload == 0)
        percentage = 0;
    else if (downloaded >= toDownload)
        percentage = 10000;
    else
        percentage = downloaded * 10000 / toDownload;

    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeEmptyElement(QStringLiteral("proxystatus"));
    writer.writeAttribute(QStringLiteral("percentage"), QString::number(percentage));
    writer.writeAttribute(QStringLiteral("bytesToDownload"), QString::number(toDownload));
    writer.writeAttribute(QStringLiteral("bytesDownloaded"), QString::number(downloaded));
    writer.writeEndDocument();
    return document;
}
