// The tray window: restart, exit, the hotfix flow, its messages and power events.
#include "Delays.h"
#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "ExitMessageDialog.h"
#include "FileDownLoader.h"
#include "IniFile.h"
#include "Logger.h"
#include "MainDialog.h"
#include "MainWindow.h"
#include "NetworkAccessManager.h"
#include "RegisteredTimer.h"
#include "StatusDisplay.h"
#include "SupporterManager.h"
#include "SystemConfig.h"
#include "TestDeviceServer.h"
#include "VolumeEjectAction.h"
#include "WideString.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

namespace {

QString NameOrUnknown(const QString& name)
{
    return name.isEmpty() ? StatusDisplay::UnknownUnitName() : name;
}

// A message box that doesn't hold up the event loop; buttons are (text, role,
// action) and the first one is the default.
struct MessageButton
{
    QString text;
    QMessageBox::ButtonRole role;
    std::function<void()> action;
};

QMessageBox* ShowMessage(QWidget* parent, const QString& text, const QString& informative,
                         const QList<MessageButton>& buttons, QMessageBox::Icon icon = QMessageBox::Warning)
{
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Kestrova"));
    box->setIcon(icon);
    // Unit names, feed titles and server texts go into these messages: they
    // are shown as they are, never as rich text (a name must not become a link).
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(informative);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    bool first = true;
    for (const MessageButton& button : buttons) {
        QPushButton* pushButton = box->addButton(button.text, button.role);
        if (first)
            box->setDefaultButton(pushButton);
        first = false;
        if (button.action)
            QObject::connect(pushButton, &QPushButton::clicked, parent, button.action);
    }
    // A question waits for an answer: it comes in front of the main dialog
    // (a popup that stays on top), not behind it.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->open();
    box->raise();
    box->activateWindow();
    return box;
}

// A time the device manager gives (ISO 8601, as the backup recorded it; older
// plug-ins: "yyyy-MM-dd hh:mm") in the program's language's short form, with
// non-breaking spaces so that it stays on one line. A time recorded to the
// minute is not shown with seconds that were never recorded.
QString LocalTimeOnOneLine(const QString& time)
{
    QDateTime parsed = QDateTime::fromString(time, Qt::ISODate);
    bool seconds = parsed.isValid() && time.count(QLatin1Char(':')) >= 2;
    if (!parsed.isValid())
        parsed = QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd hh:mm"));
    if (!parsed.isValid())
        return time;
    parsed = parsed.toLocalTime();
    const QLocale locale;
    QString format = locale.dateTimeFormat(QLocale::ShortFormat);
    if (!seconds)
        format.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    QString text = locale.toString(parsed, format);
    return text.replace(QLatin1Char(' '), QChar(QChar::Nbsp));
}

} // namespace

// ---------------------------------------------------------------- restart and exit

void MainWindow::onRestartApplication()
{
    Logger::LogTrace("MainWindow::onRestartApplication", QStringLiteral("Enter."));
    const ApplicationState state = iManager ? iManager->State() : UnknownState;
    // The icon stays up and the dialog keeps the last known state while the
    // support manager starts again (a change of language, say): nothing
    // vanishes or goes blank meanwhile.
    const QString message = iManager ? iManager->MessageAreaText() : QString();
    const QString progress = iManager ? iManager->ProgressText() : QString();
    // The test-device endpoint outlives the support manager (see onStart).
    TestDeviceServer* kept = iTestDeviceServer;
    iTestDeviceServer = nullptr;
    if (kept && iManager)
        QObject::disconnect(kept, nullptr, iManager, nullptr);
    Stop();
    iKeptTestDeviceServer = kept;
    iManager = new SupporterManager(this);
    iManager->ReadPreferences(true);
    iManager->SetMessageAreaText(message);
    iManager->SetProgressText(progress);
    ConnectManager();
    onStart();
    if (state != InternetReconnected && state != CheckInternetConnection) {
        Logger::LogInformation("MainWindow::onRestartApplication", QStringLiteral("Delay start main dialog"));
        // The dialog comes back with the last known state, without waiting
        // for the feed.
        RegisteredTimer::singleShot(Delays::Scaled(kMainDialogDelay), this,
                                    [this] { StartMainDialog(true); });
    } else {
        Logger::LogInformation("MainWindow::onRestartApplication", QStringLiteral("Started"));
    }
}

bool MainWindow::AskBeforeExit()
{
    auto* dialog = new ExitMessageDialog(iManager, this);
    if (!dialog->IsToBeShown()) {
        delete dialog;
        return false;
    }
    connect(dialog, &ExitMessageDialog::closeDialog, this, &MainWindow::onCloseDialog);
    connect(dialog, &ExitMessageDialog::exitApp, this, &MainWindow::onExitApplication);
    ShowDialogAndFixGeometry(dialog);
    return true;
}

