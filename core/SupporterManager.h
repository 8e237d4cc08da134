#pragma once

#include "ApplicationState.h"
#include "ConfigurationItem.h"
#include "ProgressReport.h"
#include "UnitBroker.h"
#include "harborcore_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <IniFile.h>
#include <memory>

class AvailableLocales;
class DownloadFileCache;
class ErrorReporter;
class InstallerSignature;
class NetworkAccessManager;
class RegisteredTimer;
class ServerRequest;
class StatusThread;
class SupporterConfiguration;
class SupporterUpdater;
class QTimer;

namespace Platform {
class IPowerInhibitor;
class IUrlOpener;
} // namespace Platform

// The centre of the support core. It reads and merges the preferences, owns the
// configuration feed, the network access, the download cache, the status
// poller, the updater, the locales and the manager of the attached device,
// talks to the maker's services, and derives the one ApplicationState that the
// user interface shows.
//
// Its work is split by concern over several sources: life cycle and
// preferences, the state machine and its timers, device handling and the
// device's status reports, server requests, and cache clean-up with the
// application update. Everything runs on the main thread.
class HARBORCORE_EXPORT SupporterManager : public QObject
{
    Q_OBJECT

public:
    // Bits of the outstanding server requests (iRequests).
    enum RequestBits
    {
        DownloadListRequest = 1, // the peek's download-list follow-up
        NewItemsRequest = 2,
        PeekRequest = 4
    };
    static constexpr int StateRequests = PeekRequest | NewItemsRequest | DownloadListRequest;

    explicit SupporterManager(QObject* parent = nullptr);
    ~SupporterManager() override;

    // Reads and merges the preference and application files; true when the
    // application version differs from the one stored in the preferences.
    // A failure to create the user folder, to read the application file or to
    // write the preferences is logged and stops the read (false, too).
    bool ReadPreferences(bool refreshDeviceNames);
    bool LastReadFailed() const { return iReadFailed; }
    const IniFile& Preferences() const { return iPreferences; }
    void SetPreferences(const IniFile& preferences);

    // Start may be called again: it first tears down what the last run left.
    // Stop saves the preferences and cancels every timer; owned objects go
    // with deleteLater.
    void Start();
    void Stop();

    ApplicationState State() const { return iState; }
    void SetState(ApplicationState state);
    void UpdateUI();

    const DeviceNav& Device() const;
    void SetDeviceState(DeviceState state, bool report);
    bool IsDeviceReady() const;
    unsigned StatusErrorCode() const;

    bool BrowserConnected() const { return iBrowserConnected; }
    bool JobsWaitingOnODS() const { return iJobsWaitingOnODS; }
    int NewItemsCount() const { return iNewItemsCount; }
    bool PendingRequests() const { return (iRequests & StateRequests) != 0; }
    bool DownloadActive() const;

    const QString& ToolTipText() const { return iToolTipText; }
    const QString& ProgressText() const { return iProgressText; }
    const QString& MessageAreaText() const { return iMessageAreaText; }
    const QString& Locale() const { return iLocale; }
    const QString& ApplicationVersion() const { return iApplicationVersion; }
    void SetToolTipText(const QString& text);
    void SetProgressText(const QString& text);
    void SetMessageAreaText(const QString& text);

    SupporterConfiguration* Configuration() const { return iConfiguration; }
    SupporterUpdater* Updater() const { return iUpdater; }
    AvailableLocales* Locales() const { return iLocales; }
    // Null before Start and when caching is off.
    DownloadFileCache* Cache() const { return iCache; }
    UnitBroker* DeviceManager() const { return iDeviceManager; }

    bool RestartApplication(bool retry);
    void StartPcmiServer();

    void CheckApplicationStatus();
    void CheckForUpdates();
    // Fetches the signature beside the cached installer and, once it checks
    // out against [App] UpdatePublicKey, moves the installer to the downloads
    // folder and hands it to the desktop; exitApp() follows. Otherwise the
    // installer is moved but not started: the downloads folder is shown and the
    // message area says why.
    void StartApplicationUpdate();
    void SendConfigurationFeedRequest();
    void SendTrafficRequest();
    void CleanCache(const QStringList& keep);
    QUrl ReplaceParametersURL(const QString& text);
    QString GetCachedDeviceName(const QString& muid) const;

    void SetDevice(const DeviceNav& device);
    void CheckLastConnectedDevice(unsigned productId);
    void HandleDeviceException(DeviceException exception);
    void SayGoodbyeToPND();

