// SupporterManager: taking up devices through their managers, identifying and
// remembering them, and the trigger.

#include "DeviceNavFactory.h"
#include "DeviceNavInDashV3.h"
#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "ErrorReporter.h"
#include "Logger.h"
#include "PerfInfo.h"
#include "RegisteredTimer.h"
#include "StatusThread.h"
#include "SupporterManager.h"
#include "SupporterSettings.h"
#include "SystemConfig.h"
#include "UnitKindTable.h"
#include "WideString.h"

#include <QFileInfo>

#include <memory>

namespace {

constexpr int kTriggerRetryMs = 1000;

const QString kLastConnected = QStringLiteral("LastConnectedDevice");

} // namespace

QString SupporterManager::ManagerMUID() const
{
    return iDeviceManager ? iDeviceManager->MUID() : QString();
}

unsigned SupporterManager::ManagerProductId() const
{
    return iDeviceManager && iDeviceManager->Device() ? iDeviceManager->Device()->ProductId() : 0;
}

bool SupporterManager::DeviceConnected() const
{
    return iDeviceManager && iDeviceManager->IsConnected();
}

bool SupporterManager::StartDeviceSide()
{
    if (!iDeviceManager || !iNetworkAccessManager)
        return false;
    // A kind that gets its content only through the cache has it even when the
    // user turned caching off: the cache is made for it, for this run.
    if (!iCache && UnitKindTable::KindOf(ManagerProductId()).cachingCompulsory) {
        Logger::LogInformation("SupporterManager::StartDeviceSide",
                               QStringLiteral("caching is off, but this kind of unit needs the cache: "
                                              "the cache is made for it"));
        CreateCache();
    }
    return iDeviceManager->StartDevice(iNetworkAccessManager,
                                       Setting(iPreferences, "Environment", "UseProxyForPND") ==
                                           QLatin1String("true"),
                                       iCache, iPreferences);
}

// --- last connected device -------------------------------------------------

QString SupporterManager::GetLastConnectedDeviceMUID() const
{
    QString muid;
    iPreferences.GetKeyValue(kLastConnected, QStringLiteral("MUID"), muid);
    return muid;
}

void SupporterManager::SetLastConnectedDeviceMUID(const QString& muid)
{
    iPreferences.SetKeyValue(kLastConnected, QStringLiteral("MUID"), muid);
}

unsigned SupporterManager::GetLastConnectedDeviceProductId(unsigned defaultId) const
{
    QString text;
    bool ok = false;
    const unsigned id =
        iPreferences.GetKeyValue(kLastConnected, QStringLiteral("ProductId"), text) ? text.toUInt(&ok) : 0;
    return ok ? id : defaultId;
}

void SupporterManager::SetLastConnectedDeviceProductId(unsigned productId)
{
    iPreferences.SetKeyValue(kLastConnected, QStringLiteral("ProductId"), QString::number(productId));
}

QString SupporterManager::GetLastConnectedDeviceSetting(const QString& muid, const QString& setting) const
{
    QString value;
    if (!muid.isEmpty() && !setting.isEmpty())
        iPreferences.GetKeyValue(kLastConnected, muid.toUpper() + QLatin1Char('.') + setting, value);
    return value;
}

void SupporterManager::SetLastConnectedDeviceSetting(const QString& muid, const QString& setting,
                                                     const QString& value)
{
    if (!muid.isEmpty() && !setting.isEmpty())
        iPreferences.SetKeyValue(kLastConnected, muid.toUpper() + QLatin1Char('.') + setting, value);
}

QString SupporterManager::GetCachedDeviceName(const QString& muid) const
{
    return GetLastConnectedDeviceSetting(muid, QStringLiteral("name"));
}

// --- the manager ------------------------------------------------------------

