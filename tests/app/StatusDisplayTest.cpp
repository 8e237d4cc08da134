#include "StatusDisplay.h"

#include <QtTest>

// What the tray and the main dialog show for each application state.
class StatusDisplayTest : public QObject
{
    Q_OBJECT

private slots:
    void showsEachState_data();
    void showsEachState();
    void updateAlertsAlwaysOnlyWhenCritical();
    void toolTipAndRichText();
    void failureByJobResult_data();
    void failureByJobResult();
    void outageSaysWhenItTriesAgain();
    void progressLine_data();
    void progressLine();
};

using Input = StatusDisplay::Input;
Q_DECLARE_METATYPE(StatusDisplay::Input)

static Input Make(ApplicationState state, DeviceState device = Connected, bool inDash = false,
                  const QString& name = QStringLiteral("Go 500"))
{
    Input input;
    input.state = state;
    input.deviceState = device;
    input.inDash = inDash;
    input.deviceName = name;
    return input;
}

void StatusDisplayTest::showsEachState_data()
{
    QTest::addColumn<Input>("input");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shortText");
    QTest::addColumn<QString>("alert");

    const QString attention = StatusDisplay::kImageAttention;
    const QString updates = StatusDisplay::kImageUpdates;
    const QString broken = StatusDisplay::kImageBroken;
    const QString plain = StatusDisplay::kImageDefault;
    const QString keep = QStringLiteral("<span style=\"font-weight:600; color:#cc0000;\">%1</span>");

    Input update = Make(UpdateAvailable);
    update.update = StatusDisplay::BetaUpdate;
    QTest::newRow("0 beta update")
        << update << attention
        << "There is a beta update available for Kestrova.\n<a href=\"http://installupdate/\">Install now</a>"
        << ""
        << "There is a beta update available for Kestrova.\n<a href=\"http://installupdate/\">Install "
           "now</a>";
    QTest::newRow("2 no device, disconnected") << Make(NoLastConnectedDevice, Disconnected) << plain
                                               << "Please connect your navigation device to get updates."
                                               << ""
                                               << "";
    QTest::newRow("2 no device, card") << Make(NoLastConnectedDevice, Connecting, true) << plain
                                       << "Please connect your Tarnex memory card to get updates."
                                       << ""
                                       << "";
    QTest::newRow("2 no device, connected: no text") << Make(NoLastConnectedDevice, Connected) << plain << ""
                                                     << ""
                                                     << "";
    QTest::newRow("3 up to date") << Make(DeviceIsUpToDate) << plain << "Your Go 500 is up-to-date."
                                  << ""
                                  << "";
    QTest::newRow("3 up to date, no name") << Make(DeviceIsUpToDate, Connected, false, QString()) << plain
                                           << "Your navigation device is up-to-date."
                                           << ""
                                           << "";
    // The maker's services answered 503: an outage, never "up-to-date".
    QTest::newRow("5 failed, card")
        << Make(NewItemsFailed, Connected, true) << StatusDisplay::kImageNoInternet
        << "The Velmora services could not be reached.\nKestrova tries again shortly."
        << "The Velmora services could not be reached. Kestrova tries again shortly."
        << "";

    Input items = Make(NewItemsAvailable);
    items.newItemsCount = 3;
    QTest::newRow("4 new items, connected")
        << items << updates
        << "There are 3 new items available for your Go 500.\n<a href=\"http://newitems/\">Details</a>"
        << ""
        << "Click here to install now.";
    items.deviceState = Disconnected;
    items.newItemsCount = 1;
    QTest::newRow("4 one item, not connected")
        << items << updates
        << "There is one item available.\nPlease connect your navigation device.\n<a "
           "href=\"http://newitems/\">Details</a>"
        << "Please connect your Go 500."
        << "Click here to install now or connect your Go 500.";

    QTest::newRow("6 items to install, not connected")
        << Make(ItemsToInstall, Disconnected) << attention
        << "New items waiting for installation.\nPlease connect your navigation device."
        << "Please connect your Go 500."
        << "New items waiting for installation.\nPlease connect your navigation device.";
    QTest::newRow("8 wait on install")
        << Make(WaitOnStartInstall) << updates
        << "Busy...\n" + keep.arg("Please keep your navigation device connected!")
        << "Please keep your Go 500 connected!"
        << "";
    QTest::newRow("9 installing, backup")
        << Make(BusyInstalling, InstallingPrepareBackup) << plain
        << "Busy preparing backup copy...\n" + keep.arg("Please keep your navigation device connected!")
        << "Please keep your Go 500 connected!"
        << "";
    QTest::newRow("9 installing, card restore")
        << Make(BusyInstalling, InstallingRestoreBackup, true) << plain
        << "Busy restoring the backup copy...\n" + keep.arg("Please keep your Tarnex memory card connected!")
        << "Please keep your Go 500 connected!"
        << "";
    QTest::newRow("10 caching") << Make(BusyCaching) << updates << "Downloading items for your Go 500"
                                << ""
                                << "";
    Input application = Make(BusyCaching);
    application.applicationUpdatePending = true;
    QTest::newRow("10 caching the application update")
        << application << updates << "Downloading application update..."
        << "Downloading application update"
        << "";
    QTest::newRow("11 no disk space") << Make(BusyCachingNoDiskSpace) << updates
                                      << "No disk space available on your computer for caching.\n" +
                                             keep.arg("Please free up disk space to resume.")
                                      << "Please free up disk space on your computer to resume."
                                      << "";
    QTest::newRow("12 not responding")
        << Make(DeviceNotResponsing) << broken << "Communication failure with your Go 500"
        << ""
        << "";
    QTest::newRow("13 no internet") << Make(CheckInternetConnection) << StatusDisplay::kImageNoInternet
                                    << "Please check your internet connection."
                                    << ""
                                    << "";
    QTest::newRow("15 interrupted") << Make(InstallInterrupted) << broken
                                    << "Installation interrupted.\nPlease reconnect your Go 500."
                                    << ""
                                    << "";
    // Nothing says "safe" before the eject.
    QTest::newRow("16 completed")
        << Make(InstallCompleted) << plain
        << "Finished working with your navigation device.\nYou can disconnect your navigation device now."
        << "Your Go 500 is up-to-date."
        << "";
    Input ejectable = Make(InstallCompleted);
    ejectable.ejectOffered = true;
    QTest::newRow("16 completed, eject offered")
        << ejectable << plain
        << "Finished working with your Go 500.\nChoose Safely remove before you unplug it."
        << "Your Go 500 is up-to-date."
        << "";
    Input card = Make(InstallCompleted, Connected, true);
    card.ejectOffered = true;
    QTest::newRow("16 completed, card")
        << card << plain
        << "Finished working with your Tarnex memory card.\nChoose Safely remove before you take it out."
        << "Your Go 500 is up-to-date."
        << "";
    Input full = Make(InstallFailed, Connected, true);
    full.statusErrorCode = 20004;
    const QString tryAgain = QStringLiteral("<a href=\"http://tryagain/\">Try again</a>");
    const QString fullText = "There is not enough room on the Tarnex memory card for The new items. Free up "
                             "room on it, then try again.\n" +
                             tryAgain;
    QTest::newRow("17 card full") << full << broken << fullText
                                  << "The install on the Tarnex memory card failed" << fullText;
    const QString failedText = "The install on your Go 500 failed.\n" + tryAgain +
                               "\nIf it fails again, please contact Customer Support.";
    QTest::newRow("17 failed") << Make(InstallFailed) << broken << failedText
                               << "The install on your Go 500 failed" << failedText;
    QTest::newRow("18 paused") << Make(PausedDownloads) << attention << "Downloads paused..."
                               << ""
                               << "";
    Input port = Make(ApplicationError);
    port.port = 4123;
    QTest::newRow("19 port")
        << port << attention
        << "Kestrova cannot use the web connector port 4123\nPlease select another port via Settings"
        << ""
        << "";
    QTest::newRow("21 contacting") << Make(ContactingZorvik) << plain << "Connecting to Zorvik..."
                                   << ""
                                   << "";
    QTest::newRow("21 contacting, card")
        << Make(ContactingZorvik, Connected, true) << plain << "Connecting to Velmora..."
        << ""
        << "";
    QTest::newRow("24 corrupted")
        << Make(DeviceZVFSCorrupted, Connected, true) << broken
        << "This Tarnex memory card has been corrupted.\nPlease insert the Tarnex memory card into "
           "the navigation device in your car.\nIf the problem persists, contact Customer Support."
        << ""
        << "";
    QTest::newRow("20 unknown") << Make(UnknownState) << plain << ""
                                << ""
                                << "";
}

