#include "SingletonHook.h"

#include "ISupporterInstance.h"

ISupporterInstance::~ISupporterInstance() = default;

SingletonHook::SingletonHook() = default;

SingletonHook::~SingletonHook()
{
    // QMap iterates in ascending key order.
    const auto instances = iInstances;
    iInstances.clear();
    for (ISupporterInstance* instance : instances) {
        if (instance)
            instance->Delete();
    }
}

ISupporterInstance* SingletonHook::GetInstance(const QString& name) const
{
    return iInstances.value(name, nullptr);
}

void SingletonHook::SetInstance(const QString& name, ISupporterInstance* instance)
{
    iInstances.insert(name, instance);
}

HookedSingleton* HookedSingleton::iInstance = nullptr;

HookedSingleton::HookedSingleton(SingletonHook* hook) : iHook(hook) {}

HookedSingleton::~HookedSingleton()
{
    if (iInstance == this)
        iInstance = nullptr;
}

void HookedSingleton::InstallHook(SingletonHook* hook)
{
    // No hook installs nothing: it must not shut out the real one.
    if (!iInstance && hook)
        iInstance = new HookedSingleton(hook);
}

SingletonHook* HookedSingleton::GetInstance()
{
    return iInstance ? iInstance->iHook : nullptr;
}

void HookedSingleton::UninstallHook()
{
    delete iInstance;
}
