// Takes the device's USB network driver package out of the driver store,
// after asking the user.
#include "DriverTools.h"

int main()
{
    const auto store = Platform::CreateDriverStore();
    const auto system = Platform::CreateSystemControl();
    const auto messages = Platform::CreateMessageBox();
    return int(DriverTools::RunUninstall(*store, *system, *messages));
}
