#include "Logger.h"
#include "StatusNotifierItem.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <functional>

namespace {

const char kTag[] = "StatusNotifierItem";
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");

// One image of an icon: ARGB32 pixels in network byte order.
struct SniPixmap
{
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
// Slots take the lists spelled out: QtDBus finds the type of a slot's
// argument by its name, and an alias has none of its own.
using SniPixmaps = QList<SniPixmap>;

struct SniToolTip
{
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

// A menu entry with its children, each a variant that holds the same.
struct DBusMenuLayout
{
    int id = 0;
    QVariantMap properties;
    QList<QDBusVariant> children;
};

struct DBusMenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};

// One of the events a host sends at once (EventGroup).
struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    // Never empty: QtDBus takes the type's signature from a default value.
    QDBusVariant data{QVariant(0)};
    uint timestamp = 0;
};

} // namespace

Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(DBusMenuLayout)
Q_DECLARE_METATYPE(DBusMenuItemProperties)
Q_DECLARE_METATYPE(DBusMenuEvent)

namespace {

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& image)
{
    out.beginStructure();
    out << image.width << image.height << image.pixels;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& image)
{
    in.beginStructure();
    in >> image.width >> image.height >> image.pixels;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip)
{
    out.beginStructure();
    out << tip.iconName << tip.pixmaps << tip.title << tip.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip)
{
    in.beginStructure();
    in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& item)
{
    out.beginStructure();
    out << item.id << item.properties << item.children;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& item)
{
    in.beginStructure();
    in >> item.id >> item.properties >> item.children;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemProperties& item)
{
    out.beginStructure();
    out << item.id << item.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemProperties& item)
{
    in.beginStructure();
    in >> item.id >> item.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event)
{
    out.beginStructure();
    out << event.id << event.eventId << event.data << event.timestamp;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event)
{
    in.beginStructure();
    in >> event.id >> event.eventId >> event.data >> event.timestamp;
    in.endStructure();
    return in;
}

void RegisterTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        // QtDBus finds the type of a slot's argument by the name moc wrote.
        qRegisterMetaType<QList<DBusMenuEvent>>("QList<DBusMenuEvent>");
        return true;
    }();
    Q_UNUSED(registered);
}

SniPixmaps Pixmaps(const QIcon& icon)
{
    QList<QSize> sizes = icon.availableSizes();
    // A scalable icon has no sizes of its own: the sizes trays draw.
    if (sizes.isEmpty())
        sizes = {QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(48, 48)};
    SniPixmaps images;
    for (const QSize& size : sizes) {
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        SniPixmap pixmap{image.width(), image.height(), QByteArray()};
        pixmap.pixels.resize(image.width() * image.height() * 4);
        auto* target = reinterpret_cast<quint32*>(pixmap.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *target++ = qToBigEndian(line[x]);
        }
        images << pixmap;
    }
    return images;
}

// What a status notifier host reads and calls at /StatusNotifierItem.
class ItemObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconThemePath READ Empty)
    Q_PROPERTY(QString IconName READ IconName)
    Q_PROPERTY(SniPixmaps IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ Empty)
    Q_PROPERTY(SniPixmaps OverlayIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionIconName READ Empty)
    Q_PROPERTY(SniPixmaps AttentionIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ Empty)
    Q_PROPERTY(SniToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)

public:
    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const { return id; }
    QString Title() const { return title; }
    QString Status() const { return status; }
    int WindowId() const { return 0; }
    QString Empty() const { return QString(); }
    QString IconName() const { return iconName; }
    SniPixmaps IconPixmap() const { return pixmaps; }
    SniPixmaps NoPixmaps() const { return {}; }
    SniToolTip ToolTip() const { return {iconName, {}, toolTipTitle, toolTipText}; }
    bool ItemIsMenu() const { return false; }
    QDBusObjectPath Menu() const { return QDBusObjectPath(kMenuPath); }

    QString id;
    QString title;
    QString status = QStringLiteral("Active");
    QString iconName;
    SniPixmaps pixmaps;
    qint64 iconKey = 0;
    QString toolTipTitle;
    QString toolTipText;
    QPointer<QMenu> menu;
    std::function<void()> onActivate;

public slots:
    void Activate(int x, int y)
    {
        Q_UNUSED(x);
        Q_UNUSED(y);
        // After the reply: what a click opens takes its time.
        if (onActivate)
            QMetaObject::invokeMethod(this, onActivate, Qt::QueuedConnection);
    }
    void SecondaryActivate(int x, int y) { Activate(x, y); }
    void ContextMenu(int x, int y)
    {
        // Hosts show the exported menu; one that asks instead gets ours.
        if (menu)
            QMetaObject::invokeMethod(
                menu, [menu = menu, x, y] { menu->popup(QPoint(x, y)); }, Qt::QueuedConnection);
    }
    void Scroll(int delta, const QString& orientation)
    {
        Q_UNUSED(delta);
        Q_UNUSED(orientation);
    }

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
};

