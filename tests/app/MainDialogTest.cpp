#include "MainDialog.h"

#include "Delays.h"
#include "DeviceIconWidget.h"
#include "DeviceStatusInlineServer.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

// The main dialog's rules for what it shows of the device, the state and the
// feed's menu, and the rounded panel's placement and fading.
class MainDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { DeviceStatusInlineServer::GetInstance().Clear(); }
    void namesTheDevice();
    void labelsTheDeviceState();
    void settingsAreLockedWhileBusy_data();
    void settingsAreLockedWhileBusy();
    void imageFollowsTheState();
    void portTroubleFreezesTheImage();
    void findUpdatesFillsTheFirstFreeButton();
    void inDashDeviceNeverGetsFindUpdates();
    void feedItemsFillTheirButtons();
    void buttonsKeepTheirIconsWhileTheImageStays();
    void personalContentNeedsTheStoreAndAConnection();
    void progressText();
    void busyAnimationWraps();
    void placementNextToTheIcon();
    void placementWithoutIconGeometry_data();
    void placementWithoutIconGeometry();
    void fadesOnlyAfterThePointerLeft();

private:
    static DeviceNav Device(DeviceState state = Connected, quint32 productId = 0x5A56,
                            const QString& name = QStringLiteral("Go 500"))
    {
        DeviceNav device(L"ab12cd", L"usb1", 0x4B44, productId);
        device.SetName(name.toStdWString());
        device.SetState(state);
        return device;
    }
    static ConfigurationItem Item(const QString& id, const QString& title, const QString& link)
    {
        ConfigurationItem item;
        item.SetId(id);
        item.SetTitle(title);
        item.SetLink(link);
        return item;
    }
};

