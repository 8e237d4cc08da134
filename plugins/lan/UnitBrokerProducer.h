#pragma once

#include "IUnitBrokerProducer.h"

#include <QObject>

// The plug-in's one object: makes a LanUnitBroker for every unit on a USB
// network link (product id 0x5A56). Its row of the per-kind table travels as
// the plug-in's metadata.
class UnitBrokerProducer : public QObject, public IUnitBrokerProducer
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IUnitBrokerProducer_iid FILE "LanUnitBroker.json")
    Q_INTERFACES(IUnitBrokerProducer)

public:
    static constexpr quint32 kProductId = 0x5A56;

    quint32 ProductId() const override { return kProductId; }
    void InstallHook(SingletonHook* hook) override;
    UnitBroker* CreateManager(const DeviceNav& device, QObject* parent) override;
};
