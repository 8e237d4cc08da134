#include "UnitInstallBroker.h"

#include "CachedJobs.h"
#include "DownloadFileCache.h"
#include "FailedJob.h"
#include "JobResultPost.h"
#include "Logger.h"
#include "NetworkAccessManager.h"

#include <QDateTime>
#include <QTimer>

UnitInstallBroker::UnitInstallBroker(QObject* parent) : UnitBroker(parent), iResults(new JobResultPost(this))
{
}

UnitInstallBroker::~UnitInstallBroker() = default;

std::shared_ptr<Platform::IVolumeEjector> UnitInstallBroker::Ejector()
{
    if (!iEjector)
        iEjector = Platform::CreateVolumeEjector();
    return iEjector;
}

bool UnitInstallBroker::StartDevice(NetworkAccessManager* accessManager, bool useProxy,
                                    DownloadFileCache* cache, const IniFile& preferences)
{
    Q_UNUSED(useProxy); // the unit itself sends nothing
    static const char* const kTag = "UnitInstallBroker::StartDevice";
    if (accessManager) {
        if (iAccessManager)
            iAccessManager->deleteLater();
        iAccessManager = accessManager->Clone(this);
    }
    if (!MayStart())
        return false;
    if (iCache)
        disconnect(iCache, nullptr, this, nullptr);
    iCache = cache;
    if (iCache)
        connect(iCache, &DownloadFileCache::complete, this, &UnitInstallBroker::onCacheComplete);
    iPreferences = preferences;
    iJobService.clear();
    preferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("devicestatus"), iJobService);
    preferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), iLocale);
    QString eject;
    preferences.GetKeyValue(QStringLiteral("Devices"), QStringLiteral("EjectAfterInstall"), eject);
    iEjectAfterInstall = IniFile::ToBool(eject);
    iStarted = true;
    iTriggerPending = false;
    iReport.SetMuid(MUID());
    Logger::LogInformation(kTag, QStringLiteral("%1 started").arg(MUID()));
    OnStarted();
    return true;
}

void UnitInstallBroker::SendTrigger(bool jobsWait)
{
    static const char* const kTag = "UnitInstallBroker::SendTrigger";
    // Taken at once, as a unit answers a trigger.
    QTimer::singleShot(0, this, [this] { emit trigger(); });
    if (!iStarted)
        return;
    if (!jobsWait) {
        // Up to date: the unit is only read, never copied or written.
        if (!IsInstalling() || DefersTrigger()) {
            Logger::LogInformation(kTag, QStringLiteral("no jobs wait: the unit is left as it is"));
            iTriggerPending = false;
        }
        return;
    }
    if (DefersTrigger()) {
        Logger::LogInformation(kTag, QStringLiteral("after the unit's own work"));
        iTriggerPending = true;
        return;
    }
    if (IsInstalling()) {
        Logger::LogInformation(kTag, QStringLiteral("already installing"));
        return;
    }
    if (!MayInstall())
        return;
    if (!iCache) {
        Logger::LogWarning(kTag, QStringLiteral("no download cache: nothing can be installed"));
        iReport.Begin({}, InstallReport::Session::Done);
        iReport.Fail(QStringLiteral("The download cache is off: this unit gets its content only through it"));
        EmitReports();
        return;
    }
    if (CachedJobs::Busy(*iCache, MUID())) {
        // The cache still works on the unit's files: the install starts once it is done.
        Logger::LogInformation(kTag, QStringLiteral("waiting for the cache"));
        iTriggerPending = true;
        iReport.Begin(CachedJobs::ForDevice(*iCache, MUID()), InstallReport::Session::Waiting);
        return;
    }
    StartSession();
}

bool UnitInstallBroker::SessionMayStart() const
{
    return iTriggerPending && iStarted && !IsInstalling() && !DefersTrigger() && MayInstall() && iCache &&
           !CachedJobs::Busy(*iCache, MUID());
}