// The tray menu's actions as com.canonical.dbusmenu at /MenuBar: a flat
// list under the root (id 0), each action with an id of its own for as long
// as it lives. The host reads the layout again on LayoutUpdated.
class MenuObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

public:
    uint Version() const { return 3; }
    QString TextDirection() const
    {
        return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                     : QStringLiteral("ltr");
    }
    QString Status() const { return QStringLiteral("normal"); }
    QStringList IconThemePath() const { return {}; }

    void SetMenu(QMenu* newMenu)
    {
        if (menu)
            menu->removeEventFilter(this);
        menu = newMenu;
        watched = newMenu;
        if (menu)
            menu->installEventFilter(this);
        Changed();
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        // A menu hears of every change of its actions, text and state included.
        // Compared as objects: while the menu is destroyed it is no QMenu any
        // more, and its removed actions still come here.
        const QEvent::Type type = event->type();
        if (object == this->watched &&
            (type == QEvent::ActionAdded || type == QEvent::ActionChanged || type == QEvent::ActionRemoved))
            Changed();
        return QObject::eventFilter(object, event);
    }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuLayout& layout)
    {
        Q_UNUSED(recursionDepth);
        Q_UNUSED(propertyNames);
        layout = DBusMenuLayout{parentId, {}, {}};
        if (parentId == 0) {
            layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
            for (QAction* action : Actions())
                layout.children << QDBusVariant(
                    QVariant::fromValue(DBusMenuLayout{IdOf(action), Properties(action), {}}));
        } else if (QAction* action = ActionOf(parentId)) {
            layout.properties = Properties(action);
        }
        return revision;
    }

    QList<DBusMenuItemProperties> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
    {
        Q_UNUSED(propertyNames);
        QList<DBusMenuItemProperties> items;
        for (int id : ids) {
            if (QAction* action = ActionOf(id))
                items << DBusMenuItemProperties{id, Properties(action)};
        }
        return items;
    }

    QDBusVariant GetProperty(int id, const QString& name)
    {
        QAction* action = ActionOf(id);
        return QDBusVariant(action ? Properties(action).value(name) : QVariant(QString()));
    }

    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp)
    {
        Q_UNUSED(data);
        Q_UNUSED(timestamp);
        QPointer<QAction> action = ActionOf(id);
        // After the reply: an action may open a dialog of its own.
        if (action && eventId == QLatin1String("clicked"))
            QMetaObject::invokeMethod(
                this,
                [action] {
                    if (action && action->isEnabled())
                        action->trigger();
                },
                Qt::QueuedConnection);
        else if (eventId == QLatin1String("opened") && menu)
            emit menu->aboutToShow();
        else if (eventId == QLatin1String("closed") && menu)
            emit menu->aboutToHide();
    }

    // The ids it doesn't know.
    QList<int> EventGroup(const QList<DBusMenuEvent>& events)
    {
        QList<int> unknown;
        for (const DBusMenuEvent& event : events) {
            if (event.id != 0 && !ActionOf(event.id))
                unknown << event.id;
            else
                Event(event.id, event.eventId, event.data, event.timestamp);
        }
        return unknown;
    }

    // The menu is always up to date: nothing to read again before it opens.
    bool AboutToShow(int id)
    {
        Q_UNUSED(id);
        return false;
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
    {
        for (int id : ids) {
            if (id != 0 && !ActionOf(id))
                idErrors << id;
        }
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);

private:
    QList<QAction*> Actions() const { return menu ? menu->actions() : QList<QAction*>(); }

    int IdOf(QAction* action)
    {
        auto found = ids.constFind(action);
        if (found != ids.constEnd())
            return found.value();
        ids.insert(action, ++lastId);
        connect(action, &QObject::destroyed, this, [this, action] { ids.remove(action); });
        return lastId;
    }

    QAction* ActionOf(int id) const
    {
        for (QAction* action : Actions()) {
            if (ids.value(action) == id && id != 0)
                return action;
        }
        return nullptr;
    }

    static QVariantMap Properties(QAction* action)
    {
        QVariantMap properties;
        if (!action->isVisible())
            properties.insert(QStringLiteral("visible"), false);
        if (action->isSeparator()) {
            properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
            return properties;
        }
        // The menu's mnemonic is an underscore there; a plain one is doubled.
        QString label = action->text();
        label.replace(QLatin1Char('_'), QLatin1String("__"));
        label.replace(QLatin1String("&&"), QLatin1String("\x01"));
        label.replace(QLatin1Char('&'), QLatin1Char('_'));
        label.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        properties.insert(QStringLiteral("label"), label);
        if (!action->isEnabled())
            properties.insert(QStringLiteral("enabled"), false);
        if (action->isCheckable()) {
            properties.insert(QStringLiteral("toggle-type"),
                              action->actionGroup() && action->actionGroup()->isExclusive()
                                  ? QStringLiteral("radio")
                                  : QStringLiteral("checkmark"));
            properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
        }
        if (!action->icon().name().isEmpty())
            properties.insert(QStringLiteral("icon-name"), action->icon().name());
        return properties;
    }

    void Changed()
    {
        // Several changes at once (a new language) make one update.
        if (pending)
            return;
        pending = true;
        QTimer::singleShot(0, this, [this] {
            pending = false;
            emit LayoutUpdated(++revision, 0);
        });
    }

    QPointer<QMenu> menu;
    QObject* watched = nullptr;
    QHash<QAction*, int> ids;
    int lastId = 0;
    uint revision = 1;
    bool pending = false;
};

} // namespace

