#include "MainWindow.h"

#include "AppFixture.h"
#include "AppNotifier.h"
#include "AvailableLocales.h"
#include "Delays.h"
#include "DownloadFileCache.h"
#include "EventDispatcher.h"
#include "FlashChannel.h"
#include "MainDialog.h"
#include "PowerEventWatcher.h"
#include "PreferencesDialog.h"
#include "StatusDisplay.h"
#include "SystemConfig.h"
#include "TestDeviceServer.h"
#include "UrlOpener.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocumentFragment>
#include <QTranslator>
#include <QtTest>

namespace {

// Sleep and wake-up as the session would report them.
class FakePowerEvents : public Platform::PowerEventWatcher
{
public:
    explicit FakePowerEvents(QObject* parent) : PowerEventWatcher(parent) { sLatest = this; }
    ~FakePowerEvents() override
    {
        if (sLatest == this)
            sLatest = nullptr;
    }
    bool Start() override { return iWatching = true; }
    void Stop() override { iWatching = false; }
    bool IsWatching() const override { return iWatching; }

    static FakePowerEvents* sLatest;

private:
    bool iWatching = false;
};
FakePowerEvents* FakePowerEvents::sLatest = nullptr;

// The main dialog's message area as the person reads it; empty without one.
QString MessageText(MainWindow* window)
{
    auto* dialog = qobject_cast<MainDialog*>(window->Dialog());
    auto* label = dialog ? dialog->findChild<QLabel*>("labelMessageArea") : nullptr;
    return label ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : QString();
}

class RecordingOpener : public Platform::IUrlOpener
{
public:
    bool OpenUrl(const QUrl& url) override
    {
        QMutexLocker lock(&iMutex);
        iUrls << url;
        return true;
    }
    void Clear()
    {
        QMutexLocker lock(&iMutex);
        iUrls.clear();
    }
    QList<QUrl> Urls()
    {
        QMutexLocker lock(&iMutex);
        return iUrls;
    }

private:
    QMutex iMutex;
    QList<QUrl> iUrls;
};

class Filter : public IEventFilter
{
public:
    bool FilterEvent(const EventMessage*) override { return true; }
};

} // namespace

// The tray window: its start-up, the alerts it raises, exit and the
// connect-device page, and the path of the power events.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startUpCreatesTrayIconEndpointAndLink();
    void trayKeepsItsIconWhileTheImageStays();
    void alerts_data();
    void alerts();
    void deviceNamesStayText();
    void messagesShowServerTextsAsText();
    void traySettingsFollowsTheMainDialogsRule_data();
    void traySettingsFollowsTheMainDialogsRule();
    void withoutTrayTheDialogIsAWindowAndCloseServesOn();
    void traySettingsFollowsTheDeviceInEveryState();
    void cachingOffHoldsOverASaveInTheSettings();
    void aTranslationThatFailsStillOpensTheMainDialog();
    void trayMenuFollowsTheLanguage();
    void toolTipShowsTheProgressWhileBusy();
    void trayClicksOpenCloseAndKeepAFadingDialog();
    void connectPageOnlyWhenAsked();
    void aFailureKeepsTheTrayInErrorUntilASuccess();
    void aRestartKeepsTheIconAndTheLastState();
    void sleepWhileInstallingIsReportedOnWakeUp();
    void dispatcherRegistrationsOnlyWhileStopped();
    void emptyingTheCacheDeletesItsFiles();
    void aRestartKeepsTheTestEndpointAndItsUnits();

private:
    std::unique_ptr<MainWindow> Window(QMap<QString, QString> preferences = {});

    std::unique_ptr<AppFixture> iFixture;
    RecordingOpener iOpener;
    Platform::IUrlOpener* iPreviousOpener = nullptr;
};

void MainWindowTest::initTestCase()
{
    qRegisterMetaType<ApplicationState>("ApplicationState");
    Delays::SetScaleForTesting(0.01);
    SupporterManager::SetDelayScaleForTesting(0.01);
    EventDispatcher::SetPowerEventWatcherFactoryForTesting(
        [](QObject* parent) -> Platform::PowerEventWatcher* { return new FakePowerEvents(parent); });
}