    // The one test seam for the long waits (10 s and more: discovery retries,
    // waits on a state change, refreshes, the disk-space and keep-awake
    // checks): every such delay is multiplied by this factor. 1 in the program.
    static void SetDelayScaleForTesting(double scale);
    static int ScaledDelay(int milliseconds);
    // Replaces how the manager hands the installer (or the downloads folder) to
    // the desktop; null restores the desktop's own. Returns the previous one.
    // The platform layer is linked into this library, so tests install their
    // recorder here rather than in their own copy of it.
    static Platform::IUrlOpener* InstallUrlOpener(Platform::IUrlOpener* opener);

signals:
    void browser();
    void deviceStateChanged(DeviceNav device);
    void applicationStateChanged(ApplicationState state);
    void updateUI(DeviceNav device, ApplicationState state);
    void toolTipTextChanged(QString text);
    void progressTextChanged(QString text);
    void messageAreaTextChanged(QString text);
    void goodbye();
    void downloadStatus(QString status);
    void localeReady();
    void localeChange();
    void discoveryDone();
    void exitApp();
    void restartApplication();
    void progress(ProgressReport report);
    void traffic(int value, ConfigurationItem::Traffic traffic);
    void downloadsPause();
    void downloadsResume(QString muid);
    void association(bool success);
    void authenticationSubstitutionTokenResponse(int statusCode, QByteArray response);
    void deviceAssociate(QString userId);
    void authenticationSubstitutionTokenRequest(QByteArray request);
    void status(QByteArray status);
    void resetUnitWatch();
    void downloadError(QString error);
    void showWebPage(QString url);
    void showReadOnlyMessage();
    void requestRestoreImage(QString date, QString card = QString());
    void requestRestartInstallation();

public slots:
    void onDeviceArrival(const DeviceNav& device);
    void onDeviceRemoval(const DeviceNav& device);
    void onPollDeviceDetection();
    void onBrowserConnected();
    void onBrowserDisconnected();
    void onNewItemsDone();
    void onJobListPeekDone();
    void onNewDownloadPackageList();
    void onStatusStart(int interval);
    void onProgressStart(int interval);
    void onDownloadsPaused();
    void onDownloadsInterrupted();
    void onCacheStarted();
    void onSayHello();
    void onStatus(QByteArray status);
    void onTrigger();
    void onDeviceNotResponding();
    void onCacheReady();
    void onRetryApplicationUpdate();
    void onDeviceTypeDone();
    void onDiscoveryDone();
    void onTimerDiscovery();
    void onTimerUpdate();
    void onTimerInstall();
    void onEmptyCache();
    void onTraffic();
    void onTimerWaitOnStateChange();
    void onTimerRestart();
    void onTimerEmitRestart();
    void onTestInternetConnection();
    void onDownloadsResume();
    void onTriggerPending();
    void onInternetAdapterAdded();
    void onRefreshApplicationState();
    void onRefreshNewItems();
    void onDeviceStatusChanged(QString value);
    void onIdentified(bool detected);
    void onResendTrigger();
    void onDeviceRequestedTrigger();
    void onFreeUpDiskSpace();
    void onCheckDiskSpace();
    void onExternalRequestTrigger();
    void onProcessedPrepareXML(bool processed);
    void onDeviceStateChanged(DeviceNav device);
    void onPleaseReconnectDevice();

private slots:
    void onInstallerSignatureDone();

private:
    // How often a device that is attached but not ready is looked for again.
    static constexpr int kDetectionPollMs = 5000;

    // Life cycle (SupporterManagerLifecycle.cpp)
    bool CheckIfEnvironmentChanged() const;
    void TestInternetConnection();
    void HandleShowWebPage();
    void WritePreferences();
    // Stop the owned member and delete it later; each does nothing when the
    // member is gone already. Start and Stop share them.
    void StopUpdateTimer();
    void StopStatusThread();
    void StopDeviceManager();
    void StopCache();
    // Makes the download cache in iCacheFolder, unless there is one.
    void CreateCache();

    // State machine and timers (SupporterManagerState.cpp)
    void UpdateState();
    void StartTimerDiscovery(bool shortDelay);
    void RefreshApplicationState();
    // While the maker can't be reached and a unit waits, the connection is
    // checked again after the refresh delay (once armed at a time), so that
    // the unit's road goes on soon after the maker is back.
    void RecheckInternetConnectionLater();
    void EnterBusyInstalling();
    void LeaveBusyInstalling();

