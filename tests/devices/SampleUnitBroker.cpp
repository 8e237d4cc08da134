#include "SampleUnitBroker.h"

SampleUnitBroker::SampleUnitBroker(const DeviceNav& device, QObject* parent)
    : UnitBroker(parent), iDevice(device.Clone())
{
}

SampleUnitBroker::~SampleUnitBroker() = default;
