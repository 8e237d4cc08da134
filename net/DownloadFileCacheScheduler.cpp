// The download cache: starting and stopping jobs and which request goes out next.

#include "CacheRules.h"
#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "Logger.h"
#include "ServerRequest.h"
#include "SystemConfig.h"
#include "ValidationThread.h"

#include <QTimer>

namespace {

constexpr quint32 kHarborNetDownloadFailed = 0x3000032;

} // namespace

void DownloadFileCache::StartCache(const QStringList& urls, const QString& muid)
{
    Logger::LogInformation("DownloadFileCache::StartCache",
                           QStringLiteral("Number of urls: %1, MUID: %2").arg(urls.size()).arg(muid));
    SystemConfig::CreateFolder(iFolder);
    iMUID = muid;
    iCheckingConnection = false;
    iPausedForSleep = false;

    QStringList expanded;
    for (const QString& url : urls) {
        // Only the web is cached: Qt would read a file: or qrc: address from
        // this computer.
        if (!ServerRequest::IsWebAddress(QUrl(url))) {
            Logger::LogWarning("DownloadFileCache::StartCache",
                               QStringLiteral("not cached, not an http or https address: %1").arg(url));
            continue;
        }
        expanded << url << GetMd5FileUrl(url);
    }

    bool changed = false;
    {
        QMutexLocker locker(&iMutex);
        for (const QString& url : std::as_const(expanded)) {
            CachedItem* item = GetCachedItem(url);
            // Whether a final answer is on record is judged on the item's state
            // now, not on when the scheduler last happened to look at it.
            if (item && !item->IsBusy())
                item->UpdateInCache();
            if (item && (!item->InCache() || item->StatusCode() == 200 ||
                         (IsMd5File(url) && item->StatusCode() == 404))) {
                changed |= item->AddMUID(muid);
                continue;
            }
            if (item) {
                RemoveEntryFromDisk(item);
                DeleteItem(item);
            }
            AddCachedItem(url, muid);
            changed = true;
        }
    }
    if (changed && !StoreCacheStatus(false))
        return;

    iJobStart = QDateTime::currentDateTime();

    const bool sent = SendRequests(true);
    // Files still to be checked (stopped during their check) make a job too.
    if (sent || !urls.isEmpty() || NeedsValidation()) {
        iLastReport = CacheReport();
        iLastElapsed = 0;
        iIdleTime = 0;
        iJobClock.restart();
        iStopped = false;
        emit started();
        if (!sent)
            Finished(nullptr);
    }
}

void DownloadFileCache::Stop()
{
    Logger::LogTrace("DownloadFileCache::Stop", QStringLiteral("stopping"));
    {
        QMutexLocker locker(&iMutex);
        if (iValidationThread) {
            iValidationThread->Abort();
            if (!iValidationThread->wait(kStopWaitMs)) {
                Logger::LogWarning(
                    "DownloadFileCache::Stop",
                    QStringLiteral("Thread failed to finish in %1 milliseconds.").arg(kStopWaitMs));
            }
        }
        for (CachedItem* item : std::as_const(iItems))
            item->StopCaching();
    }
    iStopped = true;
    iValidating = false;
    StoreCacheStatus(true);
    Logger::LogTrace("DownloadFileCache::Stop", QStringLiteral("stopped"));
}

void DownloadFileCache::onDownloadsStart(QString aMUID)
{
    if (!IsBusy() && (!IsComplete() || NeedsValidation()))
        StartCache(QStringList(), aMUID);
}

void DownloadFileCache::onDownloadsStop()
{
    iPausedForSleep = false;
    PauseIfDownloading();
}

void DownloadFileCache::onSystemSleep()
{
    bool busy = false;
    {
        QMutexLocker locker(&iMutex);
        for (CachedItem* item : std::as_const(iItems))
            busy |= item->IsBusy();
    }
    if (!busy)
        return;
    Logger::LogInformation("DownloadFileCache::onSystemSleep",
                           QStringLiteral("Pausing the downloads while the computer sleeps"));
    // Told once the bytes and the status file are on disk.
    Stop();
    iPausedForSleep = true;
    emit paused();
}

void DownloadFileCache::onSystemWake()
{
    if (!iPausedForSleep)
        return;
    iPausedForSleep = false;
    Logger::LogInformation("DownloadFileCache::onSystemWake",
                           QStringLiteral("Resuming the downloads after the sleep, MUID: %1").arg(iMUID));
    onDownloadsStart(iMUID);
}

void DownloadFileCache::PauseIfDownloading()
{
    bool busy = false;
    {
        QMutexLocker locker(&iMutex);
        for (CachedItem* item : std::as_const(iItems))
            busy |= item->IsBusy();
    }
    if (busy) {
        emit paused();
        Stop();
    }
}

