#include "UsbDeviceMonitor.h"

// On Windows the device-change broadcasts of the main window tell about USB
// units; the program's window procedure hands them on, so there is no monitor
// of its own here.
namespace Platform {

UsbDeviceMonitor* UsbDeviceMonitor::Create(quint16 vendorId, QObject* parent)
{
    Q_UNUSED(vendorId)
    Q_UNUSED(parent)
    return nullptr;
}

void SetUsbMonitorTablesForTesting(const QString& mountTable, const QString& neighbourTable)
{
    Q_UNUSED(mountTable)
    Q_UNUSED(neighbourTable)
}

} // namespace Platform
