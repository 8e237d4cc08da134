#include "MainWindow.h"

#include "AppNotifier.h"
#include "AvailableLocales.h"
#include "Delays.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "EventDispatcher.h"
#include "ExitMessageDialog.h"
#include "FileDownLoader.h"
#include "FlashChannel.h"
#include "HotfixDialog.h"
#include "IniFile.h"
#include "Logger.h"
#include "MainDialog.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "PreferencesDialog.h"
#include "RegisteredTimer.h"
#include "ShowWebPageByURLThread.h"
#include "StatusDisplay.h"
#include "SupporterConfiguration.h"
#include "SupporterManager.h"
#include "SupporterUpdater.h"
#include "SystemConfig.h"
#include "TestDeviceServer.h"
#include "UnitWatch.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <cstdio>

bool MainWindow::sPrintStates = false;

namespace {

const char* const kStartTag = "MainWindow::Start";

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

// A message box that doesn't hold up the event loop; buttons are (text, role,
// action) and the first one is the default.
struct MessageButton
{
    QString text;
    QMessageBox::ButtonRole role;
    std::function<void()> action;
};

void ShowMessage(QWidget* parent, const QString& text, const QString& informative,
                 const QList<MessageButton>& buttons)
{
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Kestrova"));
    box->setIcon(QMessageBox::Warning);
    box->setText(text);
    box->setInformativeText(informative);
    bool first = true;
    for (const MessageButton& button : buttons) {
        QPushButton* pushButton = box->addButton(button.text, button.role);
        if (first)
            box->setDefaultButton(pushButton);
        first = false;
        if (button.action)
            QObject::connect(pushButton, &QPushButton::clicked, parent, button.action);
    }
    box->open();
}

} // namespace

MainWindow::MainWindow(SupporterManager* manager, bool showMainDialogAtStart, QTranslator* translator,
                       QWidget* parent)
    : RoundDialog(parent, Qt::WindowFlags(0x800)), iManager(manager), iTranslator(translator),
      iShowMainDialogAtStart(showMainDialogAtStart)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("KestrovaDesk"));
    SetFading(false);
    auto* layout = new QVBoxLayout(this);
    auto* exit = new QPushButton(tr("Exit"), this);
    layout->addWidget(exit);
    connect(exit, &QPushButton::clicked, this, &MainWindow::onExitApplication);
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
        iTranslator->deleteLater();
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
    return iManager && iManager->Device().ProductId() == DeviceNavFactory::kProductInDashV3;
}

// ---------------------------------------------------------------- start, stop

