#include "Logger.h"
#include "UsbDeviceMonitor.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

namespace Platform {
namespace {

QString& MountTablePath()
{
    static QString path = QStringLiteral("/proc/self/mounts");
    return path;
}

QString& NeighbourTablePath()
{
    static QString path = QStringLiteral("/proc/net/arp");
    return path;
}

// A unit on a network link gets its address a moment after its interface
// appears; until then it is looked for this often.
constexpr int kAddressPollMs = 2000;

QString Text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// "\040" and the like stand for blanks and other bytes in the mount table.
QString UnescapeMountField(const QByteArray& field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QString::fromUtf8(out);
}

// Device node → first mount point, from a table in the form of /proc/self/mounts.
QHash<QString, QString> ReadMounts()
{
    QHash<QString, QString> mounts;
    QFile file(MountTablePath());
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        const QString node = UnescapeMountField(fields.at(0));
        if (!mounts.contains(node))
            mounts.insert(node, UnescapeMountField(fields.at(1)));
    }
    return mounts;
}

// Interface → its first IPv4 neighbour, from a table in the form of
// /proc/net/arp: the unit at the other end of its USB link.
QHash<QString, QString> ReadNeighbours()
{
    QHash<QString, QString> neighbours;
    QFile file(NeighbourTablePath());
    if (!file.open(QIODevice::ReadOnly))
        return neighbours;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // IP address, HW type, Flags, HW address, Mask, Device; flags 0x0 is
        // an entry that never resolved.
        if (fields.size() < 6 || fields.at(2) == "0x0")
            continue;
        const QString interfaceName = QString::fromLatin1(fields.at(5));
        if (!neighbours.contains(interfaceName))
            neighbours.insert(interfaceName, QString::fromLatin1(fields.at(0)));
    }
    return neighbours;
}

class UdevUsbDeviceMonitor : public UsbDeviceMonitor
{
public:
    UdevUsbDeviceMonitor(quint16 vendorId, QObject* parent) : UsbDeviceMonitor(parent), iVendorId(vendorId)
    {
        iAddressTimer.setInterval(kAddressPollMs);
        connect(&iAddressTimer, &QTimer::timeout, this, &UdevUsbDeviceMonitor::Refresh);
    }

    ~UdevUsbDeviceMonitor() override { Stop(); }

    bool Start() override
    {
        if (iUdev)
            return true;
        iUdev = udev_new();
        if (!iUdev) {
            Logger::LogWarning("UsbDeviceMonitor::Start", QStringLiteral("udev is not available"));
            return false;
        }
        iMonitor = udev_monitor_new_from_netlink(iUdev, "udev");
        if (!iMonitor || udev_monitor_filter_add_match_subsystem_devtype(iMonitor, "block", nullptr) < 0 ||
            udev_monitor_filter_add_match_subsystem_devtype(iMonitor, "net", nullptr) < 0 ||
            udev_monitor_enable_receiving(iMonitor) < 0) {
            Logger::LogWarning("UsbDeviceMonitor::Start", QStringLiteral("Cannot follow udev events"));
            Stop();
            return false;
        }
        iNotifier = new QSocketNotifier(udev_monitor_get_fd(iMonitor), QSocketNotifier::Read, this);
        connect(iNotifier, &QSocketNotifier::activated, this, &UdevUsbDeviceMonitor::onUdevEvent);
        WatchMountTable();
        Enumerate();
        Logger::LogTrace(
            "UsbDeviceMonitor::Start",
            QStringLiteral("Watching for units of vendor 0x%1").arg(iVendorId, 4, 16, QLatin1Char('0')));
        return true;
    }

    void Stop() override
    {
        delete iNotifier;
        iNotifier = nullptr;
        delete iMountNotifier;
        iMountNotifier = nullptr;
        delete iMountWatcher;
        iMountWatcher = nullptr;
        if (iMountFd >= 0)
            ::close(iMountFd);
        iMountFd = -1;
        iAddressTimer.stop();
        if (iMonitor)
            udev_monitor_unref(iMonitor);
        iMonitor = nullptr;
        if (iUdev)
            udev_unref(iUdev);
        iUdev = nullptr;
        iCandidates.clear();
        iReported.clear();
        // iTold stays: a volume left unmounted is not mounted again when
        // detection starts anew (the settings dialog stops it meanwhile).
    }

