#pragma once

#include "DeviceNav.h"
#include "unitwatch_export.h"

#include <QObject>

class IEventDispatcher;

// What detection looks for.
constexpr unsigned gDetectionModeMassStorage = 0x1;
constexpr unsigned gDetectionModeUSB = 0x2;

// Finds navigation devices as they are plugged in and out and reports them
// as DeviceNav records. This stand-in keeps the interface and reports nothing
// by itself; devices reach the program through the test-device endpoint.
class UNITWATCH_EXPORT UnitWatch : public QObject
{
    Q_OBJECT

public:
    explicit UnitWatch(QObject* parent = nullptr);
    ~UnitWatch() override;

    // dispatcher: the program's message dispatcher (not owned); window: the
    // native id of the window whose messages are forwarded; mode: a mask of
    // the gDetectionMode values.
    bool StartDeviceDetection(IEventDispatcher* dispatcher, quintptr window, unsigned mode);
    void StopDeviceDetection();
    bool IsDetecting() const { return iDetecting; }
    // Looks at the attached devices afresh.
    void Refresh();
    // A native message of the window; true when detection handled it.
    bool ForwardEvent(void* message);

    unsigned Mode() const { return iMode; }

signals:
    void deviceAdded(const DeviceNav& device);
    void deviceUpdated(const DeviceNav& device);
    void deviceRemoved(const DeviceNav& device);
    void internetAdapterAdded();

private:
    IEventDispatcher* iDispatcher = nullptr;
    quintptr iWindow = 0;
    unsigned iMode = 0;
    bool iDetecting = false;
};
