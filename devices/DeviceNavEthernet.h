#pragma once

#include "DeviceNav.h"
#include "unitbroker_export.h"

// A unit that is reached over a USB network link.
class UNITBROKER_EXPORT DeviceNavEthernet : public DeviceNav
{
public:
    DeviceNavEthernet() = default;
    DeviceNavEthernet(const DeviceNavEthernet& other) = default;
    explicit DeviceNavEthernet(const DeviceNav& other);
    ~DeviceNavEthernet() override;

    DeviceNavEthernet& operator=(const DeviceNavEthernet& other) = default;

    DeviceNav* Clone() const override;
};
