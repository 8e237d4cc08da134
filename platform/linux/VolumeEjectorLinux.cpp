#include "Logger.h"
#include "VolumeEjector.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {
namespace {

const char kService[] = "org.freedesktop.UDisks2";
const char kManagerPath[] = "/org/freedesktop/UDisks2/Manager";
const char kManager[] = "org.freedesktop.UDisks2.Manager";
const char kBlock[] = "org.freedesktop.UDisks2.Block";
const char kFilesystem[] = "org.freedesktop.UDisks2.Filesystem";
const char kDrive[] = "org.freedesktop.UDisks2.Drive";
const char kProperties[] = "org.freedesktop.DBus.Properties";
// Looking up is quick; unmounting waits for the last writes and powering off
// for the drive.
constexpr int kLookupTimeoutMs = 10000;
constexpr int kActionTimeoutMs = 60000;
// More block devices than any computer has: the list is the service's.
constexpr int kMaxBlockDevices = 4096;

class UDisksVolumeEjector : public IVolumeEjector
{
public:
    Result Eject(const QString& mountPath) override
    {
        static const char* const kTag = "VolumeEjector::Eject";
        const QString path = QDir::cleanPath(mountPath);
        if (!FlushVolume(path)) {
            Logger::LogWarning(kTag, QStringLiteral("%1 could not be flushed").arg(path));
            return {Outcome::Failed, QStringLiteral("The volume at %1 could not be flushed.").arg(path)};
        }
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected() || !bus.interface() ||
            !bus.interface()->isServiceRegistered(QLatin1String(kService)).value()) {
            Logger::LogInformation(kTag, QStringLiteral("No disk service; %1 flushed").arg(path));
            return {
                Outcome::SafeToRemove,
                QStringLiteral("Everything is written to the volume at %1: it is safe to remove.").arg(path)};
        }
        QString error;
        QString drive;
        const QString block = FindBlock(bus, path, drive, error);
        if (block.isEmpty()) {
            Logger::LogInformation(kTag, QStringLiteral("%1 flushed; %2").arg(path, error));
            return {
                Outcome::SafeToRemove,
                QStringLiteral("Everything is written to the volume at %1: it is safe to remove.").arg(path)};
        }
        if (!Call(bus, block, QLatin1String(kFilesystem), QStringLiteral("Unmount"), error)) {
            Logger::LogWarning(kTag, QStringLiteral("%1 not unmounted: %2").arg(path, error));
            return {Outcome::Failed,
                    QStringLiteral(
                        "The volume at %1 could not be unmounted (%2). Close what uses it and try again.")
                        .arg(path, error)};
        }
        if (drive.isEmpty() || drive == QLatin1String("/") ||
            !Call(bus, drive, QLatin1String(kDrive), QStringLiteral("PowerOff"), error)) {
            Logger::LogInformation(kTag,
                                   QStringLiteral("%1 unmounted, not powered off: %2").arg(path, error));
            return {Outcome::Unmounted, QStringLiteral("The volume is unmounted: it is safe to remove.")};
        }
        Logger::LogInformation(kTag, QStringLiteral("%1 unmounted and powered off").arg(path));
        return {Outcome::Ejected, QStringLiteral("The unit is ejected: it is safe to remove.")};
    }

private:
    static QDBusMessage Ask(QDBusConnection& bus, const QString& object, const QString& interface,
                            const QString& method, const QVariantList& arguments, int timeoutMs)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QLatin1String(kService), object, interface, method);
        call.setArguments(arguments);
        return bus.call(call, QDBus::Block, timeoutMs);
    }

    static QVariant Property(QDBusConnection& bus, const QString& object, const char* interface,
                             const char* name)
    {
        const QDBusMessage reply = Ask(bus, object, QLatin1String(kProperties), QStringLiteral("Get"),
                                       {QLatin1String(interface), QLatin1String(name)}, kLookupTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QVariant();
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    // The block device whose file system is mounted at path, and its drive.
    static QString FindBlock(QDBusConnection& bus, const QString& path, QString& drive, QString& error)
    {
        const QDBusMessage reply = Ask(bus, QLatin1String(kManagerPath), QLatin1String(kManager),
                                       QStringLiteral("GetBlockDevices"), {QVariantMap()}, kLookupTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            error = QStringLiteral("the disk service lists no block devices: %1").arg(reply.errorMessage());
            return QString();
        }
        const QList<QDBusObjectPath> blocks = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first());
        const QByteArray wanted = QFile::encodeName(path);
        int looked = 0;
        for (const QDBusObjectPath& block : blocks) {
            if (++looked > kMaxBlockDevices)
                break;
            const QVariant mounts = Property(bus, block.path(), kFilesystem, "MountPoints");
            if (!mounts.isValid())
                continue;
            const QList<QByteArray> points = qdbus_cast<QList<QByteArray>>(mounts);
            for (QByteArray point : points) {
                // Mount points come NUL-terminated.
                while (point.endsWith('\0'))
                    point.chop(1);
                if (point == wanted) {
                    drive = qdbus_cast<QDBusObjectPath>(Property(bus, block.path(), kBlock, "Drive")).path();
                    return block.path();
                }
            }
        }
        error = QStringLiteral("the disk service does not know the volume");
        return QString();
    }

    static bool Call(QDBusConnection& bus, const QString& object, const QString& interface,
                     const QString& method, QString& error)
    {
        const QDBusMessage reply = Ask(bus, object, interface, method, {QVariantMap()}, kActionTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return false;
    }
};

} // namespace

bool FlushVolume(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

std::unique_ptr<IVolumeEjector> CreateVolumeEjector()
{
    return std::make_unique<UDisksVolumeEjector>();
}

} // namespace Platform
