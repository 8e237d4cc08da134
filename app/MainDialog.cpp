#include "MainDialog.h"

#include "Artwork.h"
#include "DeviceIconWidget.h"
#include "DeviceStatusInlineServer.h"
#include "PerfInfo.h"
#include "StatusDisplay.h"
#include "UnitKindTable.h"
#include "VolumeEjectAction.h"
#include "WideString.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

const char* const kDefaultButtonImages[MainDialog::kMenuButtons] = {
    ":/images/KestrovaButton.png", ":/images/AccountDetails.png", ":/images/PlanRouteButton.png",
    ":/images/FindLocation.png",   ":/images/MenuItemButton.png", ":/images/MenuItemButton.png"};

// The image a menu button's icon was made from, when that file was written,
// and the ink it was drawn with.
const char kIconKeyProperty[] = "kestrovaIconKey";

// The names of the menu buttons before the feed has named them.
const char* const kDefaultButtonNames[MainDialog::kMenuButtons] = {
    QT_TRANSLATE_NOOP("MainDialog", "Home"),         QT_TRANSLATE_NOOP("MainDialog", "Account"),
    QT_TRANSLATE_NOOP("MainDialog", "Plan a route"), QT_TRANSLATE_NOOP("MainDialog", "Find a location"),
    QT_TRANSLATE_NOOP("MainDialog", "More"),         QT_TRANSLATE_NOOP("MainDialog", "More")};

constexpr int kPerfInfoInterval = 1000;
// The message's width in average characters, the same in every state: wide
// enough for the longest sentences (a failure's reason with an item's name)
// to take three or four lines.
constexpr int kTextColumns = 54;

bool IsInDash(const DeviceNav& device)
{
    return UnitKindTable::KindOf(device.ProductId()).inDash;
}

QPushButton* MakeButton(const QString& objectName, const QString& image, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(Artwork::Icon(image, parent->palette()), text, parent);
    button->setObjectName(objectName);
    button->setProperty("image", image);
    button->setIconSize(QSize(24, 24));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 4px 8px; border-radius: 4px; }"
                       "QPushButton:hover { background: palette(midlight); }"));
    return button;
}

// A feed's title as a button text: an "&" in it is a character, not a mnemonic.
QString ButtonText(const QString& title)
{
    QString text = title;
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QFont Larger(QFont font)
{
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    return font;
}

const QString kMessageAreaStyle = QStringLiteral(
    "#frameMessageArea { background: palette(base); border: 1px solid palette(mid); border-radius: 6px; }");
// The look of an eject's notice: an accent along the box's left edge, in the
// palette's highlight once the unit may be unplugged and in the warning red
// when it may not.
const QString kEjectNoticeStyle =
    QStringLiteral("#frameMessageArea[ejectNotice=\"running\"] { border-left: 4px solid palette(mid); }"
                   "#frameMessageArea[ejectNotice=\"done\"] { border-left: 4px solid palette(highlight); }"
                   "#frameMessageArea[ejectNotice=\"failed\"] { border-left: 4px solid %1; }");

const char* NoticeName(VolumeEjectAction::NoticeKind kind)
{
    switch (kind) {
    case VolumeEjectAction::NoticeKind::Running:
        return "running";
    case VolumeEjectAction::NoticeKind::Done:
        return "done";
    case VolumeEjectAction::NoticeKind::Failed:
        return "failed";
    case VolumeEjectAction::NoticeKind::None:
        break;
    }
    return "";
}

} // namespace

MainDialog::MainDialog(const DeviceNav& device, const QList<ConfigurationItem>& menuItems, QWidget* parent)
    : RoundDialog(parent), iDevice(device), iMenuItems(menuItems)
{
    setObjectName(QStringLiteral("MainDialog"));
    BuildForm();
    setWindowTitle(QStringLiteral("Kestrova"));
    // The texts' width from the start, before any of them is set.
    FitTexts(geometry());
}

MainDialog::~MainDialog() = default;