void SupporterManager::ConnectDeviceManager()
{
    UnitBroker* m = iDeviceManager;
    connect(m, &UnitBroker::hello, this, &SupporterManager::onSayHello);
    connect(m, &UnitBroker::goodbye, this, &SupporterManager::goodbye);
    connect(m, &UnitBroker::requestRestoreImage, this, &SupporterManager::requestRestoreImage);
    connect(m, &UnitBroker::trigger, this, &SupporterManager::onTrigger);
    connect(m, &UnitBroker::unresponsive, this, &SupporterManager::onDeviceNotResponding);
    connect(m, &UnitBroker::proxyStatus, this, &SupporterManager::onStatus);
    connect(m, &UnitBroker::identified, this, &SupporterManager::onIdentified);
    connect(m, &UnitBroker::resendTrigger, this, &SupporterManager::onResendTrigger);
    connect(m, &UnitBroker::requestRestartInstallation, this, &SupporterManager::requestRestartInstallation);
    connect(m, &UnitBroker::association, this, &SupporterManager::association);
    connect(m, &UnitBroker::authenticationSubstitutionTokenResponse, this,
            &SupporterManager::authenticationSubstitutionTokenResponse);
    connect(m, &UnitBroker::processedPrepareXML, this, &SupporterManager::onProcessedPrepareXML);
    connect(m, &UnitBroker::deviceStateChanged, this, &SupporterManager::onDeviceStateChanged);
    connect(m, &UnitBroker::pleaseReconnectDevice, this, &SupporterManager::onPleaseReconnectDevice);
    connect(this, &SupporterManager::deviceAssociate, m, &UnitBroker::onAssociate);
    connect(this, &SupporterManager::authenticationSubstitutionTokenRequest, m,
            &UnitBroker::onAuthenticationSubstitutionTokenRequest);
}

void SupporterManager::DropDeviceManager(UnitBroker* manager, bool deviceAttached)
{
    if (!manager)
        return;
    if (iStatusThread) {
        disconnect(iStatusThread, nullptr, manager, nullptr);
        disconnect(manager, nullptr, iStatusThread, nullptr);
    }
    manager->StopDevice(deviceAttached);
    manager->disconnect();
    disconnect(this, nullptr, manager, nullptr);
    manager->deleteLater();
}

void SupporterManager::UnwirePollerFromManager()
{
    if (!iStatusThread || !iDeviceManager)
        return;
    disconnect(iStatusThread, nullptr, iDeviceManager, nullptr);
    disconnect(iDeviceManager, &UnitBroker::status, iStatusThread, nullptr);
    disconnect(iDeviceManager, &UnitBroker::progress, iStatusThread, nullptr);
}

void SupporterManager::WirePollerToManager()
{
    if (!iStatusThread || !iDeviceManager)
        return;
    UnwirePollerFromManager();
    connect(iStatusThread, &StatusThread::deviceStatusPing, iDeviceManager, &UnitBroker::onDeviceStatusPing);
    connect(iDeviceManager, &UnitBroker::status, iStatusThread, &StatusThread::onStatus);
    connect(iDeviceManager, &UnitBroker::progress, iStatusThread, &StatusThread::onStatus);
}

// --- arrival and removal ----------------------------------------------------

void SupporterManager::onDeviceArrival(const DeviceNav& device)
{
    const char* const tag = "SupporterManager::onDeviceArrival";
    const QString newMuid = Q(device.MUID());
    Logger::LogInformation(tag, QStringLiteral("MUID: %1").arg(newMuid));
    const DeviceNav& current = Device();
    auto flag = [](bool value) { return QString::number(value ? 1 : 0); };
    Logger::LogTrace(
        tag,
        QStringLiteral("Old device: %1; new device: %2; old device connected: %3; %4 - %5 - %6 - %7 - %8.")
            .arg(Q(current.MUID()), newMuid, flag(current.IsConnected()), flag(DeviceConnected()),
                 flag(iDeviceManager && iDeviceManager->IsStarted()),
                 flag(iDeviceManager && iDeviceManager->HasDeviceAddress()), flag(IsDeviceReady()),
                 flag(iDeviceManager && iDeviceManager->IsManagerBusy())));
    if (current.IsConnected() && Q(current.MUID()).compare(newMuid, Qt::CaseInsensitive) != 0) {
        Logger::LogInformation(tag,
                               QStringLiteral("New device connected. Keeping previously connected device."));
        return;
    }
    UpdateConfigurableURLS(newMuid);
    SetDevice(device);
    if (!iPollingDetection && !IsDeviceReady()) {
        iPollingDetection = true;
        RegisteredTimer::singleShot(kDetectionPollMs, this, &SupporterManager::onPollDeviceDetection);
    }
}