namespace Platform {

class StatusNotifierItem::Private
{
public:
    explicit Private(const QString& name)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
    }
    ~Private() { QDBusConnection::disconnectFromBus(bus.name()); }

    void Register()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                           QStringLiteral("RegisterStatusNotifierItem"));
        call.setArguments({service});
        // Never blocks, and waits for no answer (the watcher's answer is
        // nothing to act on; a pending call left at exit would only leak).
        bus.send(call);
    }

    QDBusConnection bus;
    QString service;
    ItemObject item;
    MenuObject menu;
    QDBusServiceWatcher* watcher = nullptr;
    bool shown = false;
};

bool StatusNotifierItem::IsAvailable()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kWatcherService);
}

StatusNotifierItem::StatusNotifierItem(const QString& id, const QString& title, QObject* parent)
    : QObject(parent),
      d(std::make_unique<Private>(QStringLiteral("StatusNotifierItem-%1").arg(quintptr(this), 0, 16)))
{
    RegisterTypes();
    d->item.id = id;
    d->item.title = title;
    d->item.onActivate = [this] { emit activated(); };
}

StatusNotifierItem::~StatusNotifierItem()
{
    Hide();
}

bool StatusNotifierItem::Show()
{
    if (d->shown)
        return true;
    if (!d->bus.isConnected() || !d->bus.interface())
        return false;
    if (!d->bus.registerObject(kItemPath, &d->item,
                               QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                                   QDBusConnection::ExportAllSignals) ||
        !d->bus.registerObject(kMenuPath, &d->menu,
                               QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                                   QDBusConnection::ExportAllSignals)) {
        Logger::LogWarning(kTag, QStringLiteral("Cannot put the tray item on the session bus"));
        d->bus.unregisterObject(kItemPath);
        return false;
    }
    // The name hosts know items by; another instance's item keeps its own.
    static int instance = 0;
    d->service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                     .arg(QCoreApplication::applicationPid())
                     .arg(QStringLiteral("kestrova") + QString::number(++instance));
    if (!d->bus.registerService(d->service))
        d->service = d->bus.baseService();
    if (!d->watcher) {
        d->watcher =
            new QDBusServiceWatcher(kWatcherService, d->bus, QDBusServiceWatcher::WatchForRegistration, this);
        connect(d->watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            if (d->shown)
                d->Register();
        });
    }
    d->shown = true;
    d->Register();
    return true;
}

void StatusNotifierItem::Hide()
{
    if (!d->shown)
        return;
    d->shown = false;
    // Hosts drop an item whose name leaves the bus.
    if (d->service != d->bus.baseService())
        d->bus.unregisterService(d->service);
    d->bus.unregisterObject(kMenuPath);
    d->bus.unregisterObject(kItemPath);
}

bool StatusNotifierItem::IsShown() const
{
    return d->shown;
}

void StatusNotifierItem::SetIcon(const QIcon& icon, const QString& themeName)
{
    if (icon.cacheKey() == d->item.iconKey && themeName == d->item.iconName)
        return;
    d->item.iconKey = icon.cacheKey();
    d->item.iconName = themeName;
    d->item.pixmaps = Pixmaps(icon);
    emit d->item.NewIcon();
}

void StatusNotifierItem::SetToolTip(const QString& text)
{
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    const QString title = lineEnd < 0 ? text : text.left(lineEnd);
    const QString rest = lineEnd < 0 ? QString() : text.mid(lineEnd + 1);
    if (title == d->item.toolTipTitle && rest == d->item.toolTipText)
        return;
    d->item.toolTipTitle = title;
    d->item.toolTipText = rest;
    emit d->item.NewToolTip();
}

void StatusNotifierItem::SetStatus(Status status)
{
    const QString name = status == Status::Passive          ? QStringLiteral("Passive")
                         : status == Status::NeedsAttention ? QStringLiteral("NeedsAttention")
                                                            : QStringLiteral("Active");
    if (name == d->item.status)
        return;
    d->item.status = name;
    emit d->item.NewStatus(name);
}

StatusNotifierItem::Status StatusNotifierItem::CurrentStatus() const
{
    return d->item.status == QLatin1String("Passive")          ? Status::Passive
           : d->item.status == QLatin1String("NeedsAttention") ? Status::NeedsAttention
                                                               : Status::Active;
}

void StatusNotifierItem::SetMenu(QMenu* menu)
{
    d->item.menu = menu;
    d->menu.SetMenu(menu);
}

} // namespace Platform

#include "StatusNotifierItemLinux.moc"