void MainWindow::onStart()
{
    if (!iManager)
        return;
    if (iTestDeviceServer || iUnitWatch) {
        Logger::LogInformation(kStartTag, QStringLiteral("Already started"));
        iManager->CheckForUpdates();
        iManager->CheckLastConnectedDevice(DeviceNavFactory::kProductEthernet);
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

    if (iUnitWatch) {
        iUnitWatch->StopDeviceDetection();
        iUnitWatch->disconnect();
        iUnitWatch->deleteLater();
    }
    iUnitWatch = new UnitWatch(this);
    connect(iUnitWatch, &UnitWatch::deviceAdded, m, &SupporterManager::onDeviceArrival);
    connect(iUnitWatch, &UnitWatch::deviceUpdated, m, &SupporterManager::onDeviceArrival);
    connect(iUnitWatch, &UnitWatch::deviceRemoved, m, &SupporterManager::onDeviceRemoval);
    connect(iUnitWatch, &UnitWatch::internetAdapterAdded, m, &SupporterManager::onInternetAdapterAdded);
    DeviceStatusInlineServer::GetInstance().Clear();
    RestartDetection();

    if (iTestDeviceServer) {
        iTestDeviceServer->close();
        iTestDeviceServer->deleteLater();
        iTestDeviceServer = nullptr;
    }
    const QString testPort = Preference("Ports", "TestDevice");
    if (!testPort.isNull()) {
        iTestDeviceServer = new TestDeviceServer(this);
        iTestDeviceServer->Listen(static_cast<quint16>(testPort.toUInt()));
        connect(iTestDeviceServer, &TestDeviceServer::trigger, m,
                &SupporterManager::onExternalRequestTrigger);
        connect(iTestDeviceServer, &TestDeviceServer::deviceAdded, m, &SupporterManager::onDeviceArrival);
        connect(iTestDeviceServer, &TestDeviceServer::deviceRemoved, m, &SupporterManager::onDeviceRemoval);
    }

    CreateTrayIcon();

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
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !iNoTrayWarned) {
        // The program works on without an icon: the support manager, the
        // browser link and the device handling don't need one.
        Logger::LogWarning(kStartTag, QStringLiteral("No system tray: running without a tray icon"));
        std::fprintf(stderr,
                     "KestrovaDesk: warning: no system tray available; running on without a tray icon\n");
        iNoTrayWarned = true;
    }
    iTrayIcon = new QSystemTrayIcon(this);
    iTrayImage = QLatin1String(StatusDisplay::kImageDefault);
    iTrayIcon->setIcon(QIcon(iTrayImage));
    iTrayIcon->setToolTip(StatusDisplay::ToolTip(QString()));
    // Desktops that show tray items as status notifiers show an item only
    // when it has a menu.
    if (!iTrayMenu) {
        iTrayMenu = new QMenu(this);
        iTrayMenu->setObjectName(QStringLiteral("trayMenu"));
        iTrayMenu->addAction(tr("Open Kestrova"), this, &MainWindow::onStartMainDialog);
        iTrayMenu->addAction(tr("Settings"), this, &MainWindow::onEditPreferences);
        iTrayMenu->addSeparator();
        iTrayMenu->addAction(tr("Exit"), this, [this] {
            // The menu's Exit ends the program, asking first where the user wants that.
            ExitMessageDialog* dialog = new ExitMessageDialog(iManager, this);
            if (dialog->IsToBeShown()) {
                connect(dialog, &ExitMessageDialog::closeDialog, this, &MainWindow::onCloseDialog);
                connect(dialog, &ExitMessageDialog::exitApp, this, &MainWindow::onExitApplication);
                ShowDialogAndFixGeometry(dialog);
            } else {
                delete dialog;
                onExitApplication();
            }
        });
    }
    iTrayIcon->setContextMenu(iTrayMenu);
    connect(iTrayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
    connect(iTrayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::onBalloonClicked);
    iTrayIcon->show();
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
    m->CheckLastConnectedDevice(DeviceNavFactory::kProductEthernet);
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

// ---------------------------------------------------------------- start-up flow

void MainWindow::ContinueStartup()
{
    if (iDialog)
        return;
    if (!iHotfixHandled) {
        auto* hotfix = new HotfixDialog(iManager, this);
        if (hotfix->IsToBeShown()) {
            connect(hotfix, &HotfixDialog::install, this, &MainWindow::onHotfixInstall);
            connect(hotfix, &HotfixDialog::cancel, this, &MainWindow::onHotfixCancel);
            ShowDialogAndFixGeometry(hotfix);
            return;
        }
        delete hotfix;
    }
    if (iShowMainDialogAtStart) {
        iShowMainDialogAtStart = false;
        RegisteredTimer::singleShot(Delays::Scaled(kMainDialogDelay), this, &MainWindow::onStartMainDialog);
    }
    if (!iConnectPageShown)
        RegisteredTimer::singleShot(Delays::Scaled(kConnectPageDelay), this,
                                    &MainWindow::onTimerConnectDevice);
}

void MainWindow::onLocaleChanged()
{
    iLocaleChanging = true;
}

void MainWindow::onLocaleReady()
{
    const char* tag = "MainWindow::onLocaleReady";
    if (iTranslator) {
        QCoreApplication::removeTranslator(iTranslator);
        delete iTranslator;
    }
    iTranslator = new QTranslator;
    const QString locale = iManager ? iManager->Locale() : QString();
    Logger::LogInformation(tag, QStringLiteral("New locale: %1").arg(locale));
    if (locale != QLatin1String("en_GB")) {
        const QString file = SystemConfig::GetUserLocalePath(locale, false, false);
        if (iTranslator->load(file, SystemConfig::GetUserDataPath())) {
            Logger::LogInformation(tag, QStringLiteral("loaded language file %1").arg(file));
            QCoreApplication::installTranslator(iTranslator);
        }
    }
    if (iManager)
        iManager->UpdateUI();
    iLocaleChanging = false;
    ContinueStartup();
}

void MainWindow::onDiscoveryDone()
{
    iStarting = false;
    if (auto* dialog = qobject_cast<MainDialog*>(iDialog.data())) {
        if (iManager && iManager->Configuration())
            dialog->SetMenuItems(iManager->Configuration()->MenuItems());
    }
}

// ---------------------------------------------------------------- dialogs

void MainWindow::StartMainDialog(bool userAsked)
{
    // While the start is under way the dialog waits for the feed's menu, but
    // a user who asks for it gets it at once: the menu follows when it comes,
    // and a feed that never arrives must not lock the user out.
    if (iDialog || !iManager || !iManager->Configuration() || iLocaleChanging || (iStarting && !userAsked))
        return;
    Logger::LogInformation("MainWindow::StartMainDialog", QStringLiteral("Main dialog"));
    auto* dialog = new MainDialog(iManager->Device(), iManager->Configuration()->MenuItems(), this);
    SupporterManager* m = iManager;
    connect(m, &SupporterManager::applicationStateChanged, dialog, &MainDialog::onApplicationStateChanged);
    connect(m, &SupporterManager::deviceStateChanged, dialog, &MainDialog::onDeviceStateChanged);
    connect(m, &SupporterManager::messageAreaTextChanged, dialog, &MainDialog::onMessageAreaTextChanged);
    connect(m, &SupporterManager::progressTextChanged, dialog, &MainDialog::onProgressTextChanged);
    connect(m, &SupporterManager::progress, dialog, &MainDialog::onProgress);
    connect(m, &SupporterManager::traffic, dialog, &MainDialog::onTraffic);
    connect(dialog, &MainDialog::showPreferences, this, &MainWindow::onEditPreferences);
    connect(dialog, &MainDialog::linkClicked, this, &MainWindow::onLinkClicked);
    connect(dialog, &MainDialog::exitApplication, this, &MainWindow::onPrepareExitApplication);
    connect(dialog, &MainDialog::connectDevice, this, &MainWindow::onConnectDevice);
    connect(dialog, &MainDialog::closeDialog, this, &MainWindow::onCloseDialog);
    ApplyThaiFont(dialog);
    UpdateTrayUI(m->Device(), m->State(), false, false);
    dialog->onMessageAreaTextChanged(m->MessageAreaText());
    dialog->onProgressTextChanged(m->ProgressText());
    dialog->SetBrowserConnected(m->BrowserConnected());
    dialog->Update(m->Device(), m->State());
    ShowDialogAndFixGeometry(dialog);
    if (!Preference("Notifications", "PerfInfo").isNull())
        dialog->StartPerfInfo();
    dialog->activateWindow();
}

void MainWindow::onStartMainDialog()
{
    if (iTrayIcon && !iTrayIcon->isVisible())
        iTrayIcon->show();
    StartMainDialog(sender() == iTrayMenu || qobject_cast<QAction*>(sender()) != nullptr);
}

void MainWindow::ShowTrayIconWithMainDialog()
{
    if (iTrayIcon && !iTrayIcon->isVisible())
        iTrayIcon->show();
    StartMainDialog(true);
}

void MainWindow::onUnhide()
{
    Logger::LogInformation("MainWindow::onUnhide", QStringLiteral("The program was started again"));
    if (iTrayIcon && iTrayIcon->isVisible())
        return;
    ShowTrayIconWithMainDialog();
}

void MainWindow::ShowDialogAndFixGeometry(RoundDialog* dialog)
{
    Logger::LogInformation("MainWindow::ShowDialogAndFixGeometry", dialog->objectName());
    CloseAndDeleteDialog();
    iDialog = dialog;
    dialog->show();
    dialog->PlaceNextTo(iTrayIcon ? iTrayIcon->geometry() : QRect());
    ApplyThaiFont(dialog);
}

void MainWindow::ApplyThaiFont(QWidget* dialog) const
{
    if (!iManager || iManager->Locale() != QLatin1String("th_TH"))
        return;
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        QFont font(QStringLiteral("MS Shell Dlg 2"), widget->maximumHeight() == 20 ? 40 : 14);
        widget->setFont(font);
    }
}

void MainWindow::CloseAndDeleteDialog()
{
    const char* tag = "MainWindow::CloseAndDeleteDialog";
    if (!iDialog) {
        Logger::LogTrace(tag, QStringLiteral("No dialog to close."));
        return;
    }
    RoundDialog* dialog = iDialog;
    Logger::LogInformation(tag, dialog->objectName());
    iDialog = nullptr;
    dialog->disconnect();
    disconnect(dialog);
    if (iManager)
        disconnect(iManager, nullptr, dialog, nullptr);
    dialog->close();
    dialog->deleteLater();
}

bool MainWindow::AnyDialogVisible() const
{
    return iDialog && iDialog->isVisible();
}

void MainWindow::onCloseDialog()
{
    CloseAndDeleteDialog();
}

void MainWindow::onCloseDialogDoubleClick()
{
    CloseAndDeleteDialog();
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    iHotfixInstalling = false;
    switch (reason) {
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick: {
        auto* main = qobject_cast<MainDialog*>(iDialog.data());
        if (!iDialog) {
            Logger::LogInformation("MainWindow::iconActivated", QStringLiteral("Tray icon to show dialog"));
            StartMainDialog(true);
        } else if (main) {
            if (main->windowOpacity() < 1.0) {
                main->Reshow();
            } else {
                CloseAndDeleteDialog();
            }
        }
        if (iDialog) {
            iDialog->setFocusPolicy(Qt::StrongFocus);
            iDialog->show();
            iDialog->activateWindow();
            iDialog->raise();
            iDialog->setFocus();
        }
        break;
    }
    case QSystemTrayIcon::DoubleClick:
        if (iDialog && !qobject_cast<MainDialog*>(iDialog.data()))
            break;
        RegisteredTimer::singleShot(Delays::Scaled(kDoubleClickDelay), this,
                                    &MainWindow::onCloseDialogDoubleClick);
        if (!iManager || !iManager->BrowserConnected())
            OpenPage("DeviceLandingPage");
        break;
    default:
        break;
    }
}

void MainWindow::showBalloon(QString text)
{
    Logger::LogInformation("MainWindow::showBalloon", text);
    if (auto* main = qobject_cast<MainDialog*>(iDialog.data())) {
        main->activateWindow();
    } else {
        StartMainDialog();
    }
    if (IsInDashDevice() && iDialog)
        iDialog->setFocus();
}

void MainWindow::onEditPreferences()
{
    if (!iManager)
        return;
    if (iUnitWatch)
        iUnitWatch->StopDeviceDetection();
    PreferencesDialog::UpdateInformation update;
    update.currentVersion = iManager->ApplicationVersion();
    if (SupporterUpdater* updater = iManager->Updater()) {
        update.latestVersion = updater->GetLatestVersion();
        update.latestIsNewer = updater->IsUpdateAvailable();
        update.beta = updater->IsBetaUpdate();
    }
    bool found = false;
    const quint16 port = ReadProtocolPort(&found);
    const ApplicationState state = iManager->State();
    const QVector<LocalePair> locales =
        iManager->Locales() ? iManager->Locales()->GetVector() : QVector<LocalePair>();
    auto* dialog = new PreferencesDialog(iManager->Preferences(), locales, update, port, true,
                                         state == PausedDownloads || state == ApplicationError, this);
    if (iPortTest && iPortTest->IsListening())
        dialog->SetActiveFlashPort(iPortTest->ProtocolPort());
    connect(dialog, &PreferencesDialog::store, this, &MainWindow::onStorePreferences);
    connect(dialog, &PreferencesDialog::closeDialog, this, &MainWindow::onClosePreferencesDialog);
    connect(dialog, &PreferencesDialog::emptyCache, iManager, &SupporterManager::onEmptyCache);
    connect(dialog, &PreferencesDialog::linkClicked, this, &MainWindow::onPreferencesLinkClicked);
    ShowDialogAndFixGeometry(dialog);
    dialog->activateWindow();
}

void MainWindow::onStorePreferences()
{
    auto* dialog = qobject_cast<PreferencesDialog*>(iDialog.data());
    if (!dialog || !iManager)
        return;
    const IniFile preferences = dialog->Preferences();
    iManager->SetPreferences(preferences);
    CloseAndDeleteDialog();
    RestartDetection();
    iManager->RestartApplication(true);
}

void MainWindow::onClosePreferencesDialog()
{
    CloseAndDeleteDialog();
    RestartDetection();
}

void MainWindow::onPreferencesLinkClicked(QString link)
{
    onLinkClicked(link);
    RestartDetection();
}

void MainWindow::onLinkClicked(QString link)
{
    CloseAndDeleteDialog();
    if (!iManager)
        return;
    if (link == QLatin1String(StatusDisplay::kLinkInstallUpdate)) {
        iManager->StartApplicationUpdate();
    } else if (link == QLatin1String(StatusDisplay::kLinkNewItems)) {
        OpenPage("NewItemsPage");
    } else if (link == QLatin1String(StatusDisplay::kLinkUpdate)) {
        iManager->CheckApplicationStatus();
        onStartMainDialog();
    } else if (link == QLatin1String(StatusDisplay::kLinkPcmi)) {
        iManager->StartPcmiServer();
    } else {
        onShowWebPage(link);
    }
}

void MainWindow::OpenPage(const char* key)
{
    const QString address = Preference("App", key);
    if (!address.isEmpty())
        onShowWebPage(address);
}

void MainWindow::onShowWebPage(QString address)
{
    if (!iManager)
        return;
    const QUrl url = iManager->ReplaceParametersURL(address);
    if (url.isEmpty())
        return;
    // Addresses come from the feed and the settings; only web pages are opened,
    // never files or other handlers of the desktop.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        Logger::LogWarning("MainWindow::onShowWebPage",
                           QStringLiteral("Not a web page: %1").arg(url.toString()));
        return;
    }
    auto* thread = new ShowWebPageByURLThread(url, this);
    connect(thread, &QThread::finished, this, &MainWindow::onMemoryCleanup);
    thread->start();
}