void StatusDisplayTest::showsEachState()
{
    QFETCH(Input, input);
    const StatusDisplay display = StatusDisplay::For(input);
    QFETCH(QString, image);
    QCOMPARE(display.trayImage, image);
    QFETCH(QString, message);
    QFETCH(QString, shortText);
    QFETCH(QString, alert);
    QCOMPARE(display.message, message);
    QCOMPARE(display.shortText, shortText);
    QCOMPARE(display.alert, alert);
}

void StatusDisplayTest::updateAlertsAlwaysOnlyWhenCritical()
{
    Input input = Make(CriticalUpdateAvailable);
    input.update = StatusDisplay::CriticalUpdate;
    const StatusDisplay critical = StatusDisplay::For(input);
    QVERIFY(critical.alertAlways);
    QVERIFY(critical.message.startsWith("There is a critical update for Kestrova."));
    QVERIFY(!StatusDisplay::For(Make(UpdateAvailable)).alertAlways);
    QCOMPARE(StatusDisplay::For(Make(DeviceInRescueMode)).progress, QStringLiteral("Downloading..."));
}

void StatusDisplayTest::toolTipAndRichText()
{
    // Plain line feeds: tray hosts show a carriage return as a character.
    QCOMPARE(StatusDisplay::ToolTip(QString()), QStringLiteral("Kestrova"));
    QCOMPARE(StatusDisplay::ToolTip("Please connect your Go 500."),
             QStringLiteral("Kestrova\nPlease connect your Go 500."));
    QCOMPARE(StatusDisplay::ToolTip("Downloading items", "5% done"),
             QStringLiteral("Kestrova\nDownloading items\n5% done"));
    QCOMPARE(StatusDisplay::ToHtml(QString(), "en_GB"), QString());
    const QString html = StatusDisplay::ToHtml("one\r\ntwo\nthree", "en_GB");
    QVERIFY(html.contains("one<br/>two<br/>three"));
    QVERIFY(html.endsWith("</p></body></html>"));
    // The label's font and colours apply, not fixed ones.
    for (const char* locale : {"en_GB", "th_TH"}) {
        const QString text = StatusDisplay::ToHtml("text", locale);
        QVERIFY2(!text.contains("font-family") && !text.contains("font-size") && !text.contains("color:"),
                 qPrintable(text));
    }
}

