#include "DiskUnitBrokerProducer.h"

#include "DiskUnitBroker.h"
#include "SingletonHook.h"

void DiskUnitBrokerProducer::InstallHook(SingletonHook* hook)
{
    HookedSingleton::InstallHook(hook);
}

UnitBroker* DiskUnitBrokerProducer::CreateManager(const DeviceNav& device, QObject* parent)
{
    return new DiskUnitBroker(device, parent);
}
