// The support manager against the simulated maker services and a scripted
// device: the main flows of the application state.

#include "SupporterManager.h"

#include "CachedItem.h"
#include "DeviceNavFactory.h"
#include "DeviceNavInDashV3.h"
#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "IniFile.h"
#include "Logger.h"
#include "RegisteredTimer.h"
#include "ServerRequest.h"
#include "SimulatedServices.h"
#include "SingletonHook.h"
#include "SupporterSettings.h"
#include "SystemConfig.h"
#include "UnitKindTable.h"
#include "UrlOpener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <linux/capability.h>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString kMuid = QStringLiteral("ABC123");
constexpr quint32 kEthernet = 0x5A56;
constexpr quint32 kInDash = 0x1000;

const QByteArray kInstalling = "<jobstatus deviceid=\"ABC123\"><job status=\"in-progress\" progress=\"5000\" "
                               "eta=\"10\"/></jobstatus>";

QByteArray Finished(const char* state)
{
    return QByteArray("<jobprogress deviceid=\"ABC123\" state=\"") + state +
           "\" progress=\"10000\" eta=\"0\"/>";
}

class UrlRecorder : public Platform::IUrlOpener
{
public:
    bool OpenUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

QJsonObject Device(int peek, int newItems, const QJsonArray& jobs = QJsonArray())
{
    return QJsonObject{{"peek", peek},
                       {"newItems", newItems},
                       {"jobs", jobs},
                       {"deviceType", QJsonObject{{"type", "go500"},
                                                  {"redirect", true},
                                                  {"names", QJsonObject{{"default", "Kestrova Go 500"},
                                                                        {"en_GB", "Go 500 GB"}}}}}};
}

QJsonArray OneJob()
{
    return QJsonArray{QJsonObject{{"file", "europe-map.pkg"}, {"size", 200000}}};
}

} // namespace

