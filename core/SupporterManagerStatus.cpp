// SupporterManager: what the device and the download cache report (device
// state changes and status documents) and what the install state makes of it.

#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "JobStatus.h"
#include "Logger.h"
#include "RegisteredTimer.h"
#include "StatusRules.h"
#include "StatusThread.h"
#include "SupporterManager.h"

namespace {

constexpr int kUpdateDeviceStatusRefreshMs = 3000;
constexpr int kExtraCheckMs = 10000;

} // namespace

void SupporterManager::onDeviceStateChanged(DeviceNav device)
{
    const char* const tag = "SupporterManager::onDeviceStateChanged";
    Logger::LogInformation(tag, QStringLiteral("Device state: %1, IsInstalledOK(): %2")
                                    .arg(DeviceStateName(device.State()))
                                    .arg(iInstalledOK ? 1 : 0));
    switch (device.State()) {
    case UpdateDeviceStatus:
        if (iState == BusyInstalling) {
            Logger::LogInformation(tag, QStringLiteral("Device finished the scanning dispatch actions"));
            if (iStatusThread && iStatusThread->IsInstallMode())
                iStatusThread->RequestStatusNow();
        }
        RegisteredTimer::singleShot(kUpdateDeviceStatusRefreshMs, this,
                                    &SupporterManager::onRefreshApplicationState);
        break;
    case InstallingPrepareBackup:
    case InstallingRestoreBackup:
        Logger::LogInformation(tag, device.State() == InstallingPrepareBackup
                                        ? QStringLiteral("Preparing Backup")
                                        : QStringLiteral("Restoring Backup"));
        // The backup is part of the install: the program shows it as
        // installing, with the backup's own texts.
        iInstalledOK = false;
        if (iState != BusyInstalling) {
            SetState(BusyInstalling);
            if (iStatusThread)
                iStatusThread->SetInstallMode(true);
        }
        break;
    default:
        if ((device.State() == Installing || device.State() == Uploading) && iState != BusyInstalling) {
            iInstalledOK = false;
            Logger::LogInformation(tag, QStringLiteral("Device started install"));
            SetState(BusyInstalling);
            if (iStatusThread)
                iStatusThread->SetInstallMode(true);
        } else if (iState == BusyInstalling && device.State() != Installing && device.State() != Uploading) {
            Logger::LogInformation(tag, QStringLiteral("Device finished the install"));
            if (device.State() == Disconnected && !(iDeviceManager && iDeviceManager->IsManagerBusy()))
                SetState(InstallInterrupted);
            if (iStatusThread && iStatusThread->IsInstallMode()) {
                iStatusThread->RequestStatusNow();
                iStatusThread->SetInstallMode(false);
            }
        } else {
            Logger::LogInformation(tag, QStringLiteral("State: %1").arg(DeviceStateName(device.State())));
        }
        break;
    }
    emit updateUI(device, iState);
}

void SupporterManager::onDeviceStatusChanged(QString value)
{
    if (!iDeviceManager || !iDeviceManager->Device() || !UnitBroker::HasValidMUID(*iDeviceManager->Device()))
        return;
    DeviceStatusInlineServer::GetInstance().SetDeviceStatusChanged(*iDeviceManager->Device(), value);
    emit deviceStateChanged(*iDeviceManager->Device());
    if (iDeviceManager->IsStarted()) {
        Logger::LogInformation("SupporterManager::onDeviceStatusChanged",
                               QStringLiteral("Force a new call to the Update Service and ODS"));
        iForceStateRequests = true;
        CheckApplicationStatus();
    }
}

