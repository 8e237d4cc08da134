// "Safely remove" in the main dialog and the tray menu: when it is offered,
// the eject off the main thread with the unit's mount path, each outcome's
// notice, and once against a fake udisks2 on a private bus (the test runs
// inside with-private-system-bus.sh).

#include "AppFixture.h"
#include "Delays.h"
#include "MainDialog.h"
#include "MainWindow.h"
#include "StatusDisplay.h"
#include "UnitKindTable.h"
#include "VolumeEjectAction.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QTextDocument>
#include <QTranslator>
#include <QWaitCondition>
#include <QtTest>

namespace {

const UnitBroker::Removal kEjected{true, QStringLiteral("ejected")};

using Outcome = Platform::IVolumeEjector::Outcome;

constexpr quint32 kStorageKind = 0x7e01;
constexpr quint32 kNetworkKind = 0x7e02;
constexpr quint32 kKindWithoutRow = 0x7e03;

// What the ejectors a test made were asked, and the result they give once
// the test lets them go.
struct EjectorLog
{
    QMutex mutex;
    QWaitCondition released;
    bool release = false;
    QStringList paths;
    QThread* thread = nullptr;
    Platform::IVolumeEjector::Result result;

    void Release()
    {
        QMutexLocker lock(&mutex);
        release = true;
        released.wakeAll();
    }
    QStringList Paths()
    {
        QMutexLocker lock(&mutex);
        return paths;
    }
};

class HeldEjector : public Platform::IVolumeEjector
{
public:
    explicit HeldEjector(std::shared_ptr<EjectorLog> log) : iLog(std::move(log)) {}
    Result Eject(const QString& mountPath) override
    {
        QMutexLocker lock(&iLog->mutex);
        iLog->paths << mountPath;
        iLog->thread = QThread::currentThread();
        // Let go by the test, or after a while by itself should a check fail first.
        QDeadlineTimer deadline(20000);
        while (!iLog->release && !deadline.hasExpired())
            iLog->released.wait(&iLog->mutex, deadline);
        return iLog->result;
    }

private:
    std::shared_ptr<EjectorLog> iLog;
};

UnitKind Kind(quint32 productId, UnitKind::Link link)
{
    UnitKind kind;
    kind.productId = productId;
    kind.category = QStringLiteral("test");
    kind.detected = true;
    kind.link = link;
    return kind;
}

// The name is markup if the dialog took it for such.
DeviceNav Unit(const QString& path, quint32 productId = kStorageKind, DeviceState state = Connected)
{
    DeviceNav device(L"ab12cd", L"usb1", 0x1234, productId);
    device.SetName(L"Go <500>");
    device.SetPath(path.toStdWString());
    device.SetState(state);
    return device;
}

QString Shown(const QLabel* label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

} // namespace

class SafeRemovalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void offeredForAStorageUnitWithItsContentInstalled_data();
    void offeredForAStorageUnitWithItsContentInstalled();
    void ejectsOffTheMainThreadAndTellsTheOutcome_data();
    void ejectsOffTheMainThreadAndTellsTheOutcome();
    void theOutcomeStaysUntilTheUnitComesBack();
    void aUnitEjectedAfterItsInstallIsOnlyTold();
    void theTrayMenuCarriesTheCommand();
    void aCardsCompletionWaitsAsAWhole();
    void theDiskServiceUnmountsAndPowersOff_data();
    void theDiskServiceUnmountsAndPowersOff();
    void oneTextForEachStateOfRemoval_data();
    void oneTextForEachStateOfRemoval();

private:
    VolumeEjectAction::EjectorFactory Factory()
    {
        return [log = iLog]() -> std::unique_ptr<Platform::IVolumeEjector> {
            return std::make_unique<HeldEjector>(log);
        };
    }
    QPushButton* Command(MainDialog& dialog)
    {
        return dialog.findChild<QPushButton*>(QStringLiteral("pushButtonSafelyRemove"));
    }
    QLabel* Message(MainDialog& dialog)
    {
        return dialog.findChild<QLabel*>(QStringLiteral("labelMessageArea"));
    }
    QString Look(MainDialog& dialog)
    {
        return dialog.findChild<QFrame*>(QStringLiteral("frameMessageArea"))
            ->property("ejectNotice")
            .toString();
    }