void MainWindowTest::init()
{
    iFixture = std::make_unique<AppFixture>();
    iOpener.Clear();
    iPreviousOpener = Platform::InstallUrlOpener(&iOpener);
}

void MainWindowTest::cleanup()
{
    Platform::InstallUrlOpener(iPreviousOpener);
    iFixture.reset();
}

std::unique_ptr<MainWindow> MainWindowTest::Window(QMap<QString, QString> preferences)
{
    preferences.insert("Ports/FlashConnection", "0");
    auto window = std::make_unique<MainWindow>(iFixture->Manager(preferences).release(), false, nullptr);
    auto* notifier = new AppNotifier(window.get());
    notifier->Start();
    window->SetAppNotifier(notifier);
    return window;
}

void MainWindowTest::startUpCreatesTrayIconEndpointAndLink()
{
    auto window = Window({{"Ports/TestDevice", "0"}});
    QVERIFY(!window->TrayIcon());
    window->onStart();
    QVERIFY(window->TrayIcon());
    QVERIFY(window->TrayIcon()->isVisible());
    QCOMPARE(window->TrayImage(), QStringLiteral(":/images/icons/default.png"));
    QStringList actions;
    for (QAction* action : window->TrayIcon()->contextMenu()->actions()) {
        if (!action->isSeparator() && action->isVisible())
            actions << action->text();
    }
    QCOMPARE(actions, QStringList({"Open Kestrova", "Settings", "Quit"}));
    QVERIFY(window->TestServer());
    QCOMPARE(window->TestServer()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(window->Detection());
    QTRY_VERIFY_WITH_TIMEOUT(window->Channel()->IsListening(), 10000);

    // A second start only refreshes.
    TestDeviceServer* server = window->TestServer();
    window->onStart();
    QCOMPARE(window->TestServer(), server);
}

// Every state change used to set a new icon of the same image: a new pixmap
// for the tray to paint or send each time, each kept by the pixmap cache.
void MainWindowTest::trayKeepsItsIconWhileTheImageStays()
{
    auto window = Window();
    window->onStart();
    QVERIFY(window->TrayIcon());
    const qint64 first = window->TrayIcon()->icon().cacheKey();
    const QString image = window->TrayImage();
    window->onApplicationStateChanged(NoLastConnectedDevice);
    window->onApplicationStateChanged(NoLastConnectedDevice);
    QCOMPARE(window->TrayImage(), image);
    QCOMPARE(window->TrayIcon()->icon().cacheKey(), first);

    window->onApplicationStateChanged(BusyCaching);
    QVERIFY(window->TrayImage() != image);
    const qint64 busy = window->TrayIcon()->icon().cacheKey();
    QVERIFY(busy != first);
    window->onApplicationStateChanged(BusyCaching);
    QCOMPARE(window->TrayIcon()->icon().cacheKey(), busy);
}

void MainWindowTest::alerts_data()
{
    QTest::addColumn<QString>("enableAlerts");
    QTest::addColumn<QString>("disableAll");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("opens");
    QTest::newRow("critical update, alerts not set") << ""
                                                     << "" << int(CriticalUpdateAvailable) << true;
    QTest::newRow("update, alerts not set") << ""
                                            << "" << int(UpdateAvailable) << false;
    QTest::newRow("update, alerts on") << "true"
                                       << "" << int(UpdateAvailable) << true;
    QTest::newRow("items to install, alerts not set") << ""
                                                      << "" << int(ItemsToInstall) << false;
    QTest::newRow("items to install, alerts on") << "true"
                                                 << "" << int(ItemsToInstall) << true;
    QTest::newRow("critical update, all off") << "true"
                                              << "true" << int(CriticalUpdateAvailable) << false;
    QTest::newRow("up to date has no alert") << "true"
                                             << "" << int(DeviceIsUpToDate) << false;
}

void MainWindowTest::alerts()
{
    QFETCH(QString, enableAlerts);
    QFETCH(QString, disableAll);
    QFETCH(int, state);
    QMap<QString, QString> preferences;
    if (!enableAlerts.isEmpty())
        preferences.insert("Notifications/EnableAlerts", enableAlerts);
    if (!disableAll.isEmpty())
        preferences.insert("Notifications/DisableAllNotifications", disableAll);
    auto window = Window(preferences);
    window->onStart();
    window->onDiscoveryDone();
    QVERIFY(window->Manager()->Configuration());

    window->UpdateTrayUI(DeviceNav::NoDevice(), ApplicationState(state), true, true);
    QTEST(qobject_cast<MainDialog*>(window->Dialog()) != nullptr, "opens");
}

void MainWindowTest::deviceNamesStayText()
{
    auto window = Window();
    window->onStart();
    DeviceNav device(L"ab12", L"", 0x4B44, 0x5A56);
    device.SetName(L"<a href='http://evil.invalid/'>Go</a>");
    device.SetState(Connected);
    window->UpdateTrayUI(device, DeviceIsUpToDate, false, true);
    const QString message = window->Manager()->MessageAreaText();
    QVERIFY2(message.contains("&lt;a href="), qPrintable(message));
    QVERIFY(!message.contains("evil.invalid/'>"));
    QVERIFY(window->Manager()->ToolTipText().startsWith("Kestrova"));
}

// A server's address (and a unit's name) in a message box is shown as it is:
// as rich text it would become a link of any scheme.
void MainWindowTest::messagesShowServerTextsAsText()
{
    auto window = Window();
    window->onStart();
    const QString address = QStringLiteral("<a href=\"file:///etc/passwd\">http://maps.test/x</a>");
    window->onDownloadError(address);
    window->onForcedSleepWhileInstalling();
    const QList<QMessageBox*> boxes = window->findChildren<QMessageBox*>();
    QCOMPARE(boxes.size(), 2);
    for (QMessageBox* box : boxes) {
        QCOMPARE(box->textFormat(), Qt::PlainText);
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->text().isEmpty() && label->pixmap().isNull())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        box->close();
    }
    QVERIFY(boxes.first()->informativeText().contains(address) ||
            boxes.last()->informativeText().contains(address));
}