    void Refresh() override
    {
        const QHash<QString, QString> mounts = ReadMounts();
        const QHash<QString, QString> neighbours = ReadNeighbours();
        bool waitingForAddress = false;
        for (auto it = iCandidates.begin(); it != iCandidates.end(); ++it) {
            UsbUnit unit = it.value();
            if (unit.kind == UsbUnit::Kind::MassStorage) {
                unit.deviceNode = iDeviceNodes.value(unit.key);
                unit.mountPoint = mounts.value(unit.deviceNode);
                TellUnmounted(unit);
            } else {
                unit.address = neighbours.value(unit.interfaceName);
                waitingForAddress = waitingForAddress || unit.address.isEmpty();
            }
            it.value() = unit;
            Report(unit);
        }
        if (waitingForAddress && !iAddressTimer.isActive())
            iAddressTimer.start();
        else if (!waitingForAddress)
            iAddressTimer.stop();
    }

private:
    void WatchMountTable()
    {
        if (MountTablePath() == QLatin1String("/proc/self/mounts")) {
            // The kernel flags the table as changed through poll's priority event.
            iMountFd = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
            if (iMountFd >= 0) {
                iMountNotifier = new QSocketNotifier(iMountFd, QSocketNotifier::Exception, this);
                connect(iMountNotifier, &QSocketNotifier::activated, this, &UdevUsbDeviceMonitor::Refresh);
            }
        } else {
            iMountWatcher = new QFileSystemWatcher({MountTablePath()}, this);
            connect(iMountWatcher, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
                // A file replaced by rename drops out of the watch.
                if (!iMountWatcher->files().contains(path))
                    iMountWatcher->addPath(path);
                Refresh();
            });
        }
    }

    void Enumerate()
    {
        udev_enumerate* enumerate = udev_enumerate_new(iUdev);
        udev_enumerate_add_match_subsystem(enumerate, "block");
        udev_enumerate_add_match_subsystem(enumerate, "net");
        udev_enumerate_scan_devices(enumerate);
        for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate); entry;
             entry = udev_list_entry_get_next(entry)) {
            if (udev_device* device = udev_device_new_from_syspath(iUdev, udev_list_entry_get_name(entry))) {
                Added(device, false);
                udev_device_unref(device);
            }
        }
        udev_enumerate_unref(enumerate);
        Refresh();
    }

    void onUdevEvent()
    {
        udev_device* device = udev_monitor_receive_device(iMonitor);
        if (!device)
            return;
        const QString action = Text(udev_device_get_action(device));
        if (action == QLatin1String("remove"))
            Removed(Text(udev_device_get_syspath(device)));
        else if (action == QLatin1String("add") || action == QLatin1String("change"))
            Added(device, action == QLatin1String("add"));
        udev_device_unref(device);
        Refresh();
    }

    // The USB device (not its interface) the device sits on, if any.
    static udev_device* UsbParent(udev_device* device)
    {
        return udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    }

    void Added(udev_device* device, bool isNew)
    {
        const QString subsystem = Text(udev_device_get_subsystem(device));
        const QString key = Text(udev_device_get_syspath(device));
        udev_device* usb = UsbParent(device);
        const quint16 vendor =
            usb ? Text(udev_device_get_sysattr_value(usb, "idVendor")).toUShort(nullptr, 16) : 0;
        const bool ours = usb && vendor == iVendorId;

        if (subsystem == QLatin1String("net")) {
            if (!ours) {
                if (isNew) {
                    Logger::LogTrace(
                        "UsbDeviceMonitor::Added",
                        QStringLiteral("Network adapter %1").arg(Text(udev_device_get_sysname(device))));
                    emit networkAdapterAdded();
                }
                return;
            }
            UsbUnit unit = Describe(usb, key, UsbUnit::Kind::Network);
            unit.interfaceName = Text(udev_device_get_sysname(device));
            iCandidates.insert(key, unit);
            return;
        }

        if (!ours)
            return;
        // A disk with a partition table shows its file systems as partitions; a
        // disk formatted whole carries the file system itself.
        const QString type = Text(udev_device_get_devtype(device));
        const bool filesystem =
            type == QLatin1String("partition") ||
            Text(udev_device_get_property_value(device, "ID_FS_USAGE")) == QLatin1String("filesystem");
        if (!filesystem) {
            // A disk formatted whole whose medium went (a card taken out of its reader).
            if (iCandidates.contains(key))
                Removed(key);
            return;
        }
        iDeviceNodes.insert(key, Text(udev_device_get_devnode(device)));
        iArrivals.insert(key, Arrival(device));
        if (Text(udev_device_get_property_value(device, "UDISKS_IGNORE")) == QLatin1String("1") ||
            Text(udev_device_get_property_value(device, "UDISKS_AUTO")) == QLatin1String("0"))
            iNotToMount.insert(key);
        else
            iNotToMount.remove(key);
        iCandidates.insert(key, Describe(usb, key, UsbUnit::Kind::MassStorage));
    }

    UsbUnit Describe(udev_device* usb, const QString& key, UsbUnit::Kind kind) const
    {
        UsbUnit unit;
        unit.kind = kind;
        unit.key = key;
        unit.vendorId = iVendorId;
        unit.productId = Text(udev_device_get_sysattr_value(usb, "idProduct")).toUShort(nullptr, 16);
        unit.serial = Text(udev_device_get_sysattr_value(usb, "serial"));
        unit.usbId = QStringLiteral("USB\\VID_%1&PID_%2\\%3")
                         .arg(unit.vendorId, 4, 16, QLatin1Char('0'))
                         .arg(unit.productId, 4, 16, QLatin1Char('0'))
                         .arg(unit.serial)
                         .toUpper();
        return unit;
    }

    // The disk's sequence number, which the kernel counts up for every disk
    // and every change of medium; empty where it keeps none.
    static QString Arrival(udev_device* device)
    {
        udev_device* disk = Text(udev_device_get_devtype(device)) == QLatin1String("disk")
                                ? device
                                : udev_device_get_parent_with_subsystem_devtype(device, "block", "disk");
        if (!disk)
            return QString();
        const QString sequence = Text(udev_device_get_property_value(disk, "DISKSEQ"));
        return sequence.isEmpty() ? Text(udev_device_get_sysattr_value(disk, "diskseq")) : sequence;
    }

    // Tells a storage volume that is not mounted, once per arrival; a volume
    // that was mounted in this arrival counts as told.
    void TellUnmounted(const UsbUnit& unit)
    {
        const QString arrival = iArrivals.value(unit.key);
        const auto told = iTold.constFind(unit.key);
        if (told != iTold.constEnd() && *told == arrival)
            return;
        iTold.insert(unit.key, arrival);
        if (!unit.mountPoint.isEmpty() || unit.deviceNode.isEmpty() || iNotToMount.contains(unit.key))
            return;
        Logger::LogTrace("UsbDeviceMonitor::TellUnmounted",
                         QStringLiteral("%1 (%2) is not mounted").arg(unit.usbId, unit.deviceNode));
        emit unmountedVolumeFound(unit);
    }

    void Removed(const QString& key)
    {
        iCandidates.remove(key);
        iDeviceNodes.remove(key);
        iArrivals.remove(key);
        iNotToMount.remove(key);
        iTold.remove(key);
        if (iReported.contains(key))
            emit unitRemoved(iReported.take(key));
    }

    // Reports what changed about a candidate: a storage unit counts once it is
    // mounted and stops counting when it is unmounted; a network unit counts
    // from its interface on and changes when its address becomes known.
    void Report(const UsbUnit& unit)
    {
        const bool present = unit.kind == UsbUnit::Kind::Network || !unit.mountPoint.isEmpty();
        const auto reported = iReported.constFind(unit.key);
        if (!present) {
            if (reported != iReported.constEnd())
                emit unitRemoved(iReported.take(unit.key));
            return;
        }
        if (reported == iReported.constEnd()) {
            iReported.insert(unit.key, unit);
            emit unitAdded(unit);
        } else if (*reported != unit) {
            iReported.insert(unit.key, unit);
            emit unitChanged(unit);
        }
    }

    const quint16 iVendorId;
    udev* iUdev = nullptr;
    udev_monitor* iMonitor = nullptr;
    QSocketNotifier* iNotifier = nullptr;
    int iMountFd = -1;
    QSocketNotifier* iMountNotifier = nullptr;
    QFileSystemWatcher* iMountWatcher = nullptr;
    QTimer iAddressTimer;
    QHash<QString, UsbUnit> iCandidates;  // the maker's units, reported or not
    QHash<QString, QString> iDeviceNodes; // storage key → device node
    QHash<QString, QString> iArrivals;    // storage key → the disk's sequence number
    QSet<QString> iNotToMount;            // storage keys the system marks not to mount
    QHash<QString, QString> iTold;        // storage key → the arrival it was told or seen mounted in
    QHash<QString, UsbUnit> iReported;    // as last reported
};

} // namespace

UsbDeviceMonitor* UsbDeviceMonitor::Create(quint16 vendorId, QObject* parent)
{
    return new UdevUsbDeviceMonitor(vendorId, parent);
}

void SetUsbMonitorTablesForTesting(const QString& mountTable, const QString& neighbourTable)
{
    MountTablePath() = mountTable;
    NeighbourTablePath() = neighbourTable;
}

} // namespace Platform