void SupporterManager::onDeviceRemoval(const DeviceNav& device)
{
    const char* const tag = "SupporterManager::onDeviceRemoval";
    Logger::LogInformation(tag, QStringLiteral("MUID: %1").arg(Q(device.MUID())));
    const DeviceNav& current = Device();
    if (!current.DetectedSameDevice(device)) {
        Logger::LogInformation(tag, QStringLiteral("Current device is still connected."));
        return;
    }
    Logger::LogTrace(tag, QStringLiteral("Detected the same device: new: %1, %2; old: %3, %4")
                              .arg(Q(device.MUID()), Q(device.Path()), Q(current.MUID()), Q(current.Path())));
    QString muid = Q(current.MUID());
    unsigned productId = current.ProductId();
    if (muid.isEmpty()) {
        muid = GetLastConnectedDeviceMUID();
        productId = GetLastConnectedDeviceProductId(productId);
    }
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(muid, QString(), productId));
    if (record)
        SetDevice(*record);
}

// --- SetDevice --------------------------------------------------------------

void SupporterManager::SetDevice(const DeviceNav& device)
{
    const char* const tag = "SupporterManager::SetDevice";
    const QString recordMuid = Q(device.MUID());
    const unsigned productId = device.ProductId();
    const UnitKind kind = UnitKindTable::KindOf(productId);
    Logger::LogInformation(tag, QStringLiteral("MUID: %1").arg(recordMuid));
    if (kind.inDash)
        Logger::LogInformation(tag, QStringLiteral("Path: %1").arg(Q(device.Path())));
    Logger::LogInformation(tag, QStringLiteral("LocationIdentifier: %1").arg(Q(device.LocationIdentifier())));

    if (!UnitBroker::IsValidMUID(recordMuid) && DeviceConnected() && UnitBroker::IsValidMUID(ManagerMUID()) &&
        ManagerMUID().compare(recordMuid, Qt::CaseInsensitive) != 0) {
        Logger::LogTrace(tag, QStringLiteral("Device ignored (invalid MUID)"));
        return;
    }

    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    const QDateTime modified = store.GetLastModified(device);

    if (!iNetworkAccessManager || iRequestsDisabled || (iDeviceManager && Device() == device)) {
        Logger::LogTrace(tag, QStringLiteral("is same device"));
        if (iDeviceModified.isValid() && modified.isValid() && iDeviceModified == modified) {
            Logger::LogTrace(tag, QStringLiteral("device not modified"));
            return;
        }
        if (iDeviceManager && iDeviceManager->IsDeviceReady() && iDeviceManager->HasDeviceAddress() &&
            iDeviceManager->IsStarted()) {
            Logger::LogTrace(tag, QStringLiteral("The same device, it is connected and 'sa/hello' parsed"));
            iDeviceModified = modified;
            return;
        }
    }

    if (kind.massStorageSetting && !SettingIsTrue(iPreferences, "Environment", "MassStorage")) {
        Logger::LogTrace(tag, QStringLiteral("ignore mass-storage devices"));
        return;
    }

    PerfInfo::GetInstance().SetMUID(device.USBID().empty() ? QString() : recordMuid);
    PerfInfo::GetInstance().SetIPAddress(store.GetIPAddress(device));

    const bool newDevice =
        !iDeviceManager ||
        (!iDeviceManager->HasExceptionPending() &&
         (ManagerProductId() != productId ||
          (!recordMuid.isEmpty() && recordMuid.compare(ManagerMUID(), Qt::CaseInsensitive) != 0)));
    if (newDevice) {
        Logger::LogTrace(tag, QStringLiteral("new device"));
        iJobsWaitingOnODS = false;
        iNewItemsCount = 0;
        SetState(UnknownState);
    }

    // The state the record found decides what a disconnect leads to below: the
    // completion steps on the way may already have moved on from it (a repair
    // in rescue mode reads as "unknown" once the device is gone).
    const ApplicationState leftIn = iState;

    if (iDeviceManager) {
        if (newDevice) {
            UnitBroker* old = iDeviceManager;
            iDeviceManager = nullptr;
            old->SetState(device.State());
            DropDeviceManager(old, true);
        } else {
            iDeviceManager->SetDevice(device);
        }
    }
    iDeviceModified = modified;
    Logger::LogTrace(tag, QStringLiteral("Device modified: %1").arg(modified.toString(Qt::ISODateWithMs)));

    if (newDevice) {
        iDeviceManager = DeviceNavFactory::CreateManager(device, this);
        if (iDeviceManager)
            ConnectDeviceManager();
    }

    const QString muid = iDeviceManager ? recordMuid : QString();
    bool connected = device.IsConnected();
    if (muid.isEmpty()) {
        if (!kind.identifiesUnit || (!device.IsConnected() && iState != DeviceZVFSCorrupted)) {
            SetDeviceState(Disconnected, false);
            SetState(NoLastConnectedDevice);
        } else if (iDeviceManager && device.IsConnected() && device.State() != Broken) {
            QString identifyMuid;
            if (kind.inDash) {
                identifyMuid = GetLastConnectedDeviceMUID();
                const QString rsid = GetLastConnectedDeviceSetting(identifyMuid, QStringLiteral("RSID"));
                if (!identifyMuid.isEmpty() && !rsid.isEmpty())
                    store.SetRSID(identifyMuid.toUpper(), rsid);
            }
            iDeviceManager->IdentifyDevice(identifyMuid, iPreferences);
        }
    } else {
        const bool valid = UnitBroker::IsValidMUID(muid);
        Logger::LogInformation(tag, QStringLiteral("MUID checkes out: %1").arg(valid ? 1 : 0));
        bool showPage = true;
        if (SettingIsTrue(iPreferences, "Environment", "ForcedWaitOnMUID") || !valid)
            showPage = false;
        else
            HandleNewMUID();

        if (!iDeviceManager->HasDeviceAddress()) {
            Logger::LogTrace(tag, QStringLiteral("IsDeviceDetected() false"));
            PerfInfo::GetInstance().SetMUID(QString());
            SetDeviceState(Disconnected, false);
            ClearRequests(StateRequests);
        } else {
            Logger::LogTrace(tag, QStringLiteral("IsDeviceDetected() true"));
            SetDeviceState(showPage ? Connecting : WaitOnMUID, false);
            if (!iDeviceManager->IsDeviceReady()) {
                Logger::LogTrace(tag, QStringLiteral("IsDeviceReady() false"));
            } else {
                Logger::LogTrace(tag, QStringLiteral("IsDeviceReady() true"));
                SetLastConnectedDeviceMUID(muid);
                SetLastConnectedDeviceProductId(productId);
                if (kind.inDash)
                    SetLastConnectedDeviceSetting(muid, QStringLiteral("RSID"),
                                                  store.GetRSID(muid.toUpper()));
                StartDeviceSide();
                if (!kind.inDash && showPage)
                    HandleShowWebPage();
                iDeviceReadyTime = QDateTime::currentDateTimeUtc();
            }
        }
        if (iDeviceManager->Device())
            emit deviceStateChanged(*iDeviceManager->Device());
        connected = iDeviceManager->IsConnected();
        if (iStatusThread) {
            iStatusThread->Reset(connected);
            iStatusThread->SetReportWhileDisconnected(iDeviceManager->IsManagerBusy());
        }
    }

    if (!connected) {
        ClearRequests(StateRequests);
        iDeviceReadyTime = QDateTime();
        if (iDeviceManager)
            iDeviceManager->StopDevice(false);
        const bool managerBusy = iDeviceManager && iDeviceManager->IsManagerBusy();
        switch (leftIn) {
        case BusyInstalling:
            if (managerBusy) {
                UpdateUI();
            } else {
                iJobsWaitingOnODS = false;
                iNewItemsCount = 0;
                SetState(iInstalledOK ? InstallCompleted : InstallInterrupted);
            }
            break;
        case WaitOnStartInstall:
            if (managerBusy)
                UpdateUI();
            else
                SetState(ItemsToInstall);
            break;
        case DeviceInRescueMode:
            SetState(iRepairStarted && !iInstalledOK ? InstallInterrupted : UnknownState);
            iRepairStarted = false;
            iInstalledOK = false;
            break;
        case DeviceNotResponsing:
        case DeviceZVFSCorrupted:
            SetState(UnknownState);
            break;
        default:
            break;
        }
    }
    if (iErrorReporter)
        iErrorReporter->SetDeviceModel(ManagerMUID());
}

