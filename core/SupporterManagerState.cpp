// SupporterManager: the application state, its derivation and the timers.

#include "ApplicationStateRules.h"
#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "Logger.h"
#include "PowerInhibitor.h"
#include "RegisteredTimer.h"
#include "StatusThread.h"
#include "SupporterManager.h"
#include "SupporterUpdater.h"
#include "SystemConfig.h"
#include "UnitKindTable.h"
#include "UpdateSchedule.h"

#include <QTimer>

namespace {

constexpr int kInstallKeepAwakeMs = 60000;
constexpr int kDiskSpaceCheckMs = 60000;
constexpr int kRefreshDelayMs = 10000;

bool Busy(ApplicationState state)
{
    return state == WaitOnStartInstall || state == BusyInstalling || state == BusyCaching;
}

} // namespace

void SupporterManager::ReleaseSenderTimer()
{
    RegisteredTimer::CleanupTimer(qobject_cast<RegisteredTimer*>(sender()), this);
}

void SupporterManager::SetState(ApplicationState state)
{
    if (!StateChangeAllowed(iState, state))
        return;
    if (state != DeviceIsUpToDate && state != InstallCompleted && iDeviceManager &&
        UnitKindTable::KindOf(ManagerProductId()).inDash)
        iDeviceManager->StopPcmi();
    if (state == BusyInstalling && iState != BusyInstalling)
        EnterBusyInstalling();
    else if (state != BusyInstalling && iState == BusyInstalling)
        LeaveBusyInstalling();

    Logger::LogInformation("SupporterManager::SetState",
                           QStringLiteral("New state: %1 Previous state: %2")
                               .arg(ApplicationStateName(state), ApplicationStateName(iState)));
    const ApplicationState stored = StateToStore(iState, state, Device().State() == Broken);
    if (stored == iState && !iMessageAreaText.isEmpty())
        return;
    iState = stored;
    emit applicationStateChanged(iState);
}

void SupporterManager::EnterBusyInstalling()
{
    Logger::LogInformation("SupporterManager::EnterBusyInstalling",
                           QStringLiteral("Prevent computer going to sleep mode"));
    if (!iInstallTimer) {
        iInstallTimer = new RegisteredTimer(this);
        connect(iInstallTimer, &QTimer::timeout, this, &SupporterManager::onTimerInstall);
        iInstallTimer->start(ScaledDelay(kInstallKeepAwakeMs));
    }
    onTimerInstall();
}

void SupporterManager::LeaveBusyInstalling()
{
    if (iInstallTimer) {
        Logger::LogInformation("SupporterManager::LeaveBusyInstalling",
                               QStringLiteral("Allow computer going to sleep mode"));
        RegisteredTimer::CleanupTimer(iInstallTimer, this);
        iInstallTimer = nullptr;
    }
    if (iPowerInhibitor)
        iPowerInhibitor->Release();
}

void SupporterManager::onTimerInstall()
{
    // Takes the lock again when the power service lost it (it restarted).
    if (!iPowerInhibitor)
        iPowerInhibitor = Platform::CreatePowerInhibitor();
    QString name = SystemConfig::WStringToQString(Device().Name());
    if (name.isEmpty())
        name = QStringLiteral("the device");
    iPowerInhibitor->Acquire(QStringLiteral("Installing content on %1").arg(name));
}

