#pragma once

#include <QtPlugin>

class DeviceNav;
class QObject;
class SingletonHook;
class UnitBroker;

// The one object that a device-manager plug-in exposes: it names the product
// id it serves and makes managers for such devices.
class IUnitBrokerProducer
{
public:
    virtual ~IUnitBrokerProducer() = default;

    virtual quint32 ProductId() const = 0;
    // The process's singleton hook, to be passed on to HookedSingleton::InstallHook
    // so that the plug-in shares the host's singletons.
    virtual void InstallHook(SingletonHook* hook) = 0;
    // A new manager for device, owned by the caller and by parent.
    virtual UnitBroker* CreateManager(const DeviceNav& device, QObject* parent) = 0;
};

#define IUnitBrokerProducer_iid "org.kestrova.desk.IUnitBrokerProducer/1.0"
Q_DECLARE_INTERFACE(IUnitBrokerProducer, IUnitBrokerProducer_iid)
