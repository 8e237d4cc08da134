#include "DiskUnitBroker.h"

#include "DownloadFileCache.h"
#include "IniFile.h"
#include "InstallThread.h"
#include "Logger.h"
#include "SystemConfig.h"
#include "WideString.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

namespace {

// Volumes that are not the maker's are logged once per path, however often
// detection reports them.
QSet<QString>& RefusedVolumes()
{
    static QSet<QString> refused;
    return refused;
}

} // namespace

DiskUnitBroker::DiskUnitBroker(const DeviceNav& device, QObject* parent)
    : UnitInstallBroker(parent), iDevice(device.Clone())
{
}

DiskUnitBroker::~DiskUnitBroker()
{
    DropThread();
    delete iDevice;
}

void DiskUnitBroker::SetDevice(const DeviceNav& device)
{
    const QString oldPath = Q(iDevice->Path());
    DeviceNav* old = iDevice;
    iDevice = device.Clone();
    delete old;
    // A record without a MUID is a new arrival: the volume says again who it is.
    if (iDevice->MUID().empty() || Q(iDevice->Path()) != oldPath)
        iIdentified = false;
    // Mounted elsewhere: what ran on the old path ends, and starts anew once identified.
    if (Q(iDevice->Path()) != oldPath && iStarted) {
        DropThread();
        iStarted = false;
        iTriggerPending = false;
    }
    if (!iDevice->IsConnected() && IsInstalling()) {
        Logger::LogInformation("DiskUnitBroker::SetDevice",
                               QStringLiteral("The unit went away while installing"));
        DropThread();
    }
}

void DiskUnitBroker::SetName(const QString& name)
{
    iDevice->SetName(name.toStdWString());
}

void DiskUnitBroker::SetState(DeviceState state)
{
    iDevice->SetState(state);
}

bool DiskUnitBroker::HasDeviceAddress() const
{
    return !iDevice->MUID().empty() && !iDevice->Path().empty();
}

bool DiskUnitBroker::IsDeviceReady() const
{
    return iIdentified && IsValidMUID(MUID()) && QFileInfo(Q(iDevice->Path())).isDir();
}

void DiskUnitBroker::IdentifyDevice(const QString& muid, const IniFile& preferences)
{
    Q_UNUSED(muid);
    Q_UNUSED(preferences);
    static const char* const kTag = "DiskUnitBroker::IdentifyDevice";
    const QString path = Q(iDevice->Path());
    const UnitVolume volume(path);
    UnitVolume::Identity identity;
    QString error;
    const UnitVolume::Verdict verdict =
        path.isEmpty() ? UnitVolume::Verdict::NoIdentity : volume.ReadIdentity(identity, error);
    if (verdict != UnitVolume::Verdict::Unit) {
        iIdentified = false;
        if (!RefusedVolumes().contains(path)) {
            RefusedVolumes().insert(path);
            Logger::LogInformation(
                kTag, QStringLiteral("Not the maker's unit, left alone: %1 (%2)").arg(path, error));
        }
        emit identified(false);
        return;
    }
    RefusedVolumes().remove(path);
    iIdentity = identity;
    iIdentified = true;
    iDevice->SetMUID(identity.iMuid.toStdWString());
    if (iDevice->Name().empty() && !identity.iName.isEmpty())
        iDevice->SetName(identity.iName.toStdWString());
    iReport.SetMuid(identity.iMuid);
    Logger::LogInformation(kTag, QStringLiteral("Unit %1 (%2, software %3) at %4")
                                     .arg(identity.iMuid, identity.iModel, identity.iSoftwareVersion, path));
    emit identified(true);
}

bool DiskUnitBroker::MayStart() const
{
    static const char* const kTag = "DiskUnitBroker::MayStart";
    if (iStarted) {
        Logger::LogInformation(kTag, QStringLiteral("already started."));
        return false;
    }
    if (!IsDeviceReady()) {
        Logger::LogInformation(kTag, QStringLiteral("device disconnected."));
        return false;
    }
    return true;
}

void DiskUnitBroker::OnStarted()
{
    iReport = InstallReport(MUID());
    StartRecovery();
    // The unit is there and needs no greeting: hello, once the support
    // manager has finished taking it up.
    QTimer::singleShot(0, this, [this] {
        if (iStarted)
            emit hello();
    });
}

bool DiskUnitBroker::StopDevice(bool deviceAttached)
{
    Q_UNUSED(deviceAttached);
    static const char* const kTag = "DiskUnitBroker::StopDevice";
    if (!iStarted) {
        Logger::LogInformation(kTag, QStringLiteral("already stopped."));
        return false;
    }
    const bool wasInstalling = IsInstalling();
    DropThread();
    if (wasInstalling)
        Logger::LogInformation(kTag, QStringLiteral("install interrupted"));
    iStarted = false;
    iTriggerPending = false;
    if (iCache)
        disconnect(iCache, nullptr, this, nullptr);
    Logger::LogInformation(kTag, QStringLiteral("done."));
    // As a unit answers its goodbye: only one that is still there.
    if (IsConnected())
        QTimer::singleShot(0, this, [this] { emit goodbye(); });
    return true;
}

