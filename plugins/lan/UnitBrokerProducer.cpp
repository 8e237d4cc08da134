#include "UnitBrokerProducer.h"

#include "LanUnitBroker.h"
#include "SingletonHook.h"

void UnitBrokerProducer::InstallHook(SingletonHook* hook)
{
    HookedSingleton::InstallHook(hook);
    // The program's test seam that shortens every wait reaches the plug-in
    // through the environment, as the plug-in is loaded after the program
    // applied it to its own parts.
    bool ok = false;
    const double scale = qEnvironmentVariable("KESTROVA_TIME_SCALE_FOR_TESTING").toDouble(&ok);
    if (ok && scale > 0)
        LanUnitBroker::SetTimeScaleForTesting(scale);
}

UnitBroker* UnitBrokerProducer::CreateManager(const DeviceNav& device, QObject* parent)
{
    return new LanUnitBroker(device, parent);
}
