#include "DeviceNavEthernet.h"

DeviceNavEthernet::DeviceNavEthernet(const DeviceNav& other) : DeviceNav(other) {}

DeviceNavEthernet::~DeviceNavEthernet() = default;

DeviceNav* DeviceNavEthernet::Clone() const
{
    return new DeviceNavEthernet(*this);
}