void SupporterManager::onStatus(QByteArray status)
{
    const char* const tag = "SupporterManager::onStatus";
    if (iState == CriticalUpdateAvailable)
        return;
    const ProgressReport report = ProgressReport::Parse(status, iState == BusyInstalling);
    if (report.kind != ProgressReport::ProxyStatus)
        emit this->status(status);

    if (iDeviceManager && DeviceStatusInlineServer::GetInstance().IsInRescueMode(Device())) {
        if (iState != DeviceInRescueMode) {
            SetState(DeviceInRescueMode);
            SetDeviceState(Installing, true);
            SendTriggerToPND();
        }
        if (report.busy)
            iRepairStarted = true;
        if (iRepairStarted) {
            emit progress(report);
            if (!report.busy) {
                Logger::LogInformation(tag, QStringLiteral("PND reports repair started"));
                iInstalledOK = true;
            }
        }
        return;
    }
    if (!StatusRules::Processable(report))
        return;

    if (iRefreshPending && iState != BusyInstalling && !iForceStateRequests &&
        report.kind == ProgressReport::JobProgress && DeviceConnected() && !report.busy &&
        !iJobsWaitingOnODS && iNewItemsCount == 0) {
        Logger::LogInformation(tag, QStringLiteral("start extra check."));
        iRefreshPending = false;
        iForceStateRequests = true;
        RegisteredTimer::singleShot(ScaledDelay(kExtraCheckMs), this,
                                    &SupporterManager::onRefreshApplicationState);
        return;
    }
    const bool managerBusy = iDeviceManager && iDeviceManager->IsManagerBusy();
    if (iState == DownLoadCacheInterrupted || iState == CheckInternetConnection ||
        iState == InstallInterrupted || !iDeviceManager ||
        (!DeviceConnected() && iState != BusyCaching && !managerBusy)) {
        Logger::LogTrace(tag,
                         QStringLiteral("Status cannont be processed %1").arg(QString::fromUtf8(status)));
        return;
    }

    // A unit given up as not responding that reports its progress again is
    // back. Busy installing, the rules below take it up; otherwise the road is
    // derived anew, as when it is plugged in again, rather than showing a
    // failure while the unit answers.
    if (iState == DeviceNotResponsing && report.kind == ProgressReport::JobProgress && !report.busy) {
        Logger::LogInformation(tag, QStringLiteral("Device answers again"));
        SetDeviceState(Connected, true);
        SetState(UnknownState);
        CheckApplicationStatus();
        return;
    }

    const QString text = QString::fromUtf8(status);
    if (iStatusThread && !iStatusThread->IsBlocked()) {
        StatusRules::Inputs in;
        in.state = iState;
        in.report = report;
        in.allSucceeded = JobStatus::JobSuccess(text);
        in.someFailed = JobStatus::JobError(text);
        in.cacheBusy = iCache && iCache->IsBusy();
        const bool clearJobs = !in.cacheBusy;
        auto finishJobs = [&]() {
            if (clearJobs) {
                iJobsWaitingOnODS = false;
                Logger::LogTrace(
                    tag,
                    QStringLiteral("PND reports installation finished, resetting jobs on ods: %1").arg(text));
            }
            iNewItemsCount = 0;
        };
        switch (StatusRules::Decide(in)) {
        case StatusRules::Started:
            iInstalledOK = false;
            Logger::LogTrace(tag, QStringLiteral("PND reports installation started: %1").arg(text));
            iStatusThread->SetInstallMode(true);
            SetState(BusyInstalling);
            SetDeviceState(Installing, true);
            break;
        case StatusRules::Caching:
            SetState(BusyCaching);
            iStatusThread->SetCachePolling(true);
            break;
        case StatusRules::FailureSeen:
            iStatusThread->SetInstallMode(false);
            Logger::LogInformation(tag, QStringLiteral("PND reports installation failed: %1").arg(text));
            break;
        case StatusRules::Failed:
            iStatusThread->SetInstallMode(false);
            if (Device().IsInstalling())
                SetDeviceState(Connected, true);
            finishJobs();
            iRefreshPending = false;
            Logger::LogError(0x2000064, tag, QStringLiteral("PND reports installation failed: %1").arg(text));
            SetState(InstallFailed);
            break;
        case StatusRules::Completed:
        case StatusRules::FinishedWithFailure: {
            const bool ok = StatusRules::Decide(in) == StatusRules::Completed;
            iInstalledOK = ok;
            finishJobs();
            iStatusThread->SetInstallMode(false);
            if (ok) {
                Logger::LogTrace(tag, QStringLiteral("PND reports installation completed: %1").arg(text));
                SetState(InstallCompleted);
            } else {
                Logger::LogError(0x2000065, tag,
                                 QStringLiteral("PND reports installation failed: %1").arg(text));
                SetState(InstallFailed);
            }
            if (Device().IsInstalling())
                SetDeviceState(Connected, true);
            break;
        }
        case StatusRules::Nothing:
            break;
        }
    }
    if (StatusRules::ShowsProgress(iState, report))
        emit progress(report);
}
