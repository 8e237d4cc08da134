#pragma once

#include "ApplicationState.h"
#include "ConfigurationItem.h"
#include "ProgressReport.h"
#include "RoundDialog.h"
#include "UnitBroker.h" // DeviceNav and its meta type

#include <QList>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QStringList>

class DeviceIconWidget;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class VolumeEjectAction;

// The panel next to the tray icon: the attached device with its state and
// image, the support manager's message and progress, up to six buttons that
// the configuration feed defines, the settings and the close button.
class MainDialog : public RoundDialog
{
    Q_OBJECT

public:
    static constexpr int kMenuButtons = 6;

    MainDialog(const DeviceNav& device, const QList<ConfigurationItem>& menuItems, QWidget* parent = nullptr);
    ~MainDialog() override;

    void Update(const DeviceNav& device, ApplicationState state);
    void SetMenuItems(const QList<ConfigurationItem>& menuItems);
    void SetBrowserConnected(bool connected) { iBrowserConnected = connected; }
    // A connect page is set: "Connect device" is offered while no unit is there.
    void SetConnectPageAvailable(bool available);
    // Where no tray shows an icon: a window of its own with a task-bar entry
    // (call before it is shown).
    void ShowAsWindow();
    bool BrowserConnected() const { return iBrowserConnected; }
    void StartPerfInfo();

    // The device name shown for a record: the name, or the MUID in capitals
    // for a name that starts with "mypnd." or when there is no name.
    static QString DisplayName(const DeviceNav& device);
    static QString StateLabel(DeviceState state);
    static QString DeviceImage(ApplicationState state);
    // Whether the settings may be opened: not while the program is busy with
    // the device or the servers (saving restarts the support manager). The
    // tray menu follows the same rule, with the same tool tip.
    static bool SettingsAvailable(const DeviceNav& device, ApplicationState state);
    static QString SettingsToolTip();
    static QString ProgressText(const ProgressReport& report);

    // Shows a notice in the message area in place of the state's message; the
    // panel then stays until it is closed.
    void ShowNotice(const QString& text);
    // Offers the action's "Safely remove" while it is offered, and shows its
    // notice in place of the state's message while it has one.
    void SetEjectAction(VolumeEjectAction* action);

    QPushButton* MenuButton(int index) const { return iMenuButtons.value(index); }
    // The link a menu button leads to; empty for a hidden button.
    QString MenuLink(int index) const;
    QString MenuId(int index) const;

signals:
    void showPreferences();
    void exitApplication();
    void linkClicked(QString link);
    void connectDevice();

public slots:
    void launchMyDownloads();
    void onConfigurableButtonClicked();
    void editPreferences();
    void onExit();
    void onMessageAreaTextChanged(QString text);
    void onProgressTextChanged(QString text);
    void onApplicationStateChanged(ApplicationState state);
    void onDeviceStateChanged(DeviceNav device);
    void onProgress(ProgressReport report);
    void onTraffic(int value, ConfigurationItem::Traffic traffic);
    void onTimerPerfInfo();
    void onCopyMUID();

protected:
    void changeEvent(QEvent* event) override;

private:
    void BuildForm();
    // Widens the texts where a word would stand alone; "before" is where the
    // panel was before the texts changed.
    void FitTexts(const QRect& before);
    void KeepPlace(const QRect& before);
    // Fits the panel to its contents; "before" is where it was.
    void Refit(QRect before = QRect());
    void UpdateMenuButtons();
    void SetMenuButton(int index, const ConfigurationItem& item);
    void ShowEjectAction();
    void ApplyMessageAreaStyle();

    QFrame* iFrameDevice;
    QLabel* iLabelDevice;
    QLabel* iLabelStatus;
    QFrame* iFrameMarker;
    DeviceIconWidget* iDeviceIcon;
    QFrame* iFrameMessageArea;
    QLabel* iLabelMessageArea;
    QLabel* iLabelProgress;
    QLabel* iLabelPerfInfo;
    QPushButton* iButtonConnectDevice;
    QPushButton* iButtonSafelyRemove;
    QFrame* iFrameURLs;
    QList<QPushButton*> iMenuButtons;
    QPushButton* iButtonPreferences;
    QPushButton* iButtonExit;
    QTimer* iPerfInfoTimer = nullptr;
    QPointer<VolumeEjectAction> iEject;
    // The state's message, shown again once the eject's notice is gone.
    QString iStateMessage;
    QString iShownEjectNotice;

    DeviceNav iDevice;
    ApplicationState iState = UnknownState;
    QList<ConfigurationItem> iMenuItems;
    QMap<QPushButton*, ConfigurationItem> iButtonItems;
    bool iBrowserConnected = false;
    bool iImageFixed = false;
    bool iConnectPageAvailable = false;
    int iTextWidth = 0;
};
