// Puts the device's USB network driver package into the driver store before
// a device is first plugged in.
#include "DriverTools.h"
#include "StandardOptions.h"

namespace {

const char kHelp[] = "Usage: DrvStage64\n"
                     "Puts the device's USB network driver package into the system's driver store\n"
                     "(the 64-bit pre-installer). Exits with the driver store's result (0: done).\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help     print this help and exit\n"
                     "      --version  print the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    if (StandardOptions::Answer(argc, argv, "DrvStage64", kHelp))
        return 0;
    const auto store = Platform::CreateDriverStore();
    const auto system = Platform::CreateSystemControl();
    const auto messages = Platform::CreateMessageBox();
    return int(DriverTools::RunPreInstall(DriverTools::Stage::Stage64, *store, *system, *messages));
}
