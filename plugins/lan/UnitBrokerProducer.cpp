#include "UnitBrokerProducer.h"

#include "LanUnitBroker.h"
#include "SingletonHook.h"

void UnitBrokerProducer::InstallHook(SingletonHook* hook)
{
    HookedSingleton::InstallHook(hook);
}

UnitBroker* UnitBrokerProducer::CreateManager(const DeviceNav& device, QObject* parent)
{
    return new LanUnitBroker(device, parent);
}