    std::unique_ptr<AppFixture> iFixture;
    std::shared_ptr<EjectorLog> iLog;
    QTemporaryDir iVolume;
    std::unique_ptr<UnitKindTable::Injection> iStorage;
    std::unique_ptr<UnitKindTable::Injection> iNetwork;
};

void SafeRemovalTest::initTestCase()
{
    qRegisterMetaType<ApplicationState>("ApplicationState");
    Delays::SetScaleForTesting(0.01);
    SupporterManager::SetDelayScaleForTesting(0.01);
    iStorage = std::make_unique<UnitKindTable::Injection>(Kind(kStorageKind, UnitKind::Link::Storage));
    iNetwork = std::make_unique<UnitKindTable::Injection>(Kind(kNetworkKind, UnitKind::Link::Network));
}

void SafeRemovalTest::init()
{
    iFixture = std::make_unique<AppFixture>();
    iLog = std::make_shared<EjectorLog>();
}

void SafeRemovalTest::cleanup()
{
    // An ejector still held would keep its action's destructor waiting.
    iLog->Release();
    iFixture.reset();
}

void SafeRemovalTest::offeredForAStorageUnitWithItsContentInstalled_data()
{
    QTest::addColumn<quint32>("productId");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<bool>("withPath");
    QTest::addColumn<bool>("offered");
    QTest::newRow("install completed")
        << kStorageKind << int(InstallCompleted) << int(Connected) << true << true;
    QTest::newRow("up to date") << kStorageKind << int(DeviceIsUpToDate) << int(Connected) << true << true;
    QTest::newRow("installing") << kStorageKind << int(BusyInstalling) << int(Installing) << true << false;
    QTest::newRow("items to install")
        << kStorageKind << int(ItemsToInstall) << int(Connected) << true << false;
    QTest::newRow("install failed") << kStorageKind << int(InstallFailed) << int(Connected) << true << false;
    QTest::newRow("unplugged") << kStorageKind << int(DeviceIsUpToDate) << int(Disconnected) << true << false;
    QTest::newRow("no volume") << kStorageKind << int(DeviceIsUpToDate) << int(Connected) << false << false;
    QTest::newRow("network link") << kNetworkKind << int(DeviceIsUpToDate) << int(Connected) << true << false;
    QTest::newRow("kind without a row")
        << kKindWithoutRow << int(DeviceIsUpToDate) << int(Connected) << true << false;
}

void SafeRemovalTest::offeredForAStorageUnitWithItsContentInstalled()
{
    QFETCH(quint32, productId);
    QFETCH(int, state);
    QFETCH(int, deviceState);
    QFETCH(bool, withPath);
    iLog->Release();
    const DeviceNav device = Unit(withPath ? iVolume.path() : QString(), productId, DeviceState(deviceState));
    VolumeEjectAction action;
    action.SetEjectorFactory(Factory());
    MainDialog dialog(device, {});
    dialog.SetEjectAction(&action);
    dialog.Update(device, ApplicationState(state));
    action.Update(device, ApplicationState(state), QStringLiteral("Go <500>"), std::nullopt);
    QTEST(action.IsOffered(), "offered");
    QTEST(!Command(dialog)->isHidden(), "offered");
    // Not offered, not run.
    action.Start();
    QTEST(action.IsRunning(), "offered");
}

