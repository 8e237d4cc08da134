#pragma once

#include "IUnitBrokerProducer.h"

#include <QObject>

// A device-manager plug-in for the factory's tests. Every manager it makes
// carries, as dynamic properties, what the plug-in saw: which producer made
// it, how often that producer was given the hook and which hook that was.
class SampleProducer : public QObject, public IUnitBrokerProducer
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IUnitBrokerProducer_iid)
    Q_INTERFACES(IUnitBrokerProducer)

public:
    static constexpr quint32 kProductId = 0x1000;
    // Registered in the hook the plug-in is given, so a test can see that it arrived.
    static const char* const kProbeName;

    quint32 ProductId() const override { return kProductId; }
    void InstallHook(SingletonHook* hook) override;
    UnitBroker* CreateManager(const DeviceNav& device, QObject* parent) override;

private:
    static int sCreated;
    const int iSerial = ++sCreated; // which producer of this process this is
    int iInstallHookCalls = 0;
    SingletonHook* iHook = nullptr;
};
