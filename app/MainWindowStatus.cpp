// The tray window: what it shows for each state.
#include "Artwork.h"
#include "Delays.h"
#include "DesktopNotifier.h"
#include "DeviceStatusInlineServer.h"
#include "FlashChannel.h"
#include "IniFile.h"
#include "Logger.h"
#include "MainDialog.h"
#include "MainWindow.h"
#include "RegisteredTimer.h"
#include "StatusDisplay.h"
#include "SupporterManager.h"
#include "SupporterUpdater.h"
#include "UnitKindTable.h"
#include "VolumeEjectAction.h"
#include "WideString.h"

#include <QAction>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextDocumentFragment>

#include <cstdio>

namespace {

// A state's message without its links, as plain text for a notification.
QString PlainText(const QString& message)
{
    QStringList lines;
    for (const QString& line : message.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("<a ")))
            lines << QTextDocumentFragment::fromHtml(line).toPlainText();
    }
    return lines.join(QLatin1Char(' '));
}

} // namespace

// ---------------------------------------------------------------- status display

QString MainWindow::DeviceDisplayName(const DeviceNav& device) const
{
    const QString name = Q(device.Name());
    if (!name.isEmpty())
        return name;
    const QString muid = Q(device.MUID());
    const QString cached = iManager && !muid.isEmpty() ? iManager->GetCachedDeviceName(muid) : QString();
    // Unknown (the device-type service is down): the texts say "your
    // navigation device", never the MUID.
    if (!cached.isEmpty() || muid.isEmpty())
        return cached;
    return StatusDisplay::UnknownUnitName();
}

void MainWindow::UpdateTrayUI(const DeviceNav& device, ApplicationState state, bool alertWanted,
                              bool delayAllowed)
{
    if (!iManager)
        return;
    const bool alertsEnabled = IniFile::ToBool(Preference("Notifications", "EnableAlerts"));
    const bool alertsOff = IniFile::ToBool(Preference("Notifications", "DisableAllNotifications"));
    const bool inDash = UnitKindTable::KindOf(device.ProductId()).inDash;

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
    // Only now: while the card's completion is held back, the removal offer
    // would stand beside the busy text it replaces.
    UpdateEjectAction(device, state);
    if (iEjectQuestion && !iEject->IsOffered() && !iEject->IsRunning()) {
        // The card went (pulled, or ejected by other means): a question about
        // it would have an answer that does nothing. Back, it is asked again.
        iEjectQuestion->close();
        iEjectOfferedFor.clear();
    }
    if (iTraySettings)
        iTraySettings->setEnabled(MainDialog::SettingsAvailable(device, state));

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
    if (state == InstallFailed) {
        // What the unit's manager tells of its failed job, where it does:
        // the item's name and, without room, the bytes still needed.
        const DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
        input.failedItem = store.GetFailedItem(device);
        input.roomNeeded = store.GetRoomNeeded(device);
    }
    input.port = iPortTest ? iPortTest->ProtocolPort() : FlashChannel::kDefaultProtocolPort;
    input.servicesConfigured =
        !Preference("Config", "ConfigurationFeedURL").isEmpty() || !Preference("App", "update").isEmpty();
    // The server requests go out again after one period of their timer;
    // a short period is "shortly".
    const int period = Preference("App", "ShortIntervalUpdate").toInt();
    if (period >= 60 * 1000)
        input.retryAt = QTime::currentTime().addMSecs(period);
    input.ejectOffered = iEject->IsOffered();
    if (state != InstallFailed && state != UnknownState)
        iInstallCancelled = false;
    input.cancelledByOwner = state == InstallFailed && iInstallCancelled;
    input.unidentifiedCard = iManager->UnidentifiedCard();
    if (state == InstallCompleted || state == DeviceIsUpToDate || state == NoLastConnectedDevice)
        iTriedAgainAt = QTime();
    if (state == InstallFailed)
        input.triedAgainAt = iTriedAgainAt;
    // A failed install keeps the tray's error image until something succeeds.
    if (state == InstallFailed && !iInstallCancelled)
        iFailedSinceSuccess = true;
    else if (state == InstallCompleted || state == DeviceIsUpToDate)
        iFailedSinceSuccess = false;

    // The tool tip is plain text; the dialog's texts are rich text, in which
    // a device's own name must not turn into markup or links.
    StatusDisplay plain = StatusDisplay::For(input);
    // While the restore question waits, the status area says what it is
    // about rather than nothing.
    if (iRestorePending && input.inDash && state != BusyInstalling && state != InstallCompleted)
        plain.message = StatusDisplay::RestorePending();
    if (iFailedSinceSuccess && plain.trayImage == QLatin1String(StatusDisplay::kImageDefault))
        plain.trayImage = QLatin1String(StatusDisplay::kImageBroken);
    iStatusPlainText = PlainText(plain.message);
    // The item's name comes from the unit or the maker: text, never markup.
    input.deviceName = input.deviceName.toHtmlEscaped();
    input.failedItem = input.failedItem.toHtmlEscaped();
    StatusDisplay rich = StatusDisplay::For(input);
    if (iRestorePending && input.inDash && state != BusyInstalling && state != InstallCompleted)
        rich.message = StatusDisplay::RestorePending();

    // A new icon only for a new image: every icon set makes the tray paint
    // (or send over D-Bus) a fresh pixmap, and the pixmap cache keeps each one.
    if (iTrayIcon && plain.trayImage != iTrayImage)
        iTrayIcon->setIcon(Artwork::TrayIcon(plain.trayImage));
    iTrayImage = plain.trayImage;
    iTrayState = state;
    MirrorTrayIcon();
    // Busy states show their progress in the tool tip, as the dialog does.
    const bool showsProgress = state == BusyCaching || state == BusyInstalling || state == DeviceInRescueMode;
    if (!showsProgress)
        iToolTipProgress.clear();
    if (sPrintStates && plain.message != iPrintedMessage) {
        // What the status area says, on one line, for whoever runs the
        // program with its states printed.
        iPrintedMessage = plain.message;
        QString line = plain.message;
        line.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QString());
        line.replace(QLatin1Char('\n'), QLatin1String(" / "));
        std::printf("KestrovaDesk: message %s\n", qPrintable(line));
        std::fflush(stdout);
    }
    iToolTipShortText = plain.shortText.isEmpty() && state == BusyCaching ? plain.message : plain.shortText;
    iManager->SetToolTipText(StatusDisplay::ToolTip(iToolTipShortText, iToolTipProgress));
    const QString locale = iManager->Locale();
    // No state yet (the support manager has just started again): the last
    // known one stays on show.
    if (state != UnknownState) {
        iManager->SetMessageAreaText(StatusDisplay::ToHtml(rich.message, locale));
        iManager->SetProgressText(StatusDisplay::ToHtml(rich.progress, locale));
    }

    if (!alertWanted)
        return;
    QString alert = rich.alert;
    if (!rich.alertAlways && !alertsEnabled)
        alert.clear();
    if (!AnyDialogVisible() && !alert.isEmpty() && !alertsOff)
        showBalloon(StatusDisplay::ToHtml(alert, locale));
}

