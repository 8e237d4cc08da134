#include "AppFixture.h"
#include "KestrovaDesk.h"
#include "MainDialog.h"
#include "MainWindow.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLabel>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <QtTest>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// A status notifier watcher of our own, as the panels of KDE Plasma and of
// GNOME with its AppIndicator extension run one: items register with it and a
// host reads their properties and menus. It answers on a thread of its own,
// because the tray asks it synchronously from the main thread.
class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)

public:
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }
    QStringList RegisteredStatusNotifierItems() const
    {
        QMutexLocker lock(&iMutex);
        return iItems;
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        {
            QMutexLocker lock(&iMutex);
            iItems << service;
        }
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString& service) { Q_UNUSED(service); }

signals:
    void StatusNotifierItemRegistered(const QString& service);

private:
    mutable QMutex iMutex;
    QStringList iItems;
};

// A click as a host sends it in a group: (isvu).
struct HostMenuEvent
{
    int id = 0;
    QString eventId;
};

QDBusArgument& operator<<(QDBusArgument& out, const HostMenuEvent& event)
{
    out.beginStructure();
    out << event.id << event.eventId << QDBusVariant(0) << 0u;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, HostMenuEvent& event)
{
    in.beginStructure();
    QDBusVariant data;
    uint timestamp = 0;
    in >> event.id >> event.eventId >> data >> timestamp;
    in.endStructure();
    return in;
}

} // namespace

Q_DECLARE_METATYPE(HostMenuEvent)

// The tray icon as the desktops that speak StatusNotifierItem see it, on a
// private session bus: its registration, title, tool tip, image, activation
// and its menu (com.canonical.dbusmenu) in English and after a switch to German.
class TrayStatusNotifierTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void itemShowsTheProgramAndFollowsTheState();

public slots:
    void onNewStatus(const QString& status) { iStatusSignals << status; }
    void onLayoutUpdated(uint revision, int parent)
    {
        Q_UNUSED(revision);
        iLayoutUpdates << parent;
    }

private:
    // A call through the bus that keeps the event loop running, so that the
    // program's side of the bus (on this main thread) can answer it.
    QDBusMessage Call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {});
    QVariant Property(const QString& name);
    // The menu's entries, separators and hidden ones left out, in their
    // order: their labels and ids.
    QList<QPair<int, QString>> MenuItems();
    QStringList MenuLabels();

    QThread iWatcherThread;
    Watcher* iWatcher = nullptr;
    QDBusConnection iBus{QString()};
    QString iItem;
    QStringList iStatusSignals;
    QList<int> iLayoutUpdates;
};

