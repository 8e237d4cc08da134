#pragma once

#include "harborbase_export.h"

#include <QMap>
#include <QString>

class ISupporterInstance;

// Named singletons shared by the program and every library and plug-in it
// loads. The hook owns what is registered in it.
class HARBORBASE_EXPORT SingletonHook
{
public:
    SingletonHook();
    // The hook owns its instances: a copy would delete them a second time.
    SingletonHook(const SingletonHook&) = delete;
    SingletonHook& operator=(const SingletonHook&) = delete;
    // Deletes every registered instance, in ascending order of their names.
    ~SingletonHook();

    ISupporterInstance* GetInstance(const QString& name) const;
    void SetInstance(const QString& name, ISupporterInstance* instance);

private:
    QMap<QString, ISupporterInstance*> iInstances;
};

// Holds the one hook of the process, installed at the start of main().
class HARBORBASE_EXPORT HookedSingleton
{
public:
    ~HookedSingleton();

    // The first hook installed stays in force; a null hook is ignored.
    static void InstallHook(SingletonHook* hook);
    // The installed hook, or null before InstallHook.
    static SingletonHook* GetInstance();
    // Forgets the installed hook (the hook itself is owned by its creator).
    static void UninstallHook();

    // The shared-singleton lookup: the instance registered under the name,
    // or the one that create() makes, registered under it when a hook exists.
    template <typename T, typename Create>
    static T* Shared(const QString& name, Create create);

private:
    explicit HookedSingleton(SingletonHook* hook);

    SingletonHook* iHook;
    static HookedSingleton* iInstance;
};

template <typename T, typename Create>
T* HookedSingleton::Shared(const QString& name, Create create)
{
    SingletonHook* hook = GetInstance();
    if (hook) {
        if (auto* registered = static_cast<T*>(hook->GetInstance(name)))
            return registered;
    }
    T* instance = create();
    if (hook)
        hook->SetInstance(name, instance);
    return instance;
}
