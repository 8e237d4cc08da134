#include "LanUnitBroker.h"

#include "AppendMuidToRescuePackUrlFilter.h"
#include "AppleITunesUrlRewriteFilter.h"
#include "DeviceDocuments.h"
#include "DeviceNamespace.h"
#include "DeviceRequest.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "RegisteredTimer.h"
#include "RelayAgent.h"
#include "RepairIncorrectRescueUrlFilter.h"

#include <QMutexLocker>
#include <QNetworkProxy>

#include <cmath>

namespace {

const char* const kReadyAddressPrefix = "169.254.255";

} // namespace

double LanUnitBroker::sTimeScale = 1.0;

void LanUnitBroker::SetTimeScaleForTesting(double scale)
{
    sTimeScale = scale > 0 ? scale : 1.0;
}

int LanUnitBroker::Scaled(int milliseconds)
{
    return qMax(1, static_cast<int>(std::lround(milliseconds * sTimeScale)));
}

LanUnitBroker::LanUnitBroker(const DeviceNav& device, QObject* parent)
    : UnitBroker(parent), iDevice(device.Clone()), iDeviceDate(QDate::currentDate())
{
}

LanUnitBroker::~LanUnitBroker()
{
    RegisteredTimer::Cleanup(this, false);
    if (iRelay) {
        disconnect(iRelay, nullptr, this, nullptr);
        iRelay->Stop();
    }
    delete iDevice;
}

void LanUnitBroker::SetDevice(const DeviceNav& device)
{
    DeviceNav* old = iDevice;
    iDevice = device.Clone();
    delete old;
}

void LanUnitBroker::SetName(const QString& name)
{
    iDevice->SetName(name.toStdWString());
}

void LanUnitBroker::SetState(DeviceState state)
{
    iDevice->SetState(state);
}

bool LanUnitBroker::HasDeviceAddress() const
{
    return !iDevice->MUID().empty() && !iDevice->USBID().empty() &&
           !DeviceStatusInlineServer::GetInstance().GetIPAddress(*iDevice).isEmpty();
}

bool LanUnitBroker::IsDeviceReady() const
{
    if (iDevice->MUID().empty() || iDevice->USBID().empty())
        return false;
    const DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    if (IniFile::ToBool(store.GetProperty(*iDevice, QString(), QStringLiteral("AnyIPAddress")).GetString())) {
        Logger::LogWarning("LanUnitBroker::IsDeviceReady", QStringLiteral("AnyIPAddress property enabled."));
        return true;
    }
    return store.GetIPAddress(*iDevice).startsWith(QLatin1String(kReadyAddressPrefix));
}

unsigned LanUnitBroker::LastStatusErrorCode() const
{
    return StatusErrorCode(iLastJobStatus);
}

bool LanUnitBroker::IsBusy() const
{
    return UnitBroker::IsBusy() || (iRelay && iRelay->BusyConnectionCount() > 0);
}

bool LanUnitBroker::IsInRescueMode() const
{
    return DeviceStatusInlineServer::GetInstance().IsInRescueMode(*iDevice);
}

QString LanUnitBroker::ProtocolVersion() const
{
    return DeviceStatusInlineServer::GetInstance().GetProtocolVersion(*iDevice);
}

QList<IUrlRewriteFilter*> LanUnitBroker::UrlRewriteFilters(bool rescue, const QString& muid)
{
    QList<IUrlRewriteFilter*> filters{new AppleITunesUrlRewriteFilter};
    if (rescue) {
        // A repaired rescue URL gets the MUID too: the repair runs first.
        filters.append(new RepairIncorrectRescueUrlFilter);
        filters.append(new AppendMuidToRescuePackUrlFilter(muid.toUpper()));
    }
    return filters;
}

void LanUnitBroker::SetRescueMode(bool rescue, bool force)
{
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    const bool wasRescue = store.IsInRescueMode(*iDevice);
    store.SetRescueMode(*iDevice, rescue);
    if (iRelay && (wasRescue != rescue || force)) {
        const QList<IUrlRewriteFilter*> filters = UrlRewriteFilters(rescue, MUID());
        iRelay->ResetUrlRewriteFilters(filters);
        qDeleteAll(filters);
    }
}

