#include "InstallThread.h"

#include "VolumeInstaller.h"

#include <QFileInfo>

InstallThread::InstallThread(QObject* parent, const UnitVolume& volume, qint64 unitFreeSpace,
                             const QList<UnitJob>& jobs)
    : RegisteredThread(parent, QStringLiteral("DiskInstall")), iVolume(volume), iUnitFreeSpace(unitFreeSpace),
      iJobs(jobs)
{
}

InstallThread::~InstallThread()
{
    SetInterrupted();
    wait();
}

void InstallThread::run()
{
    VolumeInstaller installer(iVolume, iUnitFreeSpace, &iInterrupt);
    installer.Recover();
    for (const UnitJob& job : std::as_const(iJobs)) {
        if (IsInterrupted())
            return;
        emit jobStarted(job.iId);
        int reported = -1;
        const VolumeInstaller::Result result = installer.Install(job, [&](int progress) {
            // Every whole per cent is enough for the reports.
            if (progress / 100 != reported / 100) {
                reported = progress;
                emit jobProgress(job.iId, progress);
            }
        });
        // A unit pulled out fails the writes before the system reports it gone:
        // that is an interruption, not the job's failure.
        if (result.iCode == UnitJob::kInterrupted || IsInterrupted() ||
            (!UnitJob::IsSuccess(result.iCode) && !QFileInfo::exists(iVolume.IdentityPath())))
            return;
        emit jobFinished(job.iId, result.iCode, result.iText);
    }
    emit sessionFinished(VolumeInstaller::SyncVolume(iVolume.MountPath()));
}
