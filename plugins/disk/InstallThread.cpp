#include "InstallThread.h"

#include "VolumeEjector.h"
#include "VolumeInstaller.h"

#include <QFileInfo>

InstallThread::InstallThread(QObject* parent, const UnitVolume& volume, qint64 unitFreeSpace,
                             const QList<UnitJob>& jobs, std::shared_ptr<Platform::IVolumeEjector> ejector)
    : RegisteredThread(parent, QStringLiteral("DiskInstall")), iVolume(volume), iUnitFreeSpace(unitFreeSpace),
      iJobs(jobs), iEjector(std::move(ejector))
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
    if (allInstalled && iEjector) {
        const Platform::IVolumeEjector::Result result = iEjector->Eject(iVolume.MountPath());
        emit sessionFinished(true, result.iOutcome != Platform::IVolumeEjector::Outcome::Failed,
                             result.iMessage);
        return;
    }
    const bool flushed = Platform::FlushVolume(iVolume.MountPath());
    emit sessionFinished(false, flushed,
                         flushed ? QStringLiteral("Everything is written to the unit: it is safe to remove.")
                                 : QStringLiteral("The unit could not be flushed: eject it before you "
                                                  "pull it out."));
}