void MainWindow::onPrepareExitApplication()
{
    if (QApplication::keyboardModifiers() & Qt::ShiftModifier) {
        if (!AskBeforeExit()) {
            CloseAndDeleteDialog();
            onExitApplication();
        }
        return;
    }
    // Without Shift only the dialog closes; the icon stays and the program
    // serves on. The first time, the main dialog says so before it goes
    // (its Close or Escape, or a while, ends the notice). Without a tray a
    // desktop notification says how to open it again.
    auto* main = qobject_cast<MainDialog*>(iDialog.data());
    if (iNoTray) {
        HideToBackground();
        return;
    }
    const char* const section = "Notifications";
    const char* const key = "BackgroundNoticeShown";
    if (main && iManager && !iBackgroundNoticeShowing && !IniFile::ToBool(Preference(section, key))) {
        IniFile preferences = iManager->Preferences();
        preferences.SetKeyValue(QLatin1String(section), QLatin1String(key), QStringLiteral("true"));
        iManager->SetPreferences(preferences);
        iBackgroundNoticeShowing = true;
        main->ShowNotice(StatusDisplay::ToHtml(
            StatusDisplay::FillPlaceholders(
                tr("%APPNAME% keeps serving your navigation device in the background.\nClick its icon in the "
                   "tray to open this window again.\nQuit in the icon's menu ends %APPNAME%.")),
            iManager->Locale()));
        delete iBackgroundNoticeTimer;
        iBackgroundNoticeTimer = new QTimer(this);
        iBackgroundNoticeTimer->setSingleShot(true);
        connect(iBackgroundNoticeTimer, &QTimer::timeout, this, &MainWindow::HideToBackground);
        iBackgroundNoticeTimer->start(Delays::Scaled(kBackgroundNoticeTime));
        return;
    }
    HideToBackground();
}