void SupporterManager::UpdateState()
{
    StateInputs in;
    in.state = iState;
    in.deviceState = iDeviceManager ? iDeviceManager->State() : Disconnected;
    in.pending = PendingRequests();
    in.jobsWaiting = iJobsWaitingOnODS;
    in.newItems = iNewItemsCount;
    in.retryCount = iRetryCount;
    in.deviceConnected = DeviceConnected();
    in.deviceStarted = iDeviceManager && iDeviceManager->IsStarted();
    in.hasMuid = !ManagerMUID().isEmpty();

    StateDecision out;
    bool decided = false;
    if (iCache && iState != BusyCachingNoDiskSpace) {
        if (iCache->IsComplete()) {
            if (iUpdater && iUpdater->IsUpdateAvailable()) {
                CachedItem* installer = iCache->GetCachedItem(iUpdater->GetInstallerURL());
                if (installer && installer->StatusCode() == 200) {
                    if (Device().IsInstalling()) {
                        // Offer the update once the device is done installing.
                        if (!iRetryUpdateTimer) {
                            iRetryUpdateTimer = new RegisteredTimer(this);
                            connect(iRetryUpdateTimer, &QTimer::timeout, this,
                                    &SupporterManager::onRetryApplicationUpdate);
                            iRetryUpdateTimer->start(iUpdateInterval);
                        }
                    } else {
                        iUpdater->SetIsComplete(true);
                        in.critical = iUpdater->IsCriticalUpdate();
                        in.beta = iUpdater->IsBetaUpdate();
                        in.regular = iUpdater->IsRegularUpdate();
                    }
                }
            }
        } else if (in.pending || iCache->CheckAvailableFreeDiskSpace()) {
            in.cacheDownloading = iCache->IsBusy();
        } else if (!iJobsWaitingOnODS && !(iUpdater && iUpdater->IsUpdateAvailable())) {
            CleanCache(QStringList());
        } else {
            out.state = BusyCachingNoDiskSpace;
            out.deviceState = in.deviceState;
            if (iStatusThread && iStatusThread->IsCachePolling())
                iStatusThread->SetCachePolling(false);
            decided = true;
        }
    }
    if (!decided) {
        in.cacheBusyForAny = iCache && iCache->IsBusy();
        in.cacheHasItemForDevice = iCache && iCache->HasCachedItemForDevice(ManagerMUID());
        out = DecideState(in);
        iRetryCount = out.retryCount;
        if (out.clearTexts) {
            SetMessageAreaText(QString());
            SetProgressText(QString());
        }
        if (out.waitMs > 0)
            RegisteredTimer::singleShot(ScaledDelay(out.waitMs), this,
                                        &SupporterManager::onTimerWaitOnStateChange);
        if (out.disableRequests)
            DisableFurtherServerRequests();
        if (out.state == BusyCaching && iStatusThread && !iStatusThread->IsCachePolling() && iCache &&
            iCache->IsBusy(ManagerMUID()))
            iStatusThread->SetCachePolling(true);
    }
    SetState(out.state);
    SetDeviceState(out.deviceState, true);
}

void SupporterManager::SetDeviceState(DeviceState state, bool report)
{
    if (!iDeviceManager || !iDeviceManager->Device())
        return;
    if (state == Disconnected || state == Connecting)
        iForceStateRequests = false;
    const DeviceState current = iDeviceManager->State();
    if (current == state)
        return;
    Logger::LogInformation(
        "SupporterManager::SetDeviceState",
        QStringLiteral("New state: %1, previous state: %2, report: %3")
            .arg(DeviceStateName(state), DeviceStateName(current), QString::number(report ? 1 : 0)));
    iDeviceManager->SetState(state);
    if (report && UnitBroker::HasValidMUID(*iDeviceManager->Device()))
        emit deviceStateChanged(*iDeviceManager->Device());
}

void SupporterManager::StartTimerDiscovery(bool shortDelay)
{
    if (UpdateSchedule::DiscoveryRetryAllowed(iRetryCount) && !iStopping && !Busy(iState)) {
        ++iRetryCount;
        RegisteredTimer::singleShot(ScaledDelay(UpdateSchedule::DiscoveryRetryDelay(iRetryCount, shortDelay)),
                                    this, &SupporterManager::onTimerDiscovery);
    } else {
        iRetryCount = 0;
    }
}

void SupporterManager::onTimerDiscovery()
{
    ReleaseSenderTimer();
    if (iStopping || Busy(iState))
        return;
    SendConfigurationFeedRequest();
}

void SupporterManager::onTimerUpdate()
{
    if (iStopping)
        return;
    switch (UpdateSchedule::Due(QDateTime::currentDateTimeUtc(), iLastDiscovery, iLastStateRequest, iState,
                                iUpdateDeviceOption, &UpdateSchedule::RandomJitter)) {
    case UpdateSchedule::ConfigurationFeed:
        SendConfigurationFeedRequest();
        break;
    case UpdateSchedule::StateRequests:
        SendPeekAndNewItemsRequests(false);
        break;
    case UpdateSchedule::Nothing:
        break;
    }
}

void SupporterManager::onTimerWaitOnStateChange()
{
    ReleaseSenderTimer();
    if (iState == WaitOnStartInstall) {
        if (iDeviceManager && iDeviceManager->State() == Connected) {
            CheckApplicationStatus();
            ++iRetryCount;
        }
    } else if (iState == ContactingZorvik) {
        ClearRequests(StateRequests);
    }
}

