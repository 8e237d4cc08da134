#include "AppFixture.h"
#include "AppNotifier.h"
#include "Logger.h"
#include "MainWindow.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QProcess>
#include <QtTest>

// logind's PrepareForSleep, sent by a fake logind on a private bus, reaches
// the tray window as the power broadcast and its codes.
class PowerPathTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sleepWhileInstallingIsReportedOnWakeUp();

private:
    void Emit(bool sleeping);

    QProcess iFake;
};

void PowerPathTest::initTestCase()
{
    QVERIFY2(QDBusConnection::systemBus().isConnected(), "the test runs inside with-private-system-bus.sh");
    iFake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    iFake.start(QStringLiteral(KESTROVA_FAKE_LOGIN1), {});
    QVERIFY(iFake.waitForStarted());
    QTRY_VERIFY(QDBusConnection::systemBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.login1")));
}

void PowerPathTest::cleanupTestCase()
{
    iFake.kill();
    iFake.waitForFinished();
}

void PowerPathTest::Emit(bool sleeping)
{
    QDBusInterface control(QStringLiteral("org.freedesktop.login1"),
                           QStringLiteral("/org/kestrova/FakeLogin1"),
                           QStringLiteral("org.kestrova.FakeLogin1"), QDBusConnection::systemBus());
    control.call(QDBus::Block, QStringLiteral("EmitPrepareForSleep"), sleeping);
}

void PowerPathTest::sleepWhileInstallingIsReportedOnWakeUp()
{
    AppFixture fixture;
    Logger::SetLoggerFileName(fixture.Path("Log.txt"));
    Logger::GetInstance().SetLevel(Logger::Information | Logger::Warning | Logger::Error);
    MainWindow window(fixture.Manager().release(), false, nullptr);
    auto* notifier = new AppNotifier(&window);
    notifier->Start();
    window.SetAppNotifier(notifier);
    QSignalSpy forced(&window, &MainWindow::forcedSleepWhileInstalling);

    window.Manager()->SetState(BusyInstalling);
    Emit(true);
    const auto logged = [&fixture](const char* line) {
        QFile log(fixture.Path("Log.txt"));
        return log.open(QIODevice::ReadOnly) && log.readAll().contains(line);
    };
    QTRY_VERIFY(logged("The system is suspending operation."));
    window.Manager()->SetState(InstallInterrupted);
    Emit(false);
    QTRY_COMPARE(forced.count(), 1);
    QVERIFY(logged("The system is resuming automatically from a low-power state."));
}

QTEST_MAIN(PowerPathTest)
#include "PowerPathTest.moc"
