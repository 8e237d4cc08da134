#include "StatusDisplay.h"

#include "Artwork.h"

#include <QGuiApplication>
#include <QLocale>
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
const char* const StatusDisplay::kLinkTryAgain = "http://tryagain/";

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

QString StatusDisplay::UnknownUnitName()
{
    return tr("navigation device");
}

QString StatusDisplay::FailureReason(unsigned code, bool inDash, const QString& item, qint64 roomNeeded)
{
    // The job result codes the units' installers report (see UnitJob).
    const QString unit = inDash ? FillPlaceholders(tr("%TARNEX% memory card")) : QString();
    const QString what = item.isEmpty() ? tr("The new items") : item;
    switch (code) {
    case 20002:
        return tr("%1 arrived damaged on your computer. Try again to download it once more.").arg(what);
    case 20003:
        return tr("%1 is not completely downloaded yet.").arg(what);
    case 20004:
        if (roomNeeded > 0) {
            const QString size =
                QLocale().formattedDataSize(roomNeeded, 1, QLocale::DataSizeTraditionalFormat);
            return inDash ? tr("There is not enough room on the %1 for %2: it needs %3 more. Free up room on "
                               "it, then try again.")
                                .arg(unit, what, size)
                          : tr("There is not enough room on your device for %1: it needs %2 more. Free up "
                               "room on it, then try again.")
                                .arg(what, size);
        }
        return inDash ? tr("There is not enough room on the %1 for %2. Free up room on it, then try again.")
                            .arg(unit, what)
                      : tr("There is not enough room on your device for %1. Free up room on it, then try "
                           "again.")
                            .arg(what);
    case 20005:
        return inDash ? tr("The %1 is read-only: nothing can be written to it. Check its lock switch, then "
                           "try again.")
                            .arg(unit)
                      : tr("Your device is read-only: nothing can be written to it.");
    case 20006:
        return tr("%1 has a name or size that your device can't hold.").arg(what);
    case 20007:
        return tr("%1 could not be written to your device.").arg(what);
    case 20008:
        return tr("Your device was disconnected during the install. Connect it again, then try again.");
    case 21000:
        return Lines({FillPlaceholders(tr(
                          "The %TARNEX% memory card was ejected while %APPNAME% was writing to the card.")),
                      FillPlaceholders(tr("%TARNEX% will probably not recognize the memory card correctly.")),
                      tr("Please reinsert the memory card to restart the update of content")});
    default:
        return QString();
    }
}

void StatusDisplay::ForFailed(const Input& input, StatusDisplay& display)
{
    if (input.cancelledByOwner) {
        const QString unit = input.inDash ? FillPlaceholders(tr("%TARNEX% memory card")) : input.deviceName;
        display.message = Lines({tr("The installation was cancelled. Your %1 was left as it was.").arg(unit),
                                 Link(kLinkTryAgain, tr("Try again"))});
        display.shortText = tr("The installation was cancelled");
        return;
    }
    // Stays on the tray until an install or a check succeeds.
    display.trayImage = kImageBroken;
    const QString reason =
        FailureReason(input.statusErrorCode, input.inDash, input.failedItem, input.roomNeeded);
    // A cause that lasts fails again at once: say that it was tried.
    const QString tried =
        input.triedAgainAt.isValid()
            ? tr("Tried again at %1.").arg(QLocale().toString(input.triedAgainAt, QLocale::ShortFormat))
            : QString();
    if (!reason.isEmpty()) {
        display.message = Lines({tried, reason, Link(kLinkTryAgain, tr("Try again"))});
    } else {
        const QString first =
            input.inDash ? FillPlaceholders(tr("Something has gone wrong with your %TARNEX% memory card."))
                         : tr("The install on your %1 failed.").arg(input.deviceName);
        display.message = Lines({tried, first, Link(kLinkTryAgain, tr("Try again")),
                                 tr("If it fails again, please contact Customer Support.")});
    }
    display.shortText = input.inDash ? FillPlaceholders(tr("The install on the %TARNEX% memory card failed"))
                                     : tr("The install on your %1 failed").arg(input.deviceName);
    display.alert = display.message;
}

