#include "DesktopNotifier.h"
#include "Logger.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QHash>
#include <QVariantMap>

namespace Platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const char* const kTag = "DesktopNotifier";
// The server's own default time: the notification goes when the server says.
constexpr int kServerTimeout = -1;

} // namespace

class DesktopNotifier::Private : public QObject
{
    Q_OBJECT

public:
    explicit Private(DesktopNotifier* owner) : iOwner(owner), iBus(QDBusConnection::sessionBus())
    {
        if (!iBus.isConnected())
            return;
        iBus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(onActionInvoked(uint, QString)));
        iBus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(onClosed(uint, uint)));
        // Whether the server reads the body as markup: only then is it
        // escaped (a server without markup would show the entities). Until
        // the answer comes it is taken to read markup.
        auto* watcher =
            new QDBusPendingCallWatcher(iBus.asyncCall(QDBusMessage::createMethodCall(
                                            kService, kPath, kInterface, QStringLiteral("GetCapabilities"))),
                                        this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QStringList> reply = *w;
            if (!reply.isError())
                iBodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        });
    }

    void Notify(const QString& topic, const QString& summary, const QString& body,
                const QList<Action>& actions, bool warning)
    {
        if (!iBus.isConnected()) {
            Logger::LogWarning(kTag, QStringLiteral("No session bus: not shown: %1").arg(summary));
            return;
        }
        QStringList pairs;
        for (const Action& action : actions)
            pairs << action.key << action.label;
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(warning ? 2 : 1));
        // Plain text: a server that speaks markup must not read a unit's
        // name as markup.
        QString plain = iBodyMarkup ? body.toHtmlEscaped() : body;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        call << QGuiApplication::applicationDisplayName() << iShown.key(topic, 0u)
             << QStringLiteral("KestrovaDesk") << summary << plain << pairs << hints << kServerTimeout;
        auto* watcher = new QDBusPendingCallWatcher(iBus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, topic, summary](QDBusPendingCallWatcher* w) {
                    w->deleteLater();
                    const QDBusPendingReply<uint> reply = *w;
                    if (reply.isError()) {
                        Logger::LogWarning(
                            kTag, QStringLiteral("Not shown (%1): %2").arg(reply.error().message(), summary));
                        return;
                    }
                    iShown.insert(reply.value(), topic);
                });
    }

public slots:
    void onActionInvoked(uint id, const QString& key)
    {
        const auto found = iShown.constFind(id);
        if (found != iShown.constEnd())
            emit iOwner->actionInvoked(found.value(), key);
    }

    void onClosed(uint id, uint reason)
    {
        Q_UNUSED(reason);
        iShown.remove(id);
    }

private:
    DesktopNotifier* iOwner;
    QDBusConnection iBus;
    bool iBodyMarkup = true;
    QHash<uint, QString> iShown; // the server's id of each notification still up, and its topic
};

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::Notify(const QString& topic, const QString& summary, const QString& body,
                             const QList<Action>& actions, bool warning)
{
    d->Notify(topic, summary, body, actions, warning);
}

} // namespace Platform

#include "DesktopNotifierLinux.moc"