bool LanUnitBroker::StartDevice(NetworkAccessManager* accessManager, bool useProxy, DownloadFileCache* cache,
                                const IniFile& preferences)
{
    static const char* const kTag = "LanUnitBroker::StartDevice";
    if (accessManager) {
        if (iAccessManager)
            iAccessManager->deleteLater();
        iAccessManager = accessManager->Clone(this);
    }
    iUseProxy = useProxy;
    iRetryCount = 0;
    if (iRelay) {
        Logger::LogInformation(kTag, QStringLiteral("already started."));
        return false;
    }
    const QString address = DeviceStatusInlineServer::GetInstance().GetIPAddress(*iDevice);
    if (address.isEmpty()) {
        Logger::LogInformation(kTag, QStringLiteral("device disconnected."));
        return false;
    }
    QString portText;
    if (!preferences.GetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), portText))
        Logger::LogWarning(kTag, QStringLiteral("no relay port in the preferences"));
    const int port = portText.trimmed().toInt(nullptr, 10);

    PerfInfo::GetInstance().SetMUID(MUID());
    PerfInfo::GetInstance().SetIPAddress(address);
    iRelay = new RelayAgent(this);
    const AppleITunesUrlRewriteFilter filter;
    iRelay->AddUrlRewriteFilter(&filter);
    iRelay->Start(address, port, cache, iAccessManager ? iAccessManager->ChainedProxy() : ProxyChain());
    connect(iRelay, &RelayAgent::reverseServerConnect, this, &LanUnitBroker::onConnectedToPND);
    connect(iRelay, &RelayAgent::reverseServerDisconnect, this, &LanUnitBroker::onReverseServerDisconnection);
    Logger::LogInformation(kTag, QStringLiteral("done."));
    return true;
}

bool LanUnitBroker::StopDevice(bool deviceAttached)
{
    Q_UNUSED(deviceAttached);
    static const char* const kTag = "LanUnitBroker::StopDevice";
    if (!iRelay) {
        Logger::LogInformation(kTag, QStringLiteral("already stopped."));
        return false;
    }
    RegisteredTimer::Cleanup(this, false);
    SetRescueMode(false, true);
    iUnresponsiveTimer = nullptr;
    {
        QMutexLocker lock(&iQueueMutex);
        DropInFlight();
        iQueue.TakeAll();
    }
    if (IsConnected())
        AppendRequest(RequestKind::Goodbye, RequestMethod::Get, QStringLiteral("/sa/goodbye"));
    iStarted = false;
    RelayAgent* relay = iRelay;
    iRelay = nullptr;
    disconnect(relay, nullptr, this, nullptr);
    relay->Stop();
    relay->deleteLater();
    Logger::LogInformation(kTag, QStringLiteral("done."));
    return true;
}

void LanUnitBroker::onConnectedToPND()
{
    static const char* const kTag = "LanUnitBroker::onConnectedToPND";
    if (!IsConnected()) {
        Logger::LogInformation(kTag, QStringLiteral("not connected"));
        return;
    }
    Logger::LogInformation(kTag, QStringLiteral("connected"));
    iSessionOnShow.Forget();
    QueueSettings();
    QueueHello();
}

void LanUnitBroker::onReverseServerDisconnection()
{
    StopDevice(false);
    StartUnresponsiveTimer();
}

void LanUnitBroker::QueueSettings()
{
    PerfInfo::GetInstance().IncreaseHelloRequests();
    AppendRequest(RequestKind::Settings, RequestMethod::Head, QStringLiteral("/mpnd/settings"));
}

void LanUnitBroker::QueueHello()
{
    PerfInfo::GetInstance().IncreaseHelloRequests();
    AppendRequest(RequestKind::Hello, RequestMethod::Get, QStringLiteral("/sa/hello"));
}

void LanUnitBroker::SendTrigger(bool jobsWait)
{
    // The unit asks the job service itself: it is triggered either way.
    Q_UNUSED(jobsWait);
    {
        QMutexLocker lock(&iQueueMutex);
        if (iQueue.Contains(RequestKind::Trigger)) {
            Logger::LogInformation("LanUnitBroker::SendTrigger",
                                   QStringLiteral("prevented to send extra trigger pending current request"));
            return;
        }
    }
    // Which session the unit shows must be known before the trigger goes
    // out, or its finished one could pass for the outcome of this trigger.
    if (iApiLevel >= 2 && !iSessionOnShow.Knows())
        AppendRequest(RequestKind::ProgressUpdate, RequestMethod::Get,
                      DeviceNamespace::WithApi(QStringLiteral("/mpnd/progressupdate"), ProtocolVersion()));
    PerfInfo::GetInstance().IncreaseTriggerRequests();
    AppendRequest(RequestKind::Trigger, RequestMethod::Post,
                  DeviceNamespace::WithApi(QStringLiteral("/mpnd/trigger"), ProtocolVersion()),
                  DeviceDocuments::Trigger(iApiLevel, MUID(), iDeviceDate));
}

