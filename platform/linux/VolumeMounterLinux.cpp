#include "Logger.h"
#include "VolumeMounter.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QTimer>

#include <functional>

namespace Platform {
namespace {

const char kTag[] = "VolumeMounter";
const char kService[] = "org.freedesktop.UDisks2";
const char kManagerPath[] = "/org/freedesktop/UDisks2/Manager";
const char kManager[] = "org.freedesktop.UDisks2.Manager";
const char kFilesystem[] = "org.freedesktop.UDisks2.Filesystem";
const char kProperties[] = "org.freedesktop.DBus.Properties";
const char kAlreadyMounted[] = "org.freedesktop.UDisks2.Error.AlreadyMounted";
constexpr int kLookupTimeoutMs = 10000;
// Mounting may wait for the file system's own check.
constexpr int kMountTimeoutMs = 60000;
// udisks2 hears of a new block device at the same moment as we do and probes
// it first: until then it doesn't know the device or its file system.
constexpr int kAttempts = 5;
constexpr int kRetryMs = 500;

class UDisksVolumeMounter : public VolumeMounter
{
public:
    using VolumeMounter::VolumeMounter;

    void Mount(const QString& deviceNode) override
    {
        // Always answered later, as the calls on the bus are.
        QTimer::singleShot(0, this, [this, deviceNode] { Resolve(deviceNode, 1); });
    }

private:
    using Next = std::function<void(const QDBusMessage&)>;

    void Ask(const QString& object, const char* interface, const char* method, const QVariantList& arguments,
             int timeoutMs, const Next& next)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), object,
                                                           QLatin1String(interface), QLatin1String(method));
        call.setArguments(arguments);
        auto* watcher =
            new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call, timeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, next] {
            watcher->deleteLater();
            next(watcher->reply());
        });
    }

    static QString Error(const QDBusMessage& reply)
    {
        return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    }

    void Finish(const QString& deviceNode, Outcome outcome, const QString& mountPoint, const QString& message)
    {
        if (outcome == Outcome::Mounted)
            Logger::LogInformation(kTag, QStringLiteral("%1 mounted at %2").arg(deviceNode, mountPoint));
        else if (outcome == Outcome::AlreadyMounted)
            Logger::LogTrace(kTag, QStringLiteral("%1 is mounted already (%2)").arg(deviceNode, mountPoint));
        else
            Logger::LogWarning(kTag, QStringLiteral("%1 not mounted: %2").arg(deviceNode, message));
        emit finished(deviceNode, outcome, mountPoint, message);
    }

    void Retry(const QString& deviceNode, int attempt, Outcome outcome, const QString& message,
               const std::function<void()>& again)
    {
        if (attempt >= kAttempts) {
            Finish(deviceNode, outcome, QString(), message);
            return;
        }
        QTimer::singleShot(kRetryMs, this, again);
    }

    // The device's object at the disk service.
    void Resolve(const QString& deviceNode, int attempt)
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected() || !bus.interface() ||
            !bus.interface()->isServiceRegistered(QLatin1String(kService)).value()) {
            Finish(deviceNode, Outcome::NoDiskService, QString(),
                   QStringLiteral("there is no disk service (udisks2) on the system bus"));
            return;
        }
        const QVariantMap device{{QStringLiteral("path"), deviceNode}};
        Ask(QLatin1String(kManagerPath), kManager, "ResolveDevice", {device, QVariantMap()}, kLookupTimeoutMs,
            [this, deviceNode, attempt](const QDBusMessage& reply) {
                const QList<QDBusObjectPath> objects =
                    reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                        ? qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first())
                        : QList<QDBusObjectPath>();
                if (objects.isEmpty()) {
                    const QString why = reply.type() == QDBusMessage::ErrorMessage
                                            ? Error(reply)
                                            : QStringLiteral("the disk service does not know the device");
                    Retry(deviceNode, attempt, Outcome::NotFound, why,
                          [this, deviceNode, attempt] { Resolve(deviceNode, attempt + 1); });
                    return;
                }
                Look(deviceNode, objects.first().path(), attempt);
            });
    }

    // Whether its file system is mounted already (the desktop may have been
    // quicker); if not, mounts it.
    void Look(const QString& deviceNode, const QString& object, int attempt)
    {
        Ask(object, kProperties, "Get", {QLatin1String(kFilesystem), QStringLiteral("MountPoints")},
            kLookupTimeoutMs, [this, deviceNode, object, attempt](const QDBusMessage& reply) {
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                    // No file system on it (yet).
                    Retry(deviceNode, attempt, Outcome::NotFound,
                          QStringLiteral("no file system on the device: %1").arg(Error(reply)),
                          [this, deviceNode, attempt] { Resolve(deviceNode, attempt + 1); });
                    return;
                }
                const QList<QByteArray> points =
                    qdbus_cast<QList<QByteArray>>(reply.arguments().first().value<QDBusVariant>().variant());
                if (!points.isEmpty()) {
                    QByteArray point = points.first();
                    // Mount points come NUL-terminated.
                    while (point.endsWith('\0'))
                        point.chop(1);
                    Finish(deviceNode, Outcome::AlreadyMounted, QFile::decodeName(point), QString());
                    return;
                }
                MountFileSystem(deviceNode, object);
            });
    }

    void MountFileSystem(const QString& deviceNode, const QString& object)
    {
        Logger::LogInformation(
            kTag, QStringLiteral("Mounting %1, which the desktop left unmounted").arg(deviceNode));
        // A program that mounts by itself never puts up a password dialog:
        // what the user's rights don't allow stays for the file manager.
        const QVariantMap options{{QStringLiteral("auth.no_user_interaction"), true}};
        Ask(object, kFilesystem, "Mount", {options}, kMountTimeoutMs,
            [this, deviceNode](const QDBusMessage& reply) {
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                    Finish(deviceNode, Outcome::Mounted, reply.arguments().first().toString(), QString());
                    return;
                }
                if (reply.errorName() == QLatin1String(kAlreadyMounted)) {
                    Finish(deviceNode, Outcome::AlreadyMounted, QString(), Error(reply));
                    return;
                }
                Finish(deviceNode, Outcome::Refused, QString(), Error(reply));
            });
    }
};

} // namespace

VolumeMounter* VolumeMounter::Create(QObject* parent)
{
    return new UDisksVolumeMounter(parent);
}

} // namespace Platform