void MainWindowTest::traySettingsFollowsTheMainDialogsRule_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("up to date") << int(DeviceIsUpToDate) << int(Connected) << true;
    QTest::newRow("caching") << int(BusyCaching) << int(Connected) << false;
    QTest::newRow("installing") << int(BusyInstalling) << int(Installing) << false;
    QTest::newRow("asking the servers") << int(ContactingZorvik) << int(Connected) << false;
    QTest::newRow("rescue mode") << int(DeviceInRescueMode) << int(Connected) << false;
    QTest::newRow("device connecting") << int(DeviceIsUpToDate) << int(Connecting) << false;
}

void MainWindowTest::traySettingsFollowsTheMainDialogsRule()
{
    QFETCH(int, state);
    QFETCH(int, deviceState);
    QFETCH(bool, enabled);
    auto window = Window();
    window->onStart();
    DeviceNav device(L"ab12", L"", 0x4B44, 0x5A56);
    device.SetState(static_cast<DeviceState>(deviceState));
    window->UpdateTrayUI(device, static_cast<ApplicationState>(state), false, false);
    auto* settings = window->TrayIcon()->contextMenu()->findChild<QAction*>("actionSettings");
    QVERIFY(settings);
    QCOMPARE(settings->isEnabled(), enabled);
    QCOMPARE(MainDialog::SettingsAvailable(device, static_cast<ApplicationState>(state)), enabled);
    QCOMPARE(settings->toolTip(), MainDialog::SettingsToolTip());
}

// A unit that starts connecting in a state that does not refresh the whole
// display (here the state before anything is known) still disables the
// tray's Settings, as it does the main dialog's button.
void MainWindowTest::traySettingsFollowsTheDeviceInEveryState()
{
    auto window = Window();
    window->onStart();
    DeviceNav device(L"ab12", L"", 0x4B44, 0x5A56);
    device.SetState(Connected);
    const ApplicationState state = window->Manager()->State();
    window->UpdateTrayUI(device, state, false, false);
    auto* settings = window->TrayIcon()->contextMenu()->findChild<QAction*>("actionSettings");
    QVERIFY(settings->isEnabled());
    device.SetState(Connecting);
    window->onDeviceStateChanged(device);
    QVERIFY(!MainDialog::SettingsAvailable(device, state));
    QVERIFY(!settings->isEnabled());
    device.SetState(Connected);
    window->onDeviceStateChanged(device);
    QVERIFY(settings->isEnabled());
}

