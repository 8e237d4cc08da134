#include "UnitWatch.h"

#include "DeviceNavFactory.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "MockUdevSystem.h"
#include "ScriptedHttpServer.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "UnitGreeting.h"
#include "UnitKindTable.h"
#include "UnitTracker.h"
#include "WideString.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QByteArray kNeighbourHeader =
    "IP address       HW type     Flags       HW address            Mask     Device\n";
constexpr unsigned kAllModes = gDetectionModeMassStorage | gDetectionModeUSB;

void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

const DeviceNav& RecordOf(const QSignalSpy& spy, int index = 0)
{
    return *static_cast<const DeviceNav*>(spy.at(index).at(0).constData());
}

ScriptedHttpServer::Answer Hello(const QByteArray& deviceId)
{
    ScriptedHttpServer::Answer answer;
    answer.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/xml")));
    answer.body = "<?xml version=\"1.0\"?><hello xmlns=\"http://www.zorvik.com/ns/device/2.0\" deviceid=\"" +
                  deviceId + "\" rescue=\"false\"/>";
    return answer;
}

} // namespace

// Real units, as udev, the mount table and the neighbour table show them,
// become the device records the tray window hands to the support manager.
class UnitWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!qgetenv("LD_PRELOAD").contains("umockdev-preload"))
            QSKIP("needs the mock udev: run through umockdev-wrapper");
        iHook = new SingletonHook;
        HookedSingleton::InstallHook(iHook);
        QVERIFY(iUnit.Listen());
    }

    void cleanupTestCase()
    {
        HookedSingleton::UninstallHook();
        delete iHook;
    }

    void init()
    {
        iFolder = std::make_unique<QTemporaryDir>();
        SystemConfig::SetTestPath(iFolder->path());
        QVERIFY(QDir().mkpath(SystemConfig::GetResourcesPath()));
        IniFile settings;
        settings.SetKeyValue(QStringLiteral("Devices"), QStringLiteral("UnitWebPort"),
                             QString::number(iUnit.Port()));
        QVERIFY(settings.WriteFile(SystemConfig::GetApplicationIniPath()));

        WriteFile(Mounts(), "proc /proc proc rw 0 0\n");
        WriteFile(Neighbours(), kNeighbourHeader);
        UnitWatch::SetSystemTablesForTesting(Mounts(), Neighbours());
        DeviceStatusInlineServer::GetInstance().Clear();
        iSystem = std::make_unique<MockUdevSystem>();
        iUnit.SetAnswer("/sa/hello", Hello("unit42abc"));
    }

    void cleanup()
    {
        iSystem.reset();
        UnitWatch::SetSystemTablesForTesting(QStringLiteral("/proc/self/mounts"),
                                             QStringLiteral("/proc/net/arp"));
        SystemConfig::SetTestPath(QString());
    }

    void aStorageUnitIsReportedWhileItsPartitionIsMounted_data()
    {
        QTest::addColumn<QByteArray>("usbProduct");
        QTest::addColumn<uint>("productId");
        QTest::newRow("portable unit") << QByteArray("1001") << uint(DeviceNavFactory::kProductMassStorage);
        QTest::newRow("in-dash unit") << QByteArray("1000") << uint(DeviceNavFactory::kProductInDashV3);
    }

    void aStorageUnitIsReportedWhileItsPartitionIsMounted()
    {
        QFETCH(QByteArray, usbProduct);
        QFETCH(uint, productId);
        UnitWatch watch;
        QSignalSpy added(&watch, &UnitWatch::deviceAdded);
        QSignalSpy removed(&watch, &UnitWatch::deviceRemoved);
        QVERIFY(watch.StartDeviceDetection(nullptr, 0, kAllModes));

        const QString usb = iSystem->AddUsbDevice("1-1", "4b44", usbProduct.constData(), "SN0042");
        const QString partition = iSystem->AddPartition(usb, "sdb", "sdb1");
        WriteFile(Mounts(), "/dev/sdb1 /media/user/UNIT\\040ONE vfat rw 0 0\n");
        QTRY_COMPARE(added.size(), 1);
        const DeviceNav& record = RecordOf(added);
        QCOMPARE(record.ProductId(), productId);
        QCOMPARE(record.VendorId(), DeviceNavFactory::MakerVendorId());
        QCOMPARE(Q(record.USBID()), "USB\\VID_4B44&PID_" + QString::fromLatin1(usbProduct) + "\\SN0042");
        QCOMPARE(Q(record.Path()), QStringLiteral("/media/user/UNIT ONE"));
        QVERIFY(record.MUID().empty()); // its manager identifies it from the volume
        QVERIFY(record.IsConnected());

        iSystem->Remove(partition);
        QTRY_COMPARE(removed.size(), 1);
        QVERIFY(RecordOf(removed).DetectedSameDevice(RecordOf(added)));
        QVERIFY(!RecordOf(removed).IsConnected());
        QCOMPARE(added.size(), 1);
    }

    void aNetworkUnitIsReportedOnceItHasSaidWhoItIs()
    {
        UnitWatch watch;
        QSignalSpy added(&watch, &UnitWatch::deviceAdded);
        QSignalSpy removed(&watch, &UnitWatch::deviceRemoved);
        QVERIFY(watch.StartDeviceDetection(nullptr, 0, kAllModes));

        const QString usb = iSystem->AddUsbDevice("2-1", "4b44", "5a56", "NET9");
        const QString interface = iSystem->AddInterface(usb, "usb0");
        // Not before the unit answers on its link.
        QTest::qWait(100);
        QCOMPARE(added.size(), 0);
        WriteFile(Neighbours(),
                  kNeighbourHeader +
                      "192.168.1.1      0x1         0x2         aa:aa:aa:aa:aa:aa     *        eth0\n"
                      "127.0.0.1        0x1         0x2         02:00:00:00:00:02     *        usb0\n");
        watch.Refresh();
        QTRY_COMPARE(added.size(), 1);

        const DeviceNav& record = RecordOf(added);
        QCOMPARE(record.ProductId(), uint(DeviceNavFactory::kProductEthernet));
        QCOMPARE(Q(record.MUID()), QStringLiteral("UNIT42ABC"));
        QCOMPARE(Q(record.USBID()), QStringLiteral("USB\\VID_4B44&PID_5A56\\NET9"));
        QVERIFY(record.IsConnected());
        // The device manager reaches the unit through the status store.
        DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
        QCOMPARE(store.GetIPAddress(record), QStringLiteral("127.0.0.1"));
        QCOMPARE(store.GetProperty(record, QString(), QStringLiteral("WebServerPort")).GetString(),
                 QString::number(iUnit.Port()));
        QCOMPARE(iUnit.Requests().last().path, QByteArray("/sa/hello"));

        iSystem->Remove(interface);
        QTRY_COMPARE(removed.size(), 1);
        QCOMPARE(Q(RecordOf(removed).MUID()), QStringLiteral("UNIT42ABC"));
        QVERIFY(!RecordOf(removed).IsConnected());
        QCOMPARE(store.GetIPAddress(record), QString());
    }

    void aUnitThatDoesNotAnswerYetIsAskedAgain()
    {
        ScriptedHttpServer::Answer notYet;
        notYet.status = 503;
        iUnit.SetAnswers("/sa/hello", {notYet, Hello("LATE1")});
        const int before = iUnit.Requests().size();
        WriteFile(Neighbours(),
                  kNeighbourHeader +
                      "127.0.0.1        0x1         0x2         02:00:00:00:00:02     *        usb1\n");
        UnitWatch watch;
        QSignalSpy added(&watch, &UnitWatch::deviceAdded);
        QVERIFY(watch.StartDeviceDetection(nullptr, 0, kAllModes));

        iSystem->AddInterface(iSystem->AddUsbDevice("2-2", "4b44", "5a56", "NET10"), "usb1");
        QTRY_COMPARE(iUnit.Requests().size(), before + 1);
        QTest::qWait(100);
        QCOMPARE(added.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, 10000);
        QCOMPARE(Q(RecordOf(added).MUID()), QStringLiteral("LATE1"));
        QCOMPARE(iUnit.Requests().size(), before + 2);
    }

    void otherDevicesStayUnseenButNewInterfacesAreTold()
    {
        UnitWatch watch;
        QSignalSpy added(&watch, &UnitWatch::deviceAdded);
        QSignalSpy adapters(&watch, &UnitWatch::internetAdapterAdded);
        QVERIFY(watch.StartDeviceDetection(nullptr, 0, kAllModes));

        const QString stick = iSystem->AddUsbDevice("3-1", "0781", "5567", "STICK");
        iSystem->AddPartition(stick, "sdc", "sdc1");
        WriteFile(Mounts(), "/dev/sdc1 /media/user/STICK vfat rw 0 0\n");
        iSystem->AddInterface(QString(), "eth1");
        QTRY_COMPARE(adapters.size(), 1);
        watch.Refresh();
        QCOMPARE(added.size(), 0);
    }

    // A kind whose product the factory cannot make a record for (a row from
    // a newer plug-in, say) must not take detection down with it.
    void aUnitOfAKindWithoutRecordIsIgnored()
    {
        UnitKind stray;
        stray.productId = 0x7777;
        stray.category = QStringLiteral("stray");
        stray.detected = true;
        stray.usbProductIds = {0x2002};
        const UnitKindTable::Injection injected(stray);
        UnitWatch watch;
        QSignalSpy added(&watch, &UnitWatch::deviceAdded);
        QVERIFY(watch.StartDeviceDetection(nullptr, 0, kAllModes));

        const QString strayUsb = iSystem->AddUsbDevice("1-1", "4b44", "2002", "SN0001");
        iSystem->AddPartition(strayUsb, "sdb", "sdb1");
        const QString usb = iSystem->AddUsbDevice("1-2", "4b44", "1001", "SN0002");
        iSystem->AddPartition(usb, "sdc", "sdc1");
        WriteFile(Mounts(),
                  "/dev/sdb1 /media/user/STRAY vfat rw 0 0\n/dev/sdc1 /media/user/UNIT vfat rw 0 0\n");
        QTRY_COMPARE(added.size(), 1);
        QCOMPARE(Q(RecordOf(added).Path()), QStringLiteral("/media/user/UNIT"));
        watch.Refresh();
        QCOMPARE(added.size(), 1);
    }

    void aUnitThatGoesWhileDetectionIsStoppedIsReportedRemoved()
    {
        const QString stays =
            iSystem->AddPartition(iSystem->AddUsbDevice("4-1", "4b44", "1001", "STAYS"), "sdd", "sdd1");
        const QString goes =
            iSystem->AddPartition(iSystem->AddUsbDevice("4-2", "4b44", "1001", "GOES"), "sde", "sde1");
        WriteFile(Mounts(),
                  "/dev/sdd1 /media/user/STAYS vfat rw 0 0\n/dev/sde1 /media/user/GOES vfat rw 0 0\n");
        UnitWatch watch;
        QSignalSpy added(&watch, &UnitWatch::deviceAdded);
        QSignalSpy removed(&watch, &UnitWatch::deviceRemoved);
        QVERIFY(watch.StartDeviceDetection(nullptr, 0, kAllModes));
        QCOMPARE(added.size(), 2); // present at start

        watch.StopDeviceDetection();
        iSystem->Remove(goes);
        QCoreApplication::processEvents();
        QCOMPARE(removed.size(), 0);

        QVERIFY(watch.StartDeviceDetection(nullptr, 0, kAllModes));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(Q(RecordOf(removed).Path()), QStringLiteral("/media/user/GOES"));
        QCOMPARE(added.size(), 2); // the one that stayed is not reported twice
        Q_UNUSED(stays);
    }

    // A unit's volume that the desktop left unmounted is mounted through the
    // disk service (a fake udisks2 on the test's private system bus, which
    // writes the mount into the mount table as the kernel would) and then
    // served; with [Devices] MountUnits false it is left as it is.
    void aVolumeTheDesktopLeftUnmountedIsMounted_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("mounted");
        QTest::newRow("by default") << QString() << true;
        QTest::newRow("MountUnits=true") << QStringLiteral("true") << true;
        QTest::newRow("MountUnits=false") << QStringLiteral("false") << false;
    }

    void aVolumeTheDesktopLeftUnmountedIsMounted()
    {
        QFETCH(QString, setting);
        QFETCH(bool, mounted);
        if (!QDBusConnection::systemBus().isConnected() ||
            QDBusConnection::systemBus().interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.UDisks2")))
            QSKIP("needs a private system bus without udisks2 (with-private-system-bus.sh)");
        if (!setting.isEmpty()) {
            IniFile settings;
            QVERIFY(settings.ReadFile(SystemConfig::GetApplicationIniPath()));
            settings.SetKeyValue(QStringLiteral("Devices"), QStringLiteral("MountUnits"), setting);
            QVERIFY(settings.WriteFile(SystemConfig::GetApplicationIniPath()));
        }
        const QString mountPoint = iFolder->filePath(QStringLiteral("media/UNIT"));
        QProcess disks;
        disks.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        disks.start(QStringLiteral(KESTROVA_FAKE_UDISKS2),
                    {mountPoint, QStringLiteral("--unmounted"), QStringLiteral("--device"),
                     QStringLiteral("/dev/sdb1"), QStringLiteral("--mount-table"), Mounts()});
        QVERIFY(disks.waitForStarted());
        QTRY_VERIFY(QDBusConnection::systemBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.UDisks2")));

        UnitWatch watch;
        QSignalSpy added(&watch, &UnitWatch::deviceAdded);
        QSignalSpy told(&watch, &UnitWatch::unitMounted);
        QVERIFY(watch.StartDeviceDetection(nullptr, 0, kAllModes));
        const QString usb = iSystem->AddUsbDevice("7-1", "4b44", "1000", "CARD1");
        iSystem->AddPartition(usb, "sdb", "sdb1");
        if (mounted) {
            QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, 15000);
            QCOMPARE(Q(RecordOf(added).Path()), mountPoint);
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.at(0).at(0).toString(), QStringLiteral("USB\\VID_4B44&PID_1000\\CARD1"));
            QCOMPARE(told.at(0).at(1).toString(), mountPoint);
        } else {
            // Longer than the desktop's automounter is given: a wrong mount would be done by then.
            QTest::qWait(3 * UnitTracker::kMountDelayMs);
            QCOMPARE(added.size(), 0);
        }
        QDBusInterface control(QStringLiteral("org.freedesktop.UDisks2"),
                               QStringLiteral("/org/kestrova/FakeUDisks2"),
                               QStringLiteral("org.kestrova.FakeUDisks2"), QDBusConnection::systemBus());
        const QDBusReply<QStringList> calls = control.call(QStringLiteral("Calls"));
        QCOMPARE(calls.value().filter(QStringLiteral("Mount ")).size(), mounted ? 1 : 0);
        disks.kill();
        disks.waitForFinished();
        QTRY_VERIFY(!QDBusConnection::systemBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.UDisks2")));
    }

    void theGreetingNamesTheUnit_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("muid");
        QTest::newRow("letters and digits, upper-cased")
            << QByteArray("<hello xmlns=\"x\" deviceid=\"ab12Cd\"/>") << QStringLiteral("AB12CD");
        QTest::newRow("with a declaration and content")
            << QByteArray("<?xml version=\"1.0\"?>\n<hello deviceid=\"U1\"><vehicle/></hello>")
            << QStringLiteral("U1");
        QTest::newRow("no device id") << QByteArray("<hello rescue=\"false\"/>") << QString();
        QTest::newRow("a hyphen") << QByteArray("<hello deviceid=\"AB-1\"/>") << QString();
        QTest::newRow("a letter outside ASCII") << QByteArray("<hello deviceid=\"\xc4\xb1\"/>") << QString();
        QTest::newRow("another document") << QByteArray("<goodbye deviceid=\"U1\"/>") << QString();
        QTest::newRow("not XML") << QByteArray("deviceid=U1") << QString();
    }

    void theGreetingNamesTheUnit()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, muid);
        QCOMPARE(UnitGreeting::MuidFromHello(body), muid);
    }

private:
    QString Mounts() const { return iFolder->filePath(QStringLiteral("mounts")); }
    QString Neighbours() const { return iFolder->filePath(QStringLiteral("arp")); }

    SingletonHook* iHook = nullptr;
    ScriptedHttpServer iUnit;
    std::unique_ptr<QTemporaryDir> iFolder;
    std::unique_ptr<MockUdevSystem> iSystem;
};

QTEST_GUILESS_MAIN(UnitWatchTest)
#include "UnitWatchTest.moc"