void MainWindow::HideToBackground()
{
    iBackgroundNoticeShowing = false;
    if (iBackgroundNoticeTimer) {
        iBackgroundNoticeTimer->stop();
        iBackgroundNoticeTimer->deleteLater();
        iBackgroundNoticeTimer = nullptr;
    }
    CloseAndDeleteDialog();
    if (iNoTray && !iNoTrayToldOnce) {
        iNoTrayToldOnce = true;
        Notify(
            QStringLiteral("background"), StatusDisplay::FillPlaceholders(tr("%APPNAME% keeps running")),
            StatusDisplay::FillPlaceholders(tr(
                "%APPNAME% keeps serving your navigation device in the background. Start %APPNAME% "
                "again from the applications menu to open its window; Shift+Close in the window quits it.")));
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
    HideTray();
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
                             .arg(NameOrUnknown(DeviceDisplayName(device)), Q(device.MUID()).toUpper());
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
                    .arg(NameOrUnknown(DeviceDisplayName(device)), Q(device.MUID()).toUpper()),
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

void MainWindow::OfferCardEject(ApplicationState state)
{
    if (!iManager || !IsInDashDevice() || (state != InstallCompleted && state != DeviceIsUpToDate))
        return;
    const QString volume = QString::fromStdWString(iManager->Device().Path());
    // The manager ejects by itself when the settings say so; nor is a card
    // asked about that is on its way out already.
    if (volume.isEmpty() || volume == iEjectOfferedFor ||
        IniFile::ToBool(Preference("Devices", "EjectAfterInstall")) || !iEject->IsOffered())
        return;
    iEjectOfferedFor = volume;
    iEjectQuestion =
        ShowMessage(this,
                    StatusDisplay::FillPlaceholders(
                        tr("The %TARNEX% memory card is up to date. Do you wish to eject it safely now?")),
                    tr("Take the memory card out only once it has been ejected."),
                    {{tr("&Eject"), QMessageBox::AcceptRole, [this, volume] { StartCardEject(volume); }},
                     {tr("&Not now"), QMessageBox::RejectRole, nullptr}},
                    QMessageBox::Information);
}

void MainWindow::StartCardEject(const QString& volumePath)
{
    // The same eject as the main dialog's and the tray menu's, for the card
    // that was asked about; asked in a box, it answers in one.
    if (iEject->Path() != volumePath || !iEject->IsOffered())
        return;
    iEjectAskedInBox = true;
    iEject->Start();
}

void MainWindow::AnswerCardEject()
{
    const Platform::IVolumeEjector::Result& result = iEject->LastResult();
    // Only an ejected card may be taken out; the disk service's words are
    // for the log, the user reads ours.
    const bool removable = result.iOutcome == Platform::IVolumeEjector::Outcome::Ejected ||
                           result.iOutcome == Platform::IVolumeEjector::Outcome::Unmounted;
    Logger::LogInformation("MainWindow::AnswerCardEject", result.iMessage);
    ShowMessage(this,
                removable
                    ? StatusDisplay::FillPlaceholders(tr("The %TARNEX% memory card can be taken out now."))
                    : StatusDisplay::FillPlaceholders(tr("The %TARNEX% memory card could not be ejected.")),
                removable ? QString() : iEject->Notice(), {{tr("Close"), QMessageBox::AcceptRole, nullptr}},
                removable ? QMessageBox::Information : QMessageBox::Warning);
}

void MainWindow::onRequestRestoreImage(QString date, QString card)
{
    date = LocalTimeOnOneLine(date);
    // The card in words its owner knows: its name, else its size; its MUID
    // only when nothing else is known.
    const DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    const QString key = card.toUpper();
    const QString label = store.GetProperty(key, QString(), QStringLiteral("BackupCardName")).GetString();
    const qint64 bytes =
        store.GetProperty(key, QString(), QStringLiteral("BackupCardBytes")).GetString().toLongLong();
    const bool damaged =
        IniFile::ToBool(store.GetProperty(key, QString(), QStringLiteral("BackupCardDamaged")).GetString());
    QString which;
    if (!label.isEmpty())
        which = tr("the %TARNEX% memory card named \"%1\"").arg(label);
    else if (bytes > 0)
        which = tr("the %1 %TARNEX% memory card")
                    .arg(QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat));
    else if (!card.isEmpty())
        which = tr("the %TARNEX% memory card %1").arg(card);
    else
        which = tr("the %TARNEX% memory card");
    iRestorePending = true;
    if (iManager)
        UpdateTrayUI(iManager->Device(), iManager->State(), false, false);
    // An update of the card that was cut off left a whole backup on the PC.
    const QString text = tr("The last update of %1 did not finish. A backup of this memory card from %2 is "
                            "on your computer. Do you wish to restore it to the memory card?")
                             .arg(which, date);
    ShowMessage(this, StatusDisplay::FillPlaceholders(text),
                damaged ? StatusDisplay::FillPlaceholders(
                              tr("If you cancel, the memory card stays damaged: %TARNEX% cannot use it until "
                                 "the backup is restored."))
                        : tr("If you cancel, the memory card is left as it is."),
                {{tr("Restore"), QMessageBox::AcceptRole,
                  [this] {
                      iRestorePending = false;
                      onRestore();
                  }},
                 {tr("Cancel"), QMessageBox::RejectRole,
                  [this, damaged] {
                      // The owner's choice: a readable card is left as it
                      // was, nothing broke; a damaged one stays damaged.
                      iRestorePending = false;
                      iInstallCancelled = !damaged;
                      onCloseRestoreDialog();
                  }}},
                QMessageBox::Information);
    // Also told where the box may be behind other windows, or there is no tray.
    Notify(
        QStringLiteral("restore"), StatusDisplay::FillPlaceholders(tr("Restore the %TARNEX% memory card?")),
        StatusDisplay::FillPlaceholders(tr("The last update of the memory card did not finish. A backup of "
                                           "it is on your computer.")));
}

void MainWindow::onRequestRestartInstallation()
{
    // The install goes on straight into the card's image: nothing to go back to.
    ShowMessage(
        this,
        StatusDisplay::FillPlaceholders(
            tr("There is not enough free space on your computer for a backup of the %TARNEX% memory card. "
               "Do you wish to continue the installation directly on the memory card?")),
        tr("There will be no backup: if the installation is interrupted, the memory card cannot be "
           "restored. Keep the memory card in place until the installation has finished."),
        {{tr("Continue without Backup"), QMessageBox::AcceptRole,
          [this] {
              if (iManager)
                  iManager->HandleDeviceException(DeviceExceptionRestartInstallation);
          }},
         {tr("Cancel"), QMessageBox::RejectRole, [this] {
              // The owner's choice: the failure that follows is told as that,
              // not as a broken card.
              iInstallCancelled = true;
              if (iManager)
                  iManager->HandleDeviceException(DeviceExceptionCancel);
          }}});
}

void MainWindow::SystemGoesToSleep()
{
    iBusyOnSleep = iManager && iManager->State() == BusyInstalling;
    if (iManager && iManager->Cache())
        iManager->Cache()->onSystemSleep();
}

void MainWindow::SystemWokeUp()
{
    if (iManager && iManager->Cache())
        iManager->Cache()->onSystemWake();
    if (iBusyOnSleep && (!iManager || !IsInDashDevice())) {
        iBusyOnSleep = false;
        emit forcedSleepWhileInstalling();
    }
}
