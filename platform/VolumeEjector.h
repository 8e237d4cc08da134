#pragma once

#include <QString>

#include <memory>

namespace Platform {

// Brings everything written to the file system that holds path to its disk
// (on Linux syncfs); false when that could not be done.
bool FlushVolume(const QString& path);

// Brings a mounted volume (a unit's USB drive, a memory card) to a state in
// which it can be pulled out: everything written is flushed to it, and where
// the desktop's disk service can, the file system is unmounted and the drive
// powered off.
class IVolumeEjector
{
public:
    enum class Outcome
    {
        Ejected,      // unmounted and powered off
        Unmounted,    // unmounted; the drive could not be powered off
        SafeToRemove, // flushed; no disk service to unmount it
        Failed        // flushed, but the disk service refused to unmount it (in use)
    };
    struct Result
    {
        Outcome iOutcome = Outcome::Failed;
        QString iMessage; // for the user and the log
    };

    virtual ~IVolumeEjector() = default;
    // mountPath: where the volume is mounted. Blocks (flush, then the disk
    // service's calls, each with a time limit): call it off the main thread.
    virtual Result Eject(const QString& mountPath) = 0;
    // Only brings what was written to the volume that holds path to its
    // disk; false when that could not be done. Blocks as Eject does.
    virtual bool Flush(const QString& path) { return FlushVolume(path); }
};

// The platform's ejector: on Linux syncfs, then udisks2 on the system bus
// (the file system's Unmount, then its drive's PowerOff).
std::unique_ptr<IVolumeEjector> CreateVolumeEjector();

} // namespace Platform
