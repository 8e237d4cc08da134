// SupporterManager: construction, preferences, start and stop, restart, texts.

#include "AvailableLocales.h"
#include "CoreSettings.h"
#include "DownloadFileCache.h"
#include "ErrorReporter.h"
#include "HttpCache.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "PowerInhibitor.h"
#include "ProxyChain.h"
#include "RegisteredTimer.h"
#include "ServerRequest.h"
#include "SettingsOwnership.h"
#include "StatusThread.h"
#include "SupporterConfiguration.h"
#include "SupporterManager.h"
#include "SupporterSettings.h"
#include "SupporterUpdater.h"
#include "SystemConfig.h"
#include "UnitKindTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

namespace {

double sDelayScale = 1.0;

// Long enough for a device that drops off the bus and comes back while it
// reboots not to open the start page a second time.
constexpr qint64 kShowPageQuietSeconds = 15;

void CopyResourceFileIfMissing(const QString& name)
{
    const char* const tag = "SupporterManager::CopyResourceFileIfMissing";
    const QString target = QDir(SystemConfig::GetUserDataPath()).filePath(name);
    if (QFileInfo::exists(target))
        return;
    QFile source(QDir(SystemConfig::GetResourcesPath()).filePath(name));
    if (!source.open(QIODevice::ReadOnly)) {
        Logger::LogWarning(tag, QStringLiteral("Failed to read backup resource file"));
        return;
    }
    const QByteArray data = source.readAll();
    QFile copy(target);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(data) <= 0)
        Logger::LogWarning(tag, QStringLiteral("Failed to copy resource file"));
}

template <typename T>
void DeleteOwned(T*& object)
{
    if (!object)
        return;
    object->disconnect();
    object->deleteLater();
    object = nullptr;
}

} // namespace

SupporterManager::SupporterManager(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<ApplicationState>("ApplicationState");
    qRegisterMetaType<DeviceNav>("DeviceNav");
    qRegisterMetaType<ProgressReport>("ProgressReport");
    qRegisterMetaType<ConfigurationItem::Traffic>("ConfigurationItem::Traffic");
}

SupporterManager::~SupporterManager() = default;

void SupporterManager::SetDelayScaleForTesting(double scale)
{
    sDelayScale = scale > 0 ? scale : 1.0;
}

int SupporterManager::ScaledDelay(int milliseconds)
{
    return qMax(1, int(milliseconds * sDelayScale));
}

bool SupporterManager::ReadPreferences(bool refreshDeviceNames)
{
    const char* const tag = "SupporterManager::ReadPreferences";
    iReadFailed = true;
    iRefreshDeviceNames = refreshDeviceNames;

    const QString userData = SystemConfig::GetUserDataPath();
    if (!SystemConfig::CreateFolder(userData)) {
        Logger::LogError(0x2000028, tag,
                         QStringLiteral("Failed to access the user-profile folder %1.").arg(userData));
        return false;
    }
    Logger::SetLoggerFileName(QDir(userData).filePath(QStringLiteral("Log.txt")));
    CopyResourceFileIfMissing(QFileInfo(SystemConfig::GetConfigurationFileName()).fileName());

    iPreferences = IniFile();
    // A file that is there but can't be read (no permission, an I/O error, a
    // link to a folder that is not mounted) is the user's all the same: the
    // program runs on the defaults and writes nothing over it.
    const QString prefsPath = SystemConfig::GetPrefsIniPath();
    const QFileInfo prefsInfo(prefsPath);
    iPreferencesKept = !iPreferences.ReadFile(prefsPath) && (prefsInfo.exists() || prefsInfo.isSymLink());
    if (iPreferencesKept) {
        iPreferences = IniFile();
        Logger::LogWarning(tag,
                           QStringLiteral("Could not read the preference file %1; it is kept as it is, and "
                                          "no setting is saved until it can be read")
                               .arg(prefsPath));
    }
    QString oldVersion, oldFeedUrl;
    iPreferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("Version"), oldVersion);
    iPreferences.GetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), oldFeedUrl);

    IniFile application;
    const QString applicationPath = SystemConfig::GetApplicationIniPath();
    if (!application.ReadFile(applicationPath)) {
        Logger::LogError(0x2000029, tag,
                         QStringLiteral("Failed to read application-config file %1.").arg(applicationPath));
        return false;
    }
    bool changed = SettingsOwnership::MergeShipped(iPreferences, application);

    iApplicationVersion = Setting(iPreferences, "App", "Version");
    QCoreApplication::setApplicationVersion(iApplicationVersion);

    if (Setting(iPreferences, "Config", "ConfigurationFeedURL") != oldFeedUrl)
        iPreferences.RemoveKey(QStringLiteral("Environment"), QStringLiteral("LastModified"));

    // The desktop's language, unless the user chose one (then stored).
    iLocale = Setting(iPreferences, "Environment", "Locale");
    if (iLocale.isEmpty())
        iLocale = QLocale::system().name();
    if (changed && !iPreferencesKept && !iPreferences.WriteFile(SystemConfig::GetPrefsIniPath())) {
        Logger::LogError(
            0x200002a, tag,
            QStringLiteral("Failed to write preference file %1.").arg(SystemConfig::GetPrefsIniPath()));
        return false;
    }

    bool ok = false;
    const int level = Setting(iPreferences, "Environment", "LogLevel").toInt(&ok);
    if (ok)
        Logger::GetInstance().SetLevel(level);
    const int option = Setting(iPreferences, "Environment", "UpdateDeviceOption").toInt(&ok);
    if (ok)
        iUpdateDeviceOption = option;
    const int interval = Setting(iPreferences, "App", "ShortIntervalUpdate").toInt(&ok);
    if (ok && interval > 0)
        iUpdateInterval = interval;

    iReadFailed = false;
    return oldVersion != iApplicationVersion;
}

