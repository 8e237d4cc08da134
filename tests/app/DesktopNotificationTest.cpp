#include "AppFixture.h"
#include "AppNotifier.h"
#include "Delays.h"
#include "DesktopNotifier.h"
#include "KestrovaDesk.h"
#include "MainDialog.h"
#include "MainWindow.h"
#include "UnitWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMutex>
#include <QThread>
#include <QtTest>

namespace {

// A notification server of our own, as a desktop runs one on the session
// bus: it records each notification and can press its buttons. It answers on
// a thread of its own.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        uint id;
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    QList<Shown> Notifications() const
    {
        QMutexLocker lock(&iMutex);
        return iShown;
    }
    int Count() const { return Notifications().size(); }
    Shown Last() const { return Notifications().value(Count() - 1); }

public slots:
    uint Notify(const QString& application, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(application);
        Q_UNUSED(icon);
        Q_UNUSED(timeout);
        QMutexLocker lock(&iMutex);
        const uint id = replaces != 0 ? replaces : ++iNextId;
        iShown.append({id, replaces, summary, body, actions, hints});
        return id;
    }
    QStringList GetCapabilities()
    {
        QMutexLocker lock(&iMutex);
        return iMarkup ? QStringList{"actions", "body", "body-markup"} : QStringList{"actions", "body"};
    }
    void SetMarkup(bool markup)
    {
        QMutexLocker lock(&iMutex);
        iMarkup = markup;
    }
    void Press(uint id, const QString& key) { emit ActionInvoked(id, key); }

signals:
    void ActionInvoked(uint id, const QString& key);

private:
    mutable QMutex iMutex;
    QList<Shown> iShown;
    uint iNextId = 0;
    bool iMarkup = true;
};

} // namespace

// The desktop notifications, against a server of the test's own on a private
// session bus: which moments are told, their buttons, and the setting that
// silences them all.
class DesktopNotificationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void buttonsComeBackToTheirTopic();
    void aServerWithoutMarkupGetsTheTextAsItIs();
    void theMomentsThatMatterAreTold();
    void disableAllNotificationsSilencesThem();
    void anotherProgramCannotPressOurButtons();

private:
    void Press(uint id, const QString& key);
    std::unique_ptr<MainWindow> Window(const QMap<QString, QString>& preferences);

    QThread iServerThread;
    NotificationServer* iServer = nullptr;
    QDBusConnection iBus{QString()};
    std::unique_ptr<AppFixture> iFixture;
};