QString StatusDisplay::RestorePending()
{
    return Lines(
        {FillPlaceholders(tr("The last update of the %TARNEX% memory card did not finish.")),
         tr("A backup of it is on your computer: answer the question on the screen to restore it.")});
}

QString StatusDisplay::Outage(const Input& input)
{
    if (!input.servicesConfigured)
        return Lines(
            {tr("%1 is not configured: no address of the maker's services is set.").arg(kProductName),
             tr("Ask whoever installed it for the configuration.")});
    const QString services = input.inDash ? tr("The Velmora services could not be reached.")
                                          : tr("The Zorvik services could not be reached.");
    const QString again =
        input.retryAt.isValid()
            ? tr("%1 tries again at %2.")
                  .arg(kProductName, QLocale().toString(input.retryAt, QLocale::ShortFormat))
            : tr("%1 tries again shortly.").arg(kProductName);
    return Lines({services, again});
}

StatusDisplay StatusDisplay::For(const Input& given)
{
    // A unit whose name is not known (the device-type service is down) is
    // "your navigation device", never its MUID.
    Input input = given;
    if (input.deviceName.isEmpty())
        input.deviceName = UnknownUnitName();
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
        if (card && input.unidentifiedCard) {
            display.message = Lines(
                {FillPlaceholders(
                     tr("This memory card holds no %TARNEX% content, so %APPNAME% cannot update it.")),
                 FillPlaceholders(tr("Please insert the memory card of your %TARNEX% navigation device."))});
        } else if (input.deviceState <= Connecting) {
            display.message =
                Flow(card ? FillPlaceholders(tr("Please connect your %TARNEX% memory card\nto get updates."))
                          : tr("Please connect your navigation\ndevice to get updates."));
        }
        break;
    case NewItemsFailed:
        // The maker's services answered with an outage: nothing is known
        // about new items, so the unit is not said to be up to date.
        display.trayImage = kImageNoInternet;
        display.message = Outage(input);
        display.shortText = Flow(display.message);
        break;
    case DeviceIsUpToDate:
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
            display.message = given.deviceName.isEmpty() ? tr("Downloading items...")
                                                         : tr("Downloading items for your %1").arg(name);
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
        display.message =
            input.servicesConfigured ? tr("Please check your internet connection.") : Outage(input);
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
        // Nothing is called safe to unplug here: a volume is safe only once
        // it is ejected, which the eject's own notice tells.
        display.message =
            card
                ? Lines({FillPlaceholders(tr("Finished working with your %TARNEX% memory card.")),
                         input.ejectOffered ? tr("Choose Safely remove before you take it out.") : QString()})
            : input.ejectOffered ? Lines({tr("Finished working with your %1.").arg(name),
                                          tr("Choose Safely remove before you unplug it.")})
                                 : Lines({tr("Finished working with your navigation device."),
                                          tr("You can disconnect your navigation device now.")});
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
                   tr("If the problem persists, contact Customer Support.")});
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

QString StatusDisplay::TimeLeft(qint64 msLeft)
{
    const qint64 minutes = (msLeft + 30 * 1000) / (60 * 1000);
    if (minutes < 1)
        return tr("less than a minute left");
    if (minutes == 1)
        return tr("about a minute left");
    if (minutes < 60)
        return tr("about %1 minutes left").arg(minutes);
    const qint64 hours = (minutes + 30) / 60;
    if (hours == 1)
        return tr("about an hour left");
    return tr("about %1 hours left").arg(hours);
}

QString StatusDisplay::ProgressLine(int percentage, quint64 bytesDone, quint64 bytesTotal, qint64 msLeft)
{
    QStringList parts{tr("%1% done").arg(percentage)};
    if (bytesTotal > 0) {
        const QLocale locale;
        const auto size = [&locale](quint64 bytes) {
            return locale.formattedDataSize(qint64(bytes), 1, QLocale::DataSizeTraditionalFormat);
        };
        parts << tr("%1 of %2").arg(size(qMin(bytesDone, bytesTotal)), size(bytesTotal));
    }
    if (msLeft > 0)
        parts << TimeLeft(msLeft);
    return parts.join(QStringLiteral(", "));
}