void SupporterManager::WritePreferences()
{
    if (iPreferencesKept) {
        Logger::LogWarning("SupporterManager::WritePreferences",
                           QStringLiteral("Not saved: the preference file %1 could not be read when it was "
                                          "last read, and is kept as it is")
                               .arg(SystemConfig::GetPrefsIniPath()));
        return;
    }
    if (!iPreferences.WriteFile(SystemConfig::GetPrefsIniPath()))
        Logger::LogWarning(
            "SupporterManager::WritePreferences",
            QStringLiteral("Failed to write preference file %1.").arg(SystemConfig::GetPrefsIniPath()));
}

void SupporterManager::SetPreferences(const IniFile& preferences)
{
    // The proxy password lives in the secret store, not in the file: keep the
    // access manager's current choice rather than re-reading it from the file.
    iLocale = Setting(preferences, "Environment", "Locale");
    if (iLocale.isEmpty())
        iLocale = QLocale::system().name();
    iPreferences = preferences;
    WritePreferences();
}

void SupporterManager::Start()
{
    const char* const tag = "SupporterManager::Start";
    Logger::LogInformation(tag, QStringLiteral("Starting"));
    iStopping = false;

    StopStatusThread();
    StopDeviceManager();
    StopUpdateTimer();
    StopCache();
    DeleteOwned(iNetworkAccessManager);

    iLastDiscovery = QDateTime();
    iLastStateRequest = QDateTime();
    iDeviceModified = QDateTime();
    iDeviceReadyTime = QDateTime();
    iLastTraffic = QDateTime();

    // The browser-link settings (policy domain, namespace) come from the merged files.
    CoreSettings::Apply(iPreferences);

    ProxyChain chain;
    chain.ReadSettings(iPreferences);
    iNetworkAccessManager = new NetworkAccessManager(this);
    iNetworkAccessManager->SetChainedProxy(chain);
    iStarted = true;

    ReadConfiguration(QByteArray(), QString());
    SendConfigurationFeedRequest();

    QString cacheEnabled;
    if (iPreferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("CacheEnabled"), cacheEnabled))
        iCacheEnabled = IniFile::ToBool(cacheEnabled);
    QString cacheFolder = Setting(iPreferences, "App", "CacheFolder");
    if (cacheFolder.isEmpty()) {
        cacheFolder = SystemConfig::GetUserCachePath();
        iPreferences.SetKeyValue(QStringLiteral("App"), QStringLiteral("CacheFolder"), cacheFolder);
    }

    iCacheFolder = cacheFolder;
    if (iCacheEnabled)
        CreateCache();

    iUpdateTimer = new QTimer(this);
    connect(iUpdateTimer, &QTimer::timeout, this, &SupporterManager::onTimerUpdate);
    iUpdateTimer->start(iUpdateInterval);

    iStatusThread = new StatusThread(this);
    iEnvironmentChanged = CheckIfEnvironmentChanged();
    if (!iEnvironmentChanged)
        CheckForUpdates();
    connect(iStatusThread, &StatusThread::jobstatus, this, &SupporterManager::onStatus);
    connect(iStatusThread, &StatusThread::progress, this, &SupporterManager::onStatus);
    connect(iStatusThread, &StatusThread::deviceStatusChanged, this,
            &SupporterManager::onDeviceStatusChanged);
    connect(iStatusThread, &StatusThread::deviceRequestedTrigger, this,
            &SupporterManager::onDeviceRequestedTrigger);
    if (iCache)
        connect(iStatusThread, &StatusThread::cacheStatusPing, iCache, &DownloadFileCache::onCacheStatusPing);
    iStatusThread->Start(1000);
}