void MainDialog::BuildForm()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(8);

    iFrameDevice = new QFrame(this);
    iFrameDevice->setObjectName(QStringLiteral("frameDevice"));
    auto* deviceLayout = new QHBoxLayout(iFrameDevice);
    deviceLayout->setContentsMargins(0, 0, 0, 0);
    auto* nameColumn = new QVBoxLayout;
    iLabelDevice = new QLabel(iFrameDevice);
    iLabelDevice->setObjectName(QStringLiteral("labelDevice"));
    iLabelDevice->setTextFormat(Qt::PlainText);
    iLabelDevice->setFont(Larger(font()));
    auto* statusRow = new QHBoxLayout;
    iFrameMarker = new QFrame(iFrameDevice);
    iFrameMarker->setObjectName(QStringLiteral("frameMarker"));
    iFrameMarker->setFixedSize(10, 10);
    iFrameMarker->setStyleSheet(QStringLiteral("QFrame { background: #9aa7b0; border-radius: 5px; }"));
    iLabelStatus = new QLabel(tr("Not connected"), iFrameDevice);
    iLabelStatus->setObjectName(QStringLiteral("labelStatus"));
    statusRow->addWidget(iFrameMarker);
    statusRow->addWidget(iLabelStatus, 1);
    nameColumn->addWidget(iLabelDevice);
    nameColumn->addLayout(statusRow);
    nameColumn->addStretch();
    iDeviceIcon = new DeviceIconWidget(iFrameDevice);
    iDeviceIcon->setObjectName(QStringLiteral("frameDeviceIcon"));
    iDeviceIcon->setFixedSize(96, 96);
    deviceLayout->addLayout(nameColumn, 1);
    deviceLayout->addWidget(iDeviceIcon);
    layout->addWidget(iFrameDevice);

    iFrameMessageArea = new QFrame(this);
    iFrameMessageArea->setObjectName(QStringLiteral("frameMessageArea"));
    ApplyMessageAreaStyle();
    auto* messageLayout = new QVBoxLayout(iFrameMessageArea);
    iLabelMessageArea = new QLabel(iFrameMessageArea);
    iLabelMessageArea->setObjectName(QStringLiteral("labelMessageArea"));
    iLabelMessageArea->setTextFormat(Qt::RichText);
    iLabelMessageArea->setWordWrap(true);
    iLabelMessageArea->setMinimumHeight(48);
    iLabelMessageArea->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(iLabelMessageArea, &QLabel::linkActivated, this, &MainDialog::linkClicked);
    iLabelProgress = new QLabel(iFrameMessageArea);
    iLabelProgress->setObjectName(QStringLiteral("labelProgress"));
    iLabelProgress->setTextFormat(Qt::RichText);
    iLabelProgress->setWordWrap(true);
    iLabelPerfInfo = new QLabel(iFrameMessageArea);
    iLabelPerfInfo->setObjectName(QStringLiteral("labelPerfInfo"));
    iLabelPerfInfo->setTextFormat(Qt::PlainText);
    iLabelPerfInfo->setWordWrap(true);
    iLabelPerfInfo->hide();
    // Devices are found by themselves, so there is nothing for the user to
    // start: the command stays out of sight.
    iButtonConnectDevice = new QPushButton(tr("Connect device"), iFrameMessageArea);
    iButtonConnectDevice->setObjectName(QStringLiteral("pushButtonConnectDevice"));
    iButtonConnectDevice->hide();
    connect(iButtonConnectDevice, &QPushButton::clicked, this, &MainDialog::connectDevice);
    messageLayout->addWidget(iLabelMessageArea);
    messageLayout->addWidget(iLabelProgress);
    messageLayout->addWidget(iLabelPerfInfo);
    messageLayout->addWidget(iButtonConnectDevice, 0, Qt::AlignRight);
    // Offered for a storage unit once its content is installed.
    iButtonSafelyRemove =
        MakeButton(QStringLiteral("pushButtonSafelyRemove"), QStringLiteral(":/images/EjectButton.png"),
                   VolumeEjectAction::CommandText(), iFrameMessageArea);
    iButtonSafelyRemove->setAccessibleName(VolumeEjectAction::CommandName());
    iButtonSafelyRemove->hide();
    connect(iButtonSafelyRemove, &QPushButton::clicked, this, [this] {
        if (iEject)
            iEject->Start();
    });
    messageLayout->addWidget(iButtonSafelyRemove, 0, Qt::AlignRight);
    layout->addWidget(iFrameMessageArea);

    iFrameURLs = new QFrame(this);
    iFrameURLs->setObjectName(QStringLiteral("frameURLs"));
    auto* urlLayout = new QVBoxLayout(iFrameURLs);
    urlLayout->setContentsMargins(0, 0, 0, 0);
    urlLayout->setSpacing(2);
    for (int n = 0; n < kMenuButtons; ++n) {
        QPushButton* button = MakeButton(QStringLiteral("pushButtonMenuItem%1").arg(n + 1),
                                         QLatin1String(kDefaultButtonImages[n]), QString(), iFrameURLs);
        button->setAccessibleName(tr(kDefaultButtonNames[n]));
        connect(button, &QPushButton::clicked, this, &MainDialog::onConfigurableButtonClicked);
        button->hide();
        urlLayout->addWidget(button);
        iMenuButtons << button;
    }
    layout->addWidget(iFrameURLs);

    auto* bottom = new QHBoxLayout;
    iButtonPreferences = MakeButton(QStringLiteral("pushButtonPreferences"),
                                    QStringLiteral(":/images/PreferencesButton.png"), tr("&Settings"), this);
    iButtonPreferences->setAccessibleName(tr("Settings"));
    iButtonPreferences->setToolTip(SettingsToolTip());
    iButtonExit = MakeButton(QStringLiteral("pushButtonExit"), QStringLiteral(":/images/ExitButton.png"),
                             tr("&Close"), this);
    iButtonExit->setAccessibleName(tr("Close"));
    iButtonExit->setToolTip(StatusDisplay::FillPlaceholders(
        tr("Closes this window; %APPNAME% keeps serving your navigation device in the background. "
           "Shift+Close quits %APPNAME%.")));
    connect(iButtonPreferences, &QPushButton::clicked, this, &MainDialog::editPreferences);
    connect(iButtonExit, &QPushButton::clicked, this, &MainDialog::onExit);
    bottom->addWidget(iButtonPreferences);
    bottom->addStretch();
    bottom->addWidget(iButtonExit);
    layout->addLayout(bottom);
}