void LanUnitBroker::RequestStatus()
{
    AppendRequest(RequestKind::Status, RequestMethod::Get, QStringLiteral("/mpnd/status"));
}

void LanUnitBroker::RequestProgress()
{
    AppendRequest(RequestKind::Progress, RequestMethod::Get,
                  DeviceNamespace::WithApi(QStringLiteral("/mpnd/progress"), ProtocolVersion()));
}

void LanUnitBroker::onAssociate(QString aUsername)
{
    AppendRequest(RequestKind::Associate, RequestMethod::Post, QStringLiteral("/mpnd/assocpreconf"),
                  DeviceDocuments::Association(MUID(), aUsername));
}

void LanUnitBroker::onAuthenticationSubstitutionTokenRequest(QByteArray aRequest)
{
    AppendRequest(RequestKind::LoginToken, RequestMethod::Post, QStringLiteral("/mpnd/logintoken"), aRequest);
}

void LanUnitBroker::onDeviceStatusPing()
{
    if (IsInRescueMode() && iRelay) {
        emit proxyStatus(iRelay->GetProxyStatus());
        return;
    }
    if (!iStarted)
        return;
    if (iApiLevel < 2) {
        RequestStatus();
        RequestProgress();
    } else {
        AppendRequest(RequestKind::ProgressUpdate, RequestMethod::Get,
                      DeviceNamespace::WithApi(QStringLiteral("/mpnd/progressupdate"), ProtocolVersion()));
    }
    PerfInfo::GetInstance().IncreaseProgressRequests();
}

void LanUnitBroker::AppendRequest(RequestKind kind, RequestMethod method, const QString& path,
                                  const QByteArray& body)
{
    static const char* const kTag = "LanUnitBroker::AppendRequest";
    {
        QMutexLocker lock(&iQueueMutex);
        switch (iQueue.Admit(kind, IsInRescueMode(), iAccessManager != nullptr)) {
        case RequestQueue::Admission::DuplicatePending:
            Logger::LogTrace(kTag, QStringLiteral("%1 is already pending").arg(path));
            return;
        case RequestQueue::Admission::TooManyPending:
            // One line for a burst: a page that asks without end must not fill the log either.
            if (!iRefusingTooMany)
                Logger::LogWarning(kTag, QStringLiteral("%1 requests for %2 are waiting already; not sending "
                                                        "more until they are answered")
                                             .arg(RequestQueue::kMaxPendingOfAKind)
                                             .arg(path));
            iRefusingTooMany = true;
            return;
        case RequestQueue::Admission::RescueMode:
            Logger::LogInformation(kTag, QStringLiteral("Rescue mode. Not sending %1").arg(path));
            return;
        case RequestQueue::Admission::NoNetworkAccess:
            Logger::LogInformation(kTag, QStringLiteral("no network access"));
            return;
        case RequestQueue::Admission::Accepted:
            iRefusingTooMany = false;
            break;
        }
        if (body.isEmpty())
            Logger::LogInformation(kTag, QStringLiteral("Sending %1").arg(path));
        else if (kind == RequestKind::LoginToken)
            // The request carries the user's credentials: they stay out of the log.
            Logger::LogInformation(
                kTag, QStringLiteral("Sending %1, Message: (%2 bytes withheld)").arg(path).arg(body.size()));
        else
            Logger::LogInformation(
                kTag, QStringLiteral("Sending %1, Message: %2").arg(path, QString::fromUtf8(body)));
        iQueue.Append(QueuedRequest{kind, method, path, body});
    }
    SendNext();
}

