#include "AfterInstall.h"

AfterInstall::Result AfterInstall::Finish(Platform::IVolumeEjector* ejector, const QString& mountPath,
                                          bool eject)
{
    Result result;
    if (eject && ejector) {
        const Platform::IVolumeEjector::Result ejected = ejector->Eject(mountPath);
        result.ejected = true;
        result.safe = ejected.iOutcome != Platform::IVolumeEjector::Outcome::Failed;
        result.message = ejected.iMessage;
        return result;
    }
    result.safe = Flush(ejector, mountPath);
    result.message = result.safe
                         ? QStringLiteral("Everything is written to the unit: it is safe to remove.")
                         : QStringLiteral("The unit could not be flushed: eject it before you pull it out.");
    return result;
}

bool AfterInstall::Flush(Platform::IVolumeEjector* ejector, const QString& path)
{
    return ejector ? ejector->Flush(path) : Platform::FlushVolume(path);
}
