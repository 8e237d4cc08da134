#include "HeapLimits.h"
#include "KestrovaDesk.h"
#include "StandardOptions.h"

namespace {

const char kHelp[] = "Usage: KestrovaDesk [Qt options]\n"
                     "       KestrovaDesk --help | --version\n"
                     "Desktop companion for personal navigation devices: while a device is plugged\n"
                     "in by USB, it detects it, downloads the content that waits for it and hands\n"
                     "that content to the device. It runs in the tray (or, without one, as a\n"
                     "window); a second start shows the running one.\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help     print this help and exit\n"
                     "      --version  print the version and exit\n"
                     "Qt's standard options apply, for example -platform NAME.\n"
                     "\n"
                     "See KestrovaDesk(1).\n";

} // namespace

int main(int argc, char** argv)
{
    // Answered before anything else: no display, profile or running instance is touched.
    if (StandardOptions::Answer(argc, argv, "KestrovaDesk", kHelp))
        return 0;
    Platform::BoundHeapGrowth();
    return KestrovaDeskMain(argc, argv);
}