void MainDialogTest::namesTheDevice()
{
    QCOMPARE(MainDialog::DisplayName(Device()), QStringLiteral("Go 500"));
    // A unit without a name of its own is never shown by its MUID.
    QCOMPARE(MainDialog::DisplayName(Device(Connected, 0x5A56, "mypnd.garage")),
             QStringLiteral("Navigation device"));
    QCOMPARE(MainDialog::DisplayName(Device(Connected, 0x5A56, "MyPnd.garage")),
             QStringLiteral("MyPnd.garage"));
    QCOMPARE(MainDialog::DisplayName(Device(Connected, 0x5A56, QString())),
             QStringLiteral("Navigation device"));
    // A memory card that could not be read (damaged, blank) is still a card:
    // the title line used to be empty.
    DeviceNav unread(L"", L"usb1", 0x4B44, 0x1000);
    unread.SetState(Broken);
    QCOMPARE(MainDialog::DisplayName(unread), QStringLiteral("Tarnex memory card"));

    MainDialog dialog(Device(), {});
    QCOMPARE(dialog.findChild<QLabel*>("labelStatus")->text(), QStringLiteral("Not connected"));
    dialog.Update(Device(), DeviceIsUpToDate);
    QCOMPARE(dialog.findChild<QLabel*>("labelDevice")->text(), QStringLiteral("Go 500"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Kestrova"));
}

void MainDialogTest::labelsTheDeviceState()
{
    const QList<QPair<DeviceState, QString>> table = {{Disconnected, "Not connected"},
                                                      {Connect, "Not connected"},
                                                      {Connecting, "Connecting..."},
                                                      {WaitOnMUID, "Connecting..."},
                                                      {Connected, "Connected"},
                                                      {Uploading, "Busy..."},
                                                      {InstallingRestoreBackup, "Busy..."},
                                                      {Rebooting, ""},
                                                      {Unresponsive, "Communication failure"},
                                                      {Broken, "Broken"}};
    for (const auto& row : table)
        QCOMPARE(MainDialog::StateLabel(row.first), row.second);
}

void MainDialogTest::settingsAreLockedWhileBusy_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("caching") << int(BusyCaching) << int(Connected) << false;
    QTest::newRow("installing") << int(BusyInstalling) << int(Connected) << false;
    QTest::newRow("contacting") << int(ContactingZorvik) << int(Connected) << false;
    QTest::newRow("rescue") << int(DeviceInRescueMode) << int(Connected) << false;
    QTest::newRow("device connecting") << int(DeviceIsUpToDate) << int(Connecting) << false;
    QTest::newRow("up to date") << int(DeviceIsUpToDate) << int(Connected) << true;
    QTest::newRow("items to install") << int(ItemsToInstall) << int(Disconnected) << true;
}

void MainDialogTest::settingsAreLockedWhileBusy()
{
    QFETCH(int, state);
    QFETCH(int, deviceState);
    MainDialog dialog(Device(), {});
    dialog.Update(Device(DeviceState(deviceState)), ApplicationState(state));
    QTEST(dialog.findChild<QPushButton*>("pushButtonPreferences")->isEnabled(), "enabled");
}

void MainDialogTest::imageFollowsTheState()
{
    QCOMPARE(MainDialog::DeviceImage(NoLastConnectedDevice),
             QStringLiteral(":/images/NoDeviceConnected.png"));
    QCOMPARE(MainDialog::DeviceImage(PausedDownloads), QStringLiteral(":/images/DeviceAttention.png"));
    QCOMPARE(MainDialog::DeviceImage(InternetReconnected), QStringLiteral(":/images/DeviceUpToDate.png"));
    QCOMPARE(MainDialog::DeviceImage(BusyCachingNoDiskSpace), QStringLiteral(":/images/DeviceUpdate.png"));
    QCOMPARE(MainDialog::DeviceImage(DeviceZVFSCorrupted), QStringLiteral(":/images/DeviceBroken.png"));
    QVERIFY(QFile::exists(":/images/DeviceBroken.png"));
    QVERIFY(QFile::exists(":/images/busy/Busy_11.png"));
    QVERIFY(QFile::exists(":/images/icons/nointernet.png"));

    MainDialog dialog(Device(), {});
    auto* icon = dialog.findChild<DeviceIconWidget*>("frameDeviceIcon");
    dialog.Update(Device(), DeviceIsUpToDate);
    QVERIFY(!icon->IsAnimating());
    QVERIFY(icon->InnerStyleSheet().contains("url(:/images/DeviceUpToDate.png)"));
    dialog.Update(Device(), BusyInstalling);
    QVERIFY(icon->IsAnimating());
    dialog.Update(Device(Connecting), DeviceIsUpToDate);
    QVERIFY2(icon->IsAnimating(), "a connecting device animates whatever the state");
    dialog.Update(Device(), InstallFailed);
    QVERIFY(!icon->IsAnimating());
    QVERIFY(icon->InnerStyleSheet().contains("url(:/images/DeviceBroken.png)"));
}

void MainDialogTest::portTroubleFreezesTheImage()
{
    MainDialog dialog(Device(), {});
    auto* icon = dialog.findChild<DeviceIconWidget*>("frameDeviceIcon");
    dialog.Update(Device(), ApplicationError);
    dialog.Update(Device(), DeviceIsUpToDate);
    dialog.Update(Device(), BusyInstalling);
    QVERIFY(!icon->IsAnimating());
    QVERIFY(icon->InnerStyleSheet().contains("url(:/images/lightning.png)"));
}

void MainDialogTest::findUpdatesFillsTheFirstFreeButton()
{
    MainDialog dialog(Device(), {});
    dialog.Update(Device(), NewItemsFailed);
    QCOMPARE(dialog.MenuButton(0)->text(), QStringLiteral("Find Updates"));
    QCOMPARE(dialog.MenuLink(0), QStringLiteral("http://update/"));
    QCOMPARE(dialog.MenuId(0), QStringLiteral("menuitem:1:update:"));
    for (int n = 1; n < MainDialog::kMenuButtons; ++n)
        QVERIFY(dialog.MenuButton(n)->isHidden());

    // With item 1 from the feed, the made-up button takes the next place.
    dialog.SetMenuItems({Item("MENUITEM:1:", "My content", "http://example.invalid/mine")});
    QCOMPARE(dialog.MenuButton(0)->text(), QStringLiteral("My content"));
    QCOMPARE(dialog.MenuButton(1)->text(), QStringLiteral("Find Updates"));

    QSignalSpy links(&dialog, &MainDialog::linkClicked);
    dialog.MenuButton(1)->click();
    QCOMPARE(links.takeFirst().at(0).toString(), QStringLiteral("http://update/"));

    dialog.Update(Device(), DeviceIsUpToDate);
    QVERIFY2(dialog.MenuButton(1)->isHidden(), "nothing to find while up to date");
    DeviceStatusInlineServer::GetInstance().SetFindUpdatesEnabled(Device(), true);
    dialog.Update(Device(), DeviceIsUpToDate);
    QCOMPARE(dialog.MenuButton(1)->text(), QStringLiteral("Find Updates"));
}

void MainDialogTest::inDashDeviceNeverGetsFindUpdates()
{
    MainDialog dialog(Device(Connected, 0x1000), {});
    DeviceStatusInlineServer::GetInstance().SetFindUpdatesEnabled(Device(Connected, 0x1000), true);
    dialog.Update(Device(Connected, 0x1000), PausedDownloads);
    for (int n = 0; n < MainDialog::kMenuButtons; ++n)
        QVERIFY(dialog.MenuButton(n)->isHidden());
}

void MainDialogTest::feedItemsFillTheirButtons()
{
    MainDialog dialog(Device(), {Item("menuitem:3:routes", "Plan a route", "http://example.invalid/route"),
                                 Item("menuitem:2:account", "My account", "http://example.invalid/account")});
    dialog.Update(Device(), DeviceIsUpToDate);
    QVERIFY(dialog.MenuButton(0)->isHidden());
    QCOMPARE(dialog.MenuButton(1)->text(), QStringLiteral("My account"));
    QCOMPARE(dialog.MenuLink(2), QStringLiteral("http://example.invalid/route"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect withTwo = dialog.geometry();
    dialog.SetMenuItems({Item("menuitem:2:account", "My account", "http://example.invalid/account")});
    QTRY_VERIFY2(dialog.height() < withTwo.height(), "a hidden button leaves no gap");
    QCOMPARE(dialog.y(), withTwo.y());
}

// A new icon for the same image on every update is a new pixmap each time,
// and each one painted stays in the application's pixmap cache: the dialog
// grew on every plug cycle.
void MainDialogTest::buttonsKeepTheirIconsWhileTheImageStays()
{
    const QList<ConfigurationItem> items = {
        Item("menuitem:2:account", "My account", "http://example.invalid/account"),
        Item("menuitem:3:routes", "Plan a route", "http://example.invalid/route")};
    MainDialog dialog(Device(), items);
    dialog.Update(Device(), DeviceIsUpToDate);
    const qint64 account = dialog.MenuButton(1)->icon().cacheKey();
    const qint64 route = dialog.MenuButton(2)->icon().cacheKey();
    QVERIFY(account != route);

    for (const ApplicationState state : {BusyCaching, DeviceIsUpToDate, NewItemsFailed, DeviceIsUpToDate}) {
        dialog.Update(Device(Disconnected), state);
        dialog.Update(Device(Connected), state);
        dialog.SetMenuItems(items);
    }
    QCOMPARE(dialog.MenuButton(1)->icon().cacheKey(), account);
    QCOMPARE(dialog.MenuButton(2)->icon().cacheKey(), route);
    QVERIFY(!dialog.MenuButton(1)->icon().isNull());
}

void MainDialogTest::personalContentNeedsTheStoreAndAConnection()
{
    const ConfigurationItem mine = Item("menuitem:1:mycontent:", "My content", "http://example.invalid/mine");
    MainDialog dialog(Device(), {mine});
    dialog.Update(Device(), DeviceIsUpToDate);
    QVERIFY(dialog.MenuButton(0)->isHidden());

    DeviceStatusInlineServer::GetInstance().SetPersonalContentEnabled(Device(), true);
    dialog.Update(Device(Uploading), DeviceIsUpToDate);
    QVERIFY(!dialog.MenuButton(0)->isHidden());
    QVERIFY(!dialog.MenuButton(0)->isEnabled());
    dialog.Update(Device(Connected), DeviceIsUpToDate);
    QVERIFY(dialog.MenuButton(0)->isEnabled());

    // An in-dash device opens its own web service, and only when it is done.
    const DeviceNav card = Device(Connected, 0x1000);
    DeviceStatusInlineServer::GetInstance().SetPersonalContentEnabled(card, true);
    dialog.Update(card, BusyCaching);
    QCOMPARE(dialog.MenuLink(0), QStringLiteral("http://pcmi/"));
    QVERIFY(!dialog.MenuButton(0)->isEnabled());
    dialog.Update(card, InstallCompleted);
    QVERIFY(dialog.MenuButton(0)->isEnabled());
}

void MainDialogTest::progressText()
{
    ProgressReport report;
    report.percentage = 42;
    QCOMPARE(MainDialog::ProgressText(report), QStringLiteral("42% done"));
    report.bytesToDownload = 10 * 1024 * 1024;
    report.bytesDownloaded = 4 * 1024 * 1024 + 512 * 1024;
    report.eta = 95 * 1000;
    QCOMPARE(MainDialog::ProgressText(report),
             QStringLiteral("42% done, 4.5 MB of 10.0 MB, about 2 minutes left"));
    report.bytesToDownload = 2048;
    report.bytesDownloaded = 1024;
    report.eta = (2 * 3600 + 5 * 60 + 7) * 1000;
    QCOMPARE(MainDialog::ProgressText(report),
             QStringLiteral("42% done, 1.0 kB of 2.0 kB, about 2 hours left"));
    report.bytesToDownload = 900;
    report.bytesDownloaded = 300;
    report.eta = 0;
    QCOMPARE(MainDialog::ProgressText(report), QStringLiteral("42% done, 300 bytes of 900 bytes"));

    MainDialog dialog(Device(), {});
    auto* label = dialog.findChild<QLabel*>("labelProgress");
    dialog.Update(Device(), DeviceIsUpToDate);
    dialog.onProgress(report);
    QVERIFY2(label->text().isEmpty(), "progress shows only while busy");
    dialog.Update(Device(), BusyCaching);
    dialog.onProgress(report);
    QCOMPARE(label->text(), QStringLiteral("42% done, 300 bytes of 900 bytes"));
}

void MainDialogTest::busyAnimationWraps()
{
    DeviceIconWidget icon;
    icon.StartAnimation();
    QCOMPARE(icon.Frame(), 1);
    QVERIFY(icon.InnerStyleSheet().contains("url(:/images/busy/Busy_01.png)"));
    QTRY_COMPARE_WITH_TIMEOUT(icon.Frame(), 11, 5000);
    QVERIFY(icon.InnerStyleSheet().contains("Busy_11.png"));
    QTRY_COMPARE_WITH_TIMEOUT(icon.Frame(), 1, 5000);
    icon.Freeze();
    icon.SetImage(":/images/DeviceUpToDate.png");
    QVERIFY2(icon.IsAnimating(), "a frozen widget changes no more");
}

void MainDialogTest::placementNextToTheIcon()
{
    const QRect screen(0, 0, 1000, 800);
    const QRect available(0, 0, 1000, 770);
    // An icon in a panel at the bottom right.
    QCOMPARE(RoundDialog::Placement(QSize(300, 400), QRect(900, 775, 22, 22), screen, available),
             QPoint(595, 370));
    // Kept 20 pixels from the right edge.
    QCOMPARE(RoundDialog::Placement(QSize(300, 400), QRect(990, 775, 8, 22), screen, available),
             QPoint(680, 370));
    // An icon outside the screen keeps 25 pixels.
    QCOMPARE(RoundDialog::Placement(QSize(300, 400), QRect(600, 900, 22, 22), screen, available),
             QPoint(275, 370));
    // An icon in a panel at the top gets the panel below it.
    QCOMPARE(RoundDialog::Placement(QSize(300, 400), QRect(900, 2, 22, 22), screen, available),
             QPoint(595, 29));
}

void MainDialogTest::placementWithoutIconGeometry_data()
{
    // A status notifier item has no position: the panel's edge (where the
    // available area gives up room) of the pointer's screen, across from it.
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("placed");
    const QRect screen(0, 0, 1000, 800);
    QTest::newRow("top bar, pointer at the tray")
        << screen << QRect(0, 32, 1000, 768) << QPoint(960, 16) << QPoint(680, 37);
    QTest::newRow("top bar, pointer in the middle")
        << screen << QRect(0, 32, 1000, 768) << QPoint(500, 16) << QPoint(350, 37);
    QTest::newRow("bottom panel") << screen << QRect(0, 0, 1000, 760) << QPoint(940, 780) << QPoint(680, 355);
    QTest::newRow("left panel") << screen << QRect(48, 0, 952, 800) << QPoint(20, 700) << QPoint(68, 400);
    QTest::newRow("right panel") << screen << QRect(0, 0, 952, 800) << QPoint(980, 100) << QPoint(632, 0);
    QTest::newRow("no panel: bottom right") << screen << screen << QPoint(10, 10) << QPoint(680, 395);
    QTest::newRow("second screen, top bar")
        << QRect(1000, 0, 1280, 1024) << QRect(1000, 28, 1280, 996) << QPoint(2200, 10) << QPoint(1960, 33);
}

void MainDialogTest::placementWithoutIconGeometry()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(QPoint, pointer);
    QTEST(RoundDialog::Placement(QSize(300, 400), QRect(), screen, available, pointer), "placed");
}

void MainDialogTest::fadesOnlyAfterThePointerLeft()
{
    Delays::SetScaleForTesting(0.01);
    MainDialog dialog(Device(), {});
    QSignalSpy closed(&dialog, &RoundDialog::closeDialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowOpacity(), 1.0);
    QCOMPARE(dialog.LeaveDelay(), RoundDialog::kLeaveDelay);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&dialog, &enter);
    QVERIFY(dialog.IsPointerInside());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&dialog, &leave);
    QVERIFY(closed.wait(5000));

    // A click on the tray icon while it fades waits the longer delay.
    dialog.Reshow();
    QCOMPARE(dialog.LeaveDelay(), RoundDialog::kLeaveDelayAfterReshow);
    Delays::SetScaleForTesting(1.0);
}

QTEST_MAIN(MainDialogTest)
#include "MainDialogTest.moc"