void SafeRemovalTest::ejectsOffTheMainThreadAndTellsTheOutcome_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("look");
    QTest::addColumn<bool>("offeredAfter");
    QTest::newRow("ejected") << int(Outcome::Ejected) << ""
                             << "Go <500> is ejected: you can unplug it now."
                             << "done" << false;
    QTest::newRow("unmounted only") << int(Outcome::Unmounted) << ""
                                    << "Go <500> is ejected: you can unplug it now."
                                    << "done" << false;
    // Written, but still mounted: not called safe.
    QTest::newRow("no disk service") << int(Outcome::SafeToRemove) << ""
                                     << "Everything is written to Go <500>, but no disk service could eject "
                                        "it. Eject it in your file manager before you unplug it."
                                     << "done" << false;
    // Told in our words (the disk service's go to the log), and offered
    // again to try once more.
    QTest::newRow("in use") << int(Outcome::Failed) << "Error unmounting: target is busy"
                            << "Go <500> is still in use and was not ejected. Close any window that shows "
                               "its files (a file manager, for one), then choose Safely remove again."
                            << "failed" << true;
}

void SafeRemovalTest::ejectsOffTheMainThreadAndTellsTheOutcome()
{
    QFETCH(int, outcome);
    QFETCH(QString, message);
    iLog->result = {Outcome(outcome), message};
    const DeviceNav device = Unit(iVolume.path());
    VolumeEjectAction action;
    action.SetEjectorFactory(Factory());
    MainDialog dialog(device, {});
    dialog.Update(device, InstallCompleted);
    dialog.onMessageAreaTextChanged(QStringLiteral("Installation complete"));
    dialog.SetEjectAction(&action);
    action.Update(device, InstallCompleted, QStringLiteral("Go <500>"), std::nullopt);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!Command(dialog)->isHidden());
    QSignalSpy finished(&action, &VolumeEjectAction::finished);

    QTest::mouseClick(Command(dialog), Qt::LeftButton);
    // The click returns at once: the eject waits on its own thread.
    QVERIFY(action.IsRunning());
    QVERIFY(Command(dialog)->isHidden());
    QCOMPARE(Shown(Message(dialog)), QStringLiteral("Ejecting Go <500>... Don't unplug it yet."));
    QCOMPARE(Look(dialog), QStringLiteral("running"));
    // The state's message waits behind the notice.
    dialog.onMessageAreaTextChanged(QStringLiteral("Installation complete"));
    QCOMPARE(Shown(Message(dialog)), QStringLiteral("Ejecting Go <500>... Don't unplug it yet."));
    QTRY_COMPARE(iLog->Paths(), QStringList{iVolume.path()});
    QVERIFY(iLog->thread != QThread::currentThread());

    iLog->Release();
    QVERIFY(finished.wait());
    QTEST(Shown(Message(dialog)), "text");
    QTEST(Look(dialog), "look");
    QVERIFY2(!dialog.IsFading(), "the outcome stays until the panel is closed");
    QTEST(!Command(dialog)->isHidden(), "offeredAfter");
    // The state's updates don't bring back what the outcome settled.
    action.Update(device, InstallCompleted, QStringLiteral("Go <500>"), std::nullopt);
    QTEST(!Command(dialog)->isHidden(), "offeredAfter");
    QTEST(Shown(Message(dialog)), "text");
}