void SupporterManager::onRetryApplicationUpdate()
{
    if (!iDeviceManager || Device().State() == Installing)
        return;
    RegisteredTimer::CleanupTimer(iRetryUpdateTimer, this);
    iRetryUpdateTimer = nullptr;
    UpdateState();
}

void SupporterManager::RefreshApplicationState()
{
    const char* const tag = "SupporterManager::RefreshApplicationState";
    if (iJobsWaitingOnODS) {
        Logger::LogInformation(tag, QStringLiteral("jobs waiting => exit"));
        return;
    }
    if (iNewItemsCount != 0) {
        Logger::LogInformation(tag, QStringLiteral("new items => exit"));
        return;
    }
    const bool pending = PendingRequests();
    // Without the maker the refresh only asks whether it is back, which asks
    // nothing of the unit: a unit still marked busy (its last report before
    // the outage said so, and the later ones were not taken) does not hold
    // that back.
    const bool busy =
        !pending && iState != CheckInternetConnection && iDeviceManager && iDeviceManager->IsBusy();
    if (pending || busy) {
        Logger::LogInformation(tag,
                               pending ? QStringLiteral("pending requests") : QStringLiteral("device busy"));
        Logger::LogInformation(tag, QStringLiteral("wait"));
        RegisteredTimer::singleShot(ScaledDelay(kRefreshDelayMs), this,
                                    &SupporterManager::onRefreshApplicationState);
        return;
    }
    if (!iDeviceManager)
        Logger::LogInformation(tag, QStringLiteral("no device"));
    Logger::LogInformation(tag, QStringLiteral("make request"));
    CheckApplicationStatus();
}

void SupporterManager::RecheckInternetConnectionLater()
{
    if (iInternetRecheckArmed || iStopping || !DeviceConnected())
        return;
    iInternetRecheckArmed = true;
    RegisteredTimer::singleShot(ScaledDelay(kRefreshDelayMs), this, [this] {
        iInternetRecheckArmed = false;
        if (!iStopping && iState == CheckInternetConnection && DeviceConnected())
            CheckApplicationStatus();
    });
}

void SupporterManager::onRefreshApplicationState()
{
    ReleaseSenderTimer();
    RefreshApplicationState();
}

void SupporterManager::CheckApplicationStatus()
{
    const char* const tag = "SupporterManager::CheckApplicationStatus";
    if (iState == NoLastConnectedDevice) {
        Logger::LogInformation(tag, QStringLiteral("No last connected device"));
        return;
    }
    if (DeviceConnected() && iTriggerTimer) {
        Logger::LogInformation(tag, QStringLiteral("Already waiting to send trigger"));
        iRefreshPending = true;
        return;
    }
    if (iState == CheckInternetConnection) {
        Logger::LogInformation(tag, QStringLiteral("Check internet connection"));
        SendConfigurationFeedRequest();
        return;
    }
    if (Busy(iState)) {
        Logger::LogInformation(tag, QStringLiteral("Cannot send application state requests now"));
        iRefreshPending = true;
        return;
    }
    Logger::LogInformation(tag, QStringLiteral("Sending application state requests"));
    SendPeekAndNewItemsRequests(false);
}

void SupporterManager::onRefreshNewItems()
{
    if (iState == WaitOnStartInstall || iState == BusyInstalling || iState == InstallInterrupted)
        return;
    Logger::LogInformation("SupporterManager::onRefreshNewItems",
                           QStringLiteral("Sending application state requests"));
    SendPeekAndNewItemsRequests(true);
}

void SupporterManager::onExternalRequestTrigger()
{
    iForceStateRequests = false;
    Logger::LogInformation("SupporterManager::onExternalRequestTrigger",
                           QStringLiteral("Sending application state requests"));
    SendPeekAndNewItemsRequests(false);
}

void SupporterManager::onCacheStarted()
{
    if (iStatusThread && iDeviceManager && iCache && iCache->IsBusy(ManagerMUID()))
        iStatusThread->SetCachePolling(true);
    SetState(BusyCaching);
    UpdateState();
}

void SupporterManager::onCacheReady()
{
    Logger::LogInformation("SupporterManager::onCacheReady", QStringLiteral("Download cache complete"));
    if (iStatusThread)
        iStatusThread->SetCachePolling(false);
    UpdateState();
    SendTriggerToPND();
}