// The user's "no caching" holds when the settings are saved through the
// windows, over the restart of the support manager that follows.
void MainWindowTest::cachingOffHoldsOverASaveInTheSettings()
{
    // As the shipped file does: caching on for a profile that says nothing.
    IniFile shipped;
    QVERIFY(shipped.ReadFile(SystemConfig::GetApplicationIniPath()));
    shipped.SetKeyValue("App", "CacheEnabled", "true");
    QVERIFY(shipped.WriteFile(SystemConfig::GetApplicationIniPath()));
    auto window = Window({{"App/CacheEnabled", "false"},
                          {"LastConnectedDevice/MUID", "AB12"},
                          {"LastConnectedDevice/ProductId", "23126"}});
    window->onStart();
    QVERIFY(window->Manager());
    QVERIFY(!window->Manager()->Cache());
    QTRY_VERIFY_WITH_TIMEOUT(window->Manager()->Locales(), 10000);
    SupporterManager* before = window->Manager();
    window->onEditPreferences();
    auto* dialog = qobject_cast<PreferencesDialog*>(window->Dialog());
    QVERIFY(dialog);
    auto* cache = dialog->findChild<QCheckBox*>("checkBoxCache");
    QVERIFY(cache && cache->isEnabled() && !cache->isChecked());
    dialog->findChild<QPushButton*>("pushButtonSave")->click();
    QTRY_VERIFY_WITH_TIMEOUT(window->Manager() && window->Manager() != before, 10000);
    QCOMPARE(AppFixture::Value(window->Manager()->Preferences(), "App", "CacheEnabled"),
             QStringLiteral("false"));
    QVERIFY(!window->Manager()->Cache());
    IniFile written;
    QVERIFY(written.ReadFile(SystemConfig::GetPrefsIniPath()));
    QCOMPARE(AppFixture::Value(written, "App", "CacheEnabled"), QStringLiteral("false"));
}

// The chosen language's file does not arrive (404): the wait for it ends all
// the same, the program stays in its language and the main dialog opens.
void MainWindowTest::aTranslationThatFailsStillOpensTheMainDialog()
{
    QTcpServer translations;
    QVERIFY(translations.listen(QHostAddress::LocalHost));
    int asked = 0;
    connect(&translations, &QTcpServer::newConnection, &translations, [&] {
        QTcpSocket* socket = translations.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, &asked] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            ++asked;
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/ZorvikSupporter_de_DE.qm").arg(translations.serverPort());
    QFile feed(SystemConfig::GetConfigurationFileName());
    QVERIFY(feed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    feed.write("<feed xmlns=\"http://www.w3.org/2005/Atom\">"
               "<entry><title>t</title><id>table:translations</id><content type=\"xhtml\">"
               "<translation locale=\"de_DE\" url=\"" +
               url.toUtf8() +
               "\" version=\"1.0\"/>"
               "</content></entry>"
               "<entry><title>c</title><id>table:locale</id><content type=\"xhtml\">"
               "<country locale=\"de_DE\" code=\"DE\" name=\"Deutschland\" language=\"Deutsch\"/>"
               "<country locale=\"en_GB\" code=\"GB\" name=\"United Kingdom\" language=\"English\"/>"
               "</content></entry></feed>");
    feed.close();
    auto window = Window({{"Environment/Locale", "de_DE"}});
    window->onStart();
    QTRY_VERIFY_WITH_TIMEOUT(asked > 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window->Manager()->Locales() && window->Manager()->Locales()->CanRestart(),
                             10000);
    QVERIFY(window->Manager()->Locales()->LastDownloadFailed());
    // As a second start asks (it opens the dialog, or brings it to the front).
    window->onUnhide();
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MainDialog*>(window->Dialog()), 10000);
    // The next start asks for the file again.
    QVERIFY(AppFixture::Value(window->Manager()->Preferences(), "Environment", "de_DE.TranslationVersion")
                .isEmpty());
}

void MainWindowTest::withoutTrayTheDialogIsAWindowAndCloseServesOn()
{
    // The offscreen platform has no tray: the main dialog opens at the start
    // by itself, as a normal window (with a task-bar entry), before the feed.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    auto window = Window();
    window->onStart();
    QVERIFY(window->WithoutTray());
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MainDialog*>(window->Dialog()), 10000);
    auto* dialog = qobject_cast<MainDialog*>(window->Dialog());
    QVERIFY(!(dialog->windowFlags() & Qt::FramelessWindowHint));
    QCOMPARE(dialog->windowFlags() & Qt::WindowType_Mask, Qt::Window);

    // Close closes it; the program serves on, and a start again opens it.
    window->onPrepareExitApplication();
    QVERIFY(!window->Dialog());
    QVERIFY(window->Manager());
    window->onUnhide();
    QVERIFY(qobject_cast<MainDialog*>(window->Dialog()));
    // The title bar's close button too.
    emit window->Dialog()->closeDialog();
    QVERIFY(!window->Dialog());
    QVERIFY(window->Manager());
}