void SafeRemovalTest::theOutcomeStaysUntilTheUnitComesBack()
{
    iLog->result = {Outcome::Ejected, QString()};
    iLog->Release();
    const DeviceNav device = Unit(iVolume.path());
    VolumeEjectAction action;
    action.SetEjectorFactory(Factory());
    MainDialog dialog(device, {});
    dialog.SetEjectAction(&action);
    action.Update(device, DeviceIsUpToDate, QStringLiteral("Go <500>"), std::nullopt);
    action.Start();
    QTRY_VERIFY(!action.IsRunning());
    QCOMPARE(Look(dialog), QStringLiteral("done"));

    // Unmounted, the unit goes away and the program says it is not connected.
    action.Update(Unit(iVolume.path(), kStorageKind, Disconnected), NoLastConnectedDevice, "Go <500>",
                  std::nullopt);
    dialog.onMessageAreaTextChanged(QStringLiteral("Please connect your device."));
    QCOMPARE(Shown(Message(dialog)), QStringLiteral("Go <500> is ejected: you can unplug it now."));
    QVERIFY(Command(dialog)->isHidden());

    // Plugged in again: the offer is back, and the state's message.
    action.Update(device, DeviceIsUpToDate, QStringLiteral("Go <500>"), std::nullopt);
    QVERIFY(!Command(dialog)->isHidden());
    QCOMPARE(Shown(Message(dialog)), QStringLiteral("Please connect your device."));
    QCOMPARE(Look(dialog), QString());

    // Flushed only, the unit stays mounted: new content for it ends the notice too.
    iLog->result = {Outcome::SafeToRemove, QString()};
    action.Start();
    QTRY_VERIFY(!action.IsRunning());
    QVERIFY(Command(dialog)->isHidden());
    action.Update(device, BusyInstalling, QStringLiteral("Go <500>"), std::nullopt);
    QVERIFY(action.Notice().isEmpty());
    action.Update(device, InstallCompleted, QStringLiteral("Go <500>"), std::nullopt);
    QVERIFY(!Command(dialog)->isHidden());
    QCOMPARE(iLog->Paths().size(), 2);
}

void SafeRemovalTest::aUnitEjectedAfterItsInstallIsOnlyTold()
{
    const DeviceNav device = Unit(iVolume.path());
    VolumeEjectAction action;
    action.SetEjectorFactory(Factory());
    MainDialog dialog(device, {});
    dialog.SetEjectAction(&action);
    action.Update(device, InstallCompleted, QStringLiteral("Go <500>"), kEjected);
    QVERIFY(!action.IsOffered());
    QVERIFY(Command(dialog)->isHidden());
    QCOMPARE(Shown(Message(dialog)), QStringLiteral("Go <500> is ejected: you can unplug it now."));
    QCOMPARE(Look(dialog), QStringLiteral("done"));
    action.Start();
    QVERIFY(iLog->Paths().isEmpty());

    // Without an install its manager ejected nothing: the offer stands.
    VolumeEjectAction upToDate;
    upToDate.Update(device, DeviceIsUpToDate, QStringLiteral("Go <500>"), kEjected);
    QVERIFY(upToDate.IsOffered());
    QVERIFY(upToDate.Notice().isEmpty());

    // An eject the disk service refused is no reason to unplug: the user is
    // told why, and may try again.
    VolumeEjectAction refused;
    refused.SetEjectorFactory(Factory());
    MainDialog other(device, {});
    other.SetEjectAction(&refused);
    refused.Update(device, InstallCompleted, QStringLiteral("Go <500>"),
                   UnitBroker::Removal{false, QStringLiteral("target is busy")});
    QCOMPARE(Shown(Message(other)),
             QStringLiteral("Go <500> is still in use and was not ejected. Close any window that shows its "
                            "files (a file manager, for one), then choose Safely remove again."));
    QCOMPARE(Look(other), QStringLiteral("failed"));
    QVERIFY(refused.IsOffered());
    QVERIFY(!Command(other)->isHidden());
    iLog->result = {Outcome::Ejected, QString()};
    iLog->Release();
    refused.Start();
    QTRY_VERIFY(!refused.IsRunning());
    QCOMPARE(iLog->Paths(), QStringList{iVolume.path()});
    QCOMPARE(Shown(Message(other)), QStringLiteral("Go <500> is ejected: you can unplug it now."));
}

