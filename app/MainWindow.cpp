#include "MainWindow.h"

#include "AppNotifier.h"
#include "Artwork.h"
#include "Delays.h"
#include "DesktopNotifier.h"
#include "DeviceStatusInlineServer.h"
#include "FlashChannel.h"
#include "IniFile.h"
#include "Logger.h"
#include "MainDialog.h"
#include "PerfInfo.h"
#include "RegisteredTimer.h"
#include "StatusDisplay.h"
#include "StatusNotifierItem.h"
#include "SupporterManager.h"
#include "TestDeviceServer.h"
#include "UnitKindTable.h"
#include "UnitWatch.h"
#include "VolumeEjectAction.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>
#include <QVBoxLayout>

#include <cstdio>

bool MainWindow::sPrintStates = false;

namespace {

const char* const kStartTag = "MainWindow";

} // namespace

MainWindow::MainWindow(SupporterManager* manager, bool showMainDialogAtStart, QTranslator* translator,
                       QWidget* parent)
    : RoundDialog(parent, Qt::WindowFlags(0x800)), iEject(new VolumeEjectAction(this)), iManager(manager),
      iTranslator(translator), iShowMainDialogAtStart(showMainDialogAtStart),
      iNotifier(new Platform::DesktopNotifier(this))
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("KestrovaDesk"));
    SetFading(false);
    auto* layout = new QVBoxLayout(this);
    auto* exit = new QPushButton(tr("Exit"), this);
    layout->addWidget(exit);
    connect(exit, &QPushButton::clicked, this, &MainWindow::onExitApplication);
    connect(iEject, &VolumeEjectAction::changed, this, &MainWindow::ShowEjectInTray);
    connect(iEject, &VolumeEjectAction::finished, this, &MainWindow::TellEjectOutcome);
    connect(iNotifier, &Platform::DesktopNotifier::actionInvoked, this, &MainWindow::onNotificationAction);
    if (iManager) {
        iManager->setParent(this);
        ConnectManager();
    }
}

MainWindow::~MainWindow()
{
    Stop();
    PerfInfo::Cleanup();
    if (iTranslator) {
        QCoreApplication::removeTranslator(iTranslator);
        delete iTranslator;
        iTranslator = nullptr;
    }
    if (iAppNotifier) {
        iAppNotifier->Stop();
        delete iAppNotifier;
    }
}

void MainWindow::SetAppNotifier(AppNotifier* notifier)
{
    iAppNotifier = notifier;
}

void MainWindow::SetPrintStates(bool print)
{
    sPrintStates = print;
}

void MainWindow::ConnectManager()
{
    connect(iManager, &SupporterManager::discoveryDone, this, &MainWindow::onDiscoveryDone);
    connect(iManager, &SupporterManager::exitApp, this, &MainWindow::onExitApplication);
    connect(iManager, &SupporterManager::localeChange, this, &MainWindow::onLocaleChanged);
    connect(iManager, &SupporterManager::localeReady, this, &MainWindow::onLocaleReady);
    connect(iManager, &SupporterManager::showWebPage, this, &MainWindow::onShowWebPage);
}

QString MainWindow::Preference(const char* section, const char* key) const
{
    QString value;
    if (iManager)
        iManager->Preferences().GetKeyValue(QLatin1String(section), QLatin1String(key), value);
    return value;
}

bool MainWindow::IsInDashDevice() const
{
    return iManager && UnitKindTable::KindOf(iManager->Device().ProductId()).inDash;
}

// ---------------------------------------------------------------- start, stop

