#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace Platform {

// A unit of the maker on USB, as the operating system shows it.
struct UsbUnit
{
    enum class Kind
    {
        MassStorage, // a partition of the unit's disk, once it is mounted
        Network      // the network interface of a unit on a USB network link
    };

    Kind kind = Kind::MassStorage;
    // Stays the same while the unit is plugged in (the partition's or the
    // interface's system path); tells one unit from another.
    QString key;
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serial;
    // "USB\VID_vvvv&PID_pppp\serial", the form device records carry.
    QString usbId;
    QString mountPoint;    // MassStorage
    QString deviceNode;    // MassStorage: the volume's block device ("/dev/sdb1")
    QString interfaceName; // Network
    QString address;       // Network: the unit's address on the link, once known

    bool operator==(const UsbUnit& other) const;
    bool operator!=(const UsbUnit& other) const { return !(*this == other); }
};

// Watches the system for the maker's USB units: a mass-storage unit is
// reported once one of its partitions is mounted, a unit on a USB network
// link once its interface is there, and every other new network interface
// as a new adapter (the way back after a lost internet connection). A
// mass-storage volume that shows up without being mounted is told once per
// arrival (a disk's arrival is its sequence number, where the kernel keeps
// one), so that it can be mounted; one that was mounted while it is there,
// or that the system marks not to be mounted by itself (udev's UDISKS_IGNORE
// or UDISKS_AUTO=0), is never told: what the user unmounted stays unmounted.
class UsbDeviceMonitor : public QObject
{
    Q_OBJECT

public:
    // For the maker's USB vendor id; null where the platform has no monitor.
    static UsbDeviceMonitor* Create(quint16 vendorId, QObject* parent = nullptr);

    // Reports the units already present, then follows changes. False (with
    // a warning in the log) when the system can't be watched.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Looks at the mount table and the unit addresses again at once.
    virtual void Refresh() = 0;

signals:
    void unitAdded(const Platform::UsbUnit& unit);
    void unitChanged(const Platform::UsbUnit& unit);
    void unitRemoved(const Platform::UsbUnit& unit);
    void networkAdapterAdded();
    void unmountedVolumeFound(const Platform::UsbUnit& unit);

protected:
    using QObject::QObject;
};

// Where the monitor reads mounts ("/proc/self/mounts") and the unit's address
// on its link ("/proc/net/arp"); tests point these at files of their own.
void SetUsbMonitorTablesForTesting(const QString& mountTable, const QString& neighbourTable);

} // namespace Platform

Q_DECLARE_METATYPE(Platform::UsbUnit)