void MainWindow::ShowProgressInToolTip(const ProgressReport& report)
{
    if (!iManager)
        return;
    const ApplicationState state = iManager->State();
    if (state != BusyCaching && state != BusyInstalling && state != DeviceInRescueMode)
        return;
    iToolTipProgress = MainDialog::ProgressText(report);
    iManager->SetToolTipText(StatusDisplay::ToolTip(iToolTipShortText, iToolTipProgress));
}

void MainWindow::onInstallCompletedDelayed()
{
    iInstallCompletedTimer = nullptr;
    if (!iManager || iManager->State() != InstallCompleted)
        return;
    // The whole of the completion at once: text, picture, removal offer,
    // the eject question and the notification.
    UpdateTrayUI(iManager->Device(), InstallCompleted, true, false);
    if (auto* main = qobject_cast<MainDialog*>(iDialog.data()))
        main->Update(iManager->Device(), InstallCompleted);
    OfferCardEject(InstallCompleted);
    NotifyState(InstallCompleted);
}

ApplicationState MainWindow::ShownState(ApplicationState state) const
{
    // A card's completion is held back a moment: until then the dialog goes
    // on showing the install it ends.
    if (state == InstallCompleted && iInstallCompletedTimer)
        return BusyInstalling;
    // Cancelled by the owner, nothing broke: the items still wait, no red cross.
    if (state == InstallFailed && iInstallCancelled)
        return ItemsToInstall;
    return state;
}

void MainWindow::onUpdateUI(DeviceNav device, ApplicationState state)
{
    UpdateTrayUI(device, state, false, true);
    if (auto* main = qobject_cast<MainDialog*>(iDialog.data()))
        main->Update(device, ShownState(state));
}

void MainWindow::onApplicationStateChanged(ApplicationState state)
{
    if (sPrintStates) {
        std::printf("KestrovaDesk: state %s\n", qPrintable(ApplicationStateName(state)));
        std::fflush(stdout);
    }
    if (iManager)
        UpdateTrayUI(iManager->Device(), state, true, true);
    if (ShownState(state) != state)
        return; // a held-back completion is asked about once it shows; a cancel is no failure to tell
    OfferCardEject(state);
    NotifyState(state);
}

// ---------------------------------------------------------------- notifications

void MainWindow::Notify(const QString& topic, const QString& summary, const QString& body, bool warning,
                        bool offerEject)
{
    if (IniFile::ToBool(Preference("Notifications", "DisableAllNotifications")))
        return;
    QList<Platform::DesktopNotifier::Action> actions{{QStringLiteral("open"), tr("Open")}};
    if (offerEject)
        actions.append({QStringLiteral("eject"), VolumeEjectAction::CommandName()});
    iNotifier->Notify(topic, summary, body, actions, warning);
}

void MainWindow::onUnitMounted(const QString& usbId, const QString& mountPoint)
{
    Q_UNUSED(usbId);
    // The person sees a drive appear that nobody opened: say who did, and where.
    Notify(QStringLiteral("mount"), tr("Navigation device opened"),
           StatusDisplay::FillPlaceholders(
               tr("%APPNAME% opened your navigation device at %1 to bring it up to date."))
               .arg(mountPoint));
}