void DesktopNotificationTest::initTestCase()
{
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("needs a private session bus (dbus-run-session)");
    SetApplicationNames();
    qRegisterMetaType<ApplicationState>("ApplicationState");
    Delays::SetScaleForTesting(0.01);
    SupporterManager::SetDelayScaleForTesting(0.01);
    iBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notifications"));
    QVERIFY(iBus.isConnected());
    iServer = new NotificationServer;
    // Registered before it moves: its signals' relay moves with it.
    QVERIFY(iBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), iServer,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    iServer->moveToThread(&iServerThread);
    iServerThread.start();
    QVERIFY(iBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    iFixture = std::make_unique<AppFixture>();
}

void DesktopNotificationTest::cleanupTestCase()
{
    iFixture.reset();
    iServerThread.quit();
    iServerThread.wait();
    delete iServer;
}

void DesktopNotificationTest::Press(uint id, const QString& key)
{
    QMetaObject::invokeMethod(iServer, [this, id, key] { iServer->Press(id, key); });
}

std::unique_ptr<MainWindow> DesktopNotificationTest::Window(const QMap<QString, QString>& preferences)
{
    QMap<QString, QString> all = preferences;
    all.insert("Ports/FlashConnection", "0");
    auto window = std::make_unique<MainWindow>(iFixture->Manager(all).release(), false, nullptr);
    auto* notifier = new AppNotifier(window.get());
    notifier->Start();
    window->SetAppNotifier(notifier);
    return window;
}

void DesktopNotificationTest::buttonsComeBackToTheirTopic()
{
    Platform::DesktopNotifier notifier;
    QSignalSpy pressed(&notifier, &Platform::DesktopNotifier::actionInvoked);
    const int before = iServer->Count();
    notifier.Notify("eject", "Not ejected", "Go <500> is still in use.", {{"eject", "Safely remove"}}, true);
    QTRY_COMPARE(iServer->Count(), before + 1);
    const NotificationServer::Shown shown = iServer->Last();
    QCOMPARE(shown.summary, QStringLiteral("Not ejected"));
    // Plain text: a unit's name is not markup for a server that reads markup.
    QCOMPARE(shown.body, QStringLiteral("Go &lt;500&gt; is still in use."));
    QCOMPARE(shown.actions, QStringList({"eject", "Safely remove"}));
    QCOMPARE(shown.hints.value("urgency").toInt(), 2);
    QCOMPARE(shown.hints.value("desktop-entry").toString(), QStringLiteral("KestrovaDesk"));

    Press(shown.id, "eject");
    QVERIFY(pressed.wait(5000));
    QCOMPARE(pressed.at(0).at(0).toString(), QStringLiteral("eject"));
    QCOMPARE(pressed.at(0).at(1).toString(), QStringLiteral("eject"));
    // The next one of the topic replaces it.
    notifier.Notify("eject", "Ejected", "Go 500 is ejected.");
    QTRY_COMPARE(iServer->Count(), before + 2);
    QCOMPARE(iServer->Last().replaces, shown.id);
    // Another program's notification is not ours.
    Press(shown.id + 1000, "eject");
    notifier.Notify("marker", "marker", "");
    QTRY_COMPARE(iServer->Count(), before + 3);
    QCOMPARE(pressed.size(), 1);
}

void DesktopNotificationTest::anotherProgramCannotPressOurButtons()
{
    // Any program on the session bus can send the server's signal, to all or
    // to us alone; only the server's own counts (the button ejects a unit).
    Platform::DesktopNotifier notifier;
    QSignalSpy pressed(&notifier, &Platform::DesktopNotifier::actionInvoked);
    const int before = iServer->Count();
    notifier.Notify("eject", "Not ejected", "Go 500 is still in use.", {{"eject", "Safely remove"}}, true);
    QTRY_COMPARE(iServer->Count(), before + 1);
    const uint id = iServer->Last().id;
    QDBusConnection intruder =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("intruder"));
    QVERIFY(intruder.isConnected());
    QDBusMessage broadcast = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                        QStringLiteral("org.freedesktop.Notifications"),
                                                        QStringLiteral("ActionInvoked"));
    broadcast << id << QStringLiteral("eject");
    QVERIFY(intruder.send(broadcast));
    QDBusMessage targeted = QDBusMessage::createTargetedSignal(
        QDBusConnection::sessionBus().baseService(), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    targeted << id << QStringLiteral("eject");
    QVERIFY(intruder.send(targeted));
    // A marker from the server itself: what came before it has been seen.
    Press(id, "open");
    QVERIFY(pressed.wait(5000));
    QTest::qWait(200);
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(pressed.at(0).at(1).toString(), QStringLiteral("open"));
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
}

void DesktopNotificationTest::aServerWithoutMarkupGetsTheTextAsItIs()
{
    // A server that reads no markup gets the text as it is.
    QMetaObject::invokeMethod(
        iServer, [this] { iServer->SetMarkup(false); }, Qt::BlockingQueuedConnection);
    Platform::DesktopNotifier plainNotifier;
    // Its first notice may go before the server's answer about markup.
    const auto shownAsItIs = [&] {
        const int count = iServer->Count();
        plainNotifier.Notify("eject", "Not ejected", "Go <500> is still in use.", {}, true);
        return QTest::qWaitFor([&] { return iServer->Count() > count; }, 5000) &&
               iServer->Last().body == QStringLiteral("Go <500> is still in use.");
    };
    QTRY_VERIFY_WITH_TIMEOUT(shownAsItIs(), 5000);
    QMetaObject::invokeMethod(
        iServer, [this] { iServer->SetMarkup(true); }, Qt::BlockingQueuedConnection);
}

