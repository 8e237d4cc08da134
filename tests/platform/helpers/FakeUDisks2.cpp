// A stand-in for udisks2 on a private bus: one block device whose file system
// is mounted at the path given on the command line, on one drive. It
// unmounts and powers off as asked (or refuses, as a busy volume makes
// udisks2 refuse) and lets the test see the calls it got.
//   fake-udisks2 MOUNTPATH [--refuse-unmount] [--no-drive]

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
    FilesystemAdaptor(QObject* parent, const QByteArray& mountPoint)
        : QDBusAbstractAdaptor(parent), iMountPoint(mountPoint)
    {
    }
    QList<QByteArray> MountPoints() const
    {
        return iMountPoint.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{iMountPoint + '\0'};
    }

public slots:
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
    }

private:
    QByteArray iMountPoint;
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
        std::fprintf(stderr, "usage: fake-udisks2 MOUNTPATH [--refuse-unmount] [--no-drive]\n");
        return 2;
    }
    gRefuseUnmount = arguments.contains(QStringLiteral("--refuse-unmount"));
    const bool noDrive = arguments.contains(QStringLiteral("--no-drive"));
    qDBusRegisterMetaType<QList<QByteArray>>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();

    QObject manager;
    new ManagerAdaptor(&manager);
    QObject block;
    new BlockAdaptor(&block, noDrive ? QStringLiteral("/") : kDrivePath);
    new FilesystemAdaptor(&block, QFile::encodeName(arguments.at(1)));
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
