#include "DashUnitBrokerProducer.h"

#include "DashUnitBroker.h"
#include "SingletonHook.h"

void DashUnitBrokerProducer::InstallHook(SingletonHook* hook)
{
    HookedSingleton::InstallHook(hook);
}

UnitBroker* DashUnitBrokerProducer::CreateManager(const DeviceNav& device, QObject* parent)
{
    return new DashUnitBroker(device, parent);
}