void SupporterManager::CheckLastConnectedDevice(unsigned productId)
{
    Logger::LogInformation("SupporterManager::CheckLastConnectedDevice",
                           QStringLiteral("Product id: %1").arg(productId));
    if ((iDeviceManager && Device().IsConnected()) || iState == DeviceZVFSCorrupted) {
        UpdateUI();
        emit deviceStateChanged(Device());
        iStartupDone = true;
        return;
    }
    const QString muid = GetLastConnectedDeviceMUID();
    const unsigned lastProduct = GetLastConnectedDeviceProductId(productId);
    if (muid.isEmpty())
        UpdateState();
    const UnitKind lastKind = UnitKindTable::KindOf(lastProduct);
    if (lastKind.resumeAtStart) {
        std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(muid, QString(), lastProduct));
        if (record) {
            if (lastKind.inDash && !muid.isEmpty()) {
                const QString rsid = GetLastConnectedDeviceSetting(muid, QStringLiteral("RSID"));
                if (!rsid.isEmpty())
                    DeviceStatusInlineServer::GetInstance().SetRSID(muid.toUpper(), rsid);
            }
            UpdateConfigurableURLS(muid);
            SetDevice(*record);
        }
    }
    iStartupDone = true;
}

// --- identification and greetings -------------------------------------------

