// Keep-awake locks and sleep/wake-up events against a fake logind on a private
// bus (see with-private-system-bus.sh). Run once more with no system bus at all.

#include "Logger.h"
#include "PowerEventWatcher.h"
#include "PowerInhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Platform;

class PowerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void lockIsHeldUntilReleased();
    void lostLockIsTakenAgain();
    void withoutLogindOneWarningAndNoLock();
    void sleepAndWakeUpArrive();
    void watcherWithoutLogindWarnsOnce();

private:
    bool NoSystemBus() const { return qEnvironmentVariableIsSet("KESTROVA_EXPECT_NO_SYSTEM_BUS"); }
    void StartFake();
    QVariant Ask(const char* method, const QVariantList& arguments = {});
    int WarningsIn(const char* tag) const;

    QTemporaryDir iDir;
    QString iLog;
    QProcess iFake;
};

void PowerTest::initTestCase()
{
    QVERIFY(iDir.isValid());
    iLog = iDir.filePath(QStringLiteral("Log.txt"));
    Logger::SetLoggerFileName(iLog);
    Logger::GetInstance().SetLevel(Logger::Warning | Logger::Error | Logger::Trace);
    if (!NoSystemBus())
        QVERIFY2(QDBusConnection::systemBus().isConnected(),
                 "the test runs inside with-private-system-bus.sh");
}

void PowerTest::cleanup()
{
    if (iFake.state() != QProcess::NotRunning) {
        iFake.kill();
        iFake.waitForFinished();
        QTRY_VERIFY(!QDBusConnection::systemBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.login1")));
    }
    QFile::remove(iLog);
}

void PowerTest::StartFake()
{
    iFake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    iFake.start(QStringLiteral(KESTROVA_FAKE_LOGIN1), {});
    QVERIFY(iFake.waitForStarted());
    QTRY_VERIFY(QDBusConnection::systemBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.login1")));
}

QVariant PowerTest::Ask(const char* method, const QVariantList& arguments)
{
    QDBusInterface control(QStringLiteral("org.freedesktop.login1"),
                           QStringLiteral("/org/kestrova/FakeLogin1"),
                           QStringLiteral("org.kestrova.FakeLogin1"), QDBusConnection::systemBus());
    const QDBusMessage reply = control.callWithArgumentList(QDBus::Block, QLatin1String(method), arguments);
    return reply.arguments().value(0);
}

int PowerTest::WarningsIn(const char* tag) const
{
    QFile file(iLog);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count(QByteArray("|Warning|") + tag + '|');
}

void PowerTest::lockIsHeldUntilReleased()
{
    if (NoSystemBus())
        QSKIP("needs the private bus");
    StartFake();
    auto inhibitor = CreatePowerInhibitor();

    QVERIFY(inhibitor->Acquire(QStringLiteral("Installing content on Tarnex 300")));
    QVERIFY(inhibitor->IsHeld());
    QCOMPARE(Ask("LastRequest").toString(),
             QStringLiteral("sleep:idle|KestrovaDesk|Installing content on Tarnex 300|block"));
    QCOMPARE(Ask("OpenCount").toInt(), 1);

    // The minute timer asks again while the lock stands: no second lock.
    QVERIFY(inhibitor->Acquire(QStringLiteral("Installing content on Tarnex 300")));
    QCOMPARE(Ask("TakenCount").toInt(), 1);
    QCOMPARE(Ask("OpenCount").toInt(), 1);

    inhibitor->Release();
    QVERIFY(!inhibitor->IsHeld());
    QTRY_COMPARE(Ask("OpenCount").toInt(), 0);

    // Destroying a held inhibitor lets go as well.
    QVERIFY(inhibitor->Acquire(QStringLiteral("again")));
    QTRY_COMPARE(Ask("OpenCount").toInt(), 1);
    inhibitor.reset();
    QTRY_COMPARE(Ask("OpenCount").toInt(), 0);
    QCOMPARE(WarningsIn("PowerInhibitor::Acquire"), 0);
}

void PowerTest::lostLockIsTakenAgain()
{
    if (NoSystemBus())
        QSKIP("needs the private bus");
    StartFake();
    auto inhibitor = CreatePowerInhibitor(QStringLiteral("Tester"));
    QVERIFY(inhibitor->Acquire(QStringLiteral("first")));

    Ask("DropAll"); // logind restarted and forgot the lock
    QVERIFY(!inhibitor->IsHeld());
    QVERIFY(inhibitor->Acquire(QStringLiteral("second")));
    QCOMPARE(Ask("TakenCount").toInt(), 2);
    QCOMPARE(Ask("LastRequest").toString(), QStringLiteral("sleep:idle|Tester|second|block"));
    QCOMPARE(Ask("OpenCount").toInt(), 1);
    QVERIFY(inhibitor->IsHeld());
}

void PowerTest::withoutLogindOneWarningAndNoLock()
{
    // No fake started: either no system bus at all, or a bus without logind.
    auto inhibitor = CreatePowerInhibitor();
    QVERIFY(!inhibitor->Acquire(QStringLiteral("Installing")));
    QVERIFY(!inhibitor->Acquire(QStringLiteral("Installing")));
    QVERIFY(!inhibitor->IsHeld());
    inhibitor->Release();
    QCOMPARE(WarningsIn("PowerInhibitor::Acquire"), 1);
}

void PowerTest::sleepAndWakeUpArrive()
{
    if (NoSystemBus())
        QSKIP("needs the private bus");
    StartFake();
    QObject owner;
    PowerEventWatcher* watcher = PowerEventWatcher::Create(&owner);
    QSignalSpy sleeping(watcher, &PowerEventWatcher::aboutToSleep);
    QSignalSpy woken(watcher, &PowerEventWatcher::wokeUp);
    QVERIFY(watcher->Start());
    QVERIFY(watcher->IsWatching());

    Ask("EmitPrepareForSleep", {true});
    QVERIFY(sleeping.wait());
    QCOMPARE(woken.count(), 0);
    Ask("EmitPrepareForSleep", {false});
    QVERIFY(woken.wait());
    QCOMPARE(sleeping.count(), 1);

    // A signal of the same name from another peer is not logind's. The forger's
    // call behind it, and the genuine signal behind that, keep the order.
    QDBusConnection forger =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("forger"));
    QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    forged << true;
    QVERIFY(forger.send(forged));
    QVERIFY(forger.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")));
    Ask("EmitPrepareForSleep", {false});
    QTRY_COMPARE(woken.count(), 2);
    QCOMPARE(sleeping.count(), 1);
    QDBusConnection::disconnectFromBus(QStringLiteral("forger"));

    watcher->Stop();
    QVERIFY(!watcher->IsWatching());
    Ask("EmitPrepareForSleep", {true});
    // The stopped watcher hears nothing; a fresh one proves the signal went out.
    PowerEventWatcher* second = PowerEventWatcher::Create(&owner);
    QSignalSpy secondSleeping(second, &PowerEventWatcher::aboutToSleep);
    QVERIFY(second->Start());
    Ask("EmitPrepareForSleep", {true});
    QVERIFY(secondSleeping.wait());
    QCOMPARE(sleeping.count(), 1);
}

void PowerTest::watcherWithoutLogindWarnsOnce()
{
    QObject owner;
    PowerEventWatcher* watcher = PowerEventWatcher::Create(&owner);
    QVERIFY(!watcher->Start());
    QVERIFY(!watcher->Start());
    QVERIFY(!watcher->IsWatching());
    QCOMPARE(WarningsIn("PowerEventWatcher::Start"), 1);
}

QTEST_GUILESS_MAIN(PowerTest)
#include "PowerTest.moc"