    // Device handling (SupporterManagerDevice.cpp, reports in SupporterManagerStatus.cpp)
    void SendTriggerToPND();
    void HandleNewMUID();
    void SetDeviceName(const QString& name, bool store);
    bool IsPrepareXMLProcessed() const;
    QString GetLastConnectedDeviceMUID() const;
    void SetLastConnectedDeviceMUID(const QString& muid);
    unsigned GetLastConnectedDeviceProductId(unsigned defaultId) const;
    void SetLastConnectedDeviceProductId(unsigned productId);
    QString GetLastConnectedDeviceSetting(const QString& muid, const QString& setting) const;
    void SetLastConnectedDeviceSetting(const QString& muid, const QString& setting, const QString& value);
    void ConnectDeviceManager();
    void DropDeviceManager(UnitBroker* manager, bool deviceAttached);
    void WirePollerToManager();
    void UnwirePollerFromManager();
    QString ManagerMUID() const;
    unsigned ManagerProductId() const;
    bool DeviceConnected() const;
    bool StartDeviceSide();

    // Server requests (SupporterManagerRequests.cpp, update in SupporterManagerUpdate.cpp)
    void SendPeekAndNewItemsRequests(bool newItemsOnly);
    void ReadConfiguration(const QByteArray& body, const QString& lastModified);
    bool ReadEtag(QString& etag) const;
    void SendDeviceNameRequest(const QString& muid);
    void UpdateConfigurableURLS(const QString& muid);
    bool HaveInternetConnection(int errorCode, bool test, bool requestFeed);
    void ClearRequests(int mask);
    void DisableFurtherServerRequests();
    void RestartServerRequestTimer();
    void SendDeviceTypeRequest(const QUrl& url);
    void ShowDownloadsFolder(const QString& reason);
    void KeepUnverifiedInstaller(const QString& reason);
    // A path in folder for name that no file has yet; empty when none is found.
    static QString FreeFileName(const QString& folder, const QString& name);
    ServerRequest* TakeRequest();
    void ReleaseSenderTimer();

    SupporterConfiguration* iConfiguration = nullptr;
    NetworkAccessManager* iNetworkAccessManager = nullptr;
    DownloadFileCache* iCache = nullptr;
    StatusThread* iStatusThread = nullptr;
    QTimer* iUpdateTimer = nullptr;
    QPointer<RegisteredTimer> iInstallTimer;
    QPointer<RegisteredTimer> iTriggerTimer;
    QPointer<RegisteredTimer> iRetryUpdateTimer;
    QPointer<RegisteredTimer> iDiskSpaceTimer;
    ErrorReporter* iErrorReporter = nullptr;
    SupporterUpdater* iUpdater = nullptr;
    AvailableLocales* iLocales = nullptr;
    UnitBroker* iDeviceManager = nullptr;
    std::unique_ptr<Platform::IPowerInhibitor> iPowerInhibitor;

    IniFile iPreferences;
    QString iLocale;
    QString iApplicationVersion;
    QString iToolTipText;
    QString iProgressText;
    QString iMessageAreaText;
    QDateTime iLastDiscovery;
    QDateTime iLastStateRequest;
    QDateTime iDeviceModified;
    QDateTime iDeviceReadyTime;
    QDateTime iLastTraffic;
    int iTrafficValue = 0;
    ApplicationState iState = UnknownState;
    int iNewItemsCount = 0;
    int iRequests = 0;
    int iUpdateDeviceOption = 0;
    int iUpdateInterval = 100;
    int iRetryCount = 0;
    bool iBrowserConnected = false;
    bool iJobsWaitingOnODS = false;
    bool iStartupDone = false;
    bool iRequestsDisabled = false;
    bool iCacheEnabled = true;
    QString iCacheFolder;
    bool iStopping = false;
    bool iForceStateRequests = false;
    bool iEnvironmentChanged = false;
    bool iRefreshPending = false;
    bool iInternetRecheckArmed = false;
    bool iRefreshDeviceNames = false;
    bool iPollingDetection = false;
    bool iInstalledOK = false;
    bool iRepairStarted = false;
    bool iReadFailed = false;
    // prefs.ini was there but could not be read: it is not written over.
    bool iPreferencesKept = false;
    bool iStarted = false;
};

Q_DECLARE_METATYPE(ConfigurationItem::Traffic)
