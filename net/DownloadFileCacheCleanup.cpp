// The download cache: removing files from the cache folder.

#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

void DownloadFileCache::DeleteAllNonCacheFilesFromCacheFolder()
{
    const QFileInfoList files = QDir(iFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    QStringList kept;
    {
        QMutexLocker locker(&iMutex);
        const QList<CachedItem*> items = iItems;
        for (CachedItem* item : items) {
            const QString content = QStringLiteral("content%1").arg(item->Index());
            const QString response = QStringLiteral("response%1").arg(item->Index());
            if (QFile::exists(FilePath(content)) && QFile::exists(FilePath(response))) {
                kept << content << response;
            } else {
                RemoveEntryFromDisk(item);
                iItems.removeAll(item);
                item->disconnect(this);
                delete item;
            }
        }
    }
    for (const QFileInfo& info : files) {
        const QString name = info.fileName();
        if (name.compare(QFileInfo(CacheStatusFile(false)).fileName(), Qt::CaseInsensitive) == 0 ||
            kept.contains(name, Qt::CaseInsensitive))
            continue;
        Logger::LogInformation(
            "DownloadFileCache::DeleteAllNonCacheFilesFromCacheFolder",
            QStringLiteral("Cleaning up file from cache: %1").arg(info.absoluteFilePath()));
        QFile::remove(info.absoluteFilePath());
    }
}