void MainWindow::onMemoryCleanup()
{
    if (QObject* finished = sender())
        finished->deleteLater();
}

void MainWindow::showKestrova()
{
    if (!iManager || !iManager->BrowserConnected())
        OpenPage("DeviceLandingPage");
}

void MainWindow::onBrowser()
{
    if (iTrayIcon && !iTrayIcon->isVisible())
        iTrayIcon->show();
    if (auto* main = qobject_cast<MainDialog*>(iDialog.data()))
        main->SetBrowserConnected(iManager && iManager->BrowserConnected());
}

void MainWindow::onBalloonClicked()
{
    if (!iManager)
        return;
    const ApplicationState state = iManager->State();
    if (state == CriticalUpdateAvailable)
        iManager->StartApplicationUpdate();
    else if (state == NewItemsAvailable || state == CoolItemsAvailable)
        OpenPage("NewItemsPage");
}

void MainWindow::onToolTipTextChanged(QString text)
{
    if (iTrayIcon)
        iTrayIcon->setToolTip(text);
}

void MainWindow::onLaunchMyDownloads()
{
    if (iManager)
        iManager->CheckApplicationStatus();
    onStartMainDialog();
}

void MainWindow::onCustoreCareFromRestore(QString address)
{
    onShowWebPage(address);
    ShowTrayIconWithMainDialog();
}

