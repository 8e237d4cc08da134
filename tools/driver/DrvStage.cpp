// Puts the device's USB network driver package into the driver store before
// a device is first plugged in; hands over to the 64-bit program when needed.
#include "DriverTools.h"

int main()
{
    const auto store = Platform::CreateDriverStore();
    const auto system = Platform::CreateSystemControl();
    const auto messages = Platform::CreateMessageBox();
    return int(DriverTools::RunPreInstall(DriverTools::Stage::Stage32, *store, *system, *messages));
}