void LanUnitBroker::SendNext()
{
    QMutexLocker lock(&iQueueMutex);
    if (iInFlight || iQueue.IsEmpty())
        return;
    const QueuedRequest& next = iQueue.First();
    if (next.iKind == RequestKind::Trigger)
        iSessionOnShow.TriggerSent();
    auto* request = new DeviceRequest(this);
    request->SetTimeout(Scaled(next.iKind == RequestKind::Goodbye ? DeviceRequest::kGoodbyeTimeout
                                                                  : ServerRequest::kDefaultTimeout));
    connect(request, &ServerRequest::done, this, &LanUnitBroker::onDeviceRequest);
    connect(request, &ServerRequest::unresponsive, this, &LanUnitBroker::onDeviceNotResponding);
    iInFlight = request;

    // The unit sits on a local link: only with the user's choice do its
    // requests go through the proxy.
    NetworkAccessManager access;
    if (iUseProxy && iAccessManager)
        access.SetChainedProxy(iAccessManager->ChainedProxy());
    else
        access.setProxy(QNetworkProxy::NoProxy);
    request->Send(access, *iDevice, next);
}

void LanUnitBroker::DropInFlight()
{
    if (!iInFlight)
        return;
    DeviceRequest* request = iInFlight;
    iInFlight = nullptr;
    disconnect(request, nullptr, this, nullptr);
    request->deleteLater();
}

void LanUnitBroker::onDeviceNotResponding()
{
    static const char* const kTag = "LanUnitBroker::onDeviceNotResponding";
    if (sender() && sender() != iInFlight)
        return;
    bool settingsDropped = false;
    bool helloDropped = false;
    QList<QueuedRequest> dropped;
    int statusCode = 0;
    QByteArray body;
    {
        QMutexLocker lock(&iQueueMutex);
        if (iInFlight) {
            statusCode = iInFlight->StatusCode();
            body = iInFlight->Body();
        }
        DropInFlight();
        dropped = iQueue.TakeAll();
    }
    for (const QueuedRequest& request : dropped) {
        Logger::LogWarning(kTag, QStringLiteral("No response for request: %1").arg(request.iPath));
        settingsDropped = settingsDropped || request.iKind == RequestKind::Settings;
        helloDropped = helloDropped || request.iKind == RequestKind::Hello;
        // Whoever asked for an association or a token is waiting for the answer:
        // a unit that gave none has refused.
        const bool first = &request == &dropped.first();
        if (request.iKind == RequestKind::Associate)
            emit association(false);
        else if (request.iKind == RequestKind::LoginToken)
            emit authenticationSubstitutionTokenResponse(first && statusCode != 0 ? statusCode : 404,
                                                         first ? body : QByteArray());
    }
    if (iRetryCount >= kMaxRetries) {
        ReportUnresponsive();
    } else if (settingsDropped) {
        Logger::LogInformation(kTag, QStringLiteral("Schedule timer to restart communication"));
        ++iRetryCount;
        RegisteredTimer::singleShot(Scaled(kRestartDelayMs), this,
                                    &LanUnitBroker::onTimerRestartCommunication);
    } else if (helloDropped) {
        Logger::LogInformation(kTag, QStringLiteral("Schedule timer to say hello again"));
        ++iRetryCount;
        RegisteredTimer::singleShot(Scaled(kRestartDelayMs), this, &LanUnitBroker::onTimerSendHello);
    } else if (!iUnresponsiveTimer) {
        Logger::LogInformation(kTag, QStringLiteral("Schedule timer to check unresponsiveness"));
        StartUnresponsiveTimer();
    }
}

void LanUnitBroker::StartUnresponsiveTimer()
{
    StopUnresponsiveTimer();
    iUnresponsiveTimer = RegisteredTimer::singleShot(Scaled(kUnresponsiveDelayMs), this,
                                                     &LanUnitBroker::onReportDeviceNotResponding);
}

void LanUnitBroker::StopUnresponsiveTimer()
{
    if (iUnresponsiveTimer)
        RegisteredTimer::CleanupTimer(iUnresponsiveTimer, this);
    iUnresponsiveTimer = nullptr;
}

void LanUnitBroker::ReportUnresponsive()
{
    StopUnresponsiveTimer();
    emit unresponsive();
}

void LanUnitBroker::onReportDeviceNotResponding()
{
    iUnresponsiveTimer = nullptr;
    emit unresponsive();
}

void LanUnitBroker::onTimerResendTrigger()
{
    emit resendTrigger();
}

void LanUnitBroker::onTimerRestartCommunication()
{
    Logger::LogInformation("LanUnitBroker::onTimerRestartCommunication", QStringLiteral("sending requests"));
    QueueSettings();
    QueueHello();
}

void LanUnitBroker::onTimerSendHello()
{
    QueueHello();
}
