#include "SupporterManager.h"

// Skeleton: filled in by concern.

bool SupporterManager::ReadPreferences(bool)
{
    return false;
}

void SupporterManager::SetPreferences(const IniFile&) {}

void SupporterManager::Start() {}

void SupporterManager::Stop() {}

void SupporterManager::SetState(ApplicationState) {}

void SupporterManager::UpdateUI() {}

const DeviceNav& SupporterManager::Device() const
{
    return DeviceNav::NoDevice();
}

void SupporterManager::SetDeviceState(DeviceState, bool) {}

bool SupporterManager::IsDeviceReady() const
{
    return false;
}

unsigned SupporterManager::StatusErrorCode() const
{
    return 0;
}

bool SupporterManager::DownloadActive() const
{
    return false;
}

void SupporterManager::SetToolTipText(const QString&) {}

void SupporterManager::SetProgressText(const QString&) {}

void SupporterManager::SetMessageAreaText(const QString&) {}

bool SupporterManager::RestartApplication(bool)
{
    return false;
}

void SupporterManager::StartPcmiServer() {}

void SupporterManager::CheckApplicationStatus() {}

void SupporterManager::CheckForUpdates() {}

void SupporterManager::StartApplicationUpdate() {}

void SupporterManager::SendConfigurationFeedRequest() {}

void SupporterManager::SendTrafficRequest() {}

void SupporterManager::CleanCache(const QStringList&) {}

QUrl SupporterManager::ReplaceParametersURL(const QString&)
{
    return {};
}

QString SupporterManager::GetCachedDeviceName(const QString&) const
{
    return {};
}

void SupporterManager::SetDevice(const DeviceNav&) {}

void SupporterManager::CheckLastConnectedDevice(unsigned) {}

void SupporterManager::HandleDeviceException(DeviceException) {}

void SupporterManager::SayGoodbyeToPND() {}

void SupporterManager::SetDelayScaleForTesting(double) {}

int SupporterManager::ScaledDelay(int)
{
    return 0;
}

void SupporterManager::onDeviceArrival(const DeviceNav&) {}

void SupporterManager::onDeviceRemoval(const DeviceNav&) {}

void SupporterManager::onPollDeviceDetection() {}

void SupporterManager::onBrowserConnected() {}

void SupporterManager::onBrowserDisconnected() {}

void SupporterManager::onNewItemsDone() {}

void SupporterManager::onJobListPeekDone() {}

void SupporterManager::onNewDownloadPackageList() {}

void SupporterManager::onStatusStart(int) {}

void SupporterManager::onProgressStart(int) {}

void SupporterManager::onDownloadsPaused() {}

void SupporterManager::onDownloadsInterrupted() {}

void SupporterManager::onCacheStarted() {}

void SupporterManager::onSayHello() {}

void SupporterManager::onStatus(QByteArray) {}

void SupporterManager::onTrigger() {}

void SupporterManager::onDeviceNotResponding() {}

void SupporterManager::onCacheReady() {}

void SupporterManager::onRetryApplicationUpdate() {}

void SupporterManager::onDeviceTypeDone() {}

void SupporterManager::onDiscoveryDone() {}

void SupporterManager::onTimerDiscovery() {}

void SupporterManager::onTimerUpdate() {}

void SupporterManager::onTimerInstall() {}

void SupporterManager::onEmptyCache() {}

void SupporterManager::onTraffic() {}

void SupporterManager::onTimerWaitOnStateChange() {}

void SupporterManager::onTimerRestart() {}

void SupporterManager::onTimerEmitRestart() {}

void SupporterManager::onTestInternetConnection() {}

void SupporterManager::onDownloadsResume() {}

void SupporterManager::onTriggerPending() {}

void SupporterManager::onInternetAdapterAdded() {}

void SupporterManager::onRefreshApplicationState() {}

void SupporterManager::onRefreshNewItems() {}

void SupporterManager::onDeviceStatusChanged(QString) {}

void SupporterManager::onIdentified(bool) {}

void SupporterManager::onResendTrigger() {}

void SupporterManager::onDeviceRequestedTrigger() {}

void SupporterManager::onFreeUpDiskSpace() {}

void SupporterManager::onCheckDiskSpace() {}

void SupporterManager::onExternalRequestTrigger() {}

void SupporterManager::onProcessedPrepareXML(bool) {}

void SupporterManager::onDeviceStateChanged(DeviceNav) {}

void SupporterManager::onPleaseReconnectDevice() {}

bool SupporterManager::CheckIfEnvironmentChanged() const
{
    return false;
}

void SupporterManager::TestInternetConnection() {}

void SupporterManager::HandleShowWebPage() {}

void SupporterManager::WritePreferences() {}

void SupporterManager::UpdateState() {}

void SupporterManager::StartTimerDiscovery(bool) {}

void SupporterManager::RefreshApplicationState() {}

void SupporterManager::EnterBusyInstalling() {}

void SupporterManager::LeaveBusyInstalling() {}

void SupporterManager::SendTriggerToPND() {}

void SupporterManager::HandleNewMUID() {}

void SupporterManager::SetDeviceName(const QString&, bool) {}

bool SupporterManager::IsPrepareXMLProcessed() const
{
    return false;
}

QString SupporterManager::GetLastConnectedDeviceMUID() const
{
    return {};
}

void SupporterManager::SetLastConnectedDeviceMUID(const QString&) {}

unsigned SupporterManager::GetLastConnectedDeviceProductId(unsigned) const
{
    return 0;
}

void SupporterManager::SetLastConnectedDeviceProductId(unsigned) {}

QString SupporterManager::GetLastConnectedDeviceSetting(const QString&, const QString&) const
{
    return {};
}

void SupporterManager::SetLastConnectedDeviceSetting(const QString&, const QString&, const QString&) {}

void SupporterManager::ConnectDeviceManager() {}

void SupporterManager::DropDeviceManager(UnitBroker*, bool) {}

void SupporterManager::WirePollerToManager() {}

void SupporterManager::UnwirePollerFromManager() {}

QString SupporterManager::ManagerMUID() const
{
    return {};
}

unsigned SupporterManager::ManagerProductId() const
{
    return 0;
}

bool SupporterManager::DeviceConnected() const
{
    return false;
}

bool SupporterManager::StartDeviceSide()
{
    return false;
}

void SupporterManager::SendPeekAndNewItemsRequests(bool) {}

void SupporterManager::ReadConfiguration(const QByteArray&, const QString&) {}

bool SupporterManager::ReadEtag(QString&) const
{
    return false;
}

void SupporterManager::SendDeviceNameRequest(const QString&) {}

void SupporterManager::UpdateConfigurableURLS(const QString&) {}

bool SupporterManager::HaveInternetConnection(int, bool, bool)
{
    return false;
}

void SupporterManager::ClearRequests(int) {}

void SupporterManager::DisableFurtherServerRequests() {}

void SupporterManager::RestartServerRequestTimer() {}

void SupporterManager::SendDeviceTypeRequest(const QUrl&) {}

void SupporterManager::ShowDownloadsFolder(const QString&) {}

ServerRequest* SupporterManager::TakeRequest()
{
    return nullptr;
}
SupporterManager::SupporterManager(QObject* parent) : QObject(parent) {}

SupporterManager::~SupporterManager() = default;
