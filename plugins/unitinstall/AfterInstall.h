#pragma once

#include "VolumeEjector.h"

#include <QString>

// How an install session on a unit the program writes itself ends, the same
// for every kind: with every job installed and the eject asked for
// ([Devices] EjectAfterInstall), the unit is ejected; otherwise what was
// written is flushed to it, so that it may be pulled out. Both go through
// the session's injected ejector.
class AfterInstall
{
public:
    struct Result
    {
        bool ejected = false; // an eject was made (whether it took is in safe)
        bool safe = false;    // the unit may be pulled out now
        QString message;      // for the user and the log
    };
    // Blocks (the flush, the disk service's calls): call it off the main
    // thread. ejector null: nothing to flush with, the unit is not safe.
    static Result Finish(Platform::IVolumeEjector* ejector, const QString& mountPath, bool eject);
    // The flush between the steps of a job: what is written is on the disk
    // before the next step counts on it.
    static bool Flush(Platform::IVolumeEjector* ejector, const QString& path);
};
