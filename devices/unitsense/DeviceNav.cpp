#include "DeviceNav.h"

#include <algorithm>

namespace {

// MUIDs are ASCII letters and digits; anything else is compared as it stands.
wchar_t AsciiUpper(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool EqualIgnoringAsciiCase(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return AsciiUpper(x) == AsciiUpper(y);
           });
}

} // namespace

DeviceNav::DeviceNav() = default;

DeviceNav::DeviceNav(const DeviceNav& other) = default;

DeviceNav::DeviceNav(const std::wstring& muid, const std::wstring& usbId, std::uint32_t vendorId,
                     std::uint32_t productId)
    : iMUID(muid), iUSBID(usbId), iVendorId(vendorId), iProductId(productId)
{
}

DeviceNav::~DeviceNav() = default;

DeviceNav& DeviceNav::operator=(const DeviceNav& other) = default;

DeviceNav* DeviceNav::Clone() const
{
    return new DeviceNav(*this);
}

bool DeviceNav::DetectedSameDevice(const DeviceNav& other) const
{
    if (iProductId != other.iProductId || iVendorId != other.iVendorId)
        return false;
    // A unit may be seen before its MUID is known, so any identifier that both
    // detections carry is enough.
    if (!iMUID.empty() && !other.iMUID.empty())
        return EqualIgnoringAsciiCase(iMUID, other.iMUID);
    if (!iUSBID.empty() && !other.iUSBID.empty())
        return iUSBID == other.iUSBID;
    if (!iLocationIdentifier.empty() && !other.iLocationIdentifier.empty())
        return iLocationIdentifier == other.iLocationIdentifier;
    return false;
}

bool DeviceNav::operator==(const DeviceNav& other) const
{
    return iVendorId == other.iVendorId && iProductId == other.iProductId &&
           EqualIgnoringAsciiCase(iMUID, other.iMUID) && iUSBID == other.iUSBID && iPath == other.iPath &&
           iLocationIdentifier == other.iLocationIdentifier;
}

const DeviceNav& DeviceNav::NoDevice()
{
    static const DeviceNav sNoDevice;
    return sNoDevice;
}

bool DeviceNav::IsConnected() const
{
    return iState >= Connecting;
}

bool DeviceNav::IsInstalling() const
{
    return iState == InstallingPrepareBackup || iState == Installing || iState == InstallingRestoreBackup;
}