void MainWindowTest::trayMenuFollowsTheLanguage()
{
    auto window = Window();
    window->onStart();
    const auto texts = [&window] {
        QStringList actions;
        for (QAction* action : window->TrayIcon()->contextMenu()->actions()) {
            if (!action->isSeparator() && action->isVisible())
                actions << action->text();
        }
        return actions;
    };
    QCOMPARE(texts(), QStringList({"Open Kestrova", "Settings", "Quit"}));
    QTranslator german;
    QVERIFY(german.load(QStringLiteral("ZorvikSupporter_de_DE"), QStringLiteral(KESTROVA_TRANSLATIONS)));
    QCoreApplication::installTranslator(&german);
    QTRY_COMPARE(texts(), QStringList({"Kestrova öffnen", "Einstellungen", "Beenden"}));
    QCoreApplication::removeTranslator(&german);
    QTRY_COMPARE(texts(), QStringList({"Open Kestrova", "Settings", "Quit"}));
}

void MainWindowTest::toolTipShowsTheProgressWhileBusy()
{
    auto window = Window();
    window->onStart();
    SupporterManager* manager = window->Manager();
    manager->SetState(BusyCaching);
    ProgressReport report;
    report.percentage = 63;
    report.bytesDownloaded = 76.9 * 1024 * 1024;
    report.bytesToDownload = 121.6 * 1024 * 1024;
    emit manager->progress(report);
    QCOMPARE(window->TrayIcon()->toolTip(),
             QStringLiteral("Kestrova\nDownloading items...\n63% done, 76.9 MB of 121.6 MB"));
    // Out of the busy state the progress goes.
    manager->SetState(DeviceIsUpToDate);
    emit manager->progress(report);
    QVERIFY2(!window->TrayIcon()->toolTip().contains("done"), qPrintable(window->TrayIcon()->toolTip()));
}

void MainWindowTest::trayClicksOpenCloseAndKeepAFadingDialog()
{
    auto window = Window({{"App/DeviceLandingPage", "http://127.0.0.1:9/landing"}});
    window->onStart();
    // A click works even before the feed has come.
    window->iconActivated(QSystemTrayIcon::Trigger);
    auto* dialog = qobject_cast<MainDialog*>(window->Dialog());
    QVERIFY(dialog);
    window->iconActivated(QSystemTrayIcon::Trigger);
    QVERIFY2(!window->Dialog(), "a click on the icon closes a fully shown dialog");

    // A right click shows the icon's menu, nothing more.
    window->iconActivated(QSystemTrayIcon::Context);
    QVERIFY(!window->Dialog());
    window->iconActivated(QSystemTrayIcon::Trigger);
    dialog = qobject_cast<MainDialog*>(window->Dialog());
    QVERIFY(dialog);
    dialog->setWindowOpacity(0.5);
    window->iconActivated(QSystemTrayIcon::MiddleClick);
    QCOMPARE(window->Dialog(), dialog);
    QCOMPARE(dialog->LeaveDelay(), RoundDialog::kLeaveDelayAfterReshow);

    // A double click opens the landing page while no page is connected.
    window->iconActivated(QSystemTrayIcon::DoubleClick);
    QTRY_COMPARE(iOpener.Urls().size(), 1);
    QCOMPARE(iOpener.Urls().at(0).path(), QStringLiteral("/landing"));
    QTRY_VERIFY2(!window->Dialog(), "and closes the dialog a moment later");
}

