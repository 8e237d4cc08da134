#include "UsbDeviceMonitor.h"

namespace Platform {

bool UsbUnit::operator==(const UsbUnit& other) const
{
    return kind == other.kind && key == other.key && vendorId == other.vendorId &&
           productId == other.productId && serial == other.serial && usbId == other.usbId &&
           mountPoint == other.mountPoint && deviceNode == other.deviceNode &&
           interfaceName == other.interfaceName && address == other.address;
}

} // namespace Platform
