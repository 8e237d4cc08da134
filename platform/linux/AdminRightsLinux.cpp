#include "AdminRights.h"

namespace Platform {

bool RestartWithoutAdministratorRights(int argc, char** argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return false;
}

} // namespace Platform
