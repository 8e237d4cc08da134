#include "VolumeEjector.h"

namespace Platform {
namespace {

// Windows flushes and ejects through the shell's "safely remove" once the
// program's own files are closed; the program only says so.
class ShellVolumeEjector : public IVolumeEjector
{
public:
    Result Eject(const QString& mountPath) override
    {
        return {Outcome::SafeToRemove,
                QStringLiteral("Use \"Safely Remove Hardware\" for the volume at %1.").arg(mountPath)};
    }
};

} // namespace

bool FlushVolume(const QString& path)
{
    // The shell flushes a volume when it is removed safely.
    Q_UNUSED(path);
    return true;
}

std::unique_ptr<IVolumeEjector> CreateVolumeEjector()
{
    return std::make_unique<ShellVolumeEjector>();
}

} // namespace Platform
