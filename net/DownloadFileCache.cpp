#include "DownloadFileCache.h"

#include "CachedItem.h"
#include "DiskSpace.h"
#include "IniFile.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "SystemConfig.h"
#include "ValidationThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {

constexpr quint32 kHarborNetValidationFailed = 0x300003C;
constexpr quint32 kHarborNetDownloadFailed = 0x3000032;
constexpr qint64 kDiskSpaceMargin = 1048576;
constexpr qint64 kMd5HexLength = 32;

const QString kSettingsSection = QStringLiteral("Config");
const QString kHomePageKey = QStringLiteral("HomePageURL");
const QString kValidationPacingKey = QStringLiteral("ValidationPacing");

} // namespace

DownloadFileCache::DownloadFileCache(const NetworkAccessManager& networkAccess, const QString& folder,
                                     QObject* parent)
    : QObject(parent), iFolder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
    Logger::LogTrace("DownloadFileCache", QStringLiteral("Using folder: %1").arg(iFolder));
    iNetworkAccess = networkAccess.Clone(this);
    ReadSettings();

    iCheckpointTimer = new QTimer(this);
    iCheckpointTimer->setInterval(kCheckpointIntervalMs);
    connect(iCheckpointTimer, &QTimer::timeout, this, &DownloadFileCache::onCheckpoint);

    if (SystemConfig::CreateFolder(iFolder)) {
        ReadCacheStatus();
        DeleteAllNonCacheFilesFromCacheFolder();
    }
}

DownloadFileCache::~DownloadFileCache()
{
    // Every thread still running goes before its object does: the current
    // one, and one of an earlier pass that outlasted the wait in Stop.
    const QList<ValidationThread*> threads = findChildren<ValidationThread*>(Qt::FindDirectChildrenOnly);
    for (ValidationThread* thread : threads) {
        thread->Abort();
        thread->wait();
    }
    RemoveAll();
}

void DownloadFileCache::ReadSettings()
{
    IniFile settings;
    if (!settings.ReadFile(SystemConfig::GetApplicationIniPath()))
        return;
    QString value;
    if (settings.GetKeyValue(kSettingsSection, kHomePageKey, value) && !value.trimmed().isEmpty())
        iConnectivityCheckUrl = QUrl(value.trimmed());
    if (settings.GetKeyValue(kSettingsSection, kValidationPacingKey, value) && !IniFile::ToBool(value))
        iValidationPause = 0;
}

QString DownloadFileCache::FilePath(const QString& name) const
{
    return QDir::toNativeSeparators(iFolder) + QDir::separator() + name;
}

QString DownloadFileCache::ContentFilePath(qint32 index) const
{
    return FilePath(QStringLiteral("content%1").arg(index));
}

QString DownloadFileCache::ResponseFilePath(qint32 index) const
{
    return FilePath(QStringLiteral("response%1").arg(index));
}

// ---- Jobs -------------------------------------------------------------------

