// Safe removal of a unit's volume, and mounting one the desktop left
// unmounted, against a fake udisks2 on a private bus (see
// with-private-system-bus.sh); run once more with no system bus at all.

#include "VolumeEjector.h"

#include "Logger.h"
#include "VolumeMounter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Platform;
using Outcome = IVolumeEjector::Outcome;

class VolumeEjectorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void withoutTheDiskServiceItIsSafeAfterTheFlush();
    void ejectUnmountsThenPowersOff();
    void aBusyVolumeIsNotPoweredOff();
    void aVolumeWithoutADriveIsUnmountedOnly();
    void aVolumeTheServiceDoesNotKnowIsFlushedOnly();
    void mountAsksTheDiskServiceWithoutAPasswordDialog_data();
    void mountAsksTheDiskServiceWithoutAPasswordDialog();
    void withoutTheDiskServiceNothingIsMounted();

private:
    bool NoSystemBus() const { return qEnvironmentVariableIsSet("KESTROVA_EXPECT_NO_SYSTEM_BUS"); }
    void StartFake(const QString& mountPath, const QStringList& options = {});
    QStringList Calls();

    QTemporaryDir iDir;
    QProcess iFake;
};

void VolumeEjectorTest::initTestCase()
{
    QVERIFY(iDir.isValid());
    Logger::SetLoggerFileName(iDir.filePath(QStringLiteral("Log.txt")));
    if (!NoSystemBus())
        QVERIFY2(QDBusConnection::systemBus().isConnected(),
                 "the test runs inside with-private-system-bus.sh");
}

