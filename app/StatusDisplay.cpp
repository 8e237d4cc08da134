#include "StatusDisplay.h"

#include "Artwork.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStringList>

const char* const StatusDisplay::kImageDefault = ":/images/icons/default.png";
const char* const StatusDisplay::kImageUpdates = ":/images/icons/updates.png";
const char* const StatusDisplay::kImageAttention = ":/images/icons/attention.png";
const char* const StatusDisplay::kImageBroken = ":/images/icons/broken.png";
const char* const StatusDisplay::kImageNoInternet = ":/images/icons/nointernet.png";

const char* const StatusDisplay::kLinkInstallUpdate = "http://installupdate/";
const char* const StatusDisplay::kLinkNewItems = "http://newitems/";
const char* const StatusDisplay::kLinkUpdate = "http://update/";
const char* const StatusDisplay::kLinkPcmi = "http://pcmi/";

namespace {

const QString kProductName = QStringLiteral("Kestrova");
const QString kInDashName = QStringLiteral("Tarnex");

// The head of the rich text; the label renders it as one paragraph.
const QString kHtmlHead = QStringLiteral(
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">p, li { white-space: "
    "pre-wrap; }</style></head><body><p style=\"margin:0px; -qt-block-indent:0; text-indent:0px;\">");
const QString kHtmlTail = QStringLiteral("</p></body></html>");

} // namespace

QString StatusDisplay::FillPlaceholders(QString text)
{
    text.replace(QLatin1String("%TARNEX%"), kInDashName);
    text.replace(QLatin1String("%APPNAME%"), kProductName);
    return text;
}

QString StatusDisplay::Emphasis(const QString& text)
{
    // Red that reads on the palette's window, light or dark.
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    const QColor red = gui ? Artwork::WarningColour(QGuiApplication::palette()) : QColor(0xcc, 0x00, 0x00);
    return QStringLiteral("<span style=\"font-weight:600; color:%1;\">%2</span>").arg(red.name(), text);
}

