#pragma once

#include "ApplicationState.h"
#include "ConfigurationItem.h"
#include "ProgressReport.h"
#include "RoundDialog.h"
#include "UnitBroker.h" // DeviceNav and its meta type

#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTime>

class AppNotifier;
namespace Platform {
class DesktopNotifier;
class StatusNotifierItem;
} // namespace Platform
class FlashChannel;
class QAction;
class QMenu;
class QMessageBox;
class QTimer;
class QTranslator;
class RegisteredTimer;
class SupporterManager;
class TestDeviceServer;
class UnitWatch;
class VolumeEjectAction;

// The invisible centre of the program. It owns the tray icon, the support
// manager, device detection, the browser link channel, the test-device
// endpoint and the one dialog that may be open; it starts and stops them all,
// shows every change of the application state and carries out the user's
// commands.
class MainWindow : public RoundDialog
{
    Q_OBJECT

public:
    static constexpr int kStartDelay = 500;
    static constexpr int kMainDialogDelay = 3000;
    static constexpr int kConnectPageDelay = 5000;
    static constexpr int kInstallCompletedDelay = 5000;
    static constexpr int kDoubleClickDelay = 1000;
    static constexpr int kHotfixPoll = 5000;
    // How long Exit waits for a device to say goodbye.
    static constexpr int kGoodbyeTimeout = 5000;
    static constexpr int kConnectPageLimit = 5;
    // How long the notice about running on in the background stays at most.
    static constexpr int kBackgroundNoticeTime = 15000;