void SupporterManager::onIdentified(bool detected)
{
    const char* const tag = "SupporterManager::onIdentified";
    if (!iDeviceManager || !iDeviceManager->Device())
        return;
    std::unique_ptr<DeviceNav> copy(iDeviceManager->Device()->Clone());
    if (detected) {
        Logger::LogInformation(tag, QStringLiteral("Detected"));
        SetDevice(*copy);
        return;
    }
    if (copy->State() == Broken && UnitKindTable::KindOf(copy->ProductId()).inDash) {
        Logger::LogInformation(tag, QStringLiteral("Broken InDashV3"));
        const auto* inDash = dynamic_cast<const DeviceNavInDashV3*>(copy.get());
        const bool writable = inDash && DeviceNavInDashV3::IsImageWritable(inDash->ImageExt3());
        if (inDash && !writable && !inDash->IsCorruptImage())
            emit showReadOnlyMessage();
        else
            SetState(DeviceZVFSCorrupted);
        if (Device().State() == Broken) {
            SetDevice(*copy);
        } else {
            QString muid = Q(copy->MUID());
            if (muid.isEmpty())
                muid = GetLastConnectedDeviceMUID();
            std::unique_ptr<DeviceNav> record(
                DeviceNavFactory::CreateDevice(muid, Q(copy->USBID()), copy->ProductId()));
            if (record)
                SetDevice(*record);
        }
        return;
    }
    Logger::LogInformation(tag, QStringLiteral("Not detected, not broken and InDashV3"));
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(
        GetLastConnectedDeviceMUID(), QString(), GetLastConnectedDeviceProductId(copy->ProductId())));
    if (record)
        SetDevice(*record);
}

void SupporterManager::onSayHello()
{
    Logger::LogInformation("SupporterManager::onSayHello", QStringLiteral("MUID: %1").arg(ManagerMUID()));
    if (!iDeviceManager)
        return;
    if (iDeviceManager->State() == WaitOnMUID) {
        HandleNewMUID();
        HandleShowWebPage();
    }
    if (iDeviceManager->State() != Uploading)
        SetDeviceState(Connected, true);
    iRetryCount = 0;
    if (iState != DownLoadCacheInterrupted && iState != CheckInternetConnection) {
        WirePollerToManager();
        if (iStatusThread)
            iStatusThread->Reset(true);
        if (DeviceStatusInlineServer::GetInstance().IsInRescueMode(Device())) {
            if (iState != DeviceInRescueMode) {
                SetState(DeviceInRescueMode);
                SetDeviceState(Installing, true);
            }
            if (iStatusThread)
                iStatusThread->SetRescueMode(true);
            iInstalledOK = false;
        } else {
            UpdateState();
            if (iState != ContactingZorvik)
                CheckApplicationStatus();
        }
    }
    SendTriggerToPND();
}

void SupporterManager::HandleNewMUID()
{
    const QString muid = ManagerMUID();
    const QString name = GetLastConnectedDeviceSetting(muid, QStringLiteral("name"));
    if (name.isEmpty() || iRefreshDeviceNames)
        SendDeviceNameRequest(muid);
    else if (iDeviceManager)
        iDeviceManager->SetName(name);
    if (iStatusThread)
        iStatusThread->SetMUID(muid);
}

void SupporterManager::SetDeviceName(const QString& name, bool store)
{
    Logger::LogInformation("SupporterManager::SetDeviceName", QStringLiteral("Name: %1").arg(name));
    if (!iDeviceManager)
        return;
    const QString trimmed = name.trimmed();
    if (store)
        SetLastConnectedDeviceSetting(ManagerMUID(), QStringLiteral("name"), trimmed);
    iDeviceManager->SetName(trimmed);
}

void SupporterManager::onProcessedPrepareXML(bool processed)
{
    SetLastConnectedDeviceSetting(ManagerMUID(), QStringLiteral("ProcessedPrepareXML"),
                                  IniFile::ToString(processed));
}