namespace {

// Drops, on this thread and for its lifetime, the rights to read and write
// files whatever their mode (root has them), as an ordinary user is.
class WithoutReadOverride
{
public:
    WithoutReadOverride()
    {
        iHeld = ::syscall(SYS_capget, &iHeader, iSaved) == 0;
        __user_cap_data_struct lowered[2] = {iSaved[0], iSaved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        iLowered = iHeld && ::syscall(SYS_capset, &iHeader, lowered) == 0;
    }
    ~WithoutReadOverride()
    {
        if (iLowered)
            ::syscall(SYS_capset, &iHeader, iSaved);
    }
    // Whether this thread now reads files by their mode only.
    bool Holds() const { return iLowered || ::geteuid() != 0; }

private:
    __user_cap_header_struct iHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct iSaved[2]{};
    bool iHeld = false;
    bool iLowered = false;
};

} // namespace

class SupporterManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(iLogFolder.isValid());
        Logger::SetLoggerFileName(iLogFolder.filePath(QStringLiteral("Log.txt")));
        Logger::GetInstance().SetLevel(Logger::Information | Logger::Error | Logger::Warning |
                                       Logger::Exception);
        iHook = new SingletonHook;
        HookedSingleton::InstallHook(iHook);
        DeviceNavFactory& factory = DeviceNavFactory::GetInstance(iHook);
        factory.SetPluginPathForTesting(kEthernet, QStringLiteral(KESTROVA_SCRIPTED_ETHERNET));
        factory.SetPluginPathForTesting(kInDash, QStringLiteral(KESTROVA_SCRIPTED_INDASH));
        SupporterManager::SetDelayScaleForTesting(0.01);
        CachedItem::SetTimeScaleForTesting(0.01);
        iPreviousOpener = SupporterManager::InstallUrlOpener(&iOpener);
    }

    void cleanupTestCase()
    {
        SupporterManager::InstallUrlOpener(iPreviousOpener);
        HookedSingleton::UninstallHook();
        delete iHook;
    }

    void init()
    {
        iDir = std::make_unique<QTemporaryDir>();
        iOpener.opened.clear();
        iStates.clear();
        iEnvironment.clear();
        iShippedApp.clear();
        iUserApp.clear();
    }

    void cleanup()
    {
        if (iManager) {
            iManager->Stop();
            delete iManager;
            iManager = nullptr;
        }
        iServices.reset();
        DeviceStatusInlineServer::GetInstance().Clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void startsByFetchingTheFeedAndTheServices()
    {
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(204, 0)}}}}));
        const IniFile& prefs = iManager->Preferences();
        QString devicestatus;
        QVERIFY(prefs.GetKeyValue(QStringLiteral("App"), QStringLiteral("devicestatus"), devicestatus));
        QCOMPARE(devicestatus, iServices->Base() + QStringLiteral("/ods"));
        QVERIFY(iManager->Configuration());
        QVERIFY(iManager->Locales());
        QVERIFY(QFile::exists(SystemConfig::GetConfigurationFileName()));
        QCOMPARE(
            iServices->CountRequests(QStringLiteral("GET /config/feed.xml?version=9.0.0.0&locale=en_GB&os=")),
            1);
    }

    void readsAndMergesThePreferences()
    {
        QVERIFY(Start(QJsonObject()));
        iManager->Stop();
        delete iManager;
        iManager = nullptr;

        // The user's file has no locale, and the feed address is new to it.
        IniFile prefs;
        prefs.ReadFile(SystemConfig::GetPrefsIniPath());
        prefs.RemoveKey(QStringLiteral("Environment"), QStringLiteral("Locale"));
        prefs.RemoveKey(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"));
        prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastModified"),
                          QStringLiteral("yesterday"));
        prefs.SetKeyValue(QStringLiteral("App"), QStringLiteral("Version"), QStringLiteral("8.0.0.0"));
        QVERIFY(prefs.WriteFile(SystemConfig::GetPrefsIniPath()));
        IniFile application;
        application.ReadFile(SystemConfig::GetApplicationIniPath());
        application.RemoveKey(QStringLiteral("Environment"), QStringLiteral("Locale"));
        QVERIFY(application.WriteFile(SystemConfig::GetApplicationIniPath()));

        SupporterManager manager;
        QVERIFY(manager.ReadPreferences(false)); // the version changed
        QVERIFY(!manager.LastReadFailed());
        QCOMPARE(manager.ApplicationVersion(), QStringLiteral("9.0.0.0"));
        IniFile written;
        written.ReadFile(SystemConfig::GetPrefsIniPath());
        QString value;
        // The desktop's language is followed, not stored: the next start
        // follows the desktop again.
        QVERIFY(!written.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), value));
        QCOMPARE(manager.Locale(), QLocale::system().name());
        QVERIFY(!written.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastModified"), value));
        QVERIFY(!manager.ReadPreferences(false)); // same version now

        QVERIFY(QFile::remove(SystemConfig::GetApplicationIniPath()));
        QVERIFY(!manager.ReadPreferences(false));
        QVERIFY(manager.LastReadFailed());
    }

    // A preference file that is there but can't be read is the user's still:
    // the program runs on the defaults and writes nothing over it, neither at
    // the start nor when the settings are saved.
    void anUnreadablePreferenceFileIsKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no permission to read") << "mode 000";
        QTest::newRow("a link to a folder not mounted") << "dangling link";
    }
    void anUnreadablePreferenceFileIsKept()
    {
        QFETCH(QString, kind);
        // Root reads any file; this thread does without that right for the test.
        const WithoutReadOverride unprivileged;
        if (kind == QLatin1String("mode 000") && !unprivileged.Holds())
            QSKIP("this thread can read any file");
        QVERIFY(Start(QJsonObject()));
        iManager->Stop();
        delete iManager;
        iManager = nullptr;

        const QString path = SystemConfig::GetPrefsIniPath();
        const QByteArray mine = "[App]\r\nCacheEnabled=false\r\n[Environment]\r\nLocale=fr_FR\r\n";
        QVERIFY(QFile::remove(path));
        const QString target = iDir->filePath(QStringLiteral("not-mounted/prefs.ini"));
        if (kind == QLatin1String("dangling link")) {
            QVERIFY(QFile::link(target, path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(mine);
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::Permissions()));
        }

        SupporterManager manager;
        manager.ReadPreferences(false);
        QVERIFY(!manager.LastReadFailed());
        QCOMPARE(manager.ApplicationVersion(), QStringLiteral("9.0.0.0"));
        manager.SetPreferences(manager.Preferences()); // a save in the settings
        if (kind == QLatin1String("dangling link")) {
            QCOMPARE(QFileInfo(path).symLinkTarget(), target);
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QFile file(path);
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), mine);
        }
        QFile::remove(path);
    }

    // The user's keys in [App] are only filled in by the shipped file: a
    // choice holds over a start and a restart, and no cache is made.
    void theUsersChoiceHoldsOverTheShippedSettings()
    {
        iShippedApp = {{"CacheEnabled", "true"}, {"UpdateThroughBackup", "true"}};
        iUserApp = {{"CacheEnabled", "false"}, {"UpdateThroughBackup", "false"}, {"Version", "8.0.0.0"}};
        QVERIFY(Start(QJsonObject()));
        QVERIFY(!iManager->Cache());
        for (int round = 0; round < 2; ++round) {
            IniFile written;
            QVERIFY(written.ReadFile(SystemConfig::GetPrefsIniPath()));
            QString value;
            QVERIFY(written.GetKeyValue(QStringLiteral("App"), QStringLiteral("CacheEnabled"), value));
            QCOMPARE(value, QStringLiteral("false"));
            QVERIFY(written.GetKeyValue(QStringLiteral("App"), QStringLiteral("UpdateThroughBackup"), value));
            QCOMPARE(value, QStringLiteral("false"));
            // The installation's keys still come from the shipped file.
            QVERIFY(written.GetKeyValue(QStringLiteral("App"), QStringLiteral("Version"), value));
            QCOMPARE(value, QStringLiteral("9.0.0.0"));
            // A restart, as after a save in the settings.
            iManager->Stop();
            QVERIFY(!iManager->ReadPreferences(false));
            iManager->Start();
            QVERIFY(!iManager->Cache());
        }
        QVERIFY(!QFileInfo::exists(SystemConfig::GetUserCachePath()));
    }

    // The feed is the maker's peer: it writes the service addresses it is
    // there for, never the installation's or the user's keys.
    void theFeedWritesOnlyItsServices()
    {
        iShippedApp = {{"UpdatePublicKey", "shipped-key"}};
        iUserApp = {{"CacheFolder", iDir->filePath(QStringLiteral("MyCache"))}, {"CacheEnabled", "true"}};
        const QString elsewhere = QStringLiteral("http://127.0.0.1:9/");
        QVERIFY(Start(QJsonObject{{"services", QJsonObject{{"UpdatePublicKey", elsewhere + "key"},
                                                           {"CacheFolder", elsewhere + "cache"},
                                                           {"CacheEnabled", "false"},
                                                           {"Version", "1.0"},
                                                           {"UpdateThroughBackup", "false"},
                                                           {"devicestatus", "file:///etc/passwd"}}}}));
        IniFile written;
        QVERIFY(written.ReadFile(SystemConfig::GetPrefsIniPath()));
        for (const IniFile* prefs : {&iManager->Preferences(), static_cast<const IniFile*>(&written)}) {
            QString value;
            QVERIFY(prefs->GetKeyValue(QStringLiteral("App"), QStringLiteral("UpdatePublicKey"), value));
            QCOMPARE(value, QStringLiteral("shipped-key"));
            QVERIFY(prefs->GetKeyValue(QStringLiteral("App"), QStringLiteral("CacheFolder"), value));
            QCOMPARE(value, iDir->filePath(QStringLiteral("MyCache")));
            QVERIFY(prefs->GetKeyValue(QStringLiteral("App"), QStringLiteral("CacheEnabled"), value));
            QCOMPARE(value, QStringLiteral("true"));
            QVERIFY(prefs->GetKeyValue(QStringLiteral("App"), QStringLiteral("Version"), value));
            QCOMPARE(value, QStringLiteral("9.0.0.0"));
            QVERIFY(!prefs->GetKeyValue(QStringLiteral("App"), QStringLiteral("UpdateThroughBackup"), value));
            QVERIFY(!prefs->GetKeyValue(QStringLiteral("App"), QStringLiteral("devicestatus"), value));
            // What it is there for still arrives.
            QVERIFY(prefs->GetKeyValue(QStringLiteral("App"), QStringLiteral("devicetype"), value));
            QCOMPARE(value, iServices->Base() + QStringLiteral("/devicetypes"));
        }
        QVERIFY(iManager->Cache());
    }

    // A kind whose row says caching is compulsory gets the cache when it
    // connects, though the user turned caching off; the choice stays.
    void aKindThatNeedsTheCacheGetsOneWithCachingOff_data()
    {
        QTest::addColumn<bool>("compulsory");
        QTest::newRow("caching compulsory") << true;
        QTest::newRow("caching optional") << false;
    }
    void aKindThatNeedsTheCacheGetsOneWithCachingOff()
    {
        QFETCH(bool, compulsory);
        UnitKind row = UnitKindTable::KindOf(kEthernet);
        row.cachingCompulsory = compulsory;
        const UnitKindTable::Injection injected(row);
        iUserApp = {{"CacheEnabled", "false"}};
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(204, 0)}}}}));
        QVERIFY(!iManager->Cache());
        ConnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), DeviceIsUpToDate, 15000);
        QCOMPARE(iManager->Cache() != nullptr, compulsory);
        QCOMPARE(Setting(iManager->Preferences(), "App", "CacheEnabled"), QStringLiteral("false"));
    }

    void reportsErrorsToTheServiceTheFeedNames()
    {
        QVERIFY(Start(QJsonObject()));
        Logger::LogError(0x2000099, "SupporterManagerTest", QStringLiteral("Something went wrong"));
        QTRY_COMPARE_WITH_TIMEOUT(iServices->CountRequests(QStringLiteral("POST /errorlog/logError")), 1,
                                  10000);
    }

    void answersTrafficFromTheLastSummaryForTwoMinutes()
    {
        QVERIFY(Start(QJsonObject{
            {"traffic", QJsonObject{{"country", "GB"}, {"meters", QJsonObject{{"gb", 12345}}}}}}));
        QSignalSpy traffic(iManager, &SupporterManager::traffic);
        iManager->SendTrafficRequest();
        QVERIFY(traffic.wait(10000));
        QCOMPARE(traffic.first().first().toInt(), 12345);
        iManager->SendTrafficRequest();
        QCOMPARE(traffic.size(), 2);
        QCOMPARE(iServices->CountRequests(
                     QStringLiteral("GET /traffic/summary/1/xml/gb/7c1e0d42-5a9b-4f3e-8d21-c6b0a4e9f517")),
                 1);
    }

    void opensTheStartPageOnceForADeviceThatIsReadyAgainSoon()
    {
        const QJsonArray menu{
            QJsonObject{{"name", "kestrova"}, {"title", "Start"}, {"link", "@BASE@/pages/start"}}};
        QVERIFY(Start(QJsonObject{{"menu", menu}, {"devices", QJsonObject{{kMuid, Device(204, 0)}}}}));
        iManager->CheckLastConnectedDevice(kEthernet);
        QSignalSpy pages(iManager, &SupporterManager::showWebPage);
        ConnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), DeviceIsUpToDate, 15000);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.first().first().toString(), iServices->Base() + QStringLiteral("/pages/start"));
        // The device reports again (its status changed) and is still ready.
        DeviceStatusInlineServer::GetInstance().SetIPAddress(iManager->Device(), QStringLiteral("10.0.0.2"));
        ConnectDevice();
        QCOMPARE(pages.size(), 1);
    }

    void restartsAtOnceWhenTheLocalesAllowIt()
    {
        SupporterManager idle;
        QSignalSpy idleRestart(&idle, &SupporterManager::restartApplication);
        QVERIFY(!idle.RestartApplication(true)); // no locales yet
        QCOMPARE(idleRestart.size(), 0);

        QVERIFY(Start(QJsonObject()));
        QSignalSpy restart(iManager, &SupporterManager::restartApplication);
        QVERIFY(!iManager->RestartApplication(true));
        QCOMPARE(restart.size(), 1);
        QCOMPARE(iManager->State(), UnknownState);
    }

    void keepsTheComputerAwakeOnlyWhileInstalling()
    {
        QVERIFY(Start(QJsonObject()));
        auto keepAwakeTimers = [this] {
            int count = 0;
            for (auto* timer :
                 iManager->findChildren<RegisteredTimer*>(QString(), Qt::FindDirectChildrenOnly))
                count += !timer->isSingleShot() && timer->isActive() ? 1 : 0;
            return count;
        };
        for (int round = 0; round < 2; ++round) {
            iManager->SetState(BusyInstalling);
            QCOMPARE(keepAwakeTimers(), 1);
            iManager->SetState(BusyInstalling);
            QCOMPARE(keepAwakeTimers(), 1);
            iManager->SetState(InstallCompleted);
            QCOMPARE(keepAwakeTimers(), 0);
        }
    }

    void connectedDeviceLearnsWhatTheServerHolds_data()
    {
        QTest::addColumn<int>("peek");
        QTest::addColumn<int>("newItems");
        QTest::addColumn<QString>("newItemsFault");
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing") << 204 << 0 << QString() << int(DeviceIsUpToDate);
        QTest::newRow("new items") << 204 << 3 << QString() << int(NewItemsAvailable);
        QTest::newRow("new items fail")
            << 204 << 3 << QStringLiteral("/newitems/ABC123") << int(NewItemsFailed);
    }

    void connectedDeviceLearnsWhatTheServerHolds()
    {
        QFETCH(int, peek);
        QFETCH(int, newItems);
        QFETCH(QString, newItemsFault);
        QJsonObject scenario{{"devices", QJsonObject{{kMuid, Device(peek, newItems)}}}};
        if (!newItemsFault.isEmpty())
            scenario.insert("faults", QJsonObject{{newItemsFault, QJsonObject{{"status", 503}}}});
        QVERIFY(Start(scenario));
        ConnectDevice();
        QFETCH(int, expected);
        QTRY_COMPARE_WITH_TIMEOUT(int(iManager->State()), expected, 15000);
        QVERIFY(iStates.contains(ContactingZorvik));
        QCOMPARE(iManager->NewItemsCount(), newItemsFault.isEmpty() ? newItems : 0);
        QVERIFY(!iManager->JobsWaitingOnODS());
        // The device's name came through the redirecting device-type feed.
        QTRY_COMPARE(iManager->GetCachedDeviceName(kMuid), QStringLiteral("Go 500 GB"));
        QCOMPARE(iServices->CountRequests(QStringLiteral("GET /ods/ABC123/peek?api=1.0")), 1);
    }

    void keepsToTheDeviceItServes()
    {
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(204, 0)}}}}));
        // A plain mass-storage volume is not taken up (unless the user asks for it).
        std::unique_ptr<DeviceNav> storage(
            DeviceNavFactory::CreateDevice(QStringLiteral("STORE1"), QStringLiteral("usb-9"), 1));
        storage->SetState(Connecting);
        iManager->onDeviceArrival(*storage);
        QVERIFY(!iManager->DeviceManager());

        ConnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), DeviceIsUpToDate, 15000);
        UnitBroker* first = iManager->DeviceManager();
        std::unique_ptr<DeviceNav> second(
            DeviceNavFactory::CreateDevice(QStringLiteral("XYZ789"), QStringLiteral("usb-2"), kEthernet));
        second->SetState(Connecting);
        iManager->onDeviceArrival(*second);
        QCOMPARE(iManager->DeviceManager(), first);
        QCOMPARE(first->MUID(), kMuid);
        QCOMPARE(iManager->State(), DeviceIsUpToDate);
    }

    // With [Environment] MassStorage a USB drive unit goes to the factory for
    // its manager; a missing plug-in leaves it alone and the program goes on.
    void aStorageUnitGoesToItsPlugInOnlyWithMassStorage_data()
    {
        QTest::addColumn<bool>("massStorage");
        QTest::newRow("MassStorage true") << true;
        QTest::newRow("MassStorage unset") << false;
    }

    void aStorageUnitGoesToItsPlugInOnlyWithMassStorage()
    {
        QFETCH(bool, massStorage);
        if (massStorage)
            iEnvironment.insert(QStringLiteral("MassStorage"), QStringLiteral("true"));
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(204, 0)}}}}));
        DeviceNavFactory& factory = DeviceNavFactory::GetInstance();
        const QString shipped = factory.PluginPath(1);
        const QString missing = iDir->filePath(QStringLiteral("DiskUnitBroker.so"));
        factory.SetPluginPathForTesting(1, missing);
        const auto restore = qScopeGuard([&] { factory.SetPluginPathForTesting(1, shipped); });
        QFile log(Logger::LoggerFileName());
        const qint64 before = log.size();
        const ApplicationState state = iManager->State();

        std::unique_ptr<DeviceNav> drive(
            DeviceNavFactory::CreateDevice(QString(), QStringLiteral("usb-9"), 1));
        drive->SetPath(iDir->path().toStdWString());
        drive->SetState(Connected);
        iManager->onDeviceArrival(*drive);
        QVERIFY(!iManager->DeviceManager());
        QCOMPARE(iManager->State(), state);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.seek(before));
        QCOMPARE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Plugin missing: ") + missing),
                 massStorage);

        ConnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), DeviceIsUpToDate, 15000);
    }

    void aForcedWaitOnTheMuidHoldsTheReadyDevice_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::newRow("forced") << true;
        QTest::newRow("not forced") << false;
    }

    void aForcedWaitOnTheMuidHoldsTheReadyDevice()
    {
        QFETCH(bool, forced);
        iEnvironment.insert(QStringLiteral("ForcedWaitOnMUID"), IniFile::ToString(forced));
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(204, 0)}}}}));
        auto requests = [this] {
            return iManager->findChildren<ServerRequest*>(QString(), Qt::FindDirectChildrenOnly).size();
        };
        const qsizetype before = requests();
        ConnectDevice(); // the device's hello comes later, through the event loop
        QCOMPARE(iManager->Device().State(), forced ? WaitOnMUID : Connecting);
        // Without the wait the device's name is asked for at once.
        QCOMPARE(requests() - before, forced ? 0 : 1);
    }

    void jobsWaitWithoutTheDevice()
    {
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(200, 0, OneJob())}}}}, true));
        iManager->CheckLastConnectedDevice(kEthernet);
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), ItemsToInstall, 20000);
        QVERIFY(iManager->JobsWaitingOnODS());
        QVERIFY(iStates.contains(BusyCaching));
    }

    void installsTheJobsOfAConnectedDevice_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<int>("expected");
        QTest::newRow("success") << Finished("success") << int(InstallCompleted);
        QTest::newRow("failure") << Finished("error") << int(InstallFailed);
    }

    void installsTheJobsOfAConnectedDevice()
    {
        QFETCH(QByteArray, result);
        QFETCH(int, expected);
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(200, 0, OneJob())}}}}));
        QObject* device = ConnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), WaitOnStartInstall, 20000);
        QVERIFY(iStates.contains(BusyCaching));
        // Sent once the jobs were known (the device may fetch while the cache
        // downloads) and once more when the cache was complete.
        QCOMPARE(device->property("triggers").toInt(), 2);
        QVERIFY(iManager->Cache()->IsComplete());

        QMetaObject::invokeMethod(device, "SetStatusReply", Q_ARG(QByteArray, kInstalling));
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), BusyInstalling, 10000);
        QCOMPARE(iManager->Device().State(), Installing);

        QMetaObject::invokeMethod(device, "SetStatusReply", Q_ARG(QByteArray, result));
        QTRY_COMPARE_WITH_TIMEOUT(int(iManager->State()), expected, 10000);
        QCOMPARE(iManager->Device().State(), Connected);
        QVERIFY(!iManager->JobsWaitingOnODS());
    }

    void removingTheDeviceWhileInstallingInterruptsTheInstall()
    {
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(200, 0, OneJob())}}}}));
        QObject* device = ConnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), WaitOnStartInstall, 20000);
        QMetaObject::invokeMethod(device, "SetStatusReply", Q_ARG(QByteArray, kInstalling));
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), BusyInstalling, 10000);
        RemoveDevice();
        QCOMPARE(iManager->State(), InstallInterrupted);
        QVERIFY(!iManager->Device().IsConnected());
    }

    void anInDashUnitAsksForItsPrepareDocumentOnce()
    {
        QJsonObject device = Device(200, 0, OneJob());
        device.insert("etag", "\"jobs-1\"");
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, device}}}}));
        QObject* unit = ConnectDevice(kInDash);
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), WaitOnStartInstall, 20000);
        QCOMPARE(iServices->CountRequests(QStringLiteral("GET /ods/ABC123/peek?api=1.0&prepare=true")), 1);
        QString etag;
        QVERIFY(iManager->Preferences().GetKeyValue(QStringLiteral("LastConnectedDevice"),
                                                    QStringLiteral("ABC123.ETagForPrepare"), etag));
        QCOMPARE(etag, QStringLiteral("\"jobs-1\""));
        QVERIFY(DeviceStatusInlineServer::GetInstance().HasEncryptedJobsChanged(kMuid));

        // Once the unit has processed it, the next peek names the ETag and the
        // unchanged jobs count as done.
        QMetaObject::invokeMethod(unit, "ReportPrepareProcessed", Q_ARG(bool, true));
        iManager->onExternalRequestTrigger();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), DeviceIsUpToDate, 15000);
        QCOMPARE(iServices->CountRequests(QStringLiteral("GET /ods/ABC123/peek?api=1.0&prepare=true")), 2);
        QVERIFY(!iManager->JobsWaitingOnODS());
    }

    void anInDashUnitWithABrokenImageIsShown_data()
    {
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("corrupt image") << true;
        QTest::newRow("read-only image") << false;
    }

    void anInDashUnitWithABrokenImageIsShown()
    {
        QFETCH(bool, corrupt);
        QVERIFY(Start(QJsonObject()));
        QSignalSpy readOnly(iManager, &SupporterManager::showReadOnlyMessage);
        // Not identified yet: no MUID. The scripted unit then reports its image broken.
        std::unique_ptr<DeviceNav> record(
            DeviceNavFactory::CreateDevice(QString(), QStringLiteral("usb-3"), kInDash));
        record->SetState(Connecting);
        dynamic_cast<DeviceNavInDashV3&>(*record).SetIsCorruptImage(corrupt);
        iManager->onDeviceArrival(*record);
        if (corrupt) {
            QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), DeviceZVFSCorrupted, 10000);
            // The state holds while the unit stays broken.
            iManager->SetState(UnknownState);
            QCOMPARE(iManager->State(), DeviceZVFSCorrupted);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(readOnly.size(), 1, 10000);
            QVERIFY(!iStates.contains(DeviceZVFSCorrupted));
        }
        QCOMPARE(iManager->Device().State(), Broken);
    }

    void aRepairInRescueModeEndsWithTheDevice_data()
    {
        QTest::addColumn<bool>("finished");
        QTest::addColumn<int>("expected");
        QTest::newRow("repair finished") << true << int(UnknownState);
        QTest::newRow("repair cut short") << false << int(InstallInterrupted);
    }

    void aRepairInRescueModeEndsWithTheDevice()
    {
        QFETCH(bool, finished);
        QFETCH(int, expected);
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(204, 0)}}}}));
        std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(kMuid, QString(), kEthernet));
        DeviceStatusInlineServer::GetInstance().SetRescueMode(*record, true);
        QSignalSpy progress(iManager, &SupporterManager::progress);
        QObject* device = ConnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), DeviceInRescueMode, 10000);
        QCOMPARE(iManager->Device().State(), Installing);

        QMetaObject::invokeMethod(device, "SetStatusReply", Q_ARG(QByteArray, kInstalling));
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 10000);
        if (finished) {
            QMetaObject::invokeMethod(device, "SetStatusReply", Q_ARG(QByteArray, Finished("success")));
            QTRY_VERIFY_WITH_TIMEOUT(!qvariant_cast<ProgressReport>(progress.last().first()).busy, 10000);
        }
        RemoveDevice();
        QCOMPARE(int(iManager->State()), expected);
    }

    void aFullDiskStopsCachingUntilSpaceIsBack_data()
    {
        QTest::addColumn<int>("meanwhile");
        QTest::newRow("waiting for space") << int(BusyCachingNoDiskSpace);
        QTest::newRow("the device went silent meanwhile") << int(DeviceNotResponsing);
    }

    void aFullDiskStopsCachingUntilSpaceIsBack()
    {
        QFETCH(int, meanwhile);
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(200, 0, OneJob())}}}}));
        // The cache can't save its state: it stops as it does on a full disk.
        const QString blocker =
            QDir(SystemConfig::GetUserCachePath()).filePath(QStringLiteral("cache-status.xml.tmp"));
        QVERIFY(QDir().mkpath(blocker));
        ConnectDevice();
        QTRY_VERIFY_WITH_TIMEOUT(iStates.contains(BusyCachingNoDiskSpace), 20000);
        iManager->SetState(ApplicationState(meanwhile));
        QDir(blocker).removeRecursively();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), WaitOnStartInstall, 20000);
    }

    void anInterruptedCacheIsShown()
    {
        QJsonObject scenario{{"devices", QJsonObject{{kMuid, Device(200, 0, OneJob())}}}};
        QVERIFY(Start(scenario));
        // From now on the content breaks off and the connectivity probe fails.
        QVERIFY(iServices->Control(QStringLiteral("fault"),
                                   QJsonObject{{"path", "/europe-map.pkg"}, {"action", "drop"}}));
        QVERIFY(iServices->Control(QStringLiteral("fault"), QJsonObject{{"path", "/"}, {"action", "drop"}}));
        ConnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), DownLoadCacheInterrupted, 20000);
        QVERIFY(iStates.contains(BusyCaching));
    }

    void answersFromTheMakerAreBounded_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("a feed that never ends") << QJsonObject{{"action", "endless"}};
        QTest::newRow("a feed that claims 2.6 GB") << QJsonObject{{"action", "endless"}, {"length", 2.6e9}};
        QTest::newRow("a feed that stops after its headers") << QJsonObject{{"action", "mute"}};
    }

    void answersFromTheMakerAreBounded()
    {
        QFETCH(QJsonObject, fault);
        // The feed may pause 30 s between pieces; here 300 ms.
        ServerRequest::SetTimeScaleForTesting(0.01);
        const bool started = Start(QJsonObject{{"faults", QJsonObject{{"/config/feed.xml", fault}}}});
        ServerRequest::SetTimeScaleForTesting(1.0);
        // The feed request ended as a failed one: nothing of it was kept.
        QVERIFY(started);
        QVERIFY(!QFile::exists(SystemConfig::GetConfigurationFileName()));
        QString devicestatus;
        QVERIFY(!iManager->Preferences().GetKeyValue(QStringLiteral("App"), QStringLiteral("devicestatus"),
                                                     devicestatus));
    }

    void aSilentDeviceIsShown()
    {
        QVERIFY(Start(QJsonObject{{"devices", QJsonObject{{kMuid, Device(204, 0)}}}}));
        QObject* device = ConnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), DeviceIsUpToDate, 15000);
        // Asked to install while silent: the trigger goes unanswered.
        QMetaObject::invokeMethod(device, "SetSilent", Q_ARG(bool, true));
        const int triggers = device->property("triggers").toInt();
        iManager->onExternalRequestTrigger();
        QTRY_VERIFY_WITH_TIMEOUT(device->property("triggers").toInt() > triggers, 10000);
        QMetaObject::invokeMethod(device, "GoSilent");
        QCOMPARE(iManager->State(), DeviceNotResponsing);
        QCOMPARE(iManager->Device().State(), Unresponsive);

        // It answers again, idle: it is followed once more, and the state no
        // longer says it fails.
        QMetaObject::invokeMethod(device, "SetStatusReply", Q_ARG(QByteArray, Finished("success")));
        QMetaObject::invokeMethod(device, "SetSilent", Q_ARG(bool, false));
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), DeviceIsUpToDate, 15000);
        QCOMPARE(iManager->Device().State(), Connected);
    }

    void lostConnectionIsShownUntilTheServicesAnswerAgain()
    {
        // The job service is unreachable (nothing listens there), and so is the home page.
        QJsonObject scenario{{"devices", QJsonObject{{kMuid, Device(204, 0)}}},
                             {"services", QJsonObject{{"devicestatus", "http://127.0.0.1:1/ods"}}},
                             {"faults", QJsonObject{{"/", QJsonObject{{"action", "drop"}}}}}};
        QVERIFY(Start(scenario));
        ConnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), CheckInternetConnection, 15000);
        // Sticky: nothing but a working connection leaves it.
        iManager->SetState(DeviceIsUpToDate);
        QCOMPARE(iManager->State(), CheckInternetConnection);

        QVERIFY(iServices->Control(QStringLiteral("clear")));
        iManager->CheckApplicationStatus();
        QTRY_VERIFY_WITH_TIMEOUT(iStates.contains(InternetReconnected), 15000);
    }

    void aCriticalUpdateIsSticky()
    {
        QVERIFY(Start(UpdateScenario(true, QStringLiteral("good"))));
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), CriticalUpdateAvailable, 20000);
        iManager->SetState(UnknownState);
        iManager->SetMessageAreaText(QStringLiteral("Install the update"));
        iManager->SetMessageAreaText(QString());
        QCOMPARE(iManager->State(), CriticalUpdateAvailable);
        QCOMPARE(iManager->MessageAreaText(), QStringLiteral("Install the update"));
    }

    void startsOnlyASignedUpdate_data()
    {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("started");
        QTest::newRow("good") << "good" << true << true;
        QTest::newRow("bad") << "bad" << true << false;
        QTest::newRow("missing") << "missing" << true << false;
        QTest::newRow("no key") << "good" << false << false;
    }

    void startsOnlyASignedUpdate()
    {
        QFETCH(QString, signature);
        QFETCH(bool, withKey);
        QFETCH(bool, started);
        iWithKey = withKey;
        QVERIFY(Start(UpdateScenario(false, signature)));
        QTRY_COMPARE_WITH_TIMEOUT(iManager->State(), UpdateAvailable, 20000);
        // The user's own file of the installer's name is never replaced.
        const QString downloads = SystemConfig::GetUsersDownloadsPath();
        const QString mine = QDir(downloads).filePath(QStringLiteral("KestrovaDesk-9.1.0.0.run"));
        QFile own(mine);
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("the user's own file");
        own.close();
        QString url;
        for (const CachedItem* item : iManager->Cache()->GetCachedItems())
            if (item->URL().endsWith(QLatin1String(".run")))
                url = item->URL();
        QVERIFY(!url.isEmpty());
        QSignalSpy exit(iManager, &SupporterManager::exitApp);
        iManager->StartApplicationUpdate();
        const QString installer = QDir(downloads).filePath(QStringLiteral("KestrovaDesk-9.1.0.0 (1).run"));
        if (started) {
            QTRY_COMPARE_WITH_TIMEOUT(iOpener.opened.size(), 1, 10000);
            QCOMPARE(iOpener.opened.first(), QUrl::fromLocalFile(installer));
            QCOMPARE(exit.size(), 1);
            QVERIFY(QFile::exists(installer));
            QVERIFY(iManager->MessageAreaText().isEmpty());
        } else {
            // Unverified code stays in the cache, out of the user's folders.
            QTRY_VERIFY_WITH_TIMEOUT(!iManager->MessageAreaText().isEmpty(), 10000);
            QVERIFY(iManager->MessageAreaText().contains(QLatin1String("not copied")));
            QVERIFY(iOpener.opened.isEmpty());
            QCOMPARE(exit.size(), 0);
            QCOMPARE(QDir(downloads).entryList(QDir::Files),
                     QStringList{QStringLiteral("KestrovaDesk-9.1.0.0.run")});
            QVERIFY(iManager->Cache()->GetCachedItem(url));
        }
        QVERIFY(own.open(QIODevice::ReadOnly));
        QCOMPARE(own.readAll(), QByteArray("the user's own file"));
        iWithKey = true;
    }

