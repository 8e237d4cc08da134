// A stand-in for udisks2 on a private bus: one block device (DEVICE, by
// default /dev/sdz1) whose file system is mounted at the path given on the
// command line, on one drive. It mounts, unmounts and powers off as asked (or
// refuses, as a busy volume makes udisks2 refuse to unmount and polkit to
// mount) and lets the test see the calls it got. --unmounted starts it
// unmounted; --mount-table FILE writes the mount there, in the form of
// /proc/self/mounts, as the kernel would show it.
//   fake-udisks2 MOUNTPATH [--refuse-unmount] [--no-drive] [--unmounted]
//                [--refuse-mount] [--device DEVICE] [--mount-table FILE]

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

const QString kBlockPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdz1");
const QString kOtherBlockPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sda1");
const QString kDrivePath = QStringLiteral("/org/freedesktop/UDisks2/drives/Kestrova_Unit");

QStringList gCalls;
bool gRefuseUnmount = false;
bool gRefuseMount = false;
QString gDevice = QStringLiteral("/dev/sdz1");
QString gMountTable;

void WriteMountTable(const QByteArray& mountPoint)
{
    if (gMountTable.isEmpty())
        return;
    QFile table(gMountTable);
    if (table.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        table.write("proc /proc proc rw 0 0\n");
        if (!mountPoint.isEmpty())
            table.write(gDevice.toUtf8() + ' ' + mountPoint + " vfat rw 0 0\n");
    }
}

} // namespace

class ManagerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Manager")

public:
    explicit ManagerAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}

public slots:
    QList<QDBusObjectPath> GetBlockDevices(const QVariantMap&)
    {
        return {QDBusObjectPath(kOtherBlockPath), QDBusObjectPath(kBlockPath)};
    }
    QList<QDBusObjectPath> ResolveDevice(const QVariantMap& device, const QVariantMap&)
    {
        gCalls << QStringLiteral("ResolveDevice %1").arg(device.value(QStringLiteral("path")).toString());
        if (device.value(QStringLiteral("path")).toString() == gDevice)
            return {QDBusObjectPath(kBlockPath)};
        return {};
    }
};

class BlockAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Block")
    Q_PROPERTY(QDBusObjectPath Drive READ Drive)

public:
    BlockAdaptor(QObject* parent, const QString& drive) : QDBusAbstractAdaptor(parent), iDrive(drive) {}
    QDBusObjectPath Drive() const { return QDBusObjectPath(iDrive); }

private:
    QString iDrive;
};

class FilesystemAdaptor : public QDBusAbstractAdaptor, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Filesystem")
    Q_PROPERTY(QList<QByteArray> MountPoints READ MountPoints)

public:
    FilesystemAdaptor(QObject* parent, const QByteArray& mountPoint, bool mounted = true)
        : QDBusAbstractAdaptor(parent), iMountPoint(mounted ? mountPoint : QByteArray()), iWhere(mountPoint)
    {
    }
    QList<QByteArray> MountPoints() const
    {
        return iMountPoint.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{iMountPoint + '\0'};
    }

public slots:
    QString Mount(const QVariantMap& options, const QDBusMessage& message)
    {
        QStringList given;
        for (auto it = options.constBegin(); it != options.constEnd(); ++it)
            given << it.key() + QLatin1Char('=') + it.value().toString();
        gCalls << QStringLiteral("Mount %1").arg(given.join(QLatin1Char(',')));
        if (!iMountPoint.isEmpty()) {
            message.setDelayedReply(true);
            QDBusConnection::systemBus().send(
                message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.AlreadyMounted"),
                                         QStringLiteral("already mounted")));
            return QString();
        }
        if (gRefuseMount) {
            message.setDelayedReply(true);
            QDBusConnection::systemBus().send(message.createErrorReply(
                QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"),
                QStringLiteral("Not authorized to perform operation")));
            return QString();
        }
        iMountPoint = iWhere;
        WriteMountTable(iMountPoint);
        return QString::fromLocal8Bit(iMountPoint);
    }

    void Unmount(const QVariantMap&, const QDBusMessage& message)
    {
        gCalls << QStringLiteral("Unmount %1").arg(QString::fromLocal8Bit(iMountPoint));
        if (gRefuseUnmount) {
            QDBusConnection::systemBus().send(
                message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"),
                                         QStringLiteral("target is busy")));
            return;
        }
        iMountPoint.clear();
        WriteMountTable(iMountPoint);
    }

private:
    QByteArray iMountPoint;
    QByteArray iWhere;
};

class DriveAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Drive")

public:
    explicit DriveAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}

public slots:
    void PowerOff(const QVariantMap&) { gCalls << QStringLiteral("PowerOff"); }
};

class Control : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrova.FakeUDisks2")

public slots:
    QStringList Calls() const { return gCalls; }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: fake-udisks2 MOUNTPATH [--refuse-unmount] [--no-drive] [--unmounted] "
                             "[--refuse-mount] [--device DEVICE] [--mount-table FILE]\n");
        return 2;
    }
    gRefuseUnmount = arguments.contains(QStringLiteral("--refuse-unmount"));
    const bool noDrive = arguments.contains(QStringLiteral("--no-drive"));
    const bool unmounted = arguments.contains(QStringLiteral("--unmounted"));
    gRefuseMount = arguments.contains(QStringLiteral("--refuse-mount"));
    const auto valueOf = [&arguments](const char* option) {
        const int at = arguments.indexOf(QLatin1String(option));
        return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    };
    if (!valueOf("--device").isEmpty())
        gDevice = valueOf("--device");
    gMountTable = valueOf("--mount-table");
    qDBusRegisterMetaType<QList<QByteArray>>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();

    QObject manager;
    new ManagerAdaptor(&manager);
    QObject block;
    new BlockAdaptor(&block, noDrive ? QStringLiteral("/") : kDrivePath);
    new FilesystemAdaptor(&block, QFile::encodeName(arguments.at(1)), !unmounted);
    if (!unmounted)
        WriteMountTable(QFile::encodeName(arguments.at(1)));
    // Another volume, mounted elsewhere, listed first.
    QObject other;
    new BlockAdaptor(&other, QStringLiteral("/"));
    new FilesystemAdaptor(&other, QByteArrayLiteral("/"));
    QObject drive;
    new DriveAdaptor(&drive);
    Control control;

    QDBusConnection bus = QDBusConnection::systemBus();
    const auto adaptors = QDBusConnection::ExportAdaptors;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/UDisks2/Manager"), &manager, adaptors) ||
        !bus.registerObject(kBlockPath, &block, adaptors) ||
        !bus.registerObject(kOtherBlockPath, &other, adaptors) ||
        !bus.registerObject(kDrivePath, &drive, adaptors) ||
        !bus.registerObject(QStringLiteral("/org/kestrova/FakeUDisks2"), &control,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.UDisks2"))) {
        std::fprintf(stderr, "fake-udisks2: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "FakeUDisks2.moc"