void SupporterManager::onDownloadsPaused()
{
    SetState(PausedDownloads);
}

void SupporterManager::onDownloadsInterrupted()
{
    if (iState == PausedDownloads)
        return;
    if (iState == BusyCaching) {
        SetState(DownLoadCacheInterrupted);
        StartTimerDiscovery(true);
        return;
    }
    iJobsWaitingOnODS = false;
    iNewItemsCount = 0;
    SetState(InstallInterrupted);
}

void SupporterManager::onFreeUpDiskSpace()
{
    if (iCache)
        iCache->Stop();
    if (iStatusThread)
        iStatusThread->SetCachePolling(false);
    if (iState == BusyCachingNoDiskSpace)
        return;
    SetState(BusyCachingNoDiskSpace);
    if (!iDiskSpaceTimer) {
        iDiskSpaceTimer = new RegisteredTimer(this);
        iDiskSpaceTimer->setSingleShot(false);
        connect(iDiskSpaceTimer, &QTimer::timeout, this, &SupporterManager::onCheckDiskSpace);
        iDiskSpaceTimer->start(ScaledDelay(kDiskSpaceCheckMs));
    }
}

void SupporterManager::onCheckDiskSpace()
{
    if (iCache && !iCache->CheckAvailableFreeDiskSpace()) {
        Logger::LogInformation("SupporterManager::onCheckDiskSpace",
                               QStringLiteral("Not enough free disk space yet: %1 bytes to cache in %2")
                                   .arg(iCache->GetBytesRequired())
                                   .arg(iCache->Folder()));
        if (iState != BusyCachingNoDiskSpace)
            UpdateState();
        return;
    }
    RegisteredTimer::CleanupTimer(iDiskSpaceTimer, this);
    iDiskSpaceTimer = nullptr;
    // Space is back: the cache, stopped for the lack of it, carries on
    // whatever state came in the meantime, and the no-space state is left.
    Logger::LogInformation("SupporterManager::onCheckDiskSpace",
                           QStringLiteral("Disk space available again"));
    if (iState == BusyCachingNoDiskSpace)
        SetState(UnknownState);
    if (iCache && iDeviceManager)
        iCache->StartCache(QStringList(), ManagerMUID());
    UpdateState();
}

void SupporterManager::onEmptyCache()
{
    if (iCache)
        iCache->RemoveAll();
}

void SupporterManager::onDownloadsResume()
{
    emit downloadsResume(ManagerMUID());
}

void SupporterManager::onStatusStart(int interval)
{
    if (iStatusThread)
        iStatusThread->ResetInterval(interval, true);
}

void SupporterManager::onProgressStart(int interval)
{
    if (iStatusThread)
        iStatusThread->ResetInterval(interval, false);
}

void SupporterManager::onPollDeviceDetection()
{
    ReleaseSenderTimer();
    if (!iDeviceManager || iDeviceManager->IsDeviceReady() || !DeviceConnected()) {
        iPollingDetection = false;
        return;
    }
    const char* const tag = "SupporterManager::onPollDeviceDetection";
    Logger::LogInformation(tag, QStringLiteral("Request a reset of the device controller"));
    emit resetUnitWatch();
    Logger::LogInformation(tag, QStringLiteral("delay 5 sec"));
    RegisteredTimer::singleShot(kDetectionPollMs, this, &SupporterManager::onPollDeviceDetection);
}

void SupporterManager::onDeviceNotResponding()
{
    Logger::LogInformation("SupporterManager::onDeviceNotResponding",
                           QStringLiteral("Device not responding"));
    if (!iDeviceManager || !DeviceConnected()) {
        emit goodbye();
        return;
    }
    SetDeviceState(Unresponsive, true);
    SetState(DeviceNotResponsing);
    // A trigger that went unanswered was dropped with the other requests, and
    // only its answer would let the status requests go out again: without
    // them a unit that answers again would never be heard of.
    if (iStatusThread)
        iStatusThread->SetBlocked(false);
}

void SupporterManager::onPleaseReconnectDevice()
{
    Logger::LogInformation("SupporterManager::onPleaseReconnectDevice",
                           QStringLiteral("Setting state to InstallInterrupted"));
    SetState(InstallInterrupted);
}