void MainWindow::onRestore()
{
    if (iManager)
        iManager->HandleDeviceException(DeviceExceptionRestoreImage);
    CloseAndDeleteDialog();
}

void MainWindow::onCloseRestoreDialog()
{
    if (iManager)
        iManager->HandleDeviceException(DeviceExceptionCancel);
    CloseAndDeleteDialog();
}

void MainWindow::onResetUnitWatch()
{
    if (iUnitWatch)
        iUnitWatch->Refresh();
}

void MainWindow::onConnectDevice() {}

void MainWindow::onDragAndDrop() {}

void MainWindow::onRequestRestoreImage(QString date)
{
    Q_UNUSED(date);
}

void MainWindow::onGenerateActions(QString actions, bool first, bool last)
{
    Q_UNUSED(actions);
    Q_UNUSED(first);
    Q_UNUSED(last);
}

void MainWindow::onTimerConnectDevice()
{
    if (iConnectPageShown || iHotfixInstalling || !iManager)
        return;
    if (iManager->State() != NoLastConnectedDevice || iManager->BrowserConnected())
        return;
    IniFile preferences = iManager->Preferences();
    QString value;
    preferences.GetKeyValue(QStringLiteral("Notifications"), QStringLiteral("ConnectPageCount"), value);
    bool ok = true;
    int count = value.isEmpty() ? 0 : value.toInt(&ok);
    if (!ok)
        count = kConnectPageLimit;
    iConnectPageShown = true;
    preferences.SetKeyValue(QStringLiteral("Notifications"), QStringLiteral("ConnectPageCount"),
                            QString::number(count + 1));
    iManager->SetPreferences(preferences);
    if (count + 1 <= kConnectPageLimit)
        OpenPage("ConnectDevicePage");
}

