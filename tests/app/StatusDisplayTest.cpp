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
    QTest::newRow("5 failed, card") << Make(NewItemsFailed, Connected, true) << plain
                                    << "Your Tarnex memory card is up-to-date."
                                    << ""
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
    QTest::newRow("16 completed")
        << Make(InstallCompleted) << plain
        << "Finished working with your navigation device.\nYou can safely disconnect your navigation device."
        << "Your Go 500 is up-to-date."
        << "";
    Input full = Make(InstallFailed, Connected, true);
    full.statusErrorCode = 20004;
    QTest::newRow("17 card full") << full << plain
                                  << "There is not enough free disk space available on the Tarnex memory "
                                     "card, to install the content items.\nPlease contact Customer Support."
                                  << ""
                                  << "";
    QTest::newRow("17 failed")
        << Make(InstallFailed) << plain
        << "Something has gone wrong with your navigation device.\nPlease contact Customer Support."
        << ""
        << "";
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
           "the navigation device in your car.\nIf the problem persists, contact Customer Care."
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

QTEST_GUILESS_MAIN(StatusDisplayTest)
#include "StatusDisplayTest.moc"