void DiskUnitBroker::DropThread()
{
    if (!iThread)
        return;
    InstallThread* thread = iThread;
    iThread = nullptr;
    iRecovering = false;
    disconnect(thread, nullptr, this, nullptr);
    thread->SetInterrupted();
    // It ends after the piece at hand (a megabyte at most); a write that the
    // vanished volume holds up is not waited for long: the thread is deleted
    // once it has ended.
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->wait(kStopWaitMs))
        thread->deleteLater();
    for (UnitJob& job : iReport.Jobs()) {
        if (job.iStatus == UnitJob::Status::Started) {
            job.iStatus = UnitJob::Status::Finished;
            job.iStatusCode = UnitJob::kInterrupted;
            job.iStatusText = QStringLiteral("%1: the unit went away").arg(job.iName);
            job.iEndTime = QDateTime::currentSecsSinceEpoch();
        }
    }
    if (iReport.CurrentSession() == InstallReport::Session::Running)
        iReport.SetSession(InstallReport::Session::Done);
}

bool DiskUnitBroker::IsInstalling() const
{
    return iThread != nullptr;
}

bool DiskUnitBroker::IsManagerBusy() const
{
    return IsInstalling();
}

bool DiskUnitBroker::IsBusy() const
{
    return UnitBroker::IsBusy() || IsInstalling();
}

void DiskUnitBroker::StartRecovery()
{
    // What an earlier arrival left in the staging folder is finished or
    // removed on this arrival, whether or not anything waits to be installed.
    const UnitVolume volume(Q(iDevice->Path()));
    if (QDir(volume.StagingFolder()).isEmpty())
        return;
    iRecovering = true;
    StartThread({});
}

void DiskUnitBroker::StartThread(const QList<UnitJob>& jobs)
{
    iThread = new InstallThread(this, UnitVolume(Q(iDevice->Path())), iIdentity.iFreeSpace, jobs, Ejector(),
                                iEjectAfterInstall && !jobs.isEmpty());
    connect(iThread, &InstallThread::jobStarted, this, &DiskUnitBroker::onJobStarted, Qt::QueuedConnection);
    connect(iThread, &InstallThread::jobProgress, this, &DiskUnitBroker::onJobProgress, Qt::QueuedConnection);
    connect(iThread, &InstallThread::jobFinished, this, &DiskUnitBroker::onJobFinished, Qt::QueuedConnection);
    connect(iThread, &InstallThread::sessionFinished, this, &DiskUnitBroker::onSessionFinished,
            Qt::QueuedConnection);
    iThread->start();
}

bool DiskUnitBroker::BeginInstall(const QList<UnitJob>& jobs)
{
    iReport.Begin(jobs, InstallReport::Session::Running);
    iSafeToRemove = false;
    iRemovalMessage.clear();
    StartThread(jobs);
    EmitReports();
    return true;
}

void DiskUnitBroker::onJobStarted(quint32 id)
{
    if (!iThread || sender() != iThread)
        return;
    if (UnitJob* job = iReport.Job(id)) {
        job->iStatus = UnitJob::Status::Started;
        job->iStartTime = QDateTime::currentSecsSinceEpoch();
    }
    // Told at once, not at the next poll: a unit pulled out from here on
    // was pulled out while installing.
    EmitReports();
}

void DiskUnitBroker::onJobProgress(quint32 id, int progress)
{
    if (!iThread || sender() != iThread)
        return;
    if (UnitJob* job = iReport.Job(id))
        job->iProgress = qBound(0, progress, 10000);
}

void DiskUnitBroker::onJobFinished(quint32 id, quint32 code, QString text, qint64 roomNeeded)
{
    if (!iThread || sender() != iThread)
        return;
    UnitJob* job = iReport.Job(id);
    if (!job)
        return;
    FinishJob(*job, code, text, roomNeeded);
    // The last job's end is the session's: the progress says success or
    // error before the job status says that nothing is busy any more.
    if (iReport.AllFinished())
        iReport.SetSession(InstallReport::Session::Done);
    EmitReports();
}

void DiskUnitBroker::onSessionFinished(bool ejected, bool safeToRemove, QString removal)
{
    static const char* const kTag = "DiskUnitBroker::onSessionFinished";
    if (!iThread || sender() != iThread)
        return;
    iThread->wait();
    iThread->deleteLater();
    iThread = nullptr;
    if (iRecovering) {
        iRecovering = false;
        WorkEnded();
        return;
    }
    iReport.SetSession(InstallReport::Session::Done);
    iSafeToRemove = safeToRemove;
    iRemovalMessage = removal;
    if (ejected)
        SetRemoval(Removal{safeToRemove, removal});
    Logger::LogInformation(
        kTag, QStringLiteral("install %1; %2")
                  .arg(iReport.AnyFailed() ? QStringLiteral("ended with errors") : QStringLiteral("complete"),
                       removal));
    EmitReports();
}