QString StatusDisplay::Flow(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString StatusDisplay::Link(const QString& address, const QString& text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(address, text);
}

QString StatusDisplay::Lines(std::initializer_list<QString> lines)
{
    QStringList kept;
    for (const QString& line : lines) {
        if (!line.isEmpty())
            kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}

QString StatusDisplay::ToHtml(const QString& text, const QString& locale)
{
    if (text.isEmpty())
        return QString();
    QString body = text;
    body.replace(QLatin1String("\r\n"), QLatin1String("<br/>"));
    body.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    // The text takes the label's font and colours, which follow the
    // application font and the palette (light or dark), in every language.
    Q_UNUSED(locale);
    return kHtmlHead + body + kHtmlTail;
}

QString StatusDisplay::ToolTip(const QString& shortText, const QString& progress)
{
    QStringList lines{kProductName};
    if (!shortText.isEmpty())
        lines << shortText;
    if (!progress.isEmpty())
        lines << progress;
    return lines.join(QLatin1Char('\n'));
}

void StatusDisplay::ForUpdate(const Input& input, StatusDisplay& display)
{
    QString text;
    switch (input.update) {
    case CriticalUpdate:
        text = tr("There is a critical update for %1.");
        break;
    case BetaUpdate:
        text = tr("There is a beta update available for %1.");
        break;
    default:
        text = tr("There is an update available for %1.");
        break;
    }
    text = text.arg(kProductName);
    display.trayImage = kImageAttention;
    display.message = text + QLatin1Char('\n') + Link(kLinkInstallUpdate, tr("Install now"));
    display.alert = display.message;
    display.alertAlways = input.state == CriticalUpdateAvailable;
}

void StatusDisplay::ForNewItems(const Input& input, StatusDisplay& display)
{
    const QString& name = input.deviceName;
    const bool connected = input.deviceState >= Connecting;
    const int count = input.newItemsCount;
    const QString details = Link(kLinkNewItems, tr("Details"));
    const QString connect = input.inDash ? FillPlaceholders(tr("Please connect your %TARNEX% memory card."))
                                         : tr("Please connect your navigation device.");
    display.trayImage = kImageUpdates;

    if (input.state == NewItemsAvailable) {
        QString first;
        if (connected && !name.isEmpty()) {
            first = count == 1 ? tr("There is one new item available for your %1.").arg(name)
                               : tr("There are %1 new items available for your %2.").arg(count).arg(name);
        } else if (connected) {
            first = count == 1 ? tr("There is one new item available.")
                               : tr("There are %1 new items available.").arg(count);
        } else {
            first = count == 1 ? tr("There is one item available.")
                               : tr("There are %1 new items available.").arg(count);
        }
        display.message = Lines({first, connected ? QString() : connect, details});
    } else { // CoolItemsAvailable
        const QString first =
            name.isEmpty() ? tr("New item %1 is now available.").arg(input.newItemName)
                           : tr("New item %1 is now available for your %2.").arg(input.newItemName, name);
        display.message = Lines({first, connected ? QString() : connect, details});
    }
    if (connected) {
        display.alert = tr("Click here to install now.");
    } else {
        display.alert = tr("Click here to install now or connect your %1.").arg(name);
        display.shortText = tr("Please connect your %1.").arg(name);
    }
}

void StatusDisplay::ForInstalling(const Input& input, StatusDisplay& display)
{
    const QString& name = input.deviceName;
    const bool connected = input.deviceState >= Connecting;
    const QString keepConnected =
        input.inDash ? FillPlaceholders(tr("Please keep your %TARNEX% memory card connected!"))
                     : tr("Please keep your navigation device connected!");
    if (input.state == WaitOnStartInstall) {
        display.trayImage = kImageUpdates;
        const QString connect = input.inDash
                                    ? FillPlaceholders(tr("Please connect your %TARNEX% memory card."))
                                    : tr("Please connect your navigation device.");
        display.message = Lines({tr("Busy..."), Emphasis(connected ? keepConnected : connect)});
        display.shortText = connected ? tr("Please keep your %1 connected!").arg(name)
                                      : tr("Please connect your %1.").arg(name);
        return;
    }
    display.trayImage = kImageDefault;
    QString busy = tr("Busy...");
    if (input.deviceState == InstallingPrepareBackup)
        busy = tr("Busy preparing backup copy...");
    else if (input.deviceState == InstallingRestoreBackup)
        busy = tr("Busy restoring the backup copy...");
    QString warning = keepConnected;
    if (input.inDash && input.deviceState == InstallingPrepareBackup)
        warning = tr("Updating content to the local backup");
    display.message = Lines({busy, Emphasis(warning)});
    display.shortText = tr("Please keep your %1 connected!").arg(name);
}

void StatusDisplay::ForFailed(const Input& input, StatusDisplay& display)
{
    display.trayImage = kImageDefault;
    QString first;
    if (!input.inDash) {
        first = tr("Something has gone wrong with your navigation device.");
    } else if (input.statusErrorCode == 20004) {
        // Two halves of one sentence.
        first =
            Flow(Lines({FillPlaceholders(
                            tr("There is not enough free disk space available on the %TARNEX% memory card,")),
                        tr("to install the content items.")}));
    } else if (input.statusErrorCode == 21000) {
        first =
            Lines({FillPlaceholders(
                       tr("The %TARNEX% memory card was ejected while %APPNAME% was writing to the card.")),
                   FillPlaceholders(tr("%TARNEX% will probably not recognize the memory card correctly.")),
                   tr("Please reinsert the memory card to restart the update of content")});
    } else {
        first = FillPlaceholders(tr("Something has gone wrong with your %TARNEX% memory card."));
    }
    display.message = Lines({first, tr("Please contact Customer Support.")});
}

StatusDisplay StatusDisplay::For(const Input& input)
{
    StatusDisplay display;
    display.trayImage = kImageDefault;
    const QString& name = input.deviceName;
    const bool card = input.inDash;

    switch (input.state) {
    case UpdateAvailable:
    case CriticalUpdateAvailable:
        ForUpdate(input, display);
        break;
    case NoLastConnectedDevice:
        if (input.deviceState <= Connecting) {
            display.message =
                Flow(card ? FillPlaceholders(tr("Please connect your %TARNEX% memory card\nto get updates."))
                          : tr("Please connect your navigation\ndevice to get updates."));
        }
        break;
    case DeviceIsUpToDate:
    case NewItemsFailed:
        if (card)
            display.message = FillPlaceholders(tr("Your %TARNEX% memory card is up-to-date."));
        else if (name.isEmpty())
            display.message = Flow(tr("Your navigation device is\nup-to-date."));
        else
            display.message = tr("Your %1 is up-to-date.").arg(name);
        break;
    case NewItemsAvailable:
    case CoolItemsAvailable:
        ForNewItems(input, display);
        break;
    case ItemsToInstall:
        display.trayImage = kImageAttention;
        if (input.deviceState >= Connecting) {
            display.message = tr("New items waiting for installation.");
        } else {
            display.message = Lines({tr("New items waiting for installation."),
                                     card ? FillPlaceholders(tr("Please connect your %TARNEX% memory card."))
                                          : tr("Please connect your navigation device.")});
            display.shortText = tr("Please connect your %1.").arg(name);
            display.alert = display.message;
        }
        break;
    case WaitOnStartInstall:
    case BusyInstalling:
        ForInstalling(input, display);
        break;
    case BusyCaching:
        display.trayImage = kImageUpdates;
        if (!input.jobsWaitingOnServer && input.applicationUpdatePending) {
            display.message = tr("Downloading application update...");
            display.shortText = tr("Downloading application update");
        } else {
            display.message =
                name.isEmpty() ? tr("Downloading items...") : tr("Downloading items for your %1").arg(name);
        }
        break;
    case BusyCachingNoDiskSpace:
        display.trayImage = kImageUpdates;
        display.message = Lines({tr("No disk space available on your computer for caching."),
                                 Emphasis(tr("Please free up disk space to resume."))});
        display.shortText = tr("Please free up disk space on your computer to resume.");
        break;
    case DeviceNotResponsing:
        display.trayImage = kImageBroken;
        display.message = Flow(tr("Communication failure\nwith your %1")).arg(name);
        break;
    case CheckInternetConnection:
        display.trayImage = kImageNoInternet;
        display.message = tr("Please check your internet connection.");
        break;
    case DownLoadCacheInterrupted:
        display.trayImage = kImageAttention;
        display.message = tr("Please check your internet connection.");
        break;
    case InstallInterrupted:
        display.trayImage = kImageBroken;
        if (card) {
            display.message = Lines(
                {FillPlaceholders(
                     tr("The %TARNEX% memory card was ejected while %APPNAME% was writing to the card.")),
                 FillPlaceholders(tr("%TARNEX% will probably not recognize the memory card correctly.")),
                 tr("Please reinsert the memory card to restart the update of content")});
        } else {
            display.message = Lines({tr("Installation interrupted."),
                                     name.isEmpty() ? tr("Please reconnect your navigation device.")
                                                    : tr("Please reconnect your %1.").arg(name)});
        }
        break;
    case InstallCompleted:
        display.message =
            card ? Lines({FillPlaceholders(tr("Finished working with your %TARNEX% memory card.")),
                          FillPlaceholders(tr("You can safely disconnect your %TARNEX% memory card."))})
                 : Lines({tr("Finished working with your navigation device."),
                          tr("You can safely disconnect your navigation device.")});
        display.shortText = tr("Your %1 is up-to-date.").arg(name);
        break;
    case InstallFailed:
        ForFailed(input, display);
        break;
    case PausedDownloads:
        display.trayImage = kImageAttention;
        display.message = tr("Downloads paused...");
        break;
    case ApplicationError:
        display.trayImage = kImageAttention;
        display.message = tr("Kestrova cannot use the web connector port %1\n").arg(input.port) +
                          tr("Please select another port via Settings");
        break;
    case ContactingZorvik:
        display.message = card ? tr("Connecting to Velmora...") : tr("Connecting to Zorvik...");
        break;
    case DeviceInRescueMode:
        display.message = Lines({name.isEmpty() ? tr("Busy repairing your navigation device.")
                                                : tr("Busy repairing your %1.").arg(name),
                                 Emphasis(tr("Please keep it connected!"))});
        display.progress = tr("Downloading...");
        break;
    case DeviceZVFSCorrupted:
        display.trayImage = kImageBroken;
        display.message =
            Lines({FillPlaceholders(tr("This %TARNEX% memory card has been corrupted.")),
                   Flow(Lines({FillPlaceholders(tr("Please insert the %TARNEX% memory card into")),
                               tr("the navigation device in your car.")})),
                   tr("If the problem persists, contact Customer Care.")});
        break;
    default:
        break;
    }
    return display;
}

QString StatusDisplay::FallbackMessage(bool inDash)
{
    return inDash ? tr("Connection with Velmora server lost...")
                  : tr("Connection with Zorvik server lost...");
}
