#pragma once

#include "IUnitBrokerProducer.h"

#include <QObject>

// The plug-in's one object: makes a DiskUnitBroker for every storage unit
// (product id 1).
class DiskUnitBrokerProducer : public QObject, public IUnitBrokerProducer
{
    Q_OBJECT
    // The storage kind's row of the per-kind table travels as the plug-in's metadata.
    Q_PLUGIN_METADATA(IID IUnitBrokerProducer_iid FILE "../../devices/kinds/DiskUnitBroker.json")
    Q_INTERFACES(IUnitBrokerProducer)

public:
    static constexpr quint32 kProductId = 1;

    quint32 ProductId() const override { return kProductId; }
    void InstallHook(SingletonHook* hook) override;
    UnitBroker* CreateManager(const DeviceNav& device, QObject* parent) override;
};
