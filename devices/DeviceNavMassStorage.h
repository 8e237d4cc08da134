#pragma once

#include "DeviceNav.h"
#include "unitbroker_export.h"

// A unit that shows itself as USB mass storage.
class UNITBROKER_EXPORT DeviceNavMassStorage : public DeviceNav
{
public:
    DeviceNavMassStorage() = default;
    DeviceNavMassStorage(const DeviceNavMassStorage& other) = default;
    explicit DeviceNavMassStorage(const DeviceNav& other);
    ~DeviceNavMassStorage() override;

    DeviceNavMassStorage& operator=(const DeviceNavMassStorage& other) = default;

    DeviceNav* Clone() const override;
};