// ---------------------------------------------------------------- status display

QString MainWindow::DeviceDisplayName(const DeviceNav& device) const
{
    const QString name = Q(device.Name());
    if (!name.isEmpty())
        return name;
    const QString muid = Q(device.MUID());
    const QString cached = iManager && !muid.isEmpty() ? iManager->GetCachedDeviceName(muid) : QString();
    if (!cached.isEmpty())
        return cached;
    return muid.toUpper();
}

void MainWindow::UpdateTrayUI(const DeviceNav& device, ApplicationState state, bool alertWanted,
                              bool delayAllowed)
{
    if (!iManager)
        return;
    const bool alertsEnabled = IniFile::ToBool(Preference("Notifications", "EnableAlerts"));
    const bool alertsOff = IniFile::ToBool(Preference("Notifications", "DisableAllNotifications"));
    const bool inDash = device.ProductId() == DeviceNavFactory::kProductInDashV3;

    if (inDash && delayAllowed) {
        if (state == InstallCompleted) {
            if (!iInstallCompletedTimer)
                iInstallCompletedTimer = RegisteredTimer::singleShot(
                    Delays::Scaled(kInstallCompletedDelay), this, &MainWindow::onInstallCompletedDelayed);
            return;
        }
        if (iInstallCompletedTimer) {
            iInstallCompletedTimer->stop();
            iInstallCompletedTimer->deleteLater();
            iInstallCompletedTimer = nullptr;
        }
    }

    StatusDisplay::Input input;
    input.state = state;
    input.deviceName = DeviceDisplayName(device);
    input.inDash = inDash;
    input.deviceState = device.State();
    input.newItemsCount = iManager->NewItemsCount();
    if (SupporterUpdater* updater = iManager->Updater()) {
        input.update = updater->IsCriticalUpdate()    ? StatusDisplay::CriticalUpdate
                       : updater->IsBetaUpdate()      ? StatusDisplay::BetaUpdate
                       : updater->IsUpdateAvailable() ? StatusDisplay::RegularUpdate
                                                      : StatusDisplay::NoUpdate;
        input.applicationUpdatePending = updater->IsUpdateAvailable() && !updater->IsComplete();
    }
    input.jobsWaitingOnServer = iManager->JobsWaitingOnODS();
    input.statusErrorCode = iManager->StatusErrorCode();
    input.port = iPortTest ? iPortTest->ProtocolPort() : FlashChannel::kDefaultProtocolPort;

    // The tool tip is plain text; the dialog's texts are rich text, in which
    // a device's own name must not turn into markup or links.
    const StatusDisplay plain = StatusDisplay::For(input);
    input.deviceName = input.deviceName.toHtmlEscaped();
    const StatusDisplay rich = StatusDisplay::For(input);

    iTrayImage = plain.trayImage;
    if (iTrayIcon)
        iTrayIcon->setIcon(QIcon(iTrayImage));
    iManager->SetToolTipText(StatusDisplay::ToolTip(plain.shortText));
    const QString locale = iManager->Locale();
    iManager->SetMessageAreaText(StatusDisplay::ToHtml(rich.message, locale));
    iManager->SetProgressText(StatusDisplay::ToHtml(rich.progress, locale));

    if (!alertWanted)
        return;
    QString alert = rich.alert;
    if (!rich.alertAlways && !alertsEnabled)
        alert.clear();
    if (!AnyDialogVisible() && !alert.isEmpty() && !alertsOff)
        showBalloon(StatusDisplay::ToHtml(alert, locale));
}

