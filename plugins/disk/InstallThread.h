#pragma once

#include "IThreadInterrupt.h"
#include "RegisteredThread.h"
#include "UnitJob.h"
#include "UnitVolume.h"
#include "VolumeEjector.h"

#include <QList>

#include <memory>

// The install of one session, off the main thread: first what an earlier
// arrival left in the staging folder, then job after job. Reports through
// queued signals; asked to stop, it ends after the piece at hand.
class InstallThread : public RegisteredThread
{
    Q_OBJECT

public:
    // ejector: the session's, which flushes the volume between steps and at
    // the end; with eject, once every job succeeded, it ejects the volume.
    InstallThread(QObject* parent, const UnitVolume& volume, qint64 unitFreeSpace, const QList<UnitJob>& jobs,
                  std::shared_ptr<Platform::IVolumeEjector> ejector, bool eject);
    ~InstallThread() override;

signals:
    void jobStarted(quint32 id);
    void jobProgress(quint32 id, int progress);
    // roomNeeded: the bytes the volume lacks, for a job that failed without room.
    void jobFinished(quint32 id, quint32 code, QString text, qint64 roomNeeded);
    // After the last job: whether the volume was ejected (or only flushed),
    // whether it may be pulled out now, and what to tell the user.
    void sessionFinished(bool ejected, bool safeToRemove, QString removal);

protected:
    void run() override;

private:
    class Interrupt : public IThreadInterrupt
    {
    public:
        explicit Interrupt(const RegisteredThread& thread) : iThread(thread) {}
        bool IsInterrupted() override { return iThread.IsInterrupted(); }

    private:
        const RegisteredThread& iThread;
    };

    UnitVolume iVolume;
    qint64 iUnitFreeSpace;
    QList<UnitJob> iJobs;
    std::shared_ptr<Platform::IVolumeEjector> iEjector;
    bool iEject = false;
    Interrupt iInterrupt{*this};
};
