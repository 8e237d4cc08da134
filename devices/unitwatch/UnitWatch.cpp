#include "UnitWatch.h"

#include "UnitTracker.h"

UnitWatch::UnitWatch(QObject* parent) : QObject(parent), iTracker(new UnitTracker(this))
{
    connect(iTracker, &UnitTracker::deviceAdded, this, &UnitWatch::deviceAdded);
    connect(iTracker, &UnitTracker::deviceUpdated, this, &UnitWatch::deviceUpdated);
    connect(iTracker, &UnitTracker::deviceRemoved, this, &UnitWatch::deviceRemoved);
    connect(iTracker, &UnitTracker::internetAdapterAdded, this, &UnitWatch::internetAdapterAdded);
    connect(iTracker, &UnitTracker::unitMounted, this, &UnitWatch::unitMounted);
    connect(iTracker, &UnitTracker::unitMountFailed, this, &UnitWatch::unitMountFailed);
}

UnitWatch::~UnitWatch()
{
    StopDeviceDetection();
}

bool UnitWatch::StartDeviceDetection(IEventDispatcher* dispatcher, quintptr window, unsigned mode)
{
    if (iDetecting && mode != iMode)
        iTracker->Stop();
    iDispatcher = dispatcher;
    iWindow = window;
    iMode = mode;
    iDetecting = iTracker->Start(mode);
    return iDetecting;
}

void UnitWatch::StopDeviceDetection()
{
    iTracker->Stop();
    iDetecting = false;
    iDispatcher = nullptr;
}

void UnitWatch::Refresh()
{
    iTracker->Refresh();
}

bool UnitWatch::ForwardEvent(void* message)
{
    Q_UNUSED(message);
    return false;
}

void UnitWatch::SetSystemTablesForTesting(const QString& mountTable, const QString& neighbourTable)
{
    Platform::SetUsbMonitorTablesForTesting(mountTable, neighbourTable);
}