void MainWindow::onInstallCompletedDelayed()
{
    iInstallCompletedTimer = nullptr;
    if (iManager && iManager->State() == InstallCompleted)
        UpdateTrayUI(iManager->Device(), InstallCompleted, true, false);
}

void MainWindow::onUpdateUI(DeviceNav device, ApplicationState state)
{
    UpdateTrayUI(device, state, false, true);
    if (auto* main = qobject_cast<MainDialog*>(iDialog.data()))
        main->Update(device, state);
}

void MainWindow::onApplicationStateChanged(ApplicationState state)
{
    if (sPrintStates) {
        std::printf("KestrovaDesk: state %s\n", qPrintable(ApplicationStateName(state)));
        std::fflush(stdout);
    }
    if (iManager)
        UpdateTrayUI(iManager->Device(), state, true, true);
}

void MainWindow::onDeviceStateChanged(DeviceNav device)
{
    if (!iManager)
        return;
    const ApplicationState state = iManager->State();
    if (state == NoLastConnectedDevice || state == NewItemsAvailable || state == ItemsToInstall ||
        state == CoolItemsAvailable || state == InstallInterrupted)
        UpdateTrayUI(device, state, false, true);
}

// ---------------------------------------------------------------- restart and exit

void MainWindow::onRestartApplication()
{
    Logger::LogTrace("MainWindow::onRestartApplication", QStringLiteral("Enter."));
    const ApplicationState state = iManager ? iManager->State() : UnknownState;
    if (iTrayIcon) {
        iTrayIcon->hide();
        iTrayIcon->deleteLater();
        iTrayIcon = nullptr;
    }
    Stop();
    iManager = new SupporterManager(this);
    iManager->ReadPreferences(true);
    ConnectManager();
    onStart();
    if (state != InternetReconnected && state != CheckInternetConnection) {
        Logger::LogInformation("MainWindow::onRestartApplication", QStringLiteral("Delay start main dialog"));
        RegisteredTimer::singleShot(Delays::Scaled(kMainDialogDelay), this, &MainWindow::onStartMainDialog);
    } else {
        Logger::LogInformation("MainWindow::onRestartApplication", QStringLiteral("Started"));
    }
}

