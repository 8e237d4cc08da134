#include "UnitWatch.h"

UnitWatch::UnitWatch(QObject* parent) : QObject(parent) {}

UnitWatch::~UnitWatch()
{
    StopDeviceDetection();
}

bool UnitWatch::StartDeviceDetection(IEventDispatcher* dispatcher, quintptr window, unsigned mode)
{
    iDispatcher = dispatcher;
    iWindow = window;
    iMode = mode;
    iDetecting = true;
    return true;
}

void UnitWatch::StopDeviceDetection()
{
    iDetecting = false;
    iDispatcher = nullptr;
}

void UnitWatch::Refresh() {}

bool UnitWatch::ForwardEvent(void* message)
{
    Q_UNUSED(message);
    return false;
}