void SupporterManager::Stop()
{
    const char* const tag = "SupporterManager::Stop";
    Logger::LogInformation(tag, QStringLiteral("Stopping"));
    WritePreferences();
    iStopping = true;
    Logger::SetErrorReporter(nullptr);
    DeleteOwned(iErrorReporter);
    RegisteredTimer::Cleanup(this, false);
    iTriggerTimer = nullptr;
    iRetryUpdateTimer = nullptr;
    iDiskSpaceTimer = nullptr;

    if (iLocales)
        DeleteOwned(iLocales);
    StopUpdateTimer();
    LeaveBusyInstalling();
    StopStatusThread();
    StopDeviceManager();
    StopCache();
    if (iUpdater) {
        iUpdater->Stop();
        DeleteOwned(iUpdater);
    }
    DeleteOwned(iNetworkAccessManager);
    DeleteOwned(iConfiguration);
    iStarted = false;
    HttpCache::Cleanup();
    Logger::LogTrace(tag, QStringLiteral("Done."));
}

void SupporterManager::StopUpdateTimer()
{
    if (!iUpdateTimer)
        return;
    iUpdateTimer->stop();
    DeleteOwned(iUpdateTimer);
}

void SupporterManager::StopStatusThread()
{
    if (!iStatusThread)
        return;
    iStatusThread->disconnect();
    iStatusThread->Stop();
    DeleteOwned(iStatusThread);
}

void SupporterManager::StopDeviceManager()
{
    UnitBroker* manager = iDeviceManager;
    iDeviceManager = nullptr;
    DropDeviceManager(manager, true);
}

void SupporterManager::StopCache()
{
    if (!iCache)
        return;
    iCache->Stop();
    DeleteOwned(iCache);
}

void SupporterManager::CreateCache()
{
    if (iCache || !iNetworkAccessManager)
        return;
    iCache = new DownloadFileCache(*iNetworkAccessManager, iCacheFolder, this);
    const QUrl homePage(Setting(iPreferences, "Config", "HomePageURL"));
    if (homePage.isValid())
        iCache->SetConnectivityCheckUrl(homePage);
    connect(iCache, &DownloadFileCache::complete, this, &SupporterManager::onCacheReady);
    connect(iCache, &DownloadFileCache::interrupted, this, &SupporterManager::onDownloadsInterrupted);
    connect(iCache, &DownloadFileCache::paused, this, &SupporterManager::onDownloadsPaused);
    connect(iCache, &DownloadFileCache::started, this, &SupporterManager::onCacheStarted);
    connect(this, &SupporterManager::downloadsPause, iCache, &DownloadFileCache::onDownloadsStop);
    connect(this, &SupporterManager::downloadsResume, iCache, &DownloadFileCache::onDownloadsStart);
    connect(iCache, &DownloadFileCache::downloadStatus, this, &SupporterManager::onStatus);
    connect(iCache, &DownloadFileCache::freeUpDiskSpace, this, &SupporterManager::onFreeUpDiskSpace);
    connect(iCache, &DownloadFileCache::cacheWriteError, this, &SupporterManager::onFreeUpDiskSpace);
    connect(iCache, &DownloadFileCache::downloadError, this, &SupporterManager::downloadError);
    if (iStatusThread)
        connect(iStatusThread, &StatusThread::cacheStatusPing, iCache, &DownloadFileCache::onCacheStatusPing);
}

bool SupporterManager::CheckIfEnvironmentChanged() const
{
    return EnvironmentChanged(
        Setting(iPreferences, "Config", "ConfigurationFeedURL"), Setting(iPreferences, "App", "devicetype"),
        SettingOr(iPreferences, "Config", "EnvironmentHostPrefix", kDefaultEnvironmentHostPrefix));
}

bool SupporterManager::RestartApplication(bool retry)
{
    const char* const tag = "SupporterManager::RestartApplication";
    if (!iLocales) {
        Logger::LogInformation(tag, QStringLiteral("aborting; locales not initialised"));
        return false;
    }
    if (iLocales->CanRestart()) {
        Logger::LogInformation(tag, QStringLiteral("restarting"));
        if (iState != CheckInternetConnection)
            SetState(UnknownState);
        if (DeviceConnected() && UnitKindTable::KindOf(ManagerProductId()).networkLink) {
            SayGoodbyeToPND();
            RegisteredTimer::singleShot(1000, this, &SupporterManager::onTimerEmitRestart);
        } else {
            onTimerEmitRestart();
        }
        return false;
    }
    Logger::LogInformation(tag, QStringLiteral("delay restarting"));
    if (retry)
        RegisteredTimer::singleShot(1000, this, &SupporterManager::onTimerRestart);
    return true;
}

void SupporterManager::onTimerRestart()
{
    auto* timer = qobject_cast<QTimer*>(sender());
    if (RestartApplication(false) && timer)
        timer->start(1000);
}