void MainWindow::onPrepareExitApplication()
{
    if (QApplication::keyboardModifiers() & Qt::ShiftModifier) {
        auto* dialog = new ExitMessageDialog(iManager, this);
        if (dialog->IsToBeShown()) {
            connect(dialog, &ExitMessageDialog::closeDialog, this, &MainWindow::onCloseDialog);
            connect(dialog, &ExitMessageDialog::exitApp, this, &MainWindow::onExitApplication);
            ShowDialogAndFixGeometry(dialog);
        } else {
            delete dialog;
            CloseAndDeleteDialog();
            onExitApplication();
        }
        return;
    }
    // Without Shift the program only steps out of sight; starting it again
    // brings the icon back.
    if (iTrayIcon && iTrayIcon->isVisible()) {
        CloseAndDeleteDialog();
        iTrayIcon->hide();
    } else {
        CloseAndDeleteDialog();
    }
}

void MainWindow::onExitApplication()
{
    if (iExiting)
        return;
    iExiting = true;
    if (iManager && iManager->Device().IsConnected()) {
        iManager->SayGoodbyeToPND();
        // A device that never answers must not keep the program from ending.
        RegisteredTimer::singleShot(Delays::Scaled(kGoodbyeTimeout), this, &MainWindow::FinishExit);
        return;
    }
    FinishExit();
}

void MainWindow::onGoodbyeExitApplication()
{
    if (iExiting)
        FinishExit();
}

void MainWindow::onHotFixExitApplication()
{
    iExiting = true;
    FinishExit();
}

void MainWindow::FinishExit()
{
    CloseAndDeleteDialog();
    if (iTrayIcon)
        iTrayIcon->hide();
    Stop();
    close();
    QCoreApplication::exit(0);
}

// ---------------------------------------------------------------- hotfix

void MainWindow::onHotfixInstall(QString address)
{
    CloseAndDeleteDialog();
    if (!address.isEmpty() && iManager) {
        Logger::LogTrace("MainWindow::onHotfixInstall", QStringLiteral("URL: %1").arg(address));
        auto* manager = new NetworkAccessManager(this);
        ProxyChain automatic;
        automatic.SetMethod(ProxyChain::AutoDetect);
        manager->SetChainedProxy(automatic);
        const QString target = QDir::toNativeSeparators(SystemConfig::GetUsersDownloadsPath()) +
                               QDir::separator() + address.mid(address.lastIndexOf(QLatin1Char('/')) + 1);
        auto* downloader = new FileDownLoader(*manager, address, target, this);
        manager->setParent(downloader);
        connect(downloader, &FileDownLoader::done, this, &MainWindow::onDownloadHotfixInstaller);
        downloader->SendRequestForFileDownload();
    } else {
        Logger::LogTrace("MainWindow::onHotfixInstall", QStringLiteral("Starting URL"));
        OpenPage("HotfixSupportPage");
    }
    iShowMainDialogAtStart = false;
    iHotfixHandled = true;
    iHotfixInstalling = true;
    RegisteredTimer::singleShot(Delays::Scaled(kStartDelay), this, &MainWindow::onStart);
    iHotfixTimer = new QTimer(this);
    connect(iHotfixTimer, &QTimer::timeout, this, &MainWindow::onWaitForHotfixInstall);
    iHotfixTimer->start(Delays::Scaled(kHotfixPoll));
}