void SafeRemovalTest::theTrayMenuCarriesTheCommand()
{
    auto window = std::make_unique<MainWindow>(
        iFixture->Manager({{"Ports/FlashConnection", "0"}, {"Devices/EjectAfterInstall", "false"}}).release(),
        false, nullptr);
    window->EjectAction()->SetEjectorFactory(Factory());
    window->onStart();
    QVERIFY(window->Manager()->Configuration());
    QAction* command =
        window->TrayIcon()->contextMenu()->findChild<QAction*>(QStringLiteral("actionSafelyRemove"));
    QVERIFY(command);
    QVERIFY(!command->isVisible());

    iLog->result = {Outcome::Ejected, QString()};
    window->onUpdateUI(Unit(iVolume.path()), InstallCompleted);
    QVERIFY(command->isVisible());
    QCOMPARE(command->text(), QStringLiteral("Safely remove Go <500>"));
    QCOMPARE(window->TrayIcon()->contextMenu()->actions().indexOf(command), 1);

    // From the menu the outcome is told in the main dialog, which opens for it.
    window->onDiscoveryDone();
    command->trigger();
    QVERIFY(!command->isVisible());
    auto* dialog = qobject_cast<MainDialog*>(window->Dialog());
    QVERIFY(dialog);
    QCOMPARE(Shown(Message(*dialog)), QStringLiteral("Ejecting Go <500>... Don't unplug it yet."));
    QTRY_COMPARE(iLog->Paths(), QStringList{iVolume.path()});
    // Closed while the eject runs, it comes back for the outcome.
    window->onCloseDialog();
    QVERIFY(!window->Dialog());
    iLog->Release();
    // (Without a tray the dialog may open again by itself before the outcome.)
    QTRY_VERIFY(qobject_cast<MainDialog*>(window->Dialog()) &&
                Shown(Message(*qobject_cast<MainDialog*>(window->Dialog()))) ==
                    QStringLiteral("Go <500> is ejected: you can unplug it now."));
    dialog = qobject_cast<MainDialog*>(window->Dialog());
    QVERIFY(!command->isVisible());

    // Unmounted, the unit goes: the outcome stays while the panel is open,
    // and is not shown again once it has closed.
    window->onUpdateUI(Unit(iVolume.path(), kStorageKind, Disconnected), NoLastConnectedDevice);
    QCOMPARE(Shown(Message(*dialog)), QStringLiteral("Go <500> is ejected: you can unplug it now."));
    window->onCloseDialog();
    QVERIFY(window->EjectAction()->Notice().isEmpty());

    // Plugged in again, it is offered again; the dialog's command reads for
    // the keyboard and screen readers.
    window->onStartMainDialog();
    dialog = qobject_cast<MainDialog*>(window->Dialog());
    QVERIFY(dialog);
    // (The test's unit is not the support manager's, which opening the dialog shows first.)
    window->onUpdateUI(Unit(iVolume.path()), DeviceIsUpToDate);
    QVERIFY(command->isVisible());
    QPushButton* button = Command(*dialog);
    QVERIFY(!button->isHidden());
    QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
             QStringLiteral("Safely remove"));
    QCOMPARE(button->text(), QStringLiteral("Safely &remove"));
    QVERIFY(button->toolTip().contains(QStringLiteral("Go <500>")));

    // The menu's entry follows the language.
    QTranslator german;
    QVERIFY(german.load(QStringLiteral("ZorvikSupporter_de_DE"), QStringLiteral(KESTROVA_TRANSLATIONS)));
    QCoreApplication::installTranslator(&german);
    // (The support manager's own unit, which has no name, may be shown meanwhile.)
    QTRY_VERIFY2(command->text() == QStringLiteral("Go <500> sicher entfernen") ||
                     command->text() == QStringLiteral("Ihr Navigationsger\u00e4t sicher entfernen"),
                 qPrintable(command->text()));
    QCoreApplication::removeTranslator(&german);
    QTRY_VERIFY2(command->text() == QStringLiteral("Safely remove Go <500>") ||
                     command->text() == QStringLiteral("Safely remove your navigation device"),
                 qPrintable(command->text()));
}

