#include "UsbDeviceMonitor.h"

#include "helpers/MockUdevSystem.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Platform::UsbUnit;

namespace {

constexpr quint16 kMaker = 0x4B44;

void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

UsbUnit UnitOf(const QSignalSpy& spy, int index = 0)
{
    return spy.at(index).at(0).value<UsbUnit>();
}

} // namespace

// The maker's USB units come and go as udev and the mount table tell; other
// devices stay unseen, except new network adapters.
class UsbDeviceMonitorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!qgetenv("LD_PRELOAD").contains("umockdev-preload"))
            QSKIP("needs the mock udev: run through umockdev-wrapper");
        qRegisterMetaType<UsbUnit>();
    }

    void init()
    {
        iTables = std::make_unique<QTemporaryDir>();
        WriteFile(Mounts(), "proc /proc proc rw 0 0\n");
        WriteFile(Neighbours(),
                  "IP address       HW type     Flags       HW address            Mask     Device\n");
        Platform::SetUsbMonitorTablesForTesting(Mounts(), Neighbours());
        iSystem = std::make_unique<MockUdevSystem>();
    }

    void cleanup()
    {
        iSystem.reset();
        Platform::SetUsbMonitorTablesForTesting(QStringLiteral("/proc/self/mounts"),
                                                QStringLiteral("/proc/net/arp"));
    }

    void aStorageUnitCountsWhileItsPartitionIsMounted()
    {
        std::unique_ptr<Platform::UsbDeviceMonitor> monitor(Platform::UsbDeviceMonitor::Create(kMaker));
        QSignalSpy added(monitor.get(), &Platform::UsbDeviceMonitor::unitAdded);
        QSignalSpy removed(monitor.get(), &Platform::UsbDeviceMonitor::unitRemoved);
        QSignalSpy adapters(monitor.get(), &Platform::UsbDeviceMonitor::networkAdapterAdded);
        QVERIFY(monitor->Start());

        const QString usb = iSystem->AddUsbDevice("1-1", "4b44", "1001", "SN0042");
        const QString partition = iSystem->AddPartition(usb, "sdb", "sdb1");
        QTest::qWait(100); // nothing to see until it is mounted: give a wrong report the chance
        QCOMPARE(added.size(), 0);

        WriteFile(Mounts(), "proc /proc proc rw 0 0\n/dev/sdb1 /media/user/UNIT\\040ONE vfat rw 0 0\n");
        QTRY_COMPARE(added.size(), 1);
        const UsbUnit unit = UnitOf(added);
        QCOMPARE(unit.kind, UsbUnit::Kind::MassStorage);
        QCOMPARE(unit.mountPoint, QStringLiteral("/media/user/UNIT ONE"));
        QCOMPARE(unit.vendorId, kMaker);
        QCOMPARE(unit.productId, quint16(0x1001));
        QCOMPARE(unit.usbId, QStringLiteral("USB\\VID_4B44&PID_1001\\SN0042"));

        WriteFile(Mounts(), "proc /proc proc rw 0 0\n");
        QTRY_COMPARE(removed.size(), 1);
        WriteFile(Mounts(), "/dev/sdb1 /media/user/UNIT vfat rw 0 0\n");
        QTRY_COMPARE(added.size(), 2);

        iSystem->Remove(partition);
        QTRY_COMPARE(removed.size(), 2);
        QCOMPARE(UnitOf(removed, 1).key, unit.key);
        QCOMPARE(adapters.size(), 0);
    }

    void aNetworkUnitCountsFromItsInterfaceAndLearnsItsAddress()
    {
        std::unique_ptr<Platform::UsbDeviceMonitor> monitor(Platform::UsbDeviceMonitor::Create(kMaker));
        QSignalSpy added(monitor.get(), &Platform::UsbDeviceMonitor::unitAdded);
        QSignalSpy changed(monitor.get(), &Platform::UsbDeviceMonitor::unitChanged);
        QSignalSpy removed(monitor.get(), &Platform::UsbDeviceMonitor::unitRemoved);
        QSignalSpy adapters(monitor.get(), &Platform::UsbDeviceMonitor::networkAdapterAdded);
        QVERIFY(monitor->Start());

        const QString usb = iSystem->AddUsbDevice("2-1", "4b44", "5a56", "NET9");
        const QString interface = iSystem->AddInterface(usb, "usb0");
        QTRY_COMPARE(added.size(), 1);
        QCOMPARE(UnitOf(added).kind, UsbUnit::Kind::Network);
        QCOMPARE(UnitOf(added).interfaceName, QStringLiteral("usb0"));
        QCOMPARE(UnitOf(added).productId, quint16(0x5A56));
        QCOMPARE(UnitOf(added).address, QString());

        // The unit answers on its link a moment later.
        WriteFile(Neighbours(),
                  "IP address       HW type     Flags       HW address            Mask     Device\n"
                  "192.168.1.1      0x1         0x2         aa:aa:aa:aa:aa:aa     *        eth0\n"
                  "169.254.255.1    0x1         0x2         02:00:00:00:00:02     *        usb0\n");
        monitor->Refresh();
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(UnitOf(changed).address, QStringLiteral("169.254.255.1"));

        iSystem->Remove(interface);
        QTRY_COMPARE(removed.size(), 1);
        QCOMPARE(adapters.size(), 0);
    }

    void otherDevicesStayUnseenButNewAdaptersAreTold()
    {
        std::unique_ptr<Platform::UsbDeviceMonitor> monitor(Platform::UsbDeviceMonitor::Create(kMaker));
        QSignalSpy added(monitor.get(), &Platform::UsbDeviceMonitor::unitAdded);
        QSignalSpy adapters(monitor.get(), &Platform::UsbDeviceMonitor::networkAdapterAdded);
        QVERIFY(monitor->Start());

        const QString stick = iSystem->AddUsbDevice("3-1", "0781", "5567", "STICK");
        iSystem->AddPartition(stick, "sdc", "sdc1");
        WriteFile(Mounts(), "/dev/sdc1 /media/user/STICK vfat rw 0 0\n");
        iSystem->AddInterface(QString(), "eth1");
        QTRY_COMPARE(adapters.size(), 1);
        monitor->Refresh();
        QCOMPARE(added.size(), 0);
    }

    // A volume that arrives unmounted is told once per arrival, so that it can
    // be mounted; what was mounted, or what the user unmounted, is not.
    void anUnmountedVolumeIsToldOncePerArrival()
    {
        std::unique_ptr<Platform::UsbDeviceMonitor> monitor(Platform::UsbDeviceMonitor::Create(kMaker));
        QSignalSpy unmounted(monitor.get(), &Platform::UsbDeviceMonitor::unmountedVolumeFound);
        QSignalSpy added(monitor.get(), &Platform::UsbDeviceMonitor::unitAdded);
        QVERIFY(monitor->Start());

        const QString usb = iSystem->AddUsbDevice("5-1", "4b44", "1001", "LEFT");
        const QString partition = iSystem->AddPartition(usb, "sde", "sde1", {}, "7");
        QTRY_COMPARE(unmounted.size(), 1);
        QCOMPARE(UnitOf(unmounted).deviceNode, QStringLiteral("/dev/sde1"));
        QCOMPARE(UnitOf(unmounted).usbId, QStringLiteral("USB\\VID_4B44&PID_1001\\LEFT"));
        // Looked at again, or after detection stopped and started (the
        // settings dialog does so), it is not told again.
        monitor->Refresh();
        monitor->Stop();
        QVERIFY(monitor->Start());
        QCOMPARE(unmounted.size(), 1);

        // Mounted, then unmounted by the user: left so.
        WriteFile(Mounts(), "/dev/sde1 /media/user/LEFT vfat rw 0 0\n");
        QTRY_COMPARE(added.size(), 1);
        QCOMPARE(UnitOf(added).deviceNode, QStringLiteral("/dev/sde1"));
        WriteFile(Mounts(), "proc /proc proc rw 0 0\n");
        monitor->Refresh();
        QCOMPARE(unmounted.size(), 1);

        // Plugged in again: a new arrival.
        iSystem->Remove(partition);
        iSystem->AddPartition(usb, "sdf", "sdf1", {}, "8");
        QTRY_COMPARE(unmounted.size(), 2);
        QCOMPARE(UnitOf(unmounted, 1).deviceNode, QStringLiteral("/dev/sdf1"));
    }

    void aVolumeTheSystemKeepsFromAutomountingIsNotTold_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("UDISKS_AUTO=0") << QByteArray("UDISKS_AUTO") << QByteArray("0");
        QTest::newRow("UDISKS_IGNORE=1") << QByteArray("UDISKS_IGNORE") << QByteArray("1");
    }

    void aVolumeTheSystemKeepsFromAutomountingIsNotTold()
    {
        QFETCH(QByteArray, property);
        QFETCH(QByteArray, value);
        std::unique_ptr<Platform::UsbDeviceMonitor> monitor(Platform::UsbDeviceMonitor::Create(kMaker));
        QSignalSpy unmounted(monitor.get(), &Platform::UsbDeviceMonitor::unmountedVolumeFound);
        QVERIFY(monitor->Start());
        const QString usb = iSystem->AddUsbDevice("6-1", "4b44", "1001", "KEEP");
        iSystem->AddPartition(usb, "sdg", "sdg1", {property.constData(), value.constData()});
        // An ordinary one beside it is told: the first is not, by then.
        const QString other = iSystem->AddUsbDevice("6-2", "4b44", "1001", "TELL");
        iSystem->AddPartition(other, "sdh", "sdh1");
        QTRY_COMPARE(unmounted.size(), 1);
        QCOMPARE(UnitOf(unmounted).deviceNode, QStringLiteral("/dev/sdh1"));
    }

    void unitsPresentAtStartAreReported()
    {
        const QString usb = iSystem->AddUsbDevice("4-1", "4b44", "1001", "EARLY");
        iSystem->AddPartition(usb, "sdd", "sdd1");
        iSystem->AddInterface(QString(), "eth2");
        WriteFile(Mounts(), "/dev/sdd1 /media/user/EARLY vfat rw 0 0\n");

        std::unique_ptr<Platform::UsbDeviceMonitor> monitor(Platform::UsbDeviceMonitor::Create(kMaker));
        QSignalSpy added(monitor.get(), &Platform::UsbDeviceMonitor::unitAdded);
        QSignalSpy adapters(monitor.get(), &Platform::UsbDeviceMonitor::networkAdapterAdded);
        QVERIFY(monitor->Start());
        QCOMPARE(added.size(), 1);
        QCOMPARE(UnitOf(added).mountPoint, QStringLiteral("/media/user/EARLY"));
        // An adapter that was there before is no new one.
        QCOMPARE(adapters.size(), 0);
        // Unmounted by the user, it is not told for mounting.
        QSignalSpy unmounted(monitor.get(), &Platform::UsbDeviceMonitor::unmountedVolumeFound);
        QSignalSpy removed(monitor.get(), &Platform::UsbDeviceMonitor::unitRemoved);
        WriteFile(Mounts(), "proc /proc proc rw 0 0\n");
        QTRY_COMPARE(removed.size(), 1);
        QCOMPARE(unmounted.size(), 0);
    }

private:
    QString Mounts() const { return iTables->filePath(QStringLiteral("mounts")); }
    QString Neighbours() const { return iTables->filePath(QStringLiteral("arp")); }

    std::unique_ptr<QTemporaryDir> iTables;
    std::unique_ptr<MockUdevSystem> iSystem;
};

QTEST_GUILESS_MAIN(UsbDeviceMonitorTest)
#include "UsbDeviceMonitorTest.moc"