bool SupporterManager::IsPrepareXMLProcessed() const
{
    return UnitKindTable::KindOf(ManagerProductId()).prepareDocument &&
           IniFile::ToBool(
               GetLastConnectedDeviceSetting(ManagerMUID(), QStringLiteral("ProcessedPrepareXML")));
}

// --- the trigger ------------------------------------------------------------

void SupporterManager::SendTriggerToPND()
{
    const char* const tag = "SupporterManager::SendTriggerToPND";
    Logger::LogInformation(tag, QStringLiteral("jobs waiting: %1").arg(iJobsWaitingOnODS ? 1 : 0));
    if (!iDeviceManager || !DeviceConnected())
        return;
    bool retry = false;
    if (iState == BusyInstalling) {
        Logger::LogInformation(tag, QStringLiteral("Already installing, no trigger sent to PND"));
        iRefreshPending = true;
        retry = true;
    } else if (iDeviceManager->IsStarted() && !PendingRequests()) {
        RegisteredTimer::CleanupTimer(iTriggerTimer, this);
        iTriggerTimer = nullptr;
        if (iForceStateRequests) {
            iForceStateRequests = false;
            if (!iJobsWaitingOnODS) {
                Logger::LogInformation(tag, QStringLiteral("No Jobs waiting on ODS, no trigger sent to PND"));
                return;
            }
        }
        if (iStatusThread)
            iStatusThread->SetBlocked(true);
        if (iJobsWaitingOnODS) {
            iRefreshPending = true;
            iForceStateRequests = true;
            if (!(iCache && iCache->IsBusy()) && iState != DeviceInRescueMode)
                SetState(WaitOnStartInstall);
        }
        iDeviceManager->SendTrigger(iJobsWaitingOnODS);
    }
    if (retry && !iTriggerTimer)
        iTriggerTimer =
            RegisteredTimer::singleShot(kTriggerRetryMs, this, &SupporterManager::onTriggerPending);
}

void SupporterManager::onTriggerPending()
{
    if (!iTriggerTimer)
        return;
    SendTriggerToPND();
    if (iTriggerTimer)
        iTriggerTimer->start(kTriggerRetryMs);
}

void SupporterManager::onResendTrigger()
{
    Logger::LogInformation("SupporterManager::onResendTrigger", QStringLiteral("Resend trigger"));
    SendTriggerToPND();
}

void SupporterManager::onDeviceRequestedTrigger()
{
    Logger::LogInformation("SupporterManager::onDeviceRequestedTrigger",
                           QStringLiteral("Device requested trigger"));
    SendTriggerToPND();
}

void SupporterManager::onTrigger()
{
    Logger::LogInformation("SupporterManager::onTrigger", QStringLiteral("Trigger reported by the device"));
    if (iDeviceManager && DeviceStatusInlineServer::GetInstance().IsInRescueMode(Device()) &&
        iState != DeviceInRescueMode) {
        SetState(DeviceInRescueMode);
        SetDeviceState(Installing, true);
        SendTriggerToPND();
    }
    if (iStatusThread)
        iStatusThread->SetBlocked(false);
}

void SupporterManager::SayGoodbyeToPND()
{
    const char* const tag = "SupporterManager::SayGoodbyeToPND";
    Logger::LogTrace(tag, QStringLiteral("Enter."));
    if (DeviceConnected() && iState != DeviceNotResponsing) {
        Logger::LogInformation(tag, QStringLiteral("device currently connected"));
        if (!iDeviceManager->StopDevice(true))
            emit goodbye();
        if (iStatusThread)
            iStatusThread->Reset(false);
    } else {
        Logger::LogTrace(tag, QStringLiteral("About 'emit goodbye'"));
        emit goodbye();
    }
    Logger::LogTrace(tag, QStringLiteral("Done."));
}

void SupporterManager::HandleDeviceException(DeviceException exception)
{
    if (!iDeviceManager)
        return;
    if (exception == DeviceExceptionCancel) {
        SetState(InstallFailed);
        SetDeviceState(Connected, true);
        iDeviceManager->HandleDeviceException(exception);
        return;
    }
    if (exception == DeviceExceptionRestoreImage) {
        WirePollerToManager();
        if (iStatusThread)
            iStatusThread->SetReportWhileDisconnected(true);
    }
    SetDeviceState(Installing, true);
    SetState(BusyInstalling);
    iDeviceManager->HandleDeviceException(exception);
}
