// The download cache: removing files from the cache folder.

#include "CacheRules.h"
#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "Logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

void DownloadFileCache::DeleteFromDisk()
{
    {
        QMutexLocker locker(&iMutex);
        const QList<CachedItem*> items = iItems;
        iItems.clear();
        iItemsByUrl.clear();
        iValidatingItem = nullptr;
        for (CachedItem* item : items) {
            item->disconnect(this);
            item->StopCaching();
            RemoveEntryFromDisk(item);
            item->deleteLater();
        }
        iLastIndex = 0;
        iIndexesWrapped = false;
    }
    StoreCacheStatus(false);
}

void DownloadFileCache::RemoveEntryFromDisk(CachedItem* item)
{
    if (!item)
        return;
    QFile::remove(ContentFilePath(item->Index()));
    QFile::remove(ResponseFilePath(item->Index()));
}

// The folder may be shared with the user's own files (a cache folder set to an
// existing one): only the files the cache names itself are candidates, and of
// those only the ones no listed item owns.
void DownloadFileCache::DeleteAllNonCacheFilesFromCacheFolder()
{
    QSet<qint32> listed;
    {
        QMutexLocker locker(&iMutex);
        for (const CachedItem* item : std::as_const(iItems))
            listed.insert(item->Index());
    }
    const QString temporaryStatus = QFileInfo(CacheStatusFile(true)).fileName();
    const QFileInfo aside(UnreadableStatusFile());
    const bool statusSetAside = aside.exists() || aside.isSymLink();
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList files = QDir(iFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : files) {
        const QString name = info.fileName();
        bool remove = name == temporaryStatus;
        if (!remove && !iStatusUnreadable) {
            const qint32 index = CacheRules::CacheFileIndex(name);
            remove = index > 0 && !listed.contains(index);
            // Perhaps listed by the status set aside: kept for a while.
            if (remove && statusSetAside && info.lastModified().daysTo(now) < kKeepUnlistedDays)
                remove = false;
        }
        if (!remove)
            continue;
        Logger::LogInformation(
            "DownloadFileCache::DeleteAllNonCacheFilesFromCacheFolder",
            QStringLiteral("Cleaning up file from cache: %1").arg(info.absoluteFilePath()));
        QFile::remove(info.absoluteFilePath());
    }
}
