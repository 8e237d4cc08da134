#include "ScriptedProducer.h"

#include "ScriptedUnitBroker.h"
#include "SingletonHook.h"

void ScriptedProducer::InstallHook(SingletonHook* hook)
{
    HookedSingleton::InstallHook(hook);
}

UnitBroker* ScriptedProducer::CreateManager(const DeviceNav& device, QObject* parent)
{
    return new ScriptedUnitBroker(device, parent);
}