void DownloadFileCache::StartCache(const QStringList& urls, const QString& muid)
{
    Logger::LogInformation("DownloadFileCache::StartCache",
                           QStringLiteral("Number of urls: %1, MUID: %2").arg(urls.size()).arg(muid));
    SystemConfig::CreateFolder(iFolder);
    iMUID = muid;
    iCheckingConnection = false;

    QStringList expanded;
    for (const QString& url : urls)
        expanded << url << GetMd5FileUrl(url);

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
    if (sent || !urls.isEmpty()) {
        iLastReport = CacheReport();
        iLastElapsed = 0;
        iIdleTime = 0;
        iJobClock.restart();
        iStopped = false;
        iCheckpointBytes = -1;
        iCheckpointTimer->start();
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
    iCheckpointTimer->stop();
    StoreCacheStatus(true);
    Logger::LogTrace("DownloadFileCache::Stop", QStringLiteral("stopped"));
}

void DownloadFileCache::onDownloadsStart(QString aMUID)
{
    if (!IsBusy() && !IsComplete())
        StartCache(QStringList(), aMUID);
}

void DownloadFileCache::onDownloadsStop()
{
    PauseIfDownloading();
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

void DownloadFileCache::onCacheStatusPing(QString aMUID)
{
    emit downloadStatus(GetJobStatus(aMUID));
}

bool DownloadFileCache::SendRequests(bool reset)
{
    int busyGets = 0;
    int busyHeads = 0;
    struct Failure
    {
        QString url;
        QString error;
    };
    QList<Failure> failures;
    {
        QMutexLocker locker(&iMutex);
        for (CachedItem* item : std::as_const(iItems)) {
            if (item->IsBusy())
                ++(item->IsHead() ? busyHeads : busyGets);
        }
        for (CachedItem* item : std::as_const(iItems)) {
            if (reset) {
                item->ResetResumeCount();
            } else if (item->ResumeCount() >= kMaxResumes) {
                if (IsMd5File(item->URL()))
                    item->SetStatusCode(500);
                else
                    failures.append({item->URL(), item->ErrorString()});
            }
        }
    }

    if (failures.isEmpty()) {
        QMutexLocker locker(&iMutex);
        for (CachedItem* item : std::as_const(iItems)) {
            if (busyGets + busyHeads >= kMaxRequests)
                break;
            Logger::LogInformation("DownloadFileCache::SendRequests", item->toString());
            if (item->IsBusy() || !item->IsStartable()) {
                item->UpdateInCache();
                continue;
            }
            const bool head = busyGets >= kMaxBodies;
            if (head && (IsMd5File(item->URL()) || item->IsHead()))
                continue;
            if (item->SendRequest(head))
                ++(head ? busyHeads : busyGets);
        }
    } else {
        PauseIfDownloading();
        for (const Failure& failure : std::as_const(failures))
            Logger::LogError(kHarborNetDownloadFailed, "DownloadFileCache::SendRequests", failure.error);
        emit downloadError(failures.first().url);
    }
    return busyGets + busyHeads > 0;
}

bool DownloadFileCache::IsEverythingDownloaded()
{
    QMutexLocker locker(&iMutex);
    for (CachedItem* item : std::as_const(iItems)) {
        if (IsMd5File(item->URL()) && item->StatusCode() == 404)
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
    if (IsEverythingDownloaded()) {
        if (IsBusyValidating() || StartValidation())
            return;
        iCheckpointTimer->stop();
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

void DownloadFileCache::onStalled()
{
    if (iCheckingConnection)
        return;
    iCheckingConnection = true;
    if (!iConnectivityCheckUrl.isValid() || iConnectivityCheckUrl.isEmpty()) {
        // Nothing to ask: the resume counters alone decide when to give up.
        Logger::LogWarning("DownloadFileCache::onStalled",
                           QStringLiteral("No address for the connectivity check; [%1] %2 is not set")
                               .arg(kSettingsSection, kHomePageKey));
        QTimer::singleShot(0, this, [this] {
            iCheckingConnection = false;
            if (!iStopped)
                SendRequests(false);
        });
        return;
    }
    iCheckRequest = new ServerRequest(this);
    connect(iCheckRequest, &ServerRequest::done, this,
            &DownloadFileCache::onBusyCachingCheckInternetConnection);
    iCheckRequest->SendRequest(*iNetworkAccess, iConnectivityCheckUrl, "*/*", "head", QByteArray(), false);
}

void DownloadFileCache::onBusyCachingCheckInternetConnection()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        request = iCheckRequest;
    if (request == iCheckRequest)
        iCheckRequest = nullptr;
    const int error = request ? request->ErrorCode() : 0;
    if (request) {
        request->disconnect(this);
        request->deleteLater();
    }
    iCheckingConnection = false;
    if (iStopped) {
        // Stopped while the check ran: its answer must not restart anything.
        return;
    }
    if (error != 0) {
        Logger::LogWarning("DownloadFileCache::onBusyCachingCheckInternetConnection",
                           QStringLiteral("Connectivity check failed with error %1").arg(error));
        Stop();
        StoreCacheStatus(false);
        emit interrupted();
        return;
    }
    SendRequests(false);
}

void DownloadFileCache::onCheckpoint()
{
    qint64 bytes = 0;
    {
        QMutexLocker locker(&iMutex);
        for (CachedItem* item : std::as_const(iItems))
            bytes += item->CacheLength();
    }
    if (bytes == iCheckpointBytes)
        return;
    iCheckpointBytes = bytes;
    StoreCacheStatus(false);
}

// ---- Validation ---------------------------------------------------------------

bool DownloadFileCache::StartValidation()
{
    QMutexLocker locker(&iMutex);
    iValidating = true;
    bool startedThread = false;
    for (CachedItem* item : std::as_const(iItems)) {
        if (IsMd5File(item->URL()) || item->Md5Validated())
            continue;
        CachedItem* md5Item = GetCachedItem(GetMd5FileUrl(item->URL()));
        if (!md5Item)
            continue;
        if (md5Item->StatusCode() == 404) {
            item->SetMd5Validated(true, QByteArray());
            continue;
        }
        iValidationThread = new ValidationThread(ContentFilePath(item->Index()),
                                                 ContentFilePath(md5Item->Index()), iValidationPause, this);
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

// ---- Queries ------------------------------------------------------------------

CachedItem* DownloadFileCache::GetCachedItem(const QString& url)
{
    QMutexLocker locker(&iMutex);
    for (CachedItem* item : std::as_const(iItems)) {
        if (item->URL() == url)
            return item;
    }
    return nullptr;
}

bool DownloadFileCache::InPackageDownloadList(const QString& url)
{
    return GetCachedItem(url) != nullptr;
}

QList<CachedItem*> DownloadFileCache::GetCachedItems()
{
    QMutexLocker locker(&iMutex);
    return iItems;
}

bool DownloadFileCache::IsComplete()
{
    QMutexLocker locker(&iMutex);
    for (CachedItem* item : std::as_const(iItems)) {
        if (!item->IsComplete())
            return false;
    }
    return true;
}

bool DownloadFileCache::IsBusy(const QString& muid)
{
    QMutexLocker locker(&iMutex);
    if (IsBusyValidating())
        return true;
    for (CachedItem* item : std::as_const(iItems)) {
        if (item->IsBusy() && (muid.isEmpty() || item->MUIDs().contains(muid)))
            return true;
    }
    return false;
}

bool DownloadFileCache::HasCachedItemForDevice(const QString& muid)
{
    QMutexLocker locker(&iMutex);
    for (CachedItem* item : std::as_const(iItems)) {
        if (item->MUIDs().contains(muid, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

qint32 DownloadFileCache::StatusCode(const QString& url)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    return item && item->IsComplete() ? item->StatusCode() : 0;
}

qint64 DownloadFileCache::ContentLength(const QString& url)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    return item ? item->ContentLength() : 0;
}

bool DownloadFileCache::ConnectionRefused(const QString& url)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    return item && item->StatusCode() == 502;
}

qint64 DownloadFileCache::GetBytesRequired()
{
    QMutexLocker locker(&iMutex);
    qint64 required = 0;
    for (CachedItem* item : std::as_const(iItems))
        required += item->ContentLength() - item->CacheLength();
    return required;
}

bool DownloadFileCache::CheckAvailableFreeDiskSpace()
{
    if (!QFileInfo(iFolder).isDir())
        return true;
    const qint64 available = DiskSpace::GetFreeDiskSpace(iFolder);
    if (available <= 0)
        return true;
    return GetBytesRequired() + kDiskSpaceMargin < available;
}

QFileDevice* DownloadFileCache::GetContentData(const QString& url)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    if (!item)
        return nullptr;
    auto* file = new QFile(ContentFilePath(item->Index()));
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    return file;
}

QFileDevice* DownloadFileCache::GetCachedData(const QString& url, bool force)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    if (!item || !(item->IsComplete() || force))
        return nullptr;
    return GetContentData(url);
}

QByteArray DownloadFileCache::GetResponseFromDisk(qint32 index) const
{
    QFile file(ResponseFilePath(index));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString DownloadFileCache::GetMd5FileUrl(const QString& url)
{
    QUrl md5Url(url);
    md5Url.setPath(md5Url.path(QUrl::FullyEncoded) + QStringLiteral(".md5"), QUrl::TolerantMode);
    return QString::fromLatin1(md5Url.toEncoded());
}

bool DownloadFileCache::IsMd5File(const QString& url)
{
    return QUrl(url).path().endsWith(QStringLiteral(".md5"), Qt::CaseSensitive);
}

bool DownloadFileCache::IsMd5File(CachedItem* aItem) const
{
    return aItem && IsMd5File(aItem->URL());
}

// ---- Changes ------------------------------------------------------------------

void DownloadFileCache::ConnectItem(CachedItem* item, bool forwardErrors)
{
    connect(item, &CachedItem::finished, this, &DownloadFileCache::onFinished);
    connect(item, &CachedItem::stalled, this, &DownloadFileCache::onStalled);
    if (forwardErrors) {
        connect(item, &CachedItem::freeUpDiskSpace, this, &DownloadFileCache::freeUpDiskSpace);
        connect(item, &CachedItem::cacheWriteError, this, &DownloadFileCache::cacheWriteError);
    }
}

CachedItem* DownloadFileCache::CreateItem(const QString& url)
{
    QMutexLocker locker(&iMutex);
    do {
        ++iLastIndex;
    } while (QFile::exists(ContentFilePath(iLastIndex)));
    auto* item = new CachedItem(url, *this, iLastIndex, 0, IsMd5File(url) ? kMd5HexLength : 0, 0, 0, false,
                                QByteArray(), this);
    ConnectItem(item, true);
    iItems.append(item);
    return item;
}

CachedItem* DownloadFileCache::AddCachedItem(const QString& url, const QString& muid)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    if (!item)
        item = CreateItem(url);
    item->AddMUID(muid);
    return item;
}

CachedItem* DownloadFileCache::AddCachedItem(const QString& url)
{
    return AddCachedItem(url, iMUID);
}

void DownloadFileCache::DeleteItem(CachedItem* item)
{
    QMutexLocker locker(&iMutex);
    iItems.removeAll(item);
    if (iValidatingItem == item)
        iValidatingItem = nullptr;
    item->disconnect(this);
    item->StopCaching();
    item->deleteLater();
}

void DownloadFileCache::RemoveCachedItems(const std::vector<CachePair>& pairs)
{
    {
        QMutexLocker locker(&iMutex);
        for (const CachePair& pair : pairs) {
            CachedItem* item = GetCachedItem(pair.iURL);
            if (!item)
                continue;
            if (item->RemoveMUID(pair.iMUID) == 0) {
                item->StopCaching();
                RemoveEntryFromDisk(item);
                DeleteItem(item);
            }
        }
    }
    StoreCacheStatus(false);
}

void DownloadFileCache::RemoveCachedItemsForDevice(const QString& muid)
{
    std::vector<CachePair> pairs;
    {
        QMutexLocker locker(&iMutex);
        for (CachedItem* item : std::as_const(iItems))
            pairs.push_back({item->URL(), muid});
    }
    RemoveCachedItems(pairs);
}

bool DownloadFileCache::MoveContentData(const QString& url, const QString& target)
{
    std::vector<CachePair> pairs;
    bool copied = false;
    {
        QMutexLocker locker(&iMutex);
        CachedItem* item = GetCachedItem(url);
        if (!item)
            return false;
        if (QFile::exists(target) && !QFile::remove(target))
            return false;
        copied = QFile::copy(ContentFilePath(item->Index()), target);
        for (const QString& muid : item->MUIDs())
            pairs.push_back({url, muid});
    }
    RemoveCachedItems(pairs);
    return copied;
}

void DownloadFileCache::RemoveAll()
{
    QMutexLocker locker(&iMutex);
    const QList<CachedItem*> items = iItems;
    iItems.clear();
    iValidatingItem = nullptr;
    for (CachedItem* item : items) {
        item->disconnect(this);
        item->StopCaching();
        delete item;
    }
}

void DownloadFileCache::DeleteFromDisk()
{
    if (iDeletingFromDisk)
        return;
    iDeletingFromDisk = true;
    {
        QMutexLocker locker(&iMutex);
        const QList<CachedItem*> items = iItems;
        iItems.clear();
        iValidatingItem = nullptr;
        for (CachedItem* item : items) {
            item->disconnect(this);
            item->StopCaching();
            RemoveEntryFromDisk(item);
            item->deleteLater();
        }
        iLastIndex = 0;
    }
    StoreCacheStatus(false);
    iDeletingFromDisk = false;
}

void DownloadFileCache::RemoveEntryFromDisk(CachedItem* item)
{
    if (!item)
        return;
    QFile::remove(ContentFilePath(item->Index()));
    QFile::remove(ResponseFilePath(item->Index()));
}

QFileDevice* DownloadFileCache::PrepareCache(const QByteArray& headers, qint32 index, bool append)
{
    QFile response(ResponseFilePath(index));
    if (!response.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nullptr;
    if (response.write(headers) != headers.size())
        return nullptr;
    response.close();

    auto* content = new QFile(ContentFilePath(index));
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!content->open(mode)) {
        delete content;
        return nullptr;
    }
    return content;
}