void MainWindow::onUnitMountFailed(const QString& usbId, const QString& reason)
{
    Q_UNUSED(usbId);
    // The disk service's reason is for the log (the tracker wrote it there).
    Q_UNUSED(reason);
    Notify(
        QStringLiteral("mount"), tr("Navigation device not opened"),
        StatusDisplay::FillPlaceholders(tr("Your navigation device could not be opened. Open it in the file "
                                           "manager: %APPNAME% then brings it up to date.")),
        true);
}

void MainWindow::NotifyState(ApplicationState state)
{
    // The moments worth a notification; an open main dialog shows them itself.
    if (!iManager || (qobject_cast<MainDialog*>(iDialog.data()) && iDialog->isVisible()))
        return;
    const QString name = DeviceDisplayName(iManager->Device());
    const QString unit = IsInDashDevice() ? StatusDisplay::FillPlaceholders(tr("%TARNEX% memory card"))
                         : name.isEmpty() ? StatusDisplay::UnknownUnitName()
                                          : name;
    switch (state) {
    case InstallCompleted:
        Notify(
            QStringLiteral("install"), tr("Install finished"),
            iEject->IsOffered()
                ? (IsInDashDevice()
                       ? tr("Your %1 is up to date. Choose Safely remove before you take it out.").arg(unit)
                       : tr("Your %1 is up to date. Choose Safely remove before you unplug it.").arg(unit))
                : tr("Your %1 is up to date.").arg(unit),
            false, iEject->IsOffered());
        break;
    case InstallFailed:
        Notify(QStringLiteral("install"), tr("Install failed"), iStatusPlainText, true);
        break;
    case NewItemsAvailable:
    case CoolItemsAvailable:
        Notify(QStringLiteral("newitems"), tr("New items"), iStatusPlainText);
        break;
    default:
        break;
    }
}

void MainWindow::onNotificationAction(const QString& topic, const QString& key)
{
    Logger::LogInformation("MainWindow::onNotificationAction", topic + QLatin1Char(' ') + key);
    if (key == QLatin1String("eject")) {
        onEjectFromTray();
        return;
    }
    if (key != QLatin1String("open") && key != QLatin1String("default"))
        return;
    // The card's question is a box of its own: it comes to the front.
    if (topic == QLatin1String("restore")) {
        for (QMessageBox* box : findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                box->raise();
                box->activateWindow();
                return;
            }
        }
    }
    ShowTrayIconWithMainDialog();
    RaiseDialog();
}

void MainWindow::onDeviceStateChanged(DeviceNav device)
{
    if (!iManager)
        return;
    if (!device.IsConnected())
        iEjectOfferedFor.clear(); // the card was taken out: its next arrival is offered again
    const ApplicationState state = iManager->State();
    UpdateEjectAction(device, state);
    // The tray's Settings follows the device as the main dialog's button does,
    // in every state, not only in those that refresh the whole display.
    if (iTraySettings)
        iTraySettings->setEnabled(MainDialog::SettingsAvailable(device, state));
    if (state == NoLastConnectedDevice || state == NewItemsAvailable || state == ItemsToInstall ||
        state == CoolItemsAvailable || state == InstallInterrupted)
        UpdateTrayUI(device, state, false, true);
}

// ---------------------------------------------------------------- safe removal

void MainWindow::UpdateEjectAction(const DeviceNav& device, ApplicationState state)
{
    const UnitBroker* manager = iManager ? iManager->DeviceManager() : nullptr;
    iEject->Update(device, state, DeviceDisplayName(device),
                   manager ? manager->RemovalAfterInstall() : std::nullopt);
}

void MainWindow::ShowEjectInTray()
{
    if (!iTrayEject)
        return;
    iTrayEject->setText(VolumeEjectAction::MenuText(iEject->Name()));
    iTrayEject->setVisible(iEject->IsOffered());
}

void MainWindow::onEjectFromTray()
{
    iEject->Start();
    // The outcome is told in the main dialog.
    if (!qobject_cast<MainDialog*>(iDialog.data()))
        StartMainDialog(true);
}

void MainWindow::TellEjectOutcome()
{
    if (iEjectAskedInBox) {
        iEjectAskedInBox = false;
        AnswerCardEject();
        return;
    }
    // Closed meanwhile: the main dialog opens again for the outcome, unless
    // another dialog is open; then the tray tells it. Stepped out of sight,
    // the program stays so.
    const bool failed = iEject->Kind() == VolumeEjectAction::NoticeKind::Failed;
    if (!qobject_cast<MainDialog*>(iDialog.data()) || !iDialog->isVisible())
        Notify(QStringLiteral("eject"), failed ? tr("Not ejected") : tr("Ejected"), iEject->Notice(), failed,
               failed && iEject->IsOffered());
    if (qobject_cast<MainDialog*>(iDialog.data()) || !TrayShown())
        return;
    StartMainDialog(true);
}
