#include "SampleProducer.h"

#include "../SampleUnitBroker.h"
#include "DeviceNavFactory.h"
#include "ISupporterInstance.h"
#include "SingletonHook.h"

namespace {

class Probe : public ISupporterInstance
{
public:
    void Delete() override { delete this; }
};

} // namespace

const char* const SampleProducer::kProbeName = "SampleProducerProbe";
int SampleProducer::sCreated = 0;

void SampleProducer::InstallHook(SingletonHook* hook)
{
    ++iInstallHookCalls;
    iHook = hook;
    HookedSingleton::InstallHook(hook);
    if (hook && !hook->GetInstance(QLatin1String(kProbeName)))
        hook->SetInstance(QLatin1String(kProbeName), new Probe);
}

UnitBroker* SampleProducer::CreateManager(const DeviceNav& device, QObject* parent)
{
    auto* manager = new SampleUnitBroker(device, parent);
    manager->setProperty("producer", iSerial);
    manager->setProperty("installHookCalls", iInstallHookCalls);
    manager->setProperty("hook", QVariant::fromValue(reinterpret_cast<quintptr>(iHook)));
    manager->setProperty("factory",
                         QVariant::fromValue(reinterpret_cast<quintptr>(&DeviceNavFactory::GetInstance())));
    return manager;
}