QString MainDialog::DisplayName(const DeviceNav& device)
{
    // A unit whose name is not known is never shown by its MUID.
    const QString name = Q(device.Name());
    if (name.isEmpty() || name.startsWith(QLatin1String("mypnd."))) {
        // A card is a card, read or not (blank, damaged, not yet identified).
        if (UnitKindTable::KindOf(device.ProductId()).inDash)
            return StatusDisplay::FillPlaceholders(tr("%TARNEX% memory card"));
        return device.MUID().empty() ? QString() : tr("Navigation device");
    }
    return name;
}

QString MainDialog::StateLabel(DeviceState state)
{
    switch (state) {
    case Disconnected:
    case Connect:
        return tr("Not connected");
    case Connecting:
    case WaitOnMUID:
        return tr("Connecting...");
    case Connected:
        return tr("Connected");
    case Uploading:
    case UpdateDeviceStatus:
    case InstallingPrepareBackup:
    case Installing:
    case InstallingRestoreBackup:
        return tr("Busy...");
    case Unresponsive:
        return tr("Communication failure");
    case Broken:
        return tr("Broken");
    default:
        return QString();
    }
}

QString MainDialog::DeviceImage(ApplicationState state)
{
    switch (state) {
    case UpdateAvailable:
    case CriticalUpdateAvailable:
    case ItemsToInstall:
    case CheckInternetConnection:
    case DownLoadCacheInterrupted:
    case PausedDownloads:
    case NewItemsFailed: // an outage: nothing is known to be up to date
        return QStringLiteral(":/images/DeviceAttention.png");
    case NoLastConnectedDevice:
        return QStringLiteral(":/images/NoDeviceConnected.png");
    case DeviceIsUpToDate:
    case InstallCompleted:
    case InternetReconnected:
        return QStringLiteral(":/images/DeviceUpToDate.png");
    case NewItemsAvailable:
    case CoolItemsAvailable:
    case WaitOnStartInstall:
    case BusyCaching:
    case BusyCachingNoDiskSpace:
        return QStringLiteral(":/images/DeviceUpdate.png");
    case BusyInstalling:
    case ContactingZorvik:
    case DeviceInRescueMode:
        return QStringLiteral(":/images/Busy.png");
    case DeviceNotResponsing:
    case InstallInterrupted:
    case InstallFailed:
    case DeviceZVFSCorrupted:
        return QStringLiteral(":/images/DeviceBroken.png");
    case ApplicationError:
        return QStringLiteral(":/images/lightning.png");
    default:
        return QString();
    }
}

