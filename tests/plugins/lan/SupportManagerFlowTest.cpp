// The whole road of a unit on a USB network link: the support manager takes
// the announced unit, asks the simulated maker services for its jobs, the
// download cache fetches them, the simulated unit is triggered and fetches
// them through the relay and the local proxy from the cache, verifies and
// installs them, and the application state ends at InstallCompleted.
#include "ApplicationState.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "SimUnitProcess.h"
#include "SingletonHook.h"
#include "SupporterManager.h"
#include "SystemConfig.h"
#include "UnitFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class SupportManagerFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void announcedUnitEndsWithItsJobsInstalled();

private:
    bool StartServices();
    bool WriteFile(const QString& path, const QByteArray& content);

    QTemporaryDir iDir;
    SingletonHook iHook;
    QProcess iServices;
    quint16 iServicesPort = 0;
    QList<QByteArray> iServiceRequests; // "METHOD TARGET", as the services print them
};

bool SupportManagerFlowTest::WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

void SupportManagerFlowTest::initTestCase()
{
    QVERIFY(iDir.isValid());
    HookedSingleton::InstallHook(&iHook);
    SystemConfig::SetTestPath(iDir.filePath(QStringLiteral("user")));
    DeviceNavFactory::GetInstance(&iHook).SetPluginPathForTesting(DeviceNavFactory::kProductEthernet,
                                                                  QStringLiteral(KESTROVA_LAN_PLUGIN));
    SupporterManager::SetDelayScaleForTesting(0.01);
}

void SupportManagerFlowTest::cleanupTestCase()
{
    iServices.terminate();
    iServices.waitForFinished(5000);
    DeviceStatusInlineServer::GetInstance().Clear();
}

bool SupportManagerFlowTest::StartServices()
{
    const QString root = iDir.filePath(QStringLiteral("services"));
    if (!WriteFile(root + "/content/maps/europe.pkg", QByteArray(300000, 'e')) ||
        !WriteFile(root + "/content/voices/en_GB.voice", QByteArray(120000, 'v')))
        return false;
    const QByteArray scenario = "{ \"root\": \"content\", \"devices\": { \"" + UnitFixture::kMuid.toLatin1() +
                                "\": { \"peek\": 200, \"jobs\": [ { \"file\": \"maps/europe.pkg\" }, "
                                "{ \"file\": \"voices/en_GB.voice\" } ] } } }";
    if (!WriteFile(root + "/scenario.json", scenario))
        return false;
    iServices.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    iServices.start(QStringLiteral(KESTROVA_SIM_SERVICES), {"--scenario", root + "/scenario.json"});
    connect(&iServices, &QProcess::readyReadStandardOutput, this, [this] {
        while (iServices.canReadLine()) {
            const QByteArray line = iServices.readLine().trimmed();
            if (line.startsWith("listening "))
                iServicesPort = static_cast<quint16>(line.mid(10).toUInt());
            else
                iServiceRequests << line;
        }
    });
    if (!iServices.waitForStarted(10000))
        return false;
    QSignalSpy finished(&iServices, &QProcess::finished);
    for (int i = 0; i < 200 && iServicesPort == 0 && finished.isEmpty(); ++i)
        QTest::qWait(50);
    return iServicesPort != 0;
}

void SupportManagerFlowTest::announcedUnitEndsWithItsJobsInstalled()
{
    QVERIFY(StartServices());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(iServicesPort);

    SimUnitProcess unit;
    QVERIFY(unit.Start({"--muid", UnitFixture::kMuid, "--jobs", base + "/ods", "--install-ms", "200"}));

    const QString resources = SystemConfig::GetResourcesPath();
    QVERIFY(WriteFile(resources + "/application.ini",
                      "[App]\nVersion=3.0.0\nShortIntervalUpdate=60000\nCacheEnabled=true\n"
                      "devicestatus=" +
                          base.toLatin1() + "/ods\ndevicetype=" + base.toLatin1() +
                          "/devicetypes\n"
                          "update=" +
                          base.toLatin1() + "/newitems\n[Config]\nConfigurationFeedURL=" + base.toLatin1() +
                          "/config/feed.xml\nHomePageURL=" + base.toLatin1() +
                          "/\n[Environment]\nLogLevel=31\n[Ports]\nFlashConnection=4000\nReverseProxy=" +
                          QByteArray::number(unit.RelayPort()) + "\n"));

    SupporterManager manager;
    QSignalSpy states(&manager, &SupporterManager::applicationStateChanged);
    manager.ReadPreferences(false);
    QVERIFY(!manager.LastReadFailed());
    manager.Start();

    const std::unique_ptr<DeviceNav> device = UnitFixture::Record();
    UnitFixture::Announce(*device, unit);
    manager.onDeviceArrival(*device);

    QTRY_VERIFY2_WITH_TIMEOUT(unit.HasEvent(QStringLiteral("finished ")), qPrintable(unit.Output()), 60000);
    QCOMPARE(unit.Count(QStringLiteral("verified ")), 2);
    const auto last = [&states] {
        return states.isEmpty() ? -1 : int(states.last().first().value<ApplicationState>());
    };
    QTRY_VERIFY2_WITH_TIMEOUT(last() == InstallCompleted, qPrintable(ApplicationStateName(last())), 30000);
    // The unit's fetches of the two files were answered from the cache: the
    // services saw each file asked for once, by the download cache.
    for (const char* path : {"/maps/europe.pkg", "/voices/en_GB.voice"}) {
        const QByteArray request = QByteArray("GET ") + path;
        QCOMPARE(iServiceRequests.count(request), 1);
        QVERIFY(unit.HasEvent(
            QStringLiteral("verified http://127.0.0.1:%1%2").arg(iServicesPort).arg(QLatin1String(path))));
    }
    manager.Stop();
}

QTEST_GUILESS_MAIN(SupportManagerFlowTest)
#include "SupportManagerFlowTest.moc"
