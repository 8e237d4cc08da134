#pragma once

#include "IUnitBrokerProducer.h"

#include <QObject>

// Makes the scripted managers, for the product the build gives it (units on a
// USB network link unless told otherwise).
class ScriptedProducer : public QObject, public IUnitBrokerProducer
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IUnitBrokerProducer_iid)
    Q_INTERFACES(IUnitBrokerProducer)

public:
    quint32 ProductId() const override { return KESTROVA_SCRIPTED_PRODUCT; }
    void InstallHook(SingletonHook* hook) override;
    UnitBroker* CreateManager(const DeviceNav& device, QObject* parent) override;
};