void MainDialog::Update(const DeviceNav& device, ApplicationState state)
{
    iDevice = device;
    iState = state;

    iLabelDevice->setText(DisplayName(device));
    iLabelStatus->setText(StateLabel(device.State()));
    const QString marker = device.State() == Connected ? QStringLiteral("#3aa655")
                           : device.State() >= Connecting && device.State() <= Rebooting
                               ? QStringLiteral("#2b7bd3")
                           : device.State() >= Unresponsive ? QStringLiteral("#d33b3b")
                                                            : QStringLiteral("#9aa7b0");
    iFrameMarker->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 5px; }").arg(marker));

    iButtonPreferences->setEnabled(SettingsAvailable(device, state));

    const QString image = DeviceImage(state);
    const bool animate = device.State() == Connecting || image == QLatin1String(":/images/Busy.png");
    if (!iImageFixed) {
        if (animate) {
            iDeviceIcon->StartAnimation();
        } else if (!image.isEmpty()) {
            iDeviceIcon->SetImage(image);
        } else {
            iDeviceIcon->StopAnimation();
        }
        if (state == ApplicationError) {
            // The port trouble stays on screen for the life of the dialog.
            iDeviceIcon->Freeze();
            iImageFixed = true;
        }
    }
    iButtonConnectDevice->setVisible(iConnectPageAvailable && state == NoLastConnectedDevice &&
                                     device.State() < Connecting);
    UpdateMenuButtons();
}

void MainDialog::SetConnectPageAvailable(bool available)
{
    iConnectPageAvailable = available;
    Update(iDevice, iState);
}

void MainDialog::SetMenuItems(const QList<ConfigurationItem>& menuItems)
{
    iMenuItems = menuItems;
    UpdateMenuButtons();
}

void MainDialog::SetMenuButton(int index, const ConfigurationItem& item)
{
    QPushButton* button = iMenuButtons.at(index);
    button->setText(ButtonText(item.title()));
    button->setAccessibleName(item.title().isEmpty() ? tr(kDefaultButtonNames[index]) : item.title());
    button->setToolTip(item.title());
    const QString image = item.enclosure().url.isEmpty() ? QString() : item.GetFilePath();
    const QString path =
        !image.isEmpty() && QFileInfo::exists(image) ? image : QLatin1String(kDefaultButtonImages[index]);
    button->setProperty("image", path);
    // Each new QIcon of a file is a new pixmap, and each paint of a new pixmap
    // adds a scaled copy to the application's pixmap cache: the buttons are
    // set again on every device and state change, so only a changed image
    // (another file, the same file written anew, or another ink) gets a new icon.
    const QString iconKey = path + QLatin1Char('@') +
                            QString::number(QFileInfo(path).lastModified().toMSecsSinceEpoch()) +
                            (Artwork::IsDark(palette()) ? QLatin1String("@light") : QLatin1String("@dark"));
    if (button->property(kIconKeyProperty).toString() != iconKey) {
        button->setIcon(Artwork::Icon(path, palette()));
        button->setProperty(kIconKeyProperty, iconKey);
    }
    button->setEnabled(true);
    button->show();
    iButtonItems[button] = item;
}

void MainDialog::UpdateMenuButtons()
{
    const bool inDash = IsInDash(iDevice);
    const DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    bool findUpdates = (iState == NewItemsFailed || iState == BusyCachingNoDiskSpace ||
                        iState == PausedDownloads || store.IsFindUpdatesEnabled(iDevice)) &&
                       UnitKindTable::KindOf(iDevice.ProductId()).findUpdates;
    iButtonItems.clear();

    for (int n = 0; n < kMenuButtons; ++n) {
        QPushButton* button = iMenuButtons.at(n);
        const QString id = QStringLiteral("menuitem:%1").arg(n + 1);
        const ConfigurationItem* found = nullptr;
        for (const ConfigurationItem& item : std::as_const(iMenuItems)) {
            if (item.id().startsWith(id, Qt::CaseInsensitive)) {
                found = &item;
                break;
            }
        }
        if (found) {
            ConfigurationItem item = *found;
            const bool myContent = item.id().contains(QLatin1String(":mycontent:"));
            if (myContent && inDash)
                item.SetLink(QLatin1String(StatusDisplay::kLinkPcmi));
            SetMenuButton(n, item);
            if (myContent) {
                button->setVisible(store.IsPersonalContentEnabled(iDevice));
                button->setEnabled(inDash ? (iState == DeviceIsUpToDate || iState == InstallCompleted)
                                          : iDevice.State() == Connected);
            }
        } else if (findUpdates) {
            ConfigurationItem item;
            item.SetTitle(tr("Find Updates"));
            item.SetLink(QLatin1String(StatusDisplay::kLinkUpdate));
            item.SetId(id + QStringLiteral(":update:"));
            SetMenuButton(n, item);
            findUpdates = false;
        } else {
            button->hide();
        }
    }
    // Hidden buttons leave no gap.
    iFrameURLs->layout()->invalidate();
    iFrameURLs->updateGeometry();
    Refit();
}

