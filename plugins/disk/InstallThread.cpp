#include "InstallThread.h"

#include "AfterInstall.h"
#include "VolumeEjector.h"
#include "VolumeInstaller.h"

#include <QFileInfo>

InstallThread::InstallThread(QObject* parent, const UnitVolume& volume, qint64 unitFreeSpace,
                             const QList<UnitJob>& jobs, std::shared_ptr<Platform::IVolumeEjector> ejector,
                             bool eject)
    : RegisteredThread(parent, QStringLiteral("DiskInstall")), iVolume(volume), iUnitFreeSpace(unitFreeSpace),
      iJobs(jobs), iEjector(std::move(ejector)), iEject(eject)
{
}

InstallThread::~InstallThread()
{
    SetInterrupted();
    wait();
}

void InstallThread::run()
{
    VolumeInstaller installer(iVolume, iUnitFreeSpace, &iInterrupt, iEjector.get());
    installer.Recover();
    bool allInstalled = true;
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
        allInstalled = allInstalled && UnitJob::IsSuccess(result.iCode);
        emit jobFinished(job.iId, result.iCode, result.iText, result.iRoomNeeded);
    }
    const AfterInstall::Result end =
        AfterInstall::Finish(iEjector.get(), iVolume.MountPath(), iEject && allInstalled);
    emit sessionFinished(end.ejected, end.safe, end.message);
}
