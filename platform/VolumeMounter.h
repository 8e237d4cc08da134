#pragma once

#include <QObject>
#include <QString>

namespace Platform {

// Mounts a unit's volume that the desktop left unmounted (a bare window
// manager never mounts one, KDE Plasma by default only on request), the way a
// desktop's automounter does: through the desktop's disk service under the
// user's own rights, never asking for a password. On Linux that is udisks2's
// Filesystem.Mount on the system bus, which picks the mount point (below
// /media or /run/media) and the options; the volume is unmounted again by
// IVolumeEjector.
class VolumeMounter : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Mounted,        // mounted now, at mountPoint
        AlreadyMounted, // somebody else (the desktop) mounted it meanwhile, at mountPoint
        NoDiskService,  // no disk service to ask
        NotFound,       // the disk service does not know the device or finds no file system on it
        Refused         // the disk service refused (not allowed, busy, damaged)
    };
    Q_ENUM(Outcome)

    // The platform's mounter; null where the system mounts volumes itself.
    static VolumeMounter* Create(QObject* parent = nullptr);

    // deviceNode: the volume's block device ("/dev/sdb1"). Answers with
    // finished() later, never from within the call; calls for several
    // devices may run at once.
    virtual void Mount(const QString& deviceNode) = 0;

signals:
    // message: what the disk service said, for the log.
    void finished(const QString& deviceNode, Platform::VolumeMounter::Outcome outcome,
                  const QString& mountPoint, const QString& message);

protected:
    using QObject::QObject;
};

} // namespace Platform