void MainDialog::Refit(QRect before)
{
    if (before.isNull())
        before = geometry();
    layout()->invalidate();
    layout()->activate();
    if (!isVisible()) {
        adjustSize();
        return;
    }
    adjustSize();
    KeepPlace(before);
}

void MainDialog::KeepPlace(const QRect& before)
{
    if (!isVisible())
        return;
    // New minimum sizes apply now, not later: the message box's own layout
    // first, then the panel's.
    iFrameMessageArea->layout()->activate();
    iFrameMessageArea->updateGeometry();
    layout()->invalidate();
    layout()->activate();
    // Wrapped texts with more lines than before need a taller panel, which
    // the window doesn't get by itself.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : 0;
    if (height() < needed)
        resize(width(), needed);
    if (geometry() == before)
        return;
    // The panel keeps its top edge, and the side next to the screen's edge
    // it was placed at.
    const QScreen* at = screen();
    const bool rightSide = at && before.center().x() > at->availableGeometry().center().x();
    move(rightSide ? before.right() + 1 - width() : before.left(), before.top());
}

void MainDialog::FitTexts(const QRect& before)
{
    // One width for every state, from the font alone: a panel that grew or
    // shrank with each message would jump under the pointer. Longer texts
    // take more lines; the panel grows taller only.
    const int width = QFontMetrics(iLabelMessageArea->font()).averageCharWidth() * kTextColumns;
    if (width != iTextWidth) {
        iTextWidth = width;
        iLabelMessageArea->setFixedWidth(width + iLabelMessageArea->contentsMargins().left() +
                                         iLabelMessageArea->contentsMargins().right());
        iLabelProgress->setFixedWidth(width + iLabelProgress->contentsMargins().left() +
                                      iLabelProgress->contentsMargins().right());
    }
    KeepPlace(before);
}

void MainDialog::ShowNotice(const QString& text)
{
    const QRect before = geometry();
    SetFading(false);
    iLabelMessageArea->setText(text);
    iLabelProgress->clear();
    FitTexts(before);
}

void MainDialog::SetEjectAction(VolumeEjectAction* action)
{
    if (iEject)
        disconnect(iEject, nullptr, this, nullptr);
    iEject = action;
    if (action)
        connect(action, &VolumeEjectAction::changed, this, &MainDialog::ShowEjectAction);
    ShowEjectAction();
}

void MainDialog::ShowEjectAction()
{
    const QRect before = geometry();
    const bool offered = iEject && iEject->IsOffered();
    iButtonSafelyRemove->setVisible(offered);
    if (offered)
        iButtonSafelyRemove->setToolTip(VolumeEjectAction::CommandToolTip(iEject->Name()));
    const QString notice = iEject ? iEject->Notice() : QString();
    const char* kind = notice.isEmpty() ? "" : NoticeName(iEject->Kind());
    if (iFrameMessageArea->property("ejectNotice").toString() != QLatin1String(kind)) {
        iFrameMessageArea->setProperty("ejectNotice", QLatin1String(kind));
        ApplyMessageAreaStyle();
    }
    // Only a new notice (or its end) takes the message's place, not an
    // update of the offer. A unit's name and the disk service's words are
    // text, not markup.
    if (notice != iShownEjectNotice) {
        iShownEjectNotice = notice;
        iLabelMessageArea->setText(
            notice.isEmpty() ? iStateMessage : StatusDisplay::ToHtml(notice.toHtmlEscaped(), QString()));
    }
    // The outcome stays until the panel is closed.
    if (!notice.isEmpty() && iEject->Kind() != VolumeEjectAction::NoticeKind::Running)
        SetFading(false);
    FitTexts(before);
    Refit(before);
}

void MainDialog::ApplyMessageAreaStyle()
{
    // Set anew so that the palette's colours and the notice's look are taken now.
    iFrameMessageArea->setStyleSheet(QString());
    iFrameMessageArea->setStyleSheet(kMessageAreaStyle +
                                     kEjectNoticeStyle.arg(Artwork::WarningColour(palette()).name()));
}

