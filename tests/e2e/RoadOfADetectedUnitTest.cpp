#include "MockUdevSystem.h"
#include "Road.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

namespace {

// Where a unit on a USB network link answers; the test runs in a network
// namespace of its own whose loopback interface carries it.
const QString kLinkAddress = QStringLiteral("169.254.255.1");

bool AddressIsOurs(const QString& address)
{
    QTcpServer probe;
    return probe.listen(QHostAddress(address), 0);
}

} // namespace

// The road of a unit that the program finds by itself: its USB network link
// appears (udev, mocked), the unit answers on its link-local address, and the
// program takes it up, installs its content and lets it go when the link goes.
class RoadOfADetectedUnitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!qgetenv("LD_PRELOAD").contains("umockdev-preload"))
            QSKIP("needs the mock udev: run through umockdev-wrapper");
        if (!AddressIsOurs(kLinkAddress))
            QSKIP("needs 169.254.255.1 on this computer: run through in-link-local-namespace.sh");
    }

    void aUnitPluggedInIsFoundAndGetsItsContent()
    {
        // The programs started below share the mock system through UMOCKDEV_DIR.
        MockUdevSystem system;
        const QString neighbours = qEnvironmentVariable("UMOCKDEV_DIR") + QStringLiteral("/proc/net");
        QVERIFY(QDir().mkpath(neighbours));
        QVERIFY(Road::WriteFile(
            neighbours + QStringLiteral("/arp"),
            "IP address       HW type     Flags       HW address            Mask     Device\n" +
                kLinkAddress.toLatin1() +
                "    0x1         0x2         02:00:00:00:00:02     *        usb0\n"));

        Road road;
        QVERIFY(road.IsValid());
        road.files = {{QStringLiteral("maps/europe.pkg"), Road::RandomBytes(1024 * 1024)}};
        QVERIFY(road.StartServices());
        QVERIFY(road.StartUnit({QStringLiteral("--bind"), kLinkAddress, QStringLiteral("--install-ms"),
                                QStringLiteral("1000")}));
        QVERIFY(road.StartProgram(QStringLiteral("\n[Devices]\nUnitWebPort=%1\n").arg(road.webPort)));

        const QString usb = system.AddUsbDevice("2-1", "4b44", "5a56", "NET9");
        const QString link = system.AddInterface(usb, "usb0");
        // Asked who it is by detection, then greeted by its device manager over the relay.
        QVERIFY2(!road.unit->WaitFor(QStringLiteral("relay connected"), 30000).isEmpty(),
                 qPrintable(road.unit->Output() + road.program->Output()));
        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000)
                      .isEmpty(),
                 qPrintable(road.program->Output() + road.unit->Output()));
        QVERIFY(!road.unit->WaitFor(QStringLiteral("finished \\S+ success")).isEmpty());
        // Detection asked the unit before there was a relay.
        const QString unitOutput = road.unit->Output();
        const int greeted = unitOutput.indexOf(QStringLiteral("hello ROADUNIT0001"));
        QVERIFY2(greeted >= 0 && greeted < unitOutput.indexOf(QStringLiteral("relay connected")),
                 qPrintable(unitOutput));

        // Unplugged, the unit is let go: its relay closes.
        system.Remove(link);
        QVERIFY2(!road.unit->WaitFor(QStringLiteral("relay closed"), 30000).isEmpty(),
                 qPrintable(road.unit->Output()));
        int exitCode = -1;
        QVERIFY(road.program->Terminate(&exitCode));
        QCOMPARE(exitCode, 0);
        const QByteArray log = road.Log();
        QVERIFY2(log.contains(
                     "UnitTracker::Report|Added USB\\VID_4B44&PID_5A56\\NET9 (product 0x5a56) 169.254.255.1"),
                 log.constData());
        QVERIFY2(!log.contains("|Error|") && !log.contains("|Exception|"), log.constData());
    }

    void aStorageUnitMountedIsFoundAndGetsItsContent()
    {
        MockUdevSystem system;
        Road road;
        QVERIFY(road.IsValid());
        road.files = {
            {QStringLiteral("maps/europe.pkg"),
             Road::Package({{QStringLiteral("maps/europe/roads.dat"), Road::RandomBytes(300000)}})}};
        QVERIFY(road.StartServices());
        QVERIFY(road.MakeVolume());
        QVERIFY(road.StartProgram(QStringLiteral("\n[Environment]\nMassStorage=true\n")));

        // The unit's partition, mounted where its volume is (the mount table as
        // the mock system shows it to the program).
        const QString proc = qEnvironmentVariable("UMOCKDEV_DIR") + QStringLiteral("/proc/self");
        QVERIFY(QDir().mkpath(proc));
        QVERIFY(Road::WriteFile(proc + QStringLiteral("/mounts"),
                                "/dev/sdc1 " + QFile::encodeName(road.volumePath) + " vfat rw 0 0\n"));
        const QString usb = system.AddUsbDevice("1-2", "4b44", "0001", "DISK7");
        system.AddPartition(usb, "sdc", "sdc1");
        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000)
                      .isEmpty(),
                 qPrintable(road.program->Output()));
        QVERIFY(road.CheckVolume({QStringLiteral("maps/europe.pkg")})
                    .contains(QLatin1String("verified europe.pkg 1")));
        const QByteArray log = road.Log();
        QVERIFY2(log.contains("DiskUnitBroker::IdentifyDevice|Unit ROADUNIT0001"), log.constData());
        int exitCode = -1;
        QVERIFY(road.program->Terminate(&exitCode));
        QCOMPARE(exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(RoadOfADetectedUnitTest)
#include "RoadOfADetectedUnitTest.moc"