void MainWindowTest::connectPageOnlyWhenAsked()
{
    // A start (at login, say) never opens the browser by itself; the main
    // dialog's "Connect device" opens the connect page.
    auto window = Window({{"App/ConnectDevicePage", "http://127.0.0.1:9/connect"}});
    window->onStart();
    window->Manager()->SetState(NoLastConnectedDevice);
    window->onLocaleReady();
    window->onTimerConnectDevice();
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MainDialog*>(window->Dialog()), 10000);
    QTest::qWait(Delays::Scaled(MainWindow::kConnectPageDelay) + 100);
    QVERIFY(iOpener.Urls().isEmpty());
    auto* connect = window->Dialog()->findChild<QPushButton*>("pushButtonConnectDevice");
    QVERIFY(connect);
    QVERIFY(connect->isVisibleTo(window->Dialog()));
    connect->click();
    QTRY_COMPARE(iOpener.Urls().size(), 1);
    QCOMPARE(iOpener.Urls().at(0).path(), QStringLiteral("/connect"));
}

void MainWindowTest::aFailureKeepsTheTrayInErrorUntilASuccess()
{
    auto window = Window();
    window->onStart();
    SupporterManager* manager = window->Manager();
    manager->SetState(InstallFailed);
    QCOMPARE(window->TrayImage(), QString(StatusDisplay::kImageBroken));
    // States of their own normal image don't end it.
    manager->SetState(NoLastConnectedDevice);
    QCOMPARE(window->TrayImage(), QString(StatusDisplay::kImageBroken));
    manager->SetState(DeviceIsUpToDate);
    QCOMPARE(window->TrayImage(), QString(StatusDisplay::kImageDefault));

    // "Try again" in the failure's text sends the trigger once more and
    // keeps the dialog up: the same window, where it was.
    manager->SetState(InstallFailed);
    window->onStartMainDialog();
    QTRY_VERIFY(qobject_cast<MainDialog*>(window->Dialog()));
    const QPointer<RoundDialog> before = window->Dialog();
    const QString failed = MessageText(window.get());
    QVERIFY2(!failed.contains("Tried again"), qPrintable(failed));
    window->onLinkClicked(QString(StatusDisplay::kLinkTryAgain));
    QVERIFY(before);
    QCOMPARE(window->Dialog(), before.data());
    // A cause that lasts fails again at once: the text says it was tried.
    manager->SetState(ContactingZorvik);
    manager->SetState(InstallFailed);
    QTRY_VERIFY2(MessageText(window.get()).contains("Tried again at "),
                 qPrintable(MessageText(window.get())));
    QVERIFY(MessageText(window.get()).contains("Try again"));
    manager->SetState(DeviceIsUpToDate);
    manager->SetState(InstallFailed);
    QTRY_VERIFY(!MessageText(window.get()).contains("Tried again at "));
}

void MainWindowTest::aRestartKeepsTheIconAndTheLastState()
{
    // Saving the settings (a new language) starts the support manager again.
    auto window = Window();
    window->onStart();
    window->Manager()->SetState(DeviceIsUpToDate);
    const QString message = window->Manager()->MessageAreaText();
    QVERIFY(message.contains("up-to-date"));
    QSystemTrayIcon* icon = window->TrayIcon();
    window->onRestartApplication();
    QCOMPARE(window->TrayIcon(), icon);
    QVERIFY(icon->isVisible());
    QCOMPARE(window->Manager()->MessageAreaText(), message);
    // The dialog comes back with it, not blank.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MainDialog*>(window->Dialog()), 10000);
    const QString shown = window->Dialog()->findChild<QLabel*>("labelMessageArea")->text();
    QVERIFY2(!QTextDocumentFragment::fromHtml(shown).toPlainText().trimmed().isEmpty(), qPrintable(shown));
}

