// Puts the device's USB network driver package into the driver store before
// a device is first plugged in; hands over to the 64-bit program when needed.
#include "DriverTools.h"
#include "StandardOptions.h"

namespace {

const char kHelp[] = "Usage: DrvStage\n"
                     "Puts the device's USB network driver package into the system's driver store\n"
                     "before a device is first plugged in; hands over to DrvStage64 where the\n"
                     "system needs it. Exits with the driver store's result (0: done).\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help     print this help and exit\n"
                     "      --version  print the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    if (StandardOptions::Answer(argc, argv, "DrvStage", kHelp))
        return 0;
    const auto store = Platform::CreateDriverStore();
    const auto system = Platform::CreateSystemControl();
    const auto messages = Platform::CreateMessageBox();
    return int(DriverTools::RunPreInstall(DriverTools::Stage::Stage32, *store, *system, *messages));
}
