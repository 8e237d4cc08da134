#include "DeviceNavMassStorage.h"

DeviceNavMassStorage::DeviceNavMassStorage(const DeviceNav& other) : DeviceNav(other) {}

DeviceNavMassStorage::~DeviceNavMassStorage() = default;

DeviceNav* DeviceNavMassStorage::Clone() const
{
    return new DeviceNavMassStorage(*this);
}
