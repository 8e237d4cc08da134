#pragma once

#include "IUnitBrokerProducer.h"

#include <QObject>

// Makes the scripted managers for units on a USB network link.
class ScriptedProducer : public QObject, public IUnitBrokerProducer
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IUnitBrokerProducer_iid)
    Q_INTERFACES(IUnitBrokerProducer)

public:
    quint32 ProductId() const override { return 0x5A56; }
    void InstallHook(SingletonHook* hook) override;
    UnitBroker* CreateManager(const DeviceNav& device, QObject* parent) override;
};