    MainWindow(SupporterManager* manager, bool showMainDialogAtStart, QTranslator* translator,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Takes ownership of the power-event notifier.
    void SetAppNotifier(AppNotifier* notifier);
    // Writes "state <name>" to standard output on every change (headless runs).
    static void SetPrintStates(bool print);

    void UpdateTrayUI(const DeviceNav& device, ApplicationState state, bool alertWanted, bool delayAllowed);
    // The state the dialog shows for the manager's state (a held-back completion
    // shows as the install it ends).
    ApplicationState ShownState(ApplicationState state) const;
    void SystemGoesToSleep();
    void SystemWokeUp();

    SupporterManager* Manager() const { return iManager; }
    RoundDialog* Dialog() const { return iDialog; }
    // The tray icon's image, tool tip and menu. Where the desktop runs a
    // status notifier watcher, StatusItem() shows them and this one stays hidden.
    QSystemTrayIcon* TrayIcon() const { return iTrayIcon; }
    Platform::StatusNotifierItem* StatusItem() const { return iStatusItem; }
    // Whether the icon is up, in whichever of the two.
    bool TrayShown() const;
    FlashChannel* Channel() const { return iPortTest; }
    TestDeviceServer* TestServer() const { return iTestDeviceServer; }
    UnitWatch* Detection() const { return iUnitWatch; }
    QString TrayImage() const { return iTrayImage; }
    // The "Safely remove" command of the dialog and the tray menu.
    VolumeEjectAction* EjectAction() const { return iEject; }
    Platform::DesktopNotifier* Notifier() const { return iNotifier; }
    // No tray shows an icon: the main dialog is a window of its own.
    bool WithoutTray() const { return iNoTray; }

signals:
    void forcedSleepWhileInstalling();
    void emptyCache();
    void prepareXML(QByteArray xml);
    void downloadsPause();
    void downloadsResume();

public slots:
    void onStart();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showBalloon(QString text);
    void showKestrova();
    void onBrowser();
    void onBalloonClicked();
    void onEditPreferences();
    void onCloseDialog();
    void onClosePreferencesDialog();
    void onPreferencesLinkClicked(QString link);
    void onGoodbyeExitApplication();
    void onHotFixExitApplication();
    void onUpdateUI(DeviceNav device, ApplicationState state);
    void onApplicationStateChanged(ApplicationState state);
    void onDeviceStateChanged(DeviceNav device);
    void onToolTipTextChanged(QString text);
    void onCloseDialogDoubleClick();
    void onFlashPortTestDone(quint16 port);
    void onStorePreferences();
    void onLocaleReady();
    void onDiscoveryDone();
    void onPrepareExitApplication();
    void onExitApplication();
    void onLinkClicked(QString link);
    void onRestartApplication();
    void onHotfixInstall(QString address);
    void onHotfixCancel();
    void onDownloadHotfixInstaller();
    void onTimerConnectDevice();
    void onStartMainDialog();
    void onUnhide();
    void onWaitForHotfixInstall();
    void onHotfixFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onResetUnitWatch();
    // A unit's volume the desktop had left unmounted: mounted by us, or not.
    void onUnitMounted(const QString& usbId, const QString& mountPoint);
    void onUnitMountFailed(const QString& usbId, const QString& reason);
    void onConnectDevice();
    void onDragAndDrop();
    void onGenerateActions(QString actions, bool first, bool last);
    void onDownloadError(QString address);
    void onForcedSleepWhileInstalling();
    void onMemoryCleanup();
    void onShowWebPage(QString address);
    void onLocaleChanged();
    void onShowReadOnlyMessage();
    void onRequestRestoreImage(QString date, QString card = QString());
    void onLaunchMyDownloads();
    void onCustoreCareFromRestore(QString address);
    void onRestore();
    void onCloseRestoreDialog();
    void onRequestRestartInstallation();
    void onInstallCompletedDelayed();

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void changeEvent(QEvent* event) override;

private:
    void ConnectManager();
    void Stop();
    void FinishExit();
    // Shows the exit question where the user wants it; false when the
    // program may end at once.
    bool AskBeforeExit();
    void ContinueStartup();
    void ReloadTranslator();
    void StartMainDialog(bool userAsked = false);
    void ShowDialogAndFixGeometry(RoundDialog* dialog);
    void CloseAndDeleteDialog();
    void ApplyThaiFont(QWidget* dialog) const;
    void OpenPage(const char* key);
    void RestartDetection();
    void ShowTrayIconWithMainDialog();
    void CreateTrayIcon();
    void ShowTray();
    void HideTray();
    // The status notifier item takes what the tray icon has, and the status
    // that goes with the state.
    void MirrorTrayIcon();
    void RetranslateTrayMenu();
    // "KestrovaDesk: WHAT on port N" on standard output, beside the state lines.
    static void PrintPort(const char* what, quint16 port);
    // "KestrovaDesk: main dialog shown" each time it opens or comes to the front.
    void PrintMainDialogShown() const;
    void ShowProgressInToolTip(const ProgressReport& report);
    // Closes the dialog and hides the icon; the program serves on.
    void HideToBackground();
    quint16 ReadProtocolPort(bool* found) const;
    QString Preference(const char* section, const char* key) const;
    bool IsInDashDevice() const;
    // Once a memory card is up to date, offers to eject it safely (once per arrival).
    void OfferCardEject(ApplicationState state);
    void StartCardEject(const QString& volumePath);
    void AnswerCardEject();
    QString DeviceDisplayName(const DeviceNav& device) const;
    bool AnyDialogVisible() const;
    void UpdateEjectAction(const DeviceNav& device, ApplicationState state);
    void ShowEjectInTray();
    void onEjectFromTray();
    void TellEjectOutcome();
    // A desktop notification unless [Notifications] DisableAllNotifications.
    void Notify(const QString& topic, const QString& summary, const QString& body, bool warning = false,
                bool offerEject = false);
    void NotifyState(ApplicationState state);
    void onNotificationAction(const QString& topic, const QString& key);
    void RaiseDialog();

    QSystemTrayIcon* iTrayIcon = nullptr;
    Platform::StatusNotifierItem* iStatusItem = nullptr;
    ApplicationState iTrayState = UnknownState;
    QMenu* iTrayMenu = nullptr;
    QAction* iTrayEject = nullptr;
    QAction* iTraySettings = nullptr;
    VolumeEjectAction* iEject;
    QPointer<RoundDialog> iDialog;
    UnitWatch* iUnitWatch = nullptr;
    FlashChannel* iPortTest = nullptr;
    SupporterManager* iManager;
    TestDeviceServer* iTestDeviceServer = nullptr;
    TestDeviceServer* iKeptTestDeviceServer = nullptr; // across a restart
    QTranslator* iTranslator;
    AppNotifier* iAppNotifier = nullptr;
    QPointer<RegisteredTimer> iInstallCompletedTimer;
    // The owner answered Cancel to the card's no-room question.
    bool iInstallCancelled = false;
    // The restore question is open, not yet answered.
    bool iRestorePending = false;
    QPointer<QMessageBox> iEjectQuestion; // the card's "eject it safely now?"
    QPointer<QTimer> iHotfixTimer;
    QString iTrayImage;
    // The tray's short text, to which the progress of a busy state is added.
    QString iToolTipShortText;
    QString iPrintedMessage; // the status text last printed with the states
    QString iToolTipProgress;
    QPointer<QTimer> iBackgroundNoticeTimer;
    bool iBackgroundNoticeShowing = false;
    bool iShowMainDialogAtStart;
    bool iConnectPageShown = false;
    bool iHotfixHandled = false;
    bool iHotfixInstalling = false;
    bool iExiting = false;
    bool iBusyOnSleep = false;
    bool iStarting = false;
    bool iLocaleChanging = false;
    bool iNoTrayWarned = false;
    QString iEjectOfferedFor;         // the card volume that was offered an eject
    bool iEjectAskedInBox = false;    // the running eject answers the card's question
    bool iFailedSinceSuccess = false; // an install failed, and nothing succeeded since
    Platform::DesktopNotifier* iNotifier;
    QString iStatusPlainText; // the state's message as plain text, for notifications
    bool iNoTray = false;     // no tray host: the main dialog is a normal window
    bool iNoTrayToldOnce = false;
    QTime iTriedAgainAt; // the owner's last "Try again", until something succeeds

    static bool sPrintStates;
};