void MainDialog::changeEvent(QEvent* event)
{
    // A new palette (light to dark or back): the icons with their ink, and
    // the style sheets, which take the palette's colours when they are set.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        for (QPushButton* button : findChildren<QPushButton*>()) {
            const QString image = button->property("image").toString();
            if (!image.isEmpty())
                button->setIcon(Artwork::Icon(image, palette()));
        }
        ApplyMessageAreaStyle();
    }
    RoundDialog::changeEvent(event);
}

QString MainDialog::MenuLink(int index) const
{
    QPushButton* button = iMenuButtons.value(index);
    if (!button || button->isHidden())
        return QString();
    return iButtonItems.value(button).link();
}

QString MainDialog::MenuId(int index) const
{
    QPushButton* button = iMenuButtons.value(index);
    if (!button || button->isHidden())
        return QString();
    return iButtonItems.value(button).id();
}

void MainDialog::onConfigurableButtonClicked()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (button && iButtonItems.contains(button))
        emit linkClicked(iButtonItems.value(button).link());
}

void MainDialog::launchMyDownloads()
{
    emit linkClicked(QLatin1String(StatusDisplay::kLinkNewItems));
}

bool MainDialog::SettingsAvailable(const DeviceNav& device, ApplicationState state)
{
    const bool busy = state == BusyCaching || state == BusyInstalling || state == ContactingZorvik ||
                      state == DeviceInRescueMode;
    return !busy && device.State() != Connecting;
}

QString MainDialog::SettingsToolTip()
{
    return StatusDisplay::FillPlaceholders(tr("The settings of %APPNAME%"));
}

void MainDialog::editPreferences()
{
    emit showPreferences();
}

void MainDialog::onExit()
{
    emit exitApplication();
}

void MainDialog::onMessageAreaTextChanged(QString text)
{
    const QRect before = geometry();
    iStateMessage = text;
    if (iEject && !iEject->Notice().isEmpty())
        return;
    iLabelMessageArea->setText(text);
    FitTexts(before);
}

void MainDialog::onProgressTextChanged(QString text)
{
    const QRect before = geometry();
    iLabelProgress->setText(text);
    FitTexts(before);
}

void MainDialog::onApplicationStateChanged(ApplicationState state)
{
    Update(iDevice, state);
}

void MainDialog::onDeviceStateChanged(DeviceNav device)
{
    Update(device, iState);
}

QString MainDialog::ProgressText(const ProgressReport& report)
{
    return StatusDisplay::ProgressLine(report.percentage, report.bytesDownloaded, report.bytesToDownload,
                                       report.eta);
}

void MainDialog::onProgress(ProgressReport report)
{
    if (iState != BusyCaching && iState != BusyInstalling && iState != DeviceInRescueMode)
        return;
    const QRect before = geometry();
    iLabelProgress->setText(ProgressText(report));
    FitTexts(before);
}

void MainDialog::onTraffic(int value, ConfigurationItem::Traffic traffic)
{
    if (value == 0)
        return;
    const int factor = traffic.factor > 0 ? traffic.factor : ConfigurationItem::Traffic::kDefaultFactor;
    const QString sign = value > 0 ? QStringLiteral("+") : QStringLiteral("-");
    for (auto it = iButtonItems.cbegin(); it != iButtonItems.cend(); ++it) {
        if (!it.value().id().contains(QLatin1String("traffic")))
            continue;
        it.key()->setText(
            QStringLiteral("%1 (%2%3 %4)")
                .arg(it.value().title(), sign, QString::number(qAbs(value) / factor), tr("km")));
    }
}

void MainDialog::StartPerfInfo()
{
    if (iPerfInfoTimer)
        return;
    iPerfInfoTimer = new QTimer(this);
    connect(iPerfInfoTimer, &QTimer::timeout, this, &MainDialog::onTimerPerfInfo);
    iPerfInfoTimer->start(kPerfInfoInterval);
    iLabelPerfInfo->show();
    onTimerPerfInfo();
}

void MainDialog::onTimerPerfInfo()
{
    iLabelPerfInfo->setText(PerfInfo::GetInstance().toString());
}

void MainDialog::onCopyMUID()
{
    QApplication::clipboard()->setText(Q(iDevice.MUID()));
}

void MainDialog::ShowAsWindow()
{
    // The window manager shows the title followed by the program's name
    // unless they are one: "Kestrova Desk", not "Kestrova — Kestrova Desk".
    setWindowTitle(QGuiApplication::applicationDisplayName());
    MakeNormalWindow();
}