void StatusDisplayTest::failureByJobResult_data()
{
    QTest::addColumn<unsigned>("code");
    QTest::addColumn<bool>("inDash");
    QTest::addColumn<QString>("item");
    QTest::addColumn<qint64>("needed");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no room, how much")
        << 20004u << false << "Europe 2027.1" << qint64(3) * 1024 * 1024 * 1024 / 2
        << "There is not enough room on your device for Europe 2027.1: it needs "
           "1.5 GB more. Free up room on it, then try again.";
    QTest::newRow("no room, card") << 20004u << true << "" << qint64(0)
                                   << "There is not enough room on the Tarnex memory card for The new items. "
                                      "Free up room on it, then try again.";
    QTest::newRow("damaged download") << 20002u << false << "Voices" << qint64(0)
                                      << "Voices arrived damaged on your computer. Try again to download it "
                                         "once more.";
    QTest::newRow("read-only unit") << 20005u << false << "" << qint64(0)
                                    << "Your device is read-only: nothing can be written to it.";
    QTest::newRow("read-only card") << 20005u << true << "" << qint64(0)
                                    << "The Tarnex memory card is read-only: nothing can be written to it. "
                                       "Check its lock switch, then try again.";
    QTest::newRow("name the unit can't hold")
        << 20006u << false << "Maps" << qint64(0) << "Maps has a name or size that your device can't hold.";
    QTest::newRow("not written") << 20007u << false << "Maps" << qint64(0)
                                 << "Maps could not be written to your device.";
    QTest::newRow("unit went away") << 20008u << false << "" << qint64(0)
                                    << "Your device was disconnected during the install. Connect it again, "
                                       "then try again.";
    QTest::newRow("card ejected while writing")
        << 21000u << true << "" << qint64(0)
        << "The Tarnex memory card was ejected while Kestrova was writing to the card.\nTarnex will "
           "probably not recognize the memory card correctly.\nPlease reinsert the memory card to restart "
           "the update of content";
    QTest::newRow("unknown code") << 10000u << false << "" << qint64(0) << "";
}