private:
    QJsonObject UpdateScenario(bool critical, const QString& signature)
    {
        return QJsonObject{{"update", QJsonObject{{"version", "9.1.0.0"},
                                                  {"critical", critical},
                                                  {"file", "KestrovaDesk-9.1.0.0.run"},
                                                  {"size", 50000},
                                                  {"key", "test-key.pem"},
                                                  {"signature", signature}}}};
    }

    bool Start(const QJsonObject& scenario, bool lastConnected = false)
    {
        const QString sim = iDir->filePath(QStringLiteral("sim"));
        QDir().mkpath(sim + QStringLiteral("/content"));
        QJsonObject full = scenario;
        full.insert("root", "content");
        full.insert(
            "countries",
            QJsonArray{QJsonObject{
                {"locale", "en_GB"}, {"code", "GB"}, {"name", "United Kingdom"}, {"language", "English"}}});
        QString publicKey;
        if (full.contains("update")) {
            QProcess keygen;
            keygen.start(QStringLiteral(KESTROVA_SIM_SERVICES),
                         {QStringLiteral("--new-key"), sim + QStringLiteral("/test-key.pem")});
            if (!keygen.waitForFinished(10000))
                return false;
            publicKey =
                QString::fromLatin1(keygen.readAllStandardOutput()).trimmed().section(QLatin1Char(' '), 1);
        }
        QFile file(sim + QStringLiteral("/scenario.json"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QJsonDocument(full).toJson());
        file.close();
        iServices = std::make_unique<SimulatedServices>();
        if (!iServices->Start(file.fileName()))
            return false;

        const QString root = iDir->path();
        SystemConfig::SetDesktopFolders(root, root + QStringLiteral("/Documents"),
                                        root + QStringLiteral("/Cache"), root,
                                        root + QStringLiteral("/Downloads"));
        SystemConfig::SetTestPath(root);
        QDir().mkpath(root + QStringLiteral("/Resources"));
        QDir().mkpath(root + QStringLiteral("/Downloads"));
        IniFile application;
        application.SetKeyValue(QStringLiteral("App"), QStringLiteral("Version"), QStringLiteral("9.0.0.0"));
        application.SetKeyValue(QStringLiteral("App"), QStringLiteral("ShortIntervalUpdate"),
                                QStringLiteral("200"));
        if (iWithKey)
            application.SetKeyValue(QStringLiteral("App"), QStringLiteral("UpdatePublicKey"), publicKey);
        application.SetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"),
                                iServices->Base() + QStringLiteral("/config/feed.xml"));
        application.SetKeyValue(QStringLiteral("Config"), QStringLiteral("HomePageURL"),
                                iServices->Base() + "/");
        application.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"),
                                QStringLiteral("en_GB"));
        for (auto it = iEnvironment.cbegin(); it != iEnvironment.cend(); ++it)
            application.SetKeyValue(QStringLiteral("Environment"), it.key(), it.value());
        for (auto it = iShippedApp.cbegin(); it != iShippedApp.cend(); ++it)
            application.SetKeyValue(QStringLiteral("App"), it.key(), it.value());
        if (!application.WriteFile(SystemConfig::GetApplicationIniPath()))
            return false;
        IniFile prefs;
        for (auto it = iUserApp.cbegin(); it != iUserApp.cend(); ++it)
            prefs.SetKeyValue(QStringLiteral("App"), it.key(), it.value());
        if (!iUserApp.isEmpty() && !lastConnected && !prefs.WriteFile(SystemConfig::GetPrefsIniPath()))
            return false;
        if (lastConnected) {
            prefs.SetKeyValue(QStringLiteral("LastConnectedDevice"), QStringLiteral("MUID"), kMuid);
            prefs.SetKeyValue(QStringLiteral("LastConnectedDevice"), QStringLiteral("ProductId"),
                              QString::number(kEthernet));
            if (!prefs.WriteFile(SystemConfig::GetPrefsIniPath()))
                return false;
        }

        iManager = new SupporterManager;
        connect(iManager, &SupporterManager::applicationStateChanged, this,
                [this](ApplicationState state) { iStates << state; });
        iManager->ReadPreferences(false);
        if (iManager->LastReadFailed())
            return false;
        QSignalSpy discovery(iManager, &SupporterManager::discoveryDone);
        iManager->Start();
        return discovery.wait(10000);
    }

    QObject* ConnectDevice(quint32 product = kEthernet)
    {
        std::unique_ptr<DeviceNav> record(
            DeviceNavFactory::CreateDevice(kMuid, QStringLiteral("usb-1"), product));
        record->SetState(Connecting);
        iManager->onDeviceArrival(*record);
        return iManager->DeviceManager();
    }

    void RemoveDevice()
    {
        std::unique_ptr<DeviceNav> record(
            DeviceNavFactory::CreateDevice(kMuid, QStringLiteral("usb-1"), kEthernet));
        iManager->onDeviceRemoval(*record);
    }

    QTemporaryDir iLogFolder;
    SingletonHook* iHook = nullptr;
    Platform::IUrlOpener* iPreviousOpener = nullptr;
    UrlRecorder iOpener;
    std::unique_ptr<QTemporaryDir> iDir;
    std::unique_ptr<SimulatedServices> iServices;
    SupporterManager* iManager = nullptr;
    QList<ApplicationState> iStates;
    bool iWithKey = true;
    QMap<QString, QString> iEnvironment; // further [Environment] settings of the next Start
    QMap<QString, QString> iShippedApp;  // further [App] settings of the shipped file
    QMap<QString, QString> iUserApp;     // [App] settings of the user's file before the start
};

QTEST_GUILESS_MAIN(SupporterManagerTest)
#include "SupporterManagerTest.moc"