// The table of docs/storage-units.md: one text for each state of a removal,
// none of them "safe" before the unit is out, none with the disk service's
// own (untranslatable) words.
void SafeRemovalTest::oneTextForEachStateOfRemoval_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ejected");

    StatusDisplay::Input done;
    done.state = InstallCompleted;
    done.deviceState = Connected;
    done.deviceName = QStringLiteral("Go 500");
    done.ejectOffered = true;
    QTest::newRow("up to date, eject offered")
        << StatusDisplay::For(done).message
        << "Finished working with your Go 500.\nChoose Safely remove before you unplug it." << false;
    done.inDash = true;
    QTest::newRow("up to date, card")
        << StatusDisplay::For(done).message
        << "Finished working with your Tarnex memory card.\nChoose Safely remove before you take it out."
        << false;
    QTest::newRow("offered") << VolumeEjectAction::MenuText(QStringLiteral("Go 500"))
                             << "Safely remove Go 500" << false;
    using Result = Platform::IVolumeEjector::Result;
    const auto text = [](Outcome outcome, const QString& message) {
        return VolumeEjectAction::OutcomeText(Result{outcome, message}, QStringLiteral("Go 500"));
    };
    QTest::newRow("ejected") << text(Outcome::Ejected, "The unit is ejected: it is safe to remove.")
                             << "Go 500 is ejected: you can unplug it now." << true;
    QTest::newRow("unmounted, not powered off")
        << text(Outcome::Unmounted, QString()) << "Go 500 is ejected: you can unplug it now." << true;
    QTest::newRow("refused, in use")
        << text(Outcome::Failed, "The volume at /media/u/GO could not be unmounted "
                                 "(org.freedesktop.UDisks2.Error.DeviceBusy: Error unmounting /dev/sdb1: "
                                 "target is busy). Close what uses it and try again.")
        << "Go 500 is still in use and was not ejected. Close any window that shows its files (a file "
           "manager, for one), then choose Safely remove again."
        << false;
    QTest::newRow("refused, not allowed")
        << text(Outcome::Failed, "The volume at /media/u/GO could not be unmounted "
                                 "(org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not authorized)")
        << "The desktop did not allow Go 500 to be ejected. Eject it in your file manager before you unplug "
           "it."
        << false;
    QTest::newRow("refused, not flushed")
        << text(Outcome::Failed, "The volume at /media/u/GO could not be flushed.")
        << "Not everything could be written to Go 500. Don't unplug it: choose Safely remove again." << false;
    QTest::newRow("refused, other")
        << text(Outcome::Failed, "org.freedesktop.UDisks2.Error.Failed: something else")
        << "Go 500 could not be ejected. Eject it in your file manager before you unplug it." << false;
    QTest::newRow("no disk service")
        << text(Outcome::SafeToRemove,
                "Everything is written to the volume at /media/u/GO: it is safe to remove.")
        << "Everything is written to Go 500, but no disk service could eject it. Eject it in your file "
           "manager "
           "before you unplug it."
        << false;

    // A memory card: "the" card, taken out, never unplugged.
    const auto card = [](Outcome outcome, const QString& message) {
        return VolumeEjectAction::OutcomeText(Result{outcome, message}, QStringLiteral("Tarnex memory card"),
                                              true);
    };
    QTest::newRow("card ejected") << card(Outcome::Ejected, QString())
                                  << "The Tarnex memory card is ejected: you can take it out now." << true;
    QTest::newRow("card in use") << card(Outcome::Failed, "target is busy")
                                 << "The Tarnex memory card is still in use and was not ejected. Close any "
                                    "window that shows its files "
                                    "(a file manager, for one), then choose Safely remove again."
                                 << false;
    QTest::newRow("card not allowed")
        << card(Outcome::Failed, "Not authorized")
        << "The desktop did not allow the Tarnex memory card to be ejected. Eject it in your file manager "
           "before you take it out."
        << false;
    QTest::newRow("card not flushed") << card(Outcome::Failed, "could not be flushed")
                                      << "Not everything could be written to the Tarnex memory card. Don't "
                                         "take it out: choose Safely remove "
                                         "again."
                                      << false;
    QTest::newRow("card, other") << card(Outcome::Failed, "something else")
                                 << "The Tarnex memory card could not be ejected. Eject it in your file "
                                    "manager before you take it out."
                                 << false;
    QTest::newRow("card, no disk service")
        << card(Outcome::SafeToRemove, QString())
        << "Everything is written to the Tarnex memory card, but no disk service could eject it. Eject it in "
           "your file manager before you take it out."
        << false;
}

