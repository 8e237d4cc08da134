#include "VolumeMounter.h"

namespace Platform {

VolumeMounter* VolumeMounter::Create(QObject* parent)
{
    // Windows mounts every volume it finds.
    Q_UNUSED(parent);
    return nullptr;
}

} // namespace Platform