bool DownloadFileCache::SendRequests(bool reset)
{
    int busyGets = 0;
    int busyHeads = 0;
    {
        QMutexLocker locker(&iMutex);
        for (CachedItem* item : std::as_const(iItems)) {
            if (item->IsBusy())
                ++(item->IsHead() ? busyHeads : busyGets);
        }
        if (reset)
            iGivenUpReported.clear();
        for (CachedItem* item : std::as_const(iItems)) {
            if (reset)
                item->ResetResumeCount();
            else if (item->ResumeCount() >= kMaxResumes && IsMd5File(item->URL()))
                item->SetStatusCode(500);
        }
    }
    ReportGivenUp();

    {
        QMutexLocker locker(&iMutex);
        for (CachedItem* item : std::as_const(iItems)) {
            if (busyGets + busyHeads >= kMaxRequests)
                break;
            Logger::LogInformation("DownloadFileCache::SendRequests", item->toString());
            if (item->IsBusy() || !item->IsStartable() || IsGivenUp(item)) {
                item->UpdateInCache();
                continue;
            }
            const CacheRules::Request request =
                CacheRules::RequestFor(busyGets, kMaxBodies, IsMd5File(item->URL()), item->IsHead());
            if (request == CacheRules::Request::None)
                continue;
            const bool head = request == CacheRules::Request::Head;
            if (item->SendRequest(head))
                ++(head ? busyHeads : busyGets);
        }
    }
    return busyGets + busyHeads > 0;
}

bool DownloadFileCache::IsGivenUp(const CachedItem* item) const
{
    return !IsMd5File(item->URL()) && !item->IsBusy() && !item->IsComplete() &&
           item->ResumeCount() >= kMaxResumes;
}

bool DownloadFileCache::ReportGivenUp()
{
    struct Failure
    {
        QString url;
        QString error;
    };
    QList<Failure> failures;
    {
        QMutexLocker locker(&iMutex);
        for (CachedItem* item : std::as_const(iItems)) {
            if (IsGivenUp(item) && !iGivenUpReported.contains(item->URL())) {
                iGivenUpReported.insert(item->URL());
                failures.append({item->URL(), item->ErrorString()});
            }
        }
    }
    if (failures.isEmpty())
        return false;
    // The other files go on: one that keeps breaking off fails its own job
    // only.
    for (const Failure& failure : std::as_const(failures))
        Logger::LogError(kHarborNetDownloadFailed, "DownloadFileCache::ReportGivenUp", failure.error);
    emit downloadError(failures.first().url);
    return true;
}

bool DownloadFileCache::NeedsValidation()
{
    QMutexLocker locker(&iMutex);
    for (const CachedItem* item : std::as_const(iItems)) {
        if (item->IsComplete() && item->StatusCode() == 200 && !item->Md5Validated() && HasChecksum(item))
            return true;
    }
    return false;
}

bool DownloadFileCache::IsEverythingDownloaded()
{
    QMutexLocker locker(&iMutex);
    for (CachedItem* item : std::as_const(iItems)) {
        if (IsMd5File(item->URL()) && item->StatusCode() == 404)
            continue;
        if (IsGivenUp(item))
            continue;
        if (item->IsStartable() || item->IsBusy())
            return false;
    }
    return true;
}

void DownloadFileCache::onFinished()
{
    Finished(qobject_cast<CachedItem*>(sender()));
}

void DownloadFileCache::Finished(CachedItem* item)
{
    if (!StoreCacheStatus(false))
        return;
    ReportGivenUp();
    if (IsEverythingDownloaded()) {
        if (IsBusyValidating() || StartValidation())
            return;
        emit complete();
        return;
    }
    ResumeDownload(item);
}

void DownloadFileCache::ResumeDownload(CachedItem* item)
{
    {
        QMutexLocker locker(&iMutex);
        if (item && !iItems.contains(item))
            item = nullptr;
    }
    if (item && !item->IsHead() && !item->IsComplete() &&
        (item->Error() != QNetworkReply::NoError || item->IsStartable()))
        onStalled();
    if (!iCheckingConnection)
        SendRequests(false);
}

void DownloadFileCache::ContentWritten(qint64 bytes)
{
    iUnrecordedBytes += bytes;
    if (iCheckpointQueued || iStopped || iUnrecordedBytes < kCheckpointBytes ||
        (iCheckpointClock.isValid() && iCheckpointClock.elapsed() < kCheckpointIntervalMs))
        return;
    // Not inside the item's own write: the status file is written once the
    // item is done with it.
    iCheckpointQueued = true;
    QMetaObject::invokeMethod(this, &DownloadFileCache::onCheckpoint, Qt::QueuedConnection);
}

void DownloadFileCache::onCheckpoint()
{
    iCheckpointQueued = false;
    if (!iStopped)
        StoreCacheStatus(false);
}
