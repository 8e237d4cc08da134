// Takes the device's USB network driver package out of the driver store,
// after asking the user.
#include "DriverTools.h"
#include "StandardOptions.h"

namespace {

const char kHelp[] = "Usage: DrvPurge64\n"
                     "Takes the device's USB network driver package out of the system's driver\n"
                     "store, after asking. Exits with the driver store's result (0: done).\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help     print this help and exit\n"
                     "      --version  print the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    if (StandardOptions::Answer(argc, argv, "DrvPurge64", kHelp))
        return 0;
    const auto store = Platform::CreateDriverStore();
    const auto system = Platform::CreateSystemControl();
    const auto messages = Platform::CreateMessageBox();
    return int(DriverTools::RunUninstall(*store, *system, *messages));
}
