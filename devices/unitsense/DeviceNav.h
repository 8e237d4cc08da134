#pragma once

#include "DeviceState.h"
#include "unitsense_export.h"

#include <cstdint>
#include <string>

// One detected navigation device: its identifiers, the mount path of its
// volume, its display name and its connection state. Records are values:
// callers copy them freely and compare them to tell devices apart.
class UNITSENSE_EXPORT DeviceNav
{
public:
    DeviceNav();
    DeviceNav(const DeviceNav& other);
    DeviceNav(const std::wstring& muid, const std::wstring& usbId, std::uint32_t vendorId,
              std::uint32_t productId);
    virtual ~DeviceNav();

    // A new copy of the most derived kind, owned by the caller.
    virtual DeviceNav* Clone() const;
    // True when other is a new detection of this same device.
    virtual bool DetectedSameDevice(const DeviceNav& other) const;

    DeviceNav& operator=(const DeviceNav& other);
    // Same device: identifiers, volume and location agree (the MUID in any
    // letter case); the name and the state may differ.
    bool operator==(const DeviceNav& other) const;
    bool operator!=(const DeviceNav& other) const { return !(*this == other); }

    // The shared empty record that stands for "no device".
    static const DeviceNav& NoDevice();

    const std::wstring& MUID() const { return iMUID; }
    const std::wstring& USBID() const { return iUSBID; }
    const std::wstring& Path() const { return iPath; }
    const std::wstring& Name() const { return iName; }
    const std::wstring& LocationIdentifier() const { return iLocationIdentifier; }
    std::uint32_t VendorId() const { return iVendorId; }
    std::uint32_t ProductId() const { return iProductId; }
    DeviceState State() const { return iState; }

    void SetMUID(const std::wstring& muid) { iMUID = muid; }
    void SetName(const std::wstring& name) { iName = name; }
    void SetState(DeviceState state) { iState = state; }
    // Filled in by detection when it knows the volume and the port.
    void SetPath(const std::wstring& path) { iPath = path; }
    void SetLocationIdentifier(const std::wstring& location) { iLocationIdentifier = location; }

    // Attached: any state from Connecting on.
    bool IsConnected() const;
    // In one of the installing states (preparing the backup, installing, restoring it).
    bool IsInstalling() const;

private:
    std::wstring iMUID;
    std::wstring iUSBID;
    std::wstring iPath;
    std::wstring iName;
    std::wstring iLocationIdentifier;
    std::uint32_t iVendorId = 0;
    std::uint32_t iProductId = 0;
    DeviceState iState = Disconnected;
};
