#pragma once

#include "DeviceNav.h"
#include "unitwatch_export.h"

#include <QObject>

class IEventDispatcher;
class UnitTracker;

// What detection looks for.
constexpr unsigned gDetectionModeMassStorage = 0x1;
constexpr unsigned gDetectionModeUSB = 0x2;

// Finds the maker's navigation devices as they are plugged in and out and
// reports them as DeviceNav records:
// - a USB storage unit once one of its partitions is mounted: the USB id, the
//   mount point as the path, no MUID (its manager identifies it);
// - a unit on a USB network link once it has told its MUID: the USB id and
//   the MUID; its address goes into the device status store ("ipaddress")
//   under that MUID before the record is reported, and is emptied again when
//   the unit goes;
// The product id is the kind that the kind table gives for the link and the
// USB product id (UnitKindTable::FindForDetection: 0x1000 for the in-dash
// unit, 1 for any other storage unit, 0x5A56 on a network link); a unit that
// no kind takes is not reported.
// - any other new network interface as internetAdapterAdded().
// A storage unit's volume that the desktop left unmounted is mounted through
// the desktop's disk service (udisks2), unless [Devices] MountUnits is false,
// and then reported as above; unitMounted or unitMountFailed says so.
// The maker's USB vendor id is [Devices] VendorId of the application settings.
class UNITWATCH_EXPORT UnitWatch : public QObject
{
    Q_OBJECT

public:
    explicit UnitWatch(QObject* parent = nullptr);
    ~UnitWatch() override;

    // dispatcher: the program's message dispatcher (not owned); window: the
    // native id of the window whose messages are forwarded; mode: a mask of
    // the gDetectionMode values. Reports the devices present now, then
    // follows changes. False (with a warning in the log) when the system
    // can't be watched.
    bool StartDeviceDetection(IEventDispatcher* dispatcher, quintptr window, unsigned mode);
    // Stops following changes; devices reported stay reported. A device that
    // goes while detection is stopped is reported removed when it starts again.
    void StopDeviceDetection();
    bool IsDetecting() const { return iDetecting; }
    // Looks at the attached devices afresh.
    void Refresh();
    // A native message of the window; true when detection handled it. The
    // system is watched directly here, so no message is needed.
    bool ForwardEvent(void* message);

    unsigned Mode() const { return iMode; }

    // Where the mount table and the neighbour table are read; tests point
    // these at files of their own.
    static void SetSystemTablesForTesting(const QString& mountTable, const QString& neighbourTable);

signals:
    void deviceAdded(const DeviceNav& device);
    void deviceUpdated(const DeviceNav& device);
    void deviceRemoved(const DeviceNav& device);
    void internetAdapterAdded();
    void unitMounted(const QString& usbId, const QString& mountPoint);
    void unitMountFailed(const QString& usbId, const QString& reason);

private:
    UnitTracker* iTracker;
    IEventDispatcher* iDispatcher = nullptr;
    quintptr iWindow = 0;
    unsigned iMode = 0;
    bool iDetecting = false;
};