void MainWindowTest::sleepWhileInstallingIsReportedOnWakeUp()
{
    auto window = Window();
    QSignalSpy forced(window.get(), &MainWindow::forcedSleepWhileInstalling);
    QVERIFY(FakePowerEvents::sLatest);

    window->Manager()->SetState(BusyInstalling);
    QCOMPARE(window->Manager()->State(), BusyInstalling);
    emit FakePowerEvents::sLatest->aboutToSleep();
    window->Manager()->SetState(InstallInterrupted);

    // A resume after user activity is logged only; the automatic one counts.
    EventMessage userResume;
    userResume.message = AppNotifier::kPowerBroadcast;
    userResume.wParam = AppNotifier::kResumeFromUserActivity;
    QVERIFY(EventDispatcher::Instance()->Dispatch(userResume));
    QCOMPARE(forced.count(), 0);

    emit FakePowerEvents::sLatest->wokeUp();
    QCOMPARE(forced.count(), 1);
    emit FakePowerEvents::sLatest->wokeUp();
    QCOMPARE(forced.count(), 1);

    // Asleep while not installing: nothing to report.
    emit FakePowerEvents::sLatest->aboutToSleep();
    emit FakePowerEvents::sLatest->wokeUp();
    QCOMPARE(forced.count(), 1);
}

void MainWindowTest::dispatcherRegistrationsOnlyWhileStopped()
{
    EventDispatcher dispatcher;
    Filter first;
    Filter fallback;
    QVERIFY(dispatcher.AddEventFilter(536, &first));
    QCOMPARE(dispatcher.SetDefaultEventFilter(&fallback), nullptr);
    QVERIFY(dispatcher.StartDispatching());
    QVERIFY(dispatcher.IsDispatching());
    QVERIFY(!dispatcher.AddEventFilter(537, &first));
    QCOMPARE(dispatcher.SetDefaultEventFilter(nullptr), nullptr);
    EventMessage other;
    other.message = 12;
    QVERIFY2(dispatcher.Dispatch(other), "the default filter sees the rest");
    QVERIFY(dispatcher.StopDispatching());
    dispatcher.RemoveEventFilter(536, &first);
    QCOMPARE(dispatcher.SetDefaultEventFilter(nullptr), &fallback);
    EventMessage power;
    power.message = 536;
    QVERIFY(!dispatcher.Dispatch(power));
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"

// "Empty the cache" used to drop only the list: the content files stayed on
// disk, unlisted, and nothing removed them again.
void MainWindowTest::emptyingTheCacheDeletesItsFiles()
{
    const QString folder = iFixture->Path("cache");
    QVERIFY(QDir().mkpath(folder));
    const auto write = [&](const QString& name, qint64 size) {
        QFile file(QDir(folder).filePath(name));
        return file.open(QIODevice::WriteOnly) && file.resize(size);
    };
    QVERIFY(write("content1", 2 * 1024 * 1024));
    QVERIFY(write("response1", 100));
    QVERIFY(write("content2", 32));
    QVERIFY(write("response2", 100));
    QVERIFY(write("notes.txt", 5)); // the user's own: not the cache's to delete
    QFile status(QDir(folder).filePath("cache-status.xml"));
    QVERIFY(status.open(QIODevice::WriteOnly));
    status.write(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urls>\n"
        "    <url index=\"1\" href=\"http://h/map.bin\" percentage=\"100\" contentLength=\"2097152\" "
        "cacheLength=\"2097152\" statusCode=\"200\" timestamp=\"1\" md5checked=\"false\" "
        "computedMd5Hex=\"\">\n        <muid>AB12</muid>\n    </url>\n"
        "    <url index=\"2\" href=\"http://h/map.bin.md5\" percentage=\"100\" contentLength=\"32\" "
        "cacheLength=\"32\" statusCode=\"200\" timestamp=\"1\" md5checked=\"false\" "
        "computedMd5Hex=\"\">\n        <muid>AB12</muid>\n    </url>\n</urls>\n");
    status.close();

    auto window = Window({{"App/CacheFolder", folder}, {"App/CacheEnabled", "true"}});
    window->onStart();
    QTRY_VERIFY_WITH_TIMEOUT(window->Manager()->Cache(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window->Manager()->Cache()->GetCachedItems().size(), 2, 10000);
    window->onEditPreferences();
    QPointer<PreferencesDialog> dialog;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<PreferencesDialog*>()), 10000);
    auto* button = dialog->findChild<QPushButton*>("pushButtonEmptyCache");
    QVERIFY(button && button->isEnabled());
    button->click();
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = dialog->findChild<QMessageBox*>("messageBoxEmptyCache")));
    // Its size counts the cache's own files only.
    const QString size =
        QLocale().formattedDataSize(2 * 1024 * 1024 + 32 + 200, 1, QLocale::DataSizeTraditionalFormat);
    QVERIFY2(box->text().contains(size), qPrintable(box->text()));
    for (QAbstractButton* choice : box->buttons()) {
        if (box->buttonRole(choice) == QMessageBox::DestructiveRole) {
            QCOMPARE(choice->text(), QStringLiteral("&Empty the cache"));
            choice->click();
        }
    }
    QTRY_VERIFY(!QFile::exists(QDir(folder).filePath("content1")));
    for (const char* name : {"response1", "content2", "response2"})
        QVERIFY2(!QFile::exists(QDir(folder).filePath(name)), name);
    QVERIFY(QFile::exists(QDir(folder).filePath("notes.txt")));
    QVERIFY(status.open(QIODevice::ReadOnly));
    QCOMPARE(status.readAll(), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urls/>\n"));
    QVERIFY(window->Manager()->Cache()->GetCachedItems().isEmpty());
}

