#include "CachedJobs.h"

#include "CachedItem.h"
#include "DownloadFileCache.h"

#include <QFileDevice>
#include <QUrl>

#include <memory>

QList<UnitJob> CachedJobs::ForDevice(DownloadFileCache& cache, const QString& muid)
{
    QList<UnitJob> jobs;
    for (CachedItem* item : cache.GetCachedItems()) {
        if (!item->HasMUID(muid) || DownloadFileCache::IsMd5File(item->URL()) || item->IsApplicationUpdate())
            continue;
        UnitJob job;
        job.iId = quint32(item->Index());
        job.iUrl = item->URL();
        job.iName = NameOf(item->URL());
        job.iSize = item->ContentLength();
        job.iValidated = item->Md5Validated();
        if (job.iValidated)
            job.iMd5Hex = item->ComputedMd5Hex();
        // The cache hands out only what is whole and, where it has a checksum,
        // matched it.
        const std::unique_ptr<QFileDevice> file(cache.GetCachedData(item->URL(), false));
        if (file && item->IsComplete())
            job.iCachePath = cache.ContentFilePath(item->Index());
        jobs << job;
    }
    return jobs;
}

bool CachedJobs::Busy(DownloadFileCache& cache, const QString& muid)
{
    return cache.IsBusy(muid) || cache.IsBusyValidating();
}

QString CachedJobs::NameOf(const QString& url)
{
    const QString path = QUrl(url).path();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
