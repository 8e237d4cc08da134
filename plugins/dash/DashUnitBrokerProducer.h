#pragma once

#include "IUnitBrokerProducer.h"

#include <QObject>

// The plug-in's one object: makes a DashUnitBroker for every in-dash unit's
// memory card (product id 0x1000).
class DashUnitBrokerProducer : public QObject, public IUnitBrokerProducer
{
    Q_OBJECT
    // Its row of the per-kind table is the program's built-in one for the kind.
    Q_PLUGIN_METADATA(IID IUnitBrokerProducer_iid FILE "../../devices/kinds/DashUnitBroker.json")
    Q_INTERFACES(IUnitBrokerProducer)

public:
    static constexpr quint32 kProductId = 0x1000;

    quint32 ProductId() const override { return kProductId; }
    void InstallHook(SingletonHook* hook) override;
    UnitBroker* CreateManager(const DeviceNav& device, QObject* parent) override;
};