// Saving the settings restarts the support manager. The endpoint used to be
// bound anew (TestDevice=0: another port), and the unit announced to the old
// one was lost for good.
void MainWindowTest::aRestartKeepsTheTestEndpointAndItsUnits()
{
    auto window = Window({{"Ports/TestDevice", "0"}});
    window->onStart();
    QVERIFY(window->TestServer());
    const quint16 port = window->TestServer()->serverPort();
    QVERIFY(port != 0);
    const auto send = [port](const QByteArray& element) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write(element);
        socket.flush();
        // The endpoint answers on this thread: wait with the event loop running.
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        while (socket.state() == QAbstractSocket::ConnectedState && closed.isEmpty())
            closed.wait(5000);
        return socket.readAll();
    };
    QCOMPARE(send(R"(<device pnd_muid="KEEP01" pnd_webserver_ipaddress="127.0.0.1" pnd_product_id="0x5A56" )"
                  R"(action="connect"/>)"),
             QByteArray("<ok />"));
    QCOMPARE(send(R"(<device pnd_muid="GONE01" pnd_webserver_ipaddress="127.0.0.1" pnd_product_id="0x5A56" )"
                  R"(action="connect"/>)"),
             QByteArray("<ok />"));
    QCOMPARE(send(R"(<device pnd_muid="GONE01" pnd_product_id="0x5A56" action="disconnect"/>)"),
             QByteArray("<ok />"));

    QSignalSpy arrivals(window->TestServer(), &TestDeviceServer::deviceAdded);
    window->onRestartApplication();
    QVERIFY(window->TestServer());
    QCOMPARE(window->TestServer()->serverPort(), port);
    // The unit still connected is announced to the new manager, once; the
    // one taken away is not.
    QTRY_COMPARE(arrivals.count(), 1);
    QCOMPARE(QString::fromStdWString(arrivals.at(0).at(0).value<DeviceNav>().MUID()),
             QStringLiteral("KEEP01"));
    QCOMPARE(send(R"(<device pnd_muid="KEEP01" pnd_product_id="0x5A56" action="disconnect"/>)"),
             QByteArray("<ok />"));
}