void UnitInstallBroker::onCacheComplete()
{
    if (SessionMayStart())
        StartSession();
}

void UnitInstallBroker::WorkEnded()
{
    if (SessionMayStart())
        StartSession();
}

void UnitInstallBroker::onDeviceStatusPing()
{
    if (!iStarted && !IsInstalling())
        return;
    // A cache that stopped short of complete() (stopped, out of room) has
    // what it has: what is not whole and validated fails its job.
    if (SessionMayStart())
        StartSession();
    EmitReports();
}

void UnitInstallBroker::StartSession()
{
    static const char* const kTag = "UnitInstallBroker::StartSession";
    iTriggerPending = false;
    const QList<UnitJob> jobs = CachedJobs::ForDevice(*iCache, MUID());
    Logger::LogInformation(kTag, QStringLiteral("%1 jobs for %2").arg(jobs.size()).arg(MUID()));
    for (const UnitJob& job : jobs)
        Logger::LogTrace(kTag,
                         QStringLiteral("%1 cached as '%2', MD5 %3%4")
                             .arg(job.iUrl, job.iCachePath, QString::fromLatin1(job.iMd5Hex),
                                  job.iRefusal.isEmpty() ? QString() : QStringLiteral("; ") + job.iRefusal));
    if (jobs.isEmpty()) {
        iReport.Begin({}, InstallReport::Session::Done);
        return;
    }
    iRemoval.reset();
    BeginInstall(jobs);
}

void UnitInstallBroker::FinishJob(UnitJob& job, quint32 code, const QString& text, qint64 roomNeeded)
{
    static const char* const kTag = "UnitInstallBroker::FinishJob";
    job.iStatus = UnitJob::Status::Finished;
    job.iStatusCode = code;
    job.iStatusText = text;
    job.iRoomNeeded = code == UnitJob::kNoRoom ? qMax<qint64>(0, roomNeeded) : 0;
    job.iEndTime = QDateTime::currentSecsSinceEpoch();
    job.iProgress = 10000;
    if (UnitJob::IsSuccess(code))
        Logger::LogInformation(kTag, QStringLiteral("%1: %2").arg(code).arg(text));
    else
        Logger::LogWarning(kTag, QStringLiteral("%1: %2").arg(code).arg(text));
    iResults->Send(iAccessManager, iJobService, MUID(), job, iLocale);
}

void UnitInstallBroker::PostResults()
{
    for (const UnitJob& job : iReport.Jobs()) {
        if (job.iStatus == UnitJob::Status::Finished)
            iResults->Send(iAccessManager, iJobService, MUID(), job, iLocale);
    }
    RecordResult(iReport.JobStatusDocument());
}

void UnitInstallBroker::RecordResult(const QByteArray& jobStatus)
{
    iLastStatusCode = StatusErrorCode(jobStatus);
    // The job named is the one whose code is shown; the room it lacks is
    // known here, not in the document.
    FailedJob failed = FailedJob::InJobStatus(jobStatus);
    for (const UnitJob& job : iReport.Jobs()) {
        if (failed.IsFailure() && job.iStatusCode == failed.iCode) {
            failed.iItem = FailedJob::ItemName(job.iName, job.iUrl);
            failed.iRoomNeeded = job.iRoomNeeded;
            break;
        }
    }
    failed.Store(MUID());
}

void UnitInstallBroker::EmitReports()
{
    // Progress first: a failed job is seen there before the job status says
    // that nothing is busy any more.
    RequestProgress();
    RequestStatus();
}

void UnitInstallBroker::RequestStatus()
{
    SyncReport();
    const QByteArray document = iReport.JobStatusDocument();
    RecordResult(document);
    emit status(document);
}

void UnitInstallBroker::RequestProgress()
{
    SyncReport();
    emit progress(iReport.ProgressDocument());
}

unsigned UnitInstallBroker::LastStatusErrorCode() const
{
    return iLastStatusCode;
}