void VolumeEjectorTest::cleanup()
{
    if (iFake.state() != QProcess::NotRunning) {
        iFake.kill();
        iFake.waitForFinished();
        QTRY_VERIFY(!QDBusConnection::systemBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.UDisks2")));
    }
}

void VolumeEjectorTest::StartFake(const QString& mountPath, const QStringList& options)
{
    iFake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    iFake.start(QStringLiteral(KESTROVA_FAKE_UDISKS2), QStringList{mountPath} + options);
    QVERIFY(iFake.waitForStarted());
    QTRY_VERIFY(QDBusConnection::systemBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.UDisks2")));
}

QStringList VolumeEjectorTest::Calls()
{
    QDBusInterface control(QStringLiteral("org.freedesktop.UDisks2"),
                           QStringLiteral("/org/kestrova/FakeUDisks2"),
                           QStringLiteral("org.kestrova.FakeUDisks2"), QDBusConnection::systemBus());
    const QDBusReply<QStringList> reply = control.call(QStringLiteral("Calls"));
    return reply.value();
}

void VolumeEjectorTest::withoutTheDiskServiceItIsSafeAfterTheFlush()
{
    const IVolumeEjector::Result result = CreateVolumeEjector()->Eject(iDir.path());
    QCOMPARE(result.iOutcome, Outcome::SafeToRemove);
    QVERIFY(result.iMessage.contains(QLatin1String("safe to remove")));
    // A volume that is not there can't be flushed.
    QCOMPARE(CreateVolumeEjector()->Eject(iDir.filePath(QStringLiteral("gone"))).iOutcome, Outcome::Failed);
}

void VolumeEjectorTest::ejectUnmountsThenPowersOff()
{
    if (NoSystemBus())
        QSKIP("no system bus in this run");
    StartFake(iDir.path());
    const IVolumeEjector::Result result = CreateVolumeEjector()->Eject(iDir.path() + QStringLiteral("/"));
    QCOMPARE(result.iOutcome, Outcome::Ejected);
    QCOMPARE(Calls(), QStringList({QStringLiteral("Unmount ") + iDir.path(), QStringLiteral("PowerOff")}));
}

void VolumeEjectorTest::aBusyVolumeIsNotPoweredOff()
{
    if (NoSystemBus())
        QSKIP("no system bus in this run");
    StartFake(iDir.path(), {QStringLiteral("--refuse-unmount")});
    const IVolumeEjector::Result result = CreateVolumeEjector()->Eject(iDir.path());
    QCOMPARE(result.iOutcome, Outcome::Failed);
    QVERIFY2(result.iMessage.contains(QLatin1String("target is busy")), qPrintable(result.iMessage));
    QCOMPARE(Calls(), QStringList{QStringLiteral("Unmount ") + iDir.path()});
}

void VolumeEjectorTest::aVolumeWithoutADriveIsUnmountedOnly()
{
    if (NoSystemBus())
        QSKIP("no system bus in this run");
    StartFake(iDir.path(), {QStringLiteral("--no-drive")});
    QCOMPARE(CreateVolumeEjector()->Eject(iDir.path()).iOutcome, Outcome::Unmounted);
    QCOMPARE(Calls(), QStringList{QStringLiteral("Unmount ") + iDir.path()});
}

void VolumeEjectorTest::aVolumeTheServiceDoesNotKnowIsFlushedOnly()
{
    if (NoSystemBus())
        QSKIP("no system bus in this run");
    QTemporaryDir other;
    StartFake(other.path());
    QCOMPARE(CreateVolumeEjector()->Eject(iDir.path()).iOutcome, Outcome::SafeToRemove);
    QVERIFY(Calls().isEmpty());
}

void VolumeEjectorTest::mountAsksTheDiskServiceWithoutAPasswordDialog_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("device");
    QTest::addColumn<VolumeMounter::Outcome>("outcome");
    QTest::addColumn<bool>("mountPointKnown");
    QTest::addColumn<QStringList>("calls"); // after ResolveDevice
    const QString mount = QStringLiteral("Mount auth.no_user_interaction=true");
    QTest::newRow("unmounted") << QStringList{"--unmounted"} << "/dev/sdz1" << VolumeMounter::Outcome::Mounted
                               << true << QStringList{mount};
    // The desktop was quicker: nothing more is asked.
    QTest::newRow("mounted meanwhile")
        << QStringList() << "/dev/sdz1" << VolumeMounter::Outcome::AlreadyMounted << true << QStringList();
    QTest::newRow("not allowed") << QStringList{"--unmounted", "--refuse-mount"} << "/dev/sdz1"
                                 << VolumeMounter::Outcome::Refused << false << QStringList{mount};
    // Asked again while udisks2 may still be probing it, then given up.
    QTest::newRow("unknown device") << QStringList{"--unmounted"} << "/dev/sdq9"
                                    << VolumeMounter::Outcome::NotFound << false << QStringList();
}

void VolumeEjectorTest::mountAsksTheDiskServiceWithoutAPasswordDialog()
{
    QFETCH(QStringList, options);
    QFETCH(QString, device);
    QFETCH(VolumeMounter::Outcome, outcome);
    QFETCH(bool, mountPointKnown);
    QFETCH(QStringList, calls);
    if (NoSystemBus())
        QSKIP("no system bus in this run");
    StartFake(iDir.path(), options);
    std::unique_ptr<VolumeMounter> mounter(VolumeMounter::Create());
    QSignalSpy finished(mounter.get(), &VolumeMounter::finished);
    mounter->Mount(device);
    QVERIFY(finished.isEmpty()); // never from within the call
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), device);
    QCOMPARE(finished.at(0).at(1).value<VolumeMounter::Outcome>(), outcome);
    QCOMPARE(finished.at(0).at(2).toString(), mountPointKnown ? iDir.path() : QString());
    if (outcome == VolumeMounter::Outcome::Refused)
        QVERIFY2(finished.at(0).at(3).toString().contains(QLatin1String("Not authorized")),
                 qPrintable(finished.at(0).at(3).toString()));
    QStringList seen = Calls();
    QVERIFY(!seen.isEmpty() && seen.first() == QStringLiteral("ResolveDevice ") + device);
    seen.removeAll(QStringLiteral("ResolveDevice ") + device);
    QCOMPARE(seen, calls);
}

void VolumeEjectorTest::withoutTheDiskServiceNothingIsMounted()
{
    std::unique_ptr<VolumeMounter> mounter(VolumeMounter::Create());
    QSignalSpy finished(mounter.get(), &VolumeMounter::finished);
    mounter->Mount(QStringLiteral("/dev/sdz1"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(1).value<VolumeMounter::Outcome>(), VolumeMounter::Outcome::NoDiskService);
}

QTEST_GUILESS_MAIN(VolumeEjectorTest)
#include "VolumeEjectorTest.moc"