void SafeRemovalTest::oneTextForEachStateOfRemoval()
{
    QFETCH(QString, shown);
    QFETCH(QString, text);
    QFETCH(bool, ejected);
    QCOMPARE(shown, text);
    QVERIFY2(!shown.contains("/media") && !shown.contains("UDisks2") && !shown.contains("target is busy"),
             qPrintable(shown));
    if (!ejected)
        QVERIFY2(!shown.contains("safe ", Qt::CaseInsensitive) && !shown.contains("safely disconnect"),
                 qPrintable(shown));
}

void SafeRemovalTest::theDiskServiceUnmountsAndPowersOff_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("ejected") << QStringList() << "Go <500> is ejected: you can unplug it now."
                             << QStringList{"Unmount " + iVolume.path(), "PowerOff"};
    QTest::newRow("in use") << QStringList{"--refuse-unmount"} << "is still in use and was not ejected"
                            << QStringList{"Unmount " + iVolume.path()};
}

void SafeRemovalTest::theDiskServiceUnmountsAndPowersOff()
{
    QFETCH(QStringList, options);
    QFETCH(QString, text);
    QVERIFY2(QDBusConnection::systemBus().isConnected(), "the test runs inside with-private-system-bus.sh");
    QProcess fake;
    fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake.start(QStringLiteral(KESTROVA_FAKE_UDISKS2), QStringList{iVolume.path()} + options);
    QVERIFY(fake.waitForStarted());
    const QString service = QStringLiteral("org.freedesktop.UDisks2");
    QTRY_VERIFY(QDBusConnection::systemBus().interface()->isServiceRegistered(service));

    // The platform's own ejector.
    const DeviceNav device = Unit(iVolume.path());
    VolumeEjectAction action;
    MainDialog dialog(device, {});
    dialog.SetEjectAction(&action);
    action.Update(device, InstallCompleted, QStringLiteral("Go <500>"), std::nullopt);
    QTest::mouseClick(Command(dialog), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!action.IsRunning(), 30000);
    QVERIFY2(Shown(Message(dialog)).contains(text), qPrintable(Shown(Message(dialog))));

    QDBusInterface control(service, QStringLiteral("/org/kestrova/FakeUDisks2"),
                           QStringLiteral("org.kestrova.FakeUDisks2"), QDBusConnection::systemBus());
    const QDBusReply<QStringList> calls = control.call(QStringLiteral("Calls"));
    QTEST(calls.value(), "calls");
    fake.kill();
    fake.waitForFinished();
    QTRY_VERIFY(!QDBusConnection::systemBus().interface()->isServiceRegistered(service));
}

QTEST_MAIN(SafeRemovalTest)
#include "SafeRemovalTest.moc"

// A card's completion is held back a moment; its removal offer used to come at
// once, beside the busy text still on show.
void SafeRemovalTest::aCardsCompletionWaitsAsAWhole()
{
    auto window = std::make_unique<MainWindow>(
        iFixture->Manager({{"Ports/FlashConnection", "0"}, {"Devices/EjectAfterInstall", "false"}}).release(),
        false, nullptr);
    window->EjectAction()->SetEjectorFactory(Factory());
    window->onStart();
    window->onDiscoveryDone();
    window->onStartMainDialog();
    auto* dialog = qobject_cast<MainDialog*>(window->Dialog());
    QVERIFY(dialog);
    QAction* command =
        window->TrayIcon()->contextMenu()->findChild<QAction*>(QStringLiteral("actionSafelyRemove"));
    QVERIFY(command);
    const DeviceNav card = Unit(iVolume.path(), 0x1000);
    window->onUpdateUI(card, BusyInstalling);
    window->onUpdateUI(card, InstallCompleted);
    QVERIFY(!command->isVisible());
    QVERIFY(Command(*dialog)->isHidden());
    QCOMPARE(window->ShownState(InstallCompleted), BusyInstalling);
}