void StatusDisplayTest::failureByJobResult()
{
    QFETCH(unsigned, code);
    QFETCH(bool, inDash);
    QFETCH(QString, item);
    QFETCH(qint64, needed);
    QFETCH(QString, reason);
    QCOMPARE(StatusDisplay::FailureReason(code, inDash, item, needed), reason);
    // In the dialog, followed by "Try again"; the tray shows the error image.
    Input input = Make(InstallFailed, Connected, inDash);
    input.statusErrorCode = code;
    input.failedItem = item;
    input.roomNeeded = needed;
    const StatusDisplay display = StatusDisplay::For(input);
    if (!reason.isEmpty())
        QVERIFY(display.message.startsWith(reason + "\n<a href=\"http://tryagain/\">Try again</a>"));
    QVERIFY(display.message.contains("http://tryagain/"));
    QCOMPARE(display.trayImage, QString(StatusDisplay::kImageBroken));
    QVERIFY(!display.message.contains("Something has gone wrong with your navigation device"));
}

void StatusDisplayTest::outageSaysWhenItTriesAgain()
{
    Input input = Make(NewItemsFailed);
    input.retryAt = QTime(14, 5);
    const StatusDisplay display = StatusDisplay::For(input);
    QCOMPARE(display.message,
             QStringLiteral("The Zorvik services could not be reached.\nKestrova tries again "
                            "at %1.")
                 .arg(QLocale().toString(QTime(14, 5), QLocale::ShortFormat)));
    QVERIFY(!display.message.contains("up-to-date"));

    // The package as shipped, with no service configured: not the internet's fault.
    for (ApplicationState state : {NewItemsFailed, CheckInternetConnection}) {
        Input shipped = Make(state);
        shipped.servicesConfigured = false;
        QCOMPARE(StatusDisplay::For(shipped).message,
                 QStringLiteral("Kestrova is not configured: no address of the maker's services is set.\nAsk "
                                "whoever installed it for the configuration."));
    }
    // A unit whose name is not known is "your navigation device".
    QCOMPARE(StatusDisplay::For(Make(ItemsToInstall, Disconnected, false, QString())).shortText,
             QStringLiteral("Please connect your navigation device."));
}

void StatusDisplayTest::progressLine_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<qint64>("msLeft");
    QTest::addColumn<QString>("line");
    const quint64 MB = 1024 * 1024;
    QTest::newRow("bytes, minutes") << 42 << 4 * MB + MB / 2 << 10 * MB << qint64(95000)
                                    << "42% done, 4.5 MB of 10.0 MB, about 2 minutes left";
    QTest::newRow("gigabytes, about 3 minutes")
        << 45 << 1229 * MB << 2765 * MB << qint64(3 * 60 * 1000 + 10000)
        << "45% done, 1.2 GB of 2.7 GB, about 3 minutes left";
    QTest::newRow("under a minute") << 99 << 99 * MB << 100 * MB << qint64(20000)
                                    << "99% done, 99.0 MB of 100.0 MB, less than a minute left";
    QTest::newRow("a minute") << 50 << MB << 2 * MB << qint64(70000)
                              << "50% done, 1.0 MB of 2.0 MB, about a minute left";
    QTest::newRow("an hour") << 10 << MB << 10 * MB << qint64(65 * 60 * 1000)
                             << "10% done, 1.0 MB of 10.0 MB, about an hour left";
    QTest::newRow("hours") << 5 << MB << 20 * MB << qint64(150 * 60 * 1000 + 1)
                           << "5% done, 1.0 MB of 20.0 MB, about 3 hours left";
    QTest::newRow("nothing known yet") << 0 << quint64(0) << quint64(0) << qint64(0) << "0% done";
}

void StatusDisplayTest::progressLine()
{
    QFETCH(int, percent);
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(qint64, msLeft);
    QFETCH(QString, line);
    QCOMPARE(StatusDisplay::ProgressLine(percent, done, total, msLeft), line);
}

QTEST_GUILESS_MAIN(StatusDisplayTest)
#include "StatusDisplayTest.moc"