void DesktopNotificationTest::theMomentsThatMatterAreTold()
{
    auto window = Window({});
    window->onStart();
    // No tray here (offscreen): the main dialog opens by itself; closed, a
    // notification says how to open it again.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MainDialog*>(window->Dialog()), 10000);
    // A window of its own, titled once with the program's name.
    QCOMPARE(window->Dialog()->windowTitle(), QGuiApplication::applicationDisplayName());
    int count = iServer->Count();
    window->onPrepareExitApplication();
    QVERIFY(!window->Dialog());
    QTRY_COMPARE(iServer->Count(), count + 1);
    QCOMPARE(iServer->Last().summary, QStringLiteral("Kestrova keeps running"));
    QVERIFY2(iServer->Last().body.contains("applications menu"), qPrintable(iServer->Last().body));
    // Without a tray there is no Quit in a menu: the notice tells the way.
    QVERIFY2(iServer->Last().body.contains("Shift+Close in the window quits it"),
             qPrintable(iServer->Last().body));

    // A failed install, with its reason and an "Open" button that opens the dialog.
    window->Manager()->SetState(InstallFailed);
    QTRY_COMPARE(iServer->Count(), count + 2);
    NotificationServer::Shown failed = iServer->Last();
    QCOMPARE(failed.summary, QStringLiteral("Install failed"));
    QVERIFY2(failed.body.contains("failed") && !failed.body.contains("<"), qPrintable(failed.body));
    QCOMPARE(failed.actions, QStringList({"open", "Open"}));
    QCOMPARE(failed.hints.value("urgency").toInt(), 2);
    Press(failed.id, "open");
    QTRY_VERIFY(qobject_cast<MainDialog*>(window->Dialog()));
    // While the dialog shows, it tells the state itself.
    window->Manager()->SetState(NewItemsAvailable);
    window->onCloseDialog();
    QVERIFY(!window->Dialog());

    window->Manager()->SetState(CoolItemsAvailable);
    QTRY_COMPARE(iServer->Count(), count + 3);
    QCOMPARE(iServer->Last().summary, QStringLiteral("New items"));
    // A click on the notification itself opens the dialog too.
    Press(iServer->Last().id, "default");
    QTRY_VERIFY(qobject_cast<MainDialog*>(window->Dialog()));
    window->onCloseDialog();

    window->Manager()->SetState(InstallCompleted);
    QTRY_COMPARE(iServer->Count(), count + 4);
    QCOMPARE(iServer->Last().summary, QStringLiteral("Install finished"));

    // The card's restore question: its "Open" brings the question forward.
    window->onRequestRestoreImage(QStringLiteral("4 January 2027"));
    QTRY_COMPARE(iServer->Count(), count + 5);
    QCOMPARE(iServer->Last().summary, QStringLiteral("Restore the Tarnex memory card?"));
    Press(iServer->Last().id, "open");
    QTest::qWait(0);
    QMessageBox* box = window->findChild<QMessageBox*>();
    QVERIFY(box && box->isVisible());
    QVERIFY(!qobject_cast<MainDialog*>(window->Dialog()));
    box->close();

    // A volume the desktop left unmounted: mounted by the program, or not,
    // in words of our own (the disk service's reason stays in the log).
    UnitWatch* watch = window->findChild<UnitWatch*>();
    QVERIFY(watch);
    emit watch->unitMounted(QStringLiteral("USB\\VID_1B9C&PID_0004\\0001"), QStringLiteral("/media/user/GO"));
    QTRY_COMPARE(iServer->Count(), count + 6);
    const NotificationServer::Shown opened = iServer->Last();
    QCOMPARE(opened.summary, QStringLiteral("Navigation device opened"));
    QCOMPARE(
        opened.body,
        QStringLiteral("Kestrova opened your navigation device at /media/user/GO to bring it up to date."));
    emit watch->unitMountFailed(QStringLiteral("USB\\VID_1B9C&PID_0004\\0001"),
                                QStringLiteral("GDBus.Error:org.freedesktop.UDisks2.Error.NotAuthorized"));
    QTRY_COMPARE(iServer->Count(), count + 7);
    const NotificationServer::Shown refused = iServer->Last();
    QCOMPARE(refused.summary, QStringLiteral("Navigation device not opened"));
    QVERIFY2(refused.body.contains("file manager") && !refused.body.contains("UDisks2"),
             qPrintable(refused.body));
    QCOMPARE(refused.hints.value("urgency").toInt(), 2);
}

void DesktopNotificationTest::disableAllNotificationsSilencesThem()
{
    auto window = Window({{"Notifications/DisableAllNotifications", "true"}});
    window->onStart();
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MainDialog*>(window->Dialog()), 10000);
    const int count = iServer->Count();
    window->onPrepareExitApplication();
    window->Manager()->SetState(InstallFailed);
    window->Manager()->SetState(NewItemsAvailable);
    window->onRequestRestoreImage(QStringLiteral("4 January 2027"));
    // One through the same bus connection after them: it comes last, and alone.
    Platform::DesktopNotifier marker;
    marker.Notify("marker", "marker", "");
    QTRY_COMPARE(iServer->Count(), count + 1);
    QCOMPARE(iServer->Last().summary, QStringLiteral("marker"));
}

QTEST_MAIN(DesktopNotificationTest)
#include "DesktopNotificationTest.moc"
