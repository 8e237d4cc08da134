// The download cache: the queue of files waiting for their MD5 check.

#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "Logger.h"
#include "ValidationThread.h"

namespace {

constexpr quint32 kHarborNetValidationFailed = 0x300003C;

} // namespace

bool DownloadFileCache::StartValidation()
{
    QMutexLocker locker(&iMutex);
    iValidating = true;
    bool startedThread = false;
    for (CachedItem* item : std::as_const(iItems)) {
        if (IsMd5File(item->URL()) || item->Md5Validated())
            continue;
        // Only a file that arrived has anything to check; a failed answer
        // (403, 404...) compared with the checksum would be taken for a
        // damaged file and leave the item neither failed nor startable.
        if (!item->IsComplete() || item->StatusCode() != 200)
            continue;
        CachedItem* md5Item = GetCachedItem(GetMd5FileUrl(item->URL()));
        if (!md5Item)
            continue;
        if (md5Item->StatusCode() == 404) {
            item->SetMd5Validated(true, QByteArray());
            continue;
        }
        iValidationThread =
            new ValidationThread(ContentFilePath(item->Index()), ContentFilePath(md5Item->Index()),
                                 iValidationPause, item->ArrivedMd5Hex(), this);
        iValidatingItem = item;
        connect(iValidationThread, &QThread::finished, this, &DownloadFileCache::onValidationDone);
        iValidationThread->start(QThread::InheritPriority);
        Logger::LogInformation(
            "DownloadFileCache::StartValidation",
            QStringLiteral("CachedItem: %1, Index: %2").arg(item->URL()).arg(item->Index()));
        startedThread = true;
        break;
    }
    iValidating = startedThread;
    return startedThread;
}

bool DownloadFileCache::IsBusyValidating()
{
    QMutexLocker locker(&iMutex);
    return iValidating && iValidationThread && iValidatingItem;
}

void DownloadFileCache::onValidationDone()
{
    ValidationThread* thread = nullptr;
    CachedItem* item = nullptr;
    {
        QMutexLocker locker(&iMutex);
        // A thread of an earlier pass (stopped, or whose item was removed while
        // it ran) finishes after a new pass started: its result belongs to
        // nothing any more, and the running thread must not be taken for it.
        auto* finishedThread = qobject_cast<ValidationThread*>(sender());
        if (finishedThread && finishedThread != iValidationThread) {
            finishedThread->disconnect(this);
            finishedThread->deleteLater();
            return;
        }
        thread = iValidationThread;
        item = iValidatingItem;
        iValidationThread = nullptr;
        iValidatingItem = nullptr;
    }
    if (!thread)
        return;
    thread->disconnect(this);
    const bool valid = thread->IsValid();
    const ValidationError::Code error = thread->GetError();
    const QString errorString = thread->ErrorString();
    const QByteArray computed = thread->ComputedMd5Hex();
    thread->deleteLater();

    if (iStopped) {
        StoreCacheStatus(true);
        return;
    }
    {
        QMutexLocker locker(&iMutex);
        if (!iItems.contains(item))
            item = nullptr;
    }
    if (!item) {
        Finished(nullptr);
        return;
    }

    CachedItem* md5Item = GetCachedItem(GetMd5FileUrl(item->URL()));
    if (valid) {
        Logger::LogInformation(
            "DownloadFileCache::onValidationDone",
            QStringLiteral("CachedItem validation succeeded; index: %1.").arg(item->Index()));
        item->SetMd5Validated(true, computed);
    } else {
        Logger::LogWarning("DownloadFileCache::onValidationDone",
                           QStringLiteral("CachedItem validation failed; index: %1; error string: %2")
                               .arg(item->Index())
                               .arg(errorString));
        if (error == ValidationError::Md5Mismatch) {
            RemoveEntryFromDisk(item);
            if (md5Item) {
                RemoveEntryFromDisk(md5Item);
                md5Item->ResetLengths();
                md5Item->SetStatusCode(0);
            }
            item->SetMd5Validated(false, QByteArray());
            if (item->RestartCount() > kMaxRestarts) {
                Logger::LogError(kHarborNetValidationFailed, "DownloadFileCache::onValidationDone",
                                 QStringLiteral("Validation failed.") +
                                     QStringLiteral(" Downloaded %1 times. ").arg(item->RestartCount()) +
                                     item->toString());
                item->SetStatusCode(500);
                item->SetMd5Validated(true, computed);
            }
        } else {
            item->SetMd5Validated(true, QByteArray());
            if (md5Item) {
                RemoveEntryFromDisk(md5Item);
                md5Item->ResetLengths();
                md5Item->SetStatusCode(404);
            }
        }
    }
    Finished(item);
}