void MainWindow::onStart()
{
    if (!iManager)
        return;
    if (iTestDeviceServer || iUnitWatch) {
        Logger::LogInformation(kStartTag, QStringLiteral("Already started"));
        iManager->CheckForUpdates();
        iManager->CheckLastConnectedDevice(UnitKindTable::Instance().DefaultProductId());
        iStarting = false;
        return;
    }
    iStarting = true;
    Logger::LogInformation(kStartTag, QStringLiteral("Starting"));

    SupporterManager* m = iManager;
    connect(m, &SupporterManager::browser, this, &MainWindow::onBrowser);
    connect(m, &SupporterManager::applicationStateChanged, this, &MainWindow::onApplicationStateChanged);
    connect(m, &SupporterManager::deviceStateChanged, this, &MainWindow::onDeviceStateChanged);
    connect(m, &SupporterManager::updateUI, this, &MainWindow::onUpdateUI);
    connect(m, &SupporterManager::toolTipTextChanged, this, &MainWindow::onToolTipTextChanged);
    connect(m, &SupporterManager::progress, this, &MainWindow::ShowProgressInToolTip);
    connect(m, &SupporterManager::restartApplication, this, &MainWindow::onRestartApplication);
    connect(m, &SupporterManager::goodbye, this, &MainWindow::onGoodbyeExitApplication);
    connect(m, &SupporterManager::resetUnitWatch, this, &MainWindow::onResetUnitWatch);
    connect(m, &SupporterManager::downloadError, this, &MainWindow::onDownloadError);
    connect(m, &SupporterManager::showReadOnlyMessage, this, &MainWindow::onShowReadOnlyMessage);
    connect(m, &SupporterManager::requestRestoreImage, this, &MainWindow::onRequestRestoreImage);
    connect(m, &SupporterManager::requestRestartInstallation, this,
            &MainWindow::onRequestRestartInstallation);

    m->Start();
    connect(this, &MainWindow::forcedSleepWhileInstalling, this, &MainWindow::onForcedSleepWhileInstalling,
            static_cast<Qt::ConnectionType>(Qt::UniqueConnection | Qt::QueuedConnection));

    iUnitWatch = new UnitWatch(this);
    connect(iUnitWatch, &UnitWatch::deviceAdded, m, &SupporterManager::onDeviceArrival);
    connect(iUnitWatch, &UnitWatch::deviceUpdated, m, &SupporterManager::onDeviceArrival);
    connect(iUnitWatch, &UnitWatch::deviceRemoved, m, &SupporterManager::onDeviceRemoval);
    connect(iUnitWatch, &UnitWatch::internetAdapterAdded, m, &SupporterManager::onInternetAdapterAdded);
    connect(iUnitWatch, &UnitWatch::unitMounted, this, &MainWindow::onUnitMounted);
    connect(iUnitWatch, &UnitWatch::unitMountFailed, this, &MainWindow::onUnitMountFailed);
    DeviceStatusInlineServer::GetInstance().Clear();
    RestartDetection();

    const QString testPort = Preference("Ports", "TestDevice");
    // A restart of the support manager (the settings saved, say) keeps the
    // endpoint, its port and the units announced through it: whoever
    // announced them once is not told of a new port, nor asked again.
    TestDeviceServer* kept = iKeptTestDeviceServer;
    iKeptTestDeviceServer = nullptr;
    const quint16 wantedPort = static_cast<quint16>(testPort.toUInt());
    if (kept && (testPort.isNull() || (wantedPort != 0 && wantedPort != kept->serverPort()))) {
        kept->close();
        kept->deleteLater();
        kept = nullptr;
    }
    if (!testPort.isNull()) {
        iTestDeviceServer = kept;
        if (!iTestDeviceServer) {
            iTestDeviceServer = new TestDeviceServer(this);
            if (iTestDeviceServer->Listen(wantedPort))
                PrintPort("test device", iTestDeviceServer->serverPort());
        }
        if (kept)
            QTimer::singleShot(0, kept, &TestDeviceServer::Replay);
        connect(iTestDeviceServer, &TestDeviceServer::trigger, m,
                &SupporterManager::onExternalRequestTrigger);
        connect(iTestDeviceServer, &TestDeviceServer::deviceAdded, m, &SupporterManager::onDeviceArrival);
        connect(iTestDeviceServer, &TestDeviceServer::deviceRemoved, m, &SupporterManager::onDeviceRemoval);
    }

    CreateTrayIcon();
    if (iNoTray) {
        // Nothing else would show that the program runs: the main dialog
        // opens by itself, whether or not the feed (and its language) came.
        RegisteredTimer::singleShot(Delays::Scaled(kStartDelay), this, [this] {
            if (!iDialog)
                StartMainDialog(true);
        });
    }

    iPortTest = new FlashChannel(this);
    Logger::LogInformation(kStartTag, QStringLiteral("Testing Flash port."));
    connect(iPortTest, &FlashChannel::testDone, this, &MainWindow::onFlashPortTestDone);
    bool found = false;
    const quint16 port = ReadProtocolPort(&found);
    iPortTest->Listen(port);
    if (!found)
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void MainWindow::CreateTrayIcon()
{
    iNoTray = !QSystemTrayIcon::isSystemTrayAvailable();
    if (iNoTray && !iNoTrayWarned) {
        // The program works on without an icon: the support manager, the
        // browser link and the device handling don't need one. The main
        // dialog opens as a window of its own instead, so that it can be found.
        Logger::LogWarning(kStartTag, QStringLiteral("No system tray: running without a tray icon"));
        std::fprintf(stderr,
                     "KestrovaDesk: warning: no system tray available; the main dialog opens as a window\n");
        iNoTrayWarned = true;
    }
    // After a restart of the support manager the icon that is up stays.
    const bool kept = iTrayIcon != nullptr;
    if (!kept) {
        iTrayIcon = new QSystemTrayIcon(this);
        iTrayImage = QLatin1String(StatusDisplay::kImageDefault);
        iTrayIcon->setIcon(Artwork::TrayIcon(iTrayImage));
        iTrayIcon->setToolTip(StatusDisplay::ToolTip(QString()));
    }
    // Desktops that show tray items as status notifiers show an item only
    // when it has a menu.
    if (!iTrayMenu) {
        iTrayMenu = new QMenu(this);
        iTrayMenu->setObjectName(QStringLiteral("trayMenu"));
        iTrayMenu->addAction(QString(), this, &MainWindow::onStartMainDialog);
        iTrayEject = iTrayMenu->addAction(QString(), this, &MainWindow::onEjectFromTray);
        iTrayEject->setObjectName(QStringLiteral("actionSafelyRemove"));
        iTraySettings = iTrayMenu->addAction(QString(), this, &MainWindow::onEditPreferences);
        iTraySettings->setObjectName(QStringLiteral("actionSettings"));
        iTrayMenu->setToolTipsVisible(true);
        iTrayMenu->addSeparator();
        iTrayMenu->addAction(QString(), this, [this] {
            // Quit ends the program; it asks only while an install runs,
            // which quitting would cut off.
            if (iManager && iManager->State() == BusyInstalling && AskBeforeExit())
                return;
            onExitApplication();
        });
        RetranslateTrayMenu();
        ShowEjectInTray();
    }
    iTrayIcon->setContextMenu(iTrayMenu);
    connect(iTrayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated, Qt::UniqueConnection);
    connect(iTrayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::onBalloonClicked,
            Qt::UniqueConnection);
    // QSystemTrayIcon tells a status notifier host that the icon is always
    // active; our own item lets the tray tuck it away while all is well.
    if (!iStatusItem && Platform::StatusNotifierItem::IsAvailable()) {
        iStatusItem = new Platform::StatusNotifierItem(QCoreApplication::applicationName(),
                                                       QGuiApplication::applicationDisplayName(), this);
        iStatusItem->SetMenu(iTrayMenu);
        connect(iStatusItem, &Platform::StatusNotifierItem::activated, this,
                [this] { iconActivated(QSystemTrayIcon::Trigger); });
    }
    ShowTray();
    // Tells a watcher when start-up has put the icon up (or tried to, where
    // no tray host runs), beside the state lines.
    if (sPrintStates) {
        std::printf("KestrovaDesk: tray shown\n");
        std::fflush(stdout);
    }
}

bool MainWindow::TrayShown() const
{
    return (iStatusItem && iStatusItem->IsShown()) || (iTrayIcon && iTrayIcon->isVisible());
}

void MainWindow::ShowTray()
{
    if (!iTrayIcon)
        return;
    MirrorTrayIcon();
    if (iStatusItem && iStatusItem->Show())
        iTrayIcon->hide();
    else
        iTrayIcon->show();
}

void MainWindow::HideTray()
{
    if (iStatusItem)
        iStatusItem->Hide();
    if (iTrayIcon)
        iTrayIcon->hide();
}

void MainWindow::MirrorTrayIcon()
{
    if (!iStatusItem || !iTrayIcon)
        return;
    iStatusItem->SetIcon(iTrayIcon->icon(), Artwork::TrayIconName(iTrayImage));
    iStatusItem->SetToolTip(iTrayIcon->toolTip());
    // Busy, the icon is active; after a failure it stays in sight until
    // something succeeds; idle, the tray may tuck it away.
    using Status = Platform::StatusNotifierItem::Status;
    switch (iTrayState) {
    case WaitOnStartInstall:
    case BusyInstalling:
    case BusyCaching:
    case ContactingZorvik:
    case DeviceInRescueMode:
        iStatusItem->SetStatus(Status::Active);
        break;
    case NoLastConnectedDevice:
    case DeviceIsUpToDate:
    case InstallCompleted:
    case UnknownState:
        iStatusItem->SetStatus(iFailedSinceSuccess ? Status::NeedsAttention : Status::Passive);
        break;
    default:
        iStatusItem->SetStatus(iFailedSinceSuccess ? Status::NeedsAttention : Status::Active);
    }
}

void MainWindow::PrintPort(const char* what, quint16 port)
{
    // With port 0 in the settings this is how a watcher learns the port:
    // asking for a free port first and passing it on races with everyone
    // else on the machine who binds one.
    if (sPrintStates) {
        std::printf("KestrovaDesk: %s on port %u\n", what, unsigned(port));
        std::fflush(stdout);
    }
}

void MainWindow::RetranslateTrayMenu()
{
    if (!iTrayMenu)
        return;
    QList<QAction*> actions = iTrayMenu->actions();
    actions.removeAll(iTrayEject);
    if (actions.size() < 4)
        return;
    if (iTrayEject)
        iTrayEject->setText(VolumeEjectAction::MenuText(iEject->Name()));
    actions.at(0)->setText(tr("Open Kestrova"));
    actions.at(1)->setText(tr("Settings"));
    actions.at(1)->setToolTip(MainDialog::SettingsToolTip());
    actions.at(3)->setText(tr("Quit"));
}

void MainWindow::changeEvent(QEvent* event)
{
    // A new translator (a change of language): the menu, which outlives the
    // dialogs, takes the new texts.
    if (event->type() == QEvent::LanguageChange)
        RetranslateTrayMenu();
    RoundDialog::changeEvent(event);
}

quint16 MainWindow::ReadProtocolPort(bool* found) const
{
    QString value;
    *found = iManager && iManager->Preferences().GetKeyValue(QStringLiteral("Ports"),
                                                             QStringLiteral("FlashConnection"), value);
    if (!*found) {
        Logger::LogError(0x6000028, "MainWindow::ReadProtocolPort",
                         QStringLiteral("Flash-protocol port missing."));
        return FlashChannel::kDefaultProtocolPort;
    }
    bool ok = false;
    const uint port = value.toUInt(&ok);
    // 0 asks for any free port (tests and side-by-side profiles).
    return ok && port <= 65535 ? static_cast<quint16>(port) : FlashChannel::kDefaultProtocolPort;
}

void MainWindow::RestartDetection()
{
    if (!iUnitWatch || !iAppNotifier)
        return;
    iUnitWatch->StartDeviceDetection(iAppNotifier->Dispatcher(), static_cast<quintptr>(winId()),
                                     gDetectionModeMassStorage | gDetectionModeUSB);
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    if (iUnitWatch && iUnitWatch->ForwardEvent(message))
        return true;
    return RoundDialog::nativeEvent(eventType, message, result);
}

void MainWindow::onFlashPortTestDone(quint16 port)
{
    Q_UNUSED(port);
    const char* tag = "MainWindow::onFlashPortTestDone";
    if (!iPortTest || !iManager) {
        Logger::LogInformation(tag, QStringLiteral("bail out"));
        return;
    }
    if (!iPortTest->IsListening()) {
        Logger::LogInformation(tag, QStringLiteral("Port %1 not available").arg(iPortTest->ProtocolPort()));
        iManager->SetState(ApplicationError);
        return;
    }
    Logger::LogInformation(tag, QStringLiteral("Continue starting up"));
    PrintPort("browser link", iPortTest->ProtocolPort());
    FlashChannel* c = iPortTest;
    SupporterManager* m = iManager;
    c->disconnect();
    c->AcceptConnections();
    connect(c, &FlashChannel::browserConnected, m, &SupporterManager::onBrowserConnected);
    connect(c, &FlashChannel::browserDisconnected, m, &SupporterManager::onBrowserDisconnected);
    connect(c, &FlashChannel::trigger, m, &SupporterManager::onExternalRequestTrigger);
    connect(c, &FlashChannel::refreshNewItems, m, &SupporterManager::onRefreshNewItems);
    connect(c, &FlashChannel::statusStart, m, &SupporterManager::onStatusStart);
    connect(c, &FlashChannel::progressStart, m, &SupporterManager::onProgressStart);
    connect(c, &FlashChannel::downloadsPause, m, &SupporterManager::downloadsPause);
    connect(c, &FlashChannel::downloadsResume, m, &SupporterManager::onDownloadsResume);
    connect(c, &FlashChannel::deviceAssociate, m, &SupporterManager::deviceAssociate);
    connect(c, &FlashChannel::authenticationSubstitutionTokenRequest, m,
            &SupporterManager::authenticationSubstitutionTokenRequest);
    connect(m, &SupporterManager::deviceStateChanged, c, &FlashChannel::onDeviceStateChanged);
    connect(m, &SupporterManager::status, c, &FlashChannel::onStatus);
    connect(m, &SupporterManager::association, c, &FlashChannel::onDeviceAssociation);
    connect(m, &SupporterManager::authenticationSubstitutionTokenResponse, c,
            &FlashChannel::onAuthenticationSubstitutionTokenResponse);
    connect(this, &MainWindow::downloadsPause, m, &SupporterManager::downloadsPause, Qt::UniqueConnection);
    connect(this, &MainWindow::downloadsResume, m, &SupporterManager::onDownloadsResume,
            Qt::UniqueConnection);
    c->SetApplicationVersion(m->ApplicationVersion());
    m->CheckLastConnectedDevice(UnitKindTable::Instance().DefaultProductId());
}

void MainWindow::Stop()
{
    RegisteredTimer::Cleanup(this, true);
    disconnect(this, nullptr, nullptr, nullptr);
    Logger::LogTrace("MainWindow::Stop", QStringLiteral("MainWindow is about to Stop()."));
    CloseAndDeleteDialog();
    if (iUnitWatch) {
        iUnitWatch->StopDeviceDetection();
        iUnitWatch->disconnect();
        iUnitWatch->deleteLater();
        iUnitWatch = nullptr;
    }
    if (iTestDeviceServer) {
        iTestDeviceServer->close();
        iTestDeviceServer->disconnect();
        iTestDeviceServer->deleteLater();
        iTestDeviceServer = nullptr;
    }
    if (SupporterManager* manager = iManager) {
        iManager = nullptr;
        manager->Stop();
        manager->disconnect();
        disconnect(manager, nullptr, this, nullptr);
        manager->deleteLater();
    }
    if (iPortTest) {
        iPortTest->Stop();
        iPortTest->disconnect();
        iPortTest->deleteLater();
        iPortTest = nullptr;
    }
}
