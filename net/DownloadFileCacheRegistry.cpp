// The download cache: adding, removing and moving items and their files.

#include "CacheFolderFile.h"
#include "CachedItem.h"
#include "DownloadFileCache.h"

#include <QFile>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

constexpr qint64 kMd5HexLength = 32;

} // namespace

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
    // Past the highest index (a status file may name it) the numbers start
    // again at 1; from then on an index may still be an item's.
    const auto taken = [this](qint32 index) {
        return std::any_of(iItems.cbegin(), iItems.cend(),
                           [index](const CachedItem* item) { return item->Index() == index; });
    };
    do {
        if (iLastIndex >= std::numeric_limits<qint32>::max()) {
            iLastIndex = 0;
            iIndexesWrapped = true;
        }
        ++iLastIndex;
    } while (QFile::exists(ContentFilePath(iLastIndex)) || (iIndexesWrapped && taken(iLastIndex)));
    auto* item = new CachedItem(url, *this, iLastIndex, 0, IsMd5File(url) ? kMd5HexLength : 0, 0, 0, false,
                                QByteArray(), this);
    ConnectItem(item, true);
    iItems.append(item);
    iItemsByUrl.insert(url, item);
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
    iItemsByUrl.remove(item->URL());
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
        // Never over a file that is there (QFile::copy refuses it): the
        // caller picks a free name. A failed copy keeps the item.
        copied = QFile::copy(ContentFilePath(item->Index()), target);
        if (copied)
            for (const QString& muid : item->MUIDs())
                pairs.push_back({url, muid});
    }
    if (copied)
        RemoveCachedItems(pairs);
    return copied;
}

void DownloadFileCache::RemoveAll()
{
    QMutexLocker locker(&iMutex);
    const QList<CachedItem*> items = iItems;
    iItems.clear();
    iItemsByUrl.clear();
    iValidatingItem = nullptr;
    for (CachedItem* item : items) {
        item->disconnect(this);
        item->StopCaching();
        delete item;
    }
}

QFileDevice* DownloadFileCache::PrepareCache(const QByteArray& headers, qint32 index, bool append)
{
    std::unique_ptr<QFile> response(
        CacheFolderFile::Open(ResponseFilePath(index), QIODevice::WriteOnly | QIODevice::Truncate));
    if (!response || response->write(headers) != headers.size() || !response->flush())
        return nullptr;
    response.reset();
    // Unbuffered: a write that the disk refuses fails there and then, and
    // every byte counted is on disk, for the status file and a resume alike.
    return CacheFolderFile::Open(ContentFilePath(index),
                                 QIODevice::WriteOnly | QIODevice::Unbuffered |
                                     (append ? QIODevice::Append : QIODevice::Truncate));
}