void SupporterManager::onTimerEmitRestart()
{
    Logger::LogTrace("SupporterManager::onTimerEmitRestart",
                     QStringLiteral("About 'emit restartApplication'"));
    emit restartApplication();
}

void SupporterManager::onInternetAdapterAdded()
{
    const char* const tag = "SupporterManager::onInternetAdapterAdded";
    if (!iStopping && iState == CheckInternetConnection) {
        Logger::LogInformation(tag, QStringLiteral("Application restarting"));
        RestartApplication(true);
    } else {
        Logger::LogInformation(tag, QStringLiteral("No restart necessary"));
    }
}

void SupporterManager::TestInternetConnection()
{
    const QUrl homePage(Setting(iPreferences, "Config", "HomePageURL"));
    if (!iNetworkAccessManager || homePage.isEmpty() || !homePage.isValid()) {
        Logger::LogWarning("SupporterManager::TestInternetConnection",
                           QStringLiteral("No [Config] HomePageURL: the internet connection is not probed"));
        return;
    }
    auto* request = new ServerRequest(this);
    request->SetAnswerKind(AnswerKind::Probe);
    connect(request, &ServerRequest::done, this, &SupporterManager::onTestInternetConnection);
    request->SendRequest(*iNetworkAccessManager, homePage, "*/*", "head");
}

void SupporterManager::onTestInternetConnection()
{
    ServerRequest* request = TakeRequest();
    if (!request)
        return;
    if (request->ErrorCode() != 0) {
        SetState(CheckInternetConnection);
        if (iState == CheckInternetConnection)
            RecheckInternetConnectionLater();
    }
}

void SupporterManager::SetToolTipText(const QString& text)
{
    Logger::LogInformation("SupporterManager::SetToolTipText", QStringLiteral("Text: %1").arg(text));
    iToolTipText = text;
    emit toolTipTextChanged(text);
}

void SupporterManager::SetProgressText(const QString& text)
{
    Logger::LogInformation("SupporterManager::SetProgressText", QStringLiteral("Text: %1").arg(text));
    iProgressText = text;
    emit progressTextChanged(text);
}

void SupporterManager::SetMessageAreaText(const QString& text)
{
    Logger::LogInformation("SupporterManager::SetMessageAreaText", QStringLiteral("Text: %1").arg(text));
    if (text.isEmpty() && iState == CriticalUpdateAvailable)
        return; // the critical-update message stays
    iMessageAreaText = text;
    emit messageAreaTextChanged(text);
}

void SupporterManager::HandleShowWebPage()
{
    if (iDeviceReadyTime.isValid() &&
        iDeviceReadyTime.secsTo(QDateTime::currentDateTimeUtc()) < kShowPageQuietSeconds &&
        !iBrowserConnected)
        return;
    if (iBrowserConnected || !iStartupDone || !iConfiguration)
        return;
    const QString link = iConfiguration->GetMenuItem(QStringLiteral("kestrova")).link();
    if (!link.isEmpty())
        emit showWebPage(link);
}

void SupporterManager::StartPcmiServer()
{
    if (!iDeviceManager) {
        Logger::LogWarning("SupporterManager::StartPcmiServer",
                           QStringLiteral("No device manager to start PCMI server"));
        return;
    }
    if (iDeviceManager->StartPcmi()) {
        const QString url = iDeviceManager->GetPcmiUrl();
        Logger::LogTrace("SupporterManager::StartPcmiServer", QStringLiteral("PCMI server URL: %1").arg(url));
        emit showWebPage(url);
    }
}

void SupporterManager::onBrowserConnected()
{
    if (iBrowserConnected)
        return;
    iBrowserConnected = true;
    emit browser();
}

void SupporterManager::onBrowserDisconnected()
{
    if (!iBrowserConnected)
        return;
    iBrowserConnected = false;
    emit browser();
}

void SupporterManager::UpdateUI()
{
    emit updateUI(Device(), iState);
}

const DeviceNav& SupporterManager::Device() const
{
    if (!iDeviceManager || !iDeviceManager->Device())
        return DeviceNav::NoDevice();
    return *iDeviceManager->Device();
}

bool SupporterManager::IsDeviceReady() const
{
    return iDeviceManager && iDeviceManager->IsDeviceReady();
}

unsigned SupporterManager::StatusErrorCode() const
{
    return iDeviceManager ? iDeviceManager->LastStatusErrorCode() : 10000;
}

bool SupporterManager::DownloadActive() const
{
    const bool installing =
        iDeviceManager && iDeviceManager->Device() && iDeviceManager->Device()->IsInstalling();
    return iJobsWaitingOnODS && ((iCache && iCache->IsBusy()) || installing);
}
