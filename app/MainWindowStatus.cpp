// The tray window: what it shows for each state.
#include "Artwork.h"
#include "Delays.h"
#include "FlashChannel.h"
#include "IniFile.h"
#include "MainDialog.h"
#include "MainWindow.h"
#include "RegisteredTimer.h"
#include "StatusDisplay.h"
#include "SupporterManager.h"
#include "SupporterUpdater.h"
#include "UnitKindTable.h"
#include "VolumeEjectAction.h"

#include <QAction>

#include <cstdio>

namespace {

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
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
    if (!cached.isEmpty())
        return cached;
    return muid.toUpper();
}

void MainWindow::UpdateTrayUI(const DeviceNav& device, ApplicationState state, bool alertWanted,
                              bool delayAllowed)
{
    if (!iManager)
        return;
    UpdateEjectAction(device, state);
    if (iTraySettings)
        iTraySettings->setEnabled(MainDialog::SettingsAvailable(device, state));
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

    // A new icon only for a new image: every icon set makes the tray paint
    // (or send over D-Bus) a fresh pixmap, and the pixmap cache keeps each one.
    if (iTrayIcon && plain.trayImage != iTrayImage)
        iTrayIcon->setIcon(Artwork::TrayIcon(plain.trayImage));
    iTrayImage = plain.trayImage;
    // Busy states show their progress in the tool tip, as the dialog does.
    const bool showsProgress = state == BusyCaching || state == BusyInstalling || state == DeviceInRescueMode;
    if (!showsProgress)
        iToolTipProgress.clear();
    iToolTipShortText = plain.shortText.isEmpty() && state == BusyCaching ? plain.message : plain.shortText;
    iManager->SetToolTipText(StatusDisplay::ToolTip(iToolTipShortText, iToolTipProgress));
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
    OfferCardEject(state);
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
    if (qobject_cast<MainDialog*>(iDialog.data()) || !iTrayIcon || !iTrayIcon->isVisible())
        return;
    StartMainDialog(true);
    if (!qobject_cast<MainDialog*>(iDialog.data()))
        iTrayIcon->showMessage(QStringLiteral("Kestrova"), iEject->Notice(),
                               iEject->Kind() == VolumeEjectAction::NoticeKind::Failed
                                   ? QSystemTrayIcon::Warning
                                   : QSystemTrayIcon::Information);
}