void MainWindow::onDownloadHotfixInstaller()
{
    auto* downloader = qobject_cast<FileDownLoader*>(sender());
    if (!downloader)
        return;
    const QString file = downloader->FileName();
    if (!QFileInfo::exists(file)) {
        ShowMessage(this, tr("Failed to download the installer for KB 959765."), QString(),
                    {{tr("Close"), QMessageBox::AcceptRole, nullptr}});
    } else {
        Logger::LogTrace("MainWindow::onDownloadHotfixInstaller", QStringLiteral("Starting: %1").arg(file));
        auto* process = new QProcess(this);
        connect(process, &QProcess::finished, this, &MainWindow::onHotfixFinished);
        process->start(file, QStringList());
    }
    downloader->deleteLater();
}

void MainWindow::onWaitForHotfixInstall()
{
    if (iHotfixInstalling)
        return; // never installed on this platform: the user's click ends the wait
    Logger::LogTrace("MainWindow::onWaitForHotfixInstall", QStringLiteral("done"));
    if (iHotfixTimer) {
        iHotfixTimer->stop();
        iHotfixTimer->deleteLater();
    }
}

void MainWindow::onHotfixFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    CloseAndDeleteDialog();
    if (QObject* process = sender())
        process->deleteLater();
    Logger::LogTrace("MainWindow::onHotfixFinished",
                     QStringLiteral("Finished. Exit code: %1, ext status: %2").arg(exitCode).arg(exitStatus));
    iHotfixInstalling = false;
    ShowTrayIconWithMainDialog();
    RegisteredTimer::singleShot(Delays::Scaled(kConnectPageDelay), this, &MainWindow::onTimerConnectDevice);
}

void MainWindow::onHotfixCancel()
{
    CloseAndDeleteDialog();
    iHotfixHandled = true;
    ContinueStartup();
}

// ---------------------------------------------------------------- messages and power

void MainWindow::onDownloadError(QString address)
{
    if (!iManager)
        return;
    iManager->SetState(PausedDownloads);
    const DeviceNav& device = iManager->Device();
    const QString text = tr("Failed to download content for your %1 with ID %2")
                             .arg(DeviceDisplayName(device), Q(device.MUID()).toUpper());
    const QString informative =
        tr("Please consult your network settings.\n\nThe URL is as follows:\n%1.").arg(address);
    ShowMessage(this, text, informative,
                {{tr("Network Settings"), QMessageBox::ActionRole, [this] { onEditPreferences(); }},
                 {tr("Copy message to clipboard"), QMessageBox::ActionRole,
                  [text, informative] {
                      QApplication::clipboard()->setText(text + QLatin1Char('\n') + informative);
                  }},
                 {tr("Retry"), QMessageBox::AcceptRole, [this] { emit downloadsResume(); }}});
}

void MainWindow::onForcedSleepWhileInstalling()
{
    const DeviceNav& device = iManager ? iManager->Device() : DeviceNav::NoDevice();
    ShowMessage(this,
                tr("The installation on your %1 with ID %2 failed because the system went to sleep.")
                    .arg(DeviceDisplayName(device), Q(device.MUID()).toUpper()),
                tr("Please consult your Power Save settings."),
                {{tr("Close"), QMessageBox::AcceptRole, nullptr}});
}

void MainWindow::onShowReadOnlyMessage()
{
    if (!IsInDashDevice())
        return;
    ShowMessage(this,
                StatusDisplay::FillPlaceholders(
                    tr("The %TARNEX% memory card is read only, please contact customer support")),
                QString(), {{tr("Close"), QMessageBox::AcceptRole, nullptr}});
    Logger::LogWarning("MainWindow::onShowReadOnlyMessage",
                       QStringLiteral("Failed to reset read only flags"));
}

void MainWindow::onRequestRestartInstallation()
{
    ShowMessage(
        this,
        tr("There is not enough space on your computer to perform the backup, do you wish to continue the "
           "installation on the Memory Card?"),
        QString(),
        {{tr("Restart Installation"), QMessageBox::AcceptRole,
          [this] {
              if (iManager)
                  iManager->HandleDeviceException(DeviceExceptionRestartInstallation);
          }},
         {tr("Cancel"), QMessageBox::RejectRole, [this] {
              if (iManager)
                  iManager->HandleDeviceException(DeviceExceptionCancel);
          }}});
}

void MainWindow::SystemGoesToSleep()
{
    iBusyOnSleep = iManager && iManager->State() == BusyInstalling;
}

void MainWindow::SystemWokeUp()
{
    if (iBusyOnSleep && (!iManager || !IsInDashDevice())) {
        iBusyOnSleep = false;
        emit forcedSleepWhileInstalling();
    }
}