void TrayStatusNotifierTest::initTestCase()
{
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty() || QGuiApplication::platformName() != "xcb")
        QSKIP("needs a private session bus and an X display (dbus-run-session, with-xvfb.sh)");
    SetApplicationNames();
    NameTheApplicationForTheDesktop();
    qRegisterMetaType<ApplicationState>("ApplicationState");
    qDBusRegisterMetaType<HostMenuEvent>();
    qDBusRegisterMetaType<QList<HostMenuEvent>>();
    iBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("watcher"));
    QVERIFY(iBus.isConnected());
    iWatcher = new Watcher;
    iWatcher->moveToThread(&iWatcherThread);
    iWatcherThread.start();
    QVERIFY(iBus.registerObject(QStringLiteral("/StatusNotifierWatcher"), iWatcher,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    QVERIFY(iBus.registerService(kWatcherService));
}

void TrayStatusNotifierTest::cleanupTestCase()
{
    iWatcherThread.quit();
    iWatcherThread.wait();
    delete iWatcher;
}

QDBusMessage TrayStatusNotifierTest::Call(const QString& path, const QString& interface,
                                          const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(iItem, path, interface, method);
    message.setArguments(arguments);
    QDBusPendingCallWatcher call(iBus.asyncCall(message, 10000));
    QSignalSpy done(&call, &QDBusPendingCallWatcher::finished);
    if (!call.isFinished())
        done.wait(15000);
    return call.reply();
}

QVariant TrayStatusNotifierTest::Property(const QString& name)
{
    const QDBusMessage reply = Call(QStringLiteral("/StatusNotifierItem"), "org.freedesktop.DBus.Properties",
                                    "Get", {kItemInterface, name});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "Get" << name << reply.errorMessage();
        return QVariant();
    }
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

QStringList TrayStatusNotifierTest::MenuLabels()
{
    QStringList labels;
    for (const auto& item : MenuItems())
        labels << item.second;
    return labels;
}

QList<QPair<int, QString>> TrayStatusNotifierTest::MenuItems()
{
    const QString menu = Property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    const QDBusMessage reply = Call(menu, "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
    if (reply.arguments().size() < 2)
        return {{-1, QStringLiteral("no layout: ") + reply.errorMessage()}};
    QList<QPair<int, QString>> labels;
    // (ia{sv}av): id, properties, children (each a variant holding the same).
    std::function<void(const QDBusArgument&)> walk = [&](const QDBusArgument& item) {
        int id = 0;
        QVariantMap properties;
        item.beginStructure();
        item >> id >> properties;
        item.beginArray();
        while (!item.atEnd()) {
            QDBusVariant child;
            item >> child;
            walk(child.variant().value<QDBusArgument>());
        }
        item.endArray();
        item.endStructure();
        if (id != 0 && properties.value("type").toString() != "separator" &&
            properties.value("visible", true).toBool())
            labels << qMakePair(id, properties.value("label").toString());
    };
    walk(reply.arguments().at(1).value<QDBusArgument>());
    return labels;
}

void TrayStatusNotifierTest::itemShowsTheProgramAndFollowsTheState()
{
    AppFixture fixture;
    // The tray's images in an icon theme, as the package installs them.
    QTemporaryDir icons;
    const QString hicolor = icons.filePath(QStringLiteral("hicolor"));
    QVERIFY(QDir().mkpath(hicolor + "/scalable/apps") && QDir().mkpath(hicolor + "/scalable/status"));
    QFile index(hicolor + "/index.theme");
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps,scalable/status\n\n"
                "[scalable/apps]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n\n"
                "[scalable/status]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    index.close();
    for (const QString state : {"default", "updates", "attention", "broken", "nointernet"}) {
        const QString name = state == QLatin1String("default") ? QStringLiteral("apps/kestrova-desk")
                                                               : "status/kestrova-desk-" + state;
        QVERIFY(QFile::copy(QStringLiteral(KESTROVA_TRAY_ICONS "/") + state + ".svg",
                            hicolor + "/scalable/" + name + ".svg"));
    }
    QIcon::setThemeSearchPaths({icons.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    auto manager = fixture.Manager({{"Ports/FlashConnection", "0"}});
    MainWindow window(manager.release(), false, nullptr);
    QSignalSpy registered(iWatcher, &Watcher::StatusNotifierItemRegistered);
    window.onStart();
    QVERIFY(window.TrayIcon());
    QVERIFY2(registered.count() > 0 || registered.wait(10000), "the tray item registers with the watcher");
    iItem = registered.at(0).at(0).toString();
    // The item names a bus name or an object path on the caller's name.
    if (iItem.startsWith('/'))
        QSKIP("the item registered a path");
    QVERIFY2(iBus.interface()->isServiceRegistered(iItem), qPrintable(iItem));

    QCOMPARE(Property(QStringLiteral("Title")).toString(), QStringLiteral("Kestrova Desk"));
    // Its image travels as pixels: ARGB data of the sizes it has.
    const QDBusArgument pixmaps = Property(QStringLiteral("IconPixmap")).value<QDBusArgument>();
    int images = 0;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> data;
        pixmaps.endStructure();
        if (width > 0 && data.size() == width * height * 4)
            ++images;
    }
    pixmaps.endArray();
    QVERIFY2(images > 0, "IconPixmap holds the icon");
    // And by name, for hosts that take it from the icon theme.
    QCOMPARE(Property(QStringLiteral("IconName")).toString(), QStringLiteral("kestrova-desk"));
    // Idle, the tray may tuck the icon away.
    QCOMPARE(Property(QStringLiteral("Status")).toString(), QStringLiteral("Passive"));
    QVERIFY(iBus.connect(iItem, QStringLiteral("/StatusNotifierItem"), kItemInterface,
                         QStringLiteral("NewStatus"), this, SLOT(onNewStatus(QString))));

    // The tool tip follows the state, progress included, with plain line feeds.
    const auto toolTip = [this] {
        const QDBusArgument tip = Property(QStringLiteral("ToolTip")).value<QDBusArgument>();
        QString icon;
        QString title;
        QString text;
        tip.beginStructure();
        tip >> icon;
        tip.beginArray();
        while (!tip.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray data;
            tip.beginStructure();
            tip >> width >> height >> data;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title >> text;
        tip.endStructure();
        // The first line is the title, the rest the text below it.
        return text.isEmpty() ? title : title + '\n' + text;
    };
    QCOMPARE(toolTip(), QStringLiteral("Kestrova"));
    window.Manager()->SetState(BusyCaching);
    ProgressReport report;
    report.percentage = 40;
    emit window.Manager()->progress(report);
    QTRY_COMPARE(toolTip(), QStringLiteral("Kestrova\nDownloading items...\n40% done"));
    QTRY_COMPARE(Property(QStringLiteral("IconName")).toString(), QStringLiteral("kestrova-desk-updates"));
    QCOMPARE(Property(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    QTRY_COMPARE(iStatusSignals, QStringList({"Active"}));

    // A failure keeps the icon in sight, with its themed image, until
    // something succeeds: a detached unit is no success, a new attempt is
    // busy, and a finished install lets the icon step back.
    const auto status = [this] { return Property(QStringLiteral("Status")).toString(); };
    window.Manager()->SetState(InstallFailed);
    QTRY_COMPARE(status(), QStringLiteral("NeedsAttention"));
    QCOMPARE(Property(QStringLiteral("IconName")).toString(), QStringLiteral("kestrova-desk-broken"));
    window.Manager()->SetState(NoLastConnectedDevice);
    QTRY_COMPARE(window.Manager()->State(), NoLastConnectedDevice);
    QCOMPARE(status(), QStringLiteral("NeedsAttention"));
    QCOMPARE(Property(QStringLiteral("IconName")).toString(), QStringLiteral("kestrova-desk-broken"));
    window.Manager()->SetState(BusyInstalling);
    QTRY_COMPARE(status(), QStringLiteral("Active"));
    window.Manager()->SetState(InstallCompleted);
    QTRY_COMPARE(status(), QStringLiteral("Passive"));
    QTRY_COMPARE(iStatusSignals, QStringList({"Active", "NeedsAttention", "Active", "Passive"}));

    // Activate is the click on the icon: the main dialog opens.
    QVERIFY(!window.Dialog());
    Call(QStringLiteral("/StatusNotifierItem"), kItemInterface, "Activate", {0, 0});
    QTRY_VERIFY(qobject_cast<MainDialog*>(window.Dialog()));
    // A right click is the host's: it shows the menu it read, nothing opens.
    window.onCloseDialog();
    // (The item answers once it has handled the call.)
    const QDBusMessage context =
        Call(QStringLiteral("/StatusNotifierItem"), kItemInterface, "ContextMenu", {0, 0});
    QCOMPARE(context.type(), QDBusMessage::ReplyMessage);
    QVERIFY(!window.Dialog());

    QCOMPARE(MenuLabels(), QStringList({"Open Kestrova", "Settings", "Quit"}));
    // A click in the host's menu is the action's.
    const int open = MenuItems().value(0).first;
    const QString menuPath = Property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    QCOMPARE(Call(menuPath, "com.canonical.dbusmenu", "Event",
                  {open, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u})
                 .type(),
             QDBusMessage::ReplyMessage);
    QTRY_VERIFY(qobject_cast<MainDialog*>(window.Dialog()));
    window.onCloseDialog();
    QVERIFY(!window.Dialog());
    // A host that reads entries by their ids gets the same label.
    const QDBusMessage properties = Call(menuPath, "com.canonical.dbusmenu", "GetGroupProperties",
                                         {QVariant::fromValue(QList<int>{open}), QStringList()});
    QVERIFY2(properties.type() == QDBusMessage::ReplyMessage, qPrintable(properties.errorMessage()));
    const QDBusArgument entries = properties.arguments().value(0).value<QDBusArgument>();
    QStringList groupLabels;
    entries.beginArray();
    while (!entries.atEnd()) {
        int id = 0;
        QVariantMap values;
        entries.beginStructure();
        entries >> id >> values;
        entries.endStructure();
        groupLabels << values.value("label").toString();
    }
    entries.endArray();
    QCOMPARE(groupLabels, QStringList({"Open Kestrova"}));
    // The same as one of a group of events, beside an id that is not in the
    // menu, which comes back as unknown.
    const QDBusMessage group =
        Call(menuPath, "com.canonical.dbusmenu", "EventGroup",
             {QVariant::fromValue(QList<HostMenuEvent>{{open, QStringLiteral("clicked")},
                                                       {9999, QStringLiteral("clicked")}})});
    QVERIFY2(group.type() == QDBusMessage::ReplyMessage, qPrintable(group.errorMessage()));
    QCOMPARE(qdbus_cast<QList<int>>(group.arguments().value(0)), QList<int>({9999}));
    QTRY_VERIFY(qobject_cast<MainDialog*>(window.Dialog()));
    window.onCloseDialog();
    QVERIFY(iBus.connect(iItem, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                         QStringLiteral("LayoutUpdated"), this, SLOT(onLayoutUpdated(uint, int))));
    QTranslator german;
    QVERIFY(german.load(QStringLiteral("ZorvikSupporter_de_DE"), QStringLiteral(KESTROVA_TRANSLATIONS)));
    QCoreApplication::installTranslator(&german);
    QTRY_COMPARE(MenuLabels(), QStringList({"Kestrova öffnen", "Einstellungen", "Beenden"}));
    // The host hears that the menu changed, to read it again.
    QTRY_VERIFY(iLayoutUpdates.contains(0));
    QCoreApplication::removeTranslator(&german);

    // With a tray, nothing opens by itself at the start, and the main
    // dialog's Close closes the pop-up and leaves the icon: the item stays
    // on the bus. The first time the dialog says so.
    QVERIFY(!window.WithoutTray());
    window.iconActivated(QSystemTrayIcon::Trigger);
    QVERIFY(qobject_cast<MainDialog*>(window.Dialog()));
    window.onPrepareExitApplication();
    auto* dialog = qobject_cast<MainDialog*>(window.Dialog());
    QVERIFY2(dialog, "the first Close shows the notice");
    const QString notice = dialog->findChild<QLabel*>("labelMessageArea")->text();
    QVERIFY2(notice.contains("icon in the tray") && notice.contains("Quit"), qPrintable(notice));
    window.onCloseDialog();
    QVERIFY(!window.Dialog());
    QVERIFY(window.TrayShown());
    QVERIFY(iBus.interface()->isServiceRegistered(iItem));
    // One item: the program's own, not QSystemTrayIcon's beside it.
    QCOMPARE(iWatcher->RegisteredStatusNotifierItems(), QStringList({iItem}));
    // A watcher that starts again (the panel restarted) learns of the item anew.
    registered.clear();
    QVERIFY(iBus.unregisterService(kWatcherService));
    QVERIFY(iBus.registerService(kWatcherService));
    QVERIFY2(registered.wait(10000), "the item registers again");
    QCOMPARE(registered.at(0).at(0).toString(), iItem);
    QCOMPARE(Property(QStringLiteral("Title")).toString(), QStringLiteral("Kestrova Desk"));
    // A second start (the applications menu) opens the main dialog even so.
    window.onUnhide();
    QVERIFY(qobject_cast<MainDialog*>(window.Dialog()));
}

QTEST_MAIN(TrayStatusNotifierTest)
#include "TrayStatusNotifierTest.moc"
