// The tray window: the start-up after the locale, the dialogs, links and web pages.
#include "AvailableLocales.h"
#include "Delays.h"
#include "FlashChannel.h"
#include "HotfixDialog.h"
#include "IniFile.h"
#include "Logger.h"
#include "MainDialog.h"
#include "MainWindow.h"
#include "PerfInfo.h"
#include "PreferencesDialog.h"
#include "ProgramTexts.h"
#include "RegisteredTimer.h"
#include "ShowWebPageByURLThread.h"
#include "StatusDisplay.h"
#include "SupporterConfiguration.h"
#include "SupporterManager.h"
#include "SupporterUpdater.h"
#include "SystemConfig.h"
#include "UnitWatch.h"
#include "VolumeEjectAction.h"

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QTranslator>

#include <cstdio>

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
    // The connect page is never opened by itself (a start at login would
    // open the browser): the main dialog's "Connect device" opens it.
}

void MainWindow::onLocaleChanged()
{
    iLocaleChanging = true;
}

void MainWindow::onLocaleReady()
{
    const char* tag = "MainWindow::onLocaleReady";
    // A translation that did not arrive changes nothing: the program stays in
    // the language it shows, and the wait for the file ends all the same.
    const bool failed = iManager && iManager->Locales() && iManager->Locales()->LastDownloadFailed();
    if (failed)
        Logger::LogInformation(tag, QStringLiteral("language file not downloaded, the language stays"));
    else
        ReloadTranslator();
    if (iManager)
        iManager->UpdateUI();
    iLocaleChanging = false;
    ContinueStartup();
}

void MainWindow::ReloadTranslator()
{
    const char* tag = "MainWindow::ReloadTranslator";
    if (iTranslator) {
        QCoreApplication::removeTranslator(iTranslator);
        delete iTranslator;
    }
    iTranslator = new QTranslator;
    const QString locale = iManager ? iManager->Locale() : QString();
    Logger::LogInformation(tag, QStringLiteral("New locale: %1").arg(locale));
    // Dates, times and sizes read in the program's language, as its texts do.
    QLocale::setDefault(locale.isEmpty() ? QLocale::system() : QLocale(locale));
    if (ProgramTexts::Load(*iTranslator, locale, SystemConfig::GetTranslationsPath())) {
        Logger::LogInformation(tag, QStringLiteral("loaded language file %1").arg(iTranslator->filePath()));
        QCoreApplication::installTranslator(iTranslator);
    }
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
    dialog->SetConnectPageAvailable(!Preference("App", "ConnectDevicePage").isEmpty());
    dialog->Update(m->Device(), ShownState(m->State()));
    dialog->SetEjectAction(iEject);
    if (iNoTray)
        dialog->ShowAsWindow();
    ShowDialogAndFixGeometry(dialog);
    if (!Preference("Notifications", "PerfInfo").isNull())
        dialog->StartPerfInfo();
    dialog->activateWindow();
    PrintMainDialogShown();
}

void MainWindow::onStartMainDialog()
{
    if (iTrayIcon && !TrayShown())
        ShowTray();
    StartMainDialog(sender() == iTrayMenu || qobject_cast<QAction*>(sender()) != nullptr);
}

void MainWindow::ShowTrayIconWithMainDialog()
{
    if (iTrayIcon && !TrayShown())
        ShowTray();
    StartMainDialog(true);
}

void MainWindow::onUnhide()
{
    // Started again (from the applications menu, say): the main dialog
    // opens, or whatever dialog is open comes to the front.
    Logger::LogInformation("MainWindow::onUnhide", QStringLiteral("The program was started again"));
    ShowTrayIconWithMainDialog();
    RaiseDialog();
    PrintMainDialogShown();
}

void MainWindow::PrintMainDialogShown() const
{
    if (sPrintStates && qobject_cast<MainDialog*>(iDialog.data())) {
        std::printf("KestrovaDesk: main dialog shown\n");
        std::fflush(stdout);
    }
}

void MainWindow::RaiseDialog()
{
    if (!iDialog)
        return;
    iDialog->show();
    iDialog->setWindowOpacity(1.0);
    iDialog->raise();
    iDialog->activateWindow();
}

void MainWindow::ShowDialogAndFixGeometry(RoundDialog* dialog)
{
    Logger::LogInformation("MainWindow::ShowDialogAndFixGeometry", dialog->objectName());
    CloseAndDeleteDialog();
    iDialog = dialog;
    dialog->show();
    // A main dialog that is a window of its own (no tray) goes where the
    // window manager puts windows, not beside an icon that isn't there.
    if (!iNoTray || !qobject_cast<MainDialog*>(dialog))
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
    if (qobject_cast<MainDialog*>(dialog))
        iEject->NoticeSeen();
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
    // Closing the notice about the background finishes what Close began.
    if (iBackgroundNoticeShowing || (iNoTray && qobject_cast<MainDialog*>(iDialog.data()))) {
        HideToBackground();
        return;
    }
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
        // The icon's menu is what a right click opens; the tray shows it.
        if (iTrayMenu)
            break;
        [[fallthrough]];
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
            iDialog->setWindowOpacity(1.0);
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
    if (link == QLatin1String(StatusDisplay::kLinkTryAgain)) {
        // The same trigger as the browser's: the jobs are asked for and
        // installed once more. The dialog stays where it is and says, when
        // the failure comes back, that it was tried.
        if (!iManager)
            return;
        iTriedAgainAt = QTime::currentTime();
        iManager->onExternalRequestTrigger();
        if (!Dialog())
            ShowTrayIconWithMainDialog();
        return;
    }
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
    if (iTrayIcon && !TrayShown())
        ShowTray();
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
    MirrorTrayIcon();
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

void MainWindow::onConnectDevice()
{
    OpenPage("ConnectDevicePage");
}

void MainWindow::onDragAndDrop() {}

void MainWindow::onGenerateActions(QString actions, bool first, bool last)
{
    Q_UNUSED(actions);
    Q_UNUSED(first);
    Q_UNUSED(last);
}

void MainWindow::onTimerConnectDevice()
{
    // Kept for the hotfix flow's timer: the page itself opens only when the
    // user asks for it in the main dialog.
    iConnectPageShown = true;
}
