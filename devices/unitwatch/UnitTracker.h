#pragma once

#include "UsbDeviceMonitor.h"
#include "VolumeMounter.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

class DeviceNav;
class UnitGreeting;

// Turns the maker's USB units, as the system shows them, into device records:
// a storage unit once one of its partitions is mounted (no MUID: its device
// manager identifies it from the volume), a unit on a USB network link once it
// has said who it is (its MUID, with its address kept in the device status
// store under that MUID). A storage unit's volume that arrives unmounted is
// mounted through the desktop's disk service unless [Devices] MountUnits is
// false; the desktop's own automounter gets a moment to do it first.
class UnitTracker : public QObject
{
    Q_OBJECT

public:
    // Retries of a greeting that went unanswered: from the first delay,
    // doubling up to the longest.
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLongestRetryMs = 30000;
    static constexpr quint16 kDefaultWebPort = 80;
    // How long a volume that arrived unmounted is left to the desktop's own
    // automounter before it is mounted here.
    static constexpr int kMountDelayMs = 1000;

    explicit UnitTracker(QObject* parent = nullptr);
    ~UnitTracker() override;

    // mode: a mask of the gDetectionMode values. Reports the units present
    // now, then follows changes; units reported before a Stop that are gone
    // now are reported removed. False when the system can't be watched.
    bool Start(unsigned mode);
    // Stops following; the records reported so far stay in force.
    void Stop();
    // Reads the system's tables again and greets waiting units at once.
    void Refresh();

signals:
    void deviceAdded(const DeviceNav& device);
    void deviceUpdated(const DeviceNav& device);
    void deviceRemoved(const DeviceNav& device);
    void internetAdapterAdded();
    // A unit's volume that the desktop left unmounted was mounted here, or
    // could not be (reason: the disk service's words, for the log).
    void unitMounted(const QString& usbId, const QString& mountPoint);
    void unitMountFailed(const QString& usbId, const QString& reason);

private:
    struct Tracked
    {
        Platform::UsbUnit unit;
        QString muid;    // network units: from their greeting
        QString address; // network units: where the unit answered, kept while it stays
        std::unique_ptr<DeviceNav> reported;
        QString reportedAddress;
        std::unique_ptr<UnitGreeting> greeting;
        qint64 nextGreetingMs = 0;
        int retryDelayMs = 0;
        bool stale = false;    // not seen since detection started again
        bool kindless = false; // no kind of unit takes it; said once in the log
    };

    void ReadSettings();
    bool Wanted(const Platform::UsbUnit& unit) const;
    void onUnitSeen(const Platform::UsbUnit& unit);
    void onUnitRemoved(const Platform::UsbUnit& unit);
    void onUnmountedVolume(const Platform::UsbUnit& unit);
    void onMounted(const QString& deviceNode, Platform::VolumeMounter::Outcome outcome,
                   const QString& mountPoint, const QString& message);
    static bool CanGreet(const Tracked& tracked);
    void Greet(Tracked& tracked, bool now);
    void onGreeted(const QString& key, const QString& muid, const QString& error);
    void onRetryTick();
    // Null when no kind of unit takes the unit.
    std::unique_ptr<DeviceNav> Record(const Tracked& tracked) const;
    void Report(Tracked& tracked);
    void ReportRemoval(Tracked& tracked);

    Platform::UsbDeviceMonitor* iMonitor = nullptr;
    Platform::VolumeMounter* iMounter = nullptr; // null where the system mounts by itself
    std::map<QString, QString> iMounting;        // device node → the unit's USB id
    bool iMountUnits = true;
    QNetworkAccessManager iNetwork;
    QTimer iRetryTimer;
    std::map<QString, Tracked> iUnits; // by the unit's system path
    unsigned iMode = 0;
    bool iStarted = false;
    quint16 iWebPort = kDefaultWebPort;
    bool iWebPortSet = false;
};
