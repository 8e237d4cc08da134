#include "CachedJobs.h"

#include "CachedItem.h"
#include "DownloadFileCache.h"

#include <QFile>
#include <QFileDevice>
#include <QUrl>

#include <cstring>
#include <memory>

namespace {

// Why the item can't go to a unit; empty when it can.
QString Refusal(const CachedItem& item, const QString& name, bool readable)
{
    if (item.IsRefused())
        return QStringLiteral("%1 could not be fetched: the server answered %2")
            .arg(name)
            .arg(item.ServerStatusCode() != 0 ? item.ServerStatusCode() : item.StatusCode());
    if (!item.IsComplete() || !readable)
        return QStringLiteral("%1 is not whole in the download cache").arg(name);
    if (!item.Md5Validated() || item.ComputedMd5Hex().isEmpty())
        return QStringLiteral("%1 has no checksum it was validated against").arg(name);
    return QString();
}

} // namespace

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
        // The cache hands out only what is whole and, where it has a checksum,
        // matched it.
        const std::unique_ptr<QFileDevice> file(cache.GetCachedData(item->URL(), false));
        job.iRefusal = Refusal(*item, job.iName, file != nullptr);
        if (job.iRefusal.isEmpty()) {
            job.iValidated = true;
            job.iMd5Hex = item->ComputedMd5Hex();
            job.iCachePath = cache.ContentFilePath(item->Index());
        }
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

bool CachedJobs::IsPackage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qsizetype length = qsizetype(std::strlen(kPackageMagic));
    return file.read(length) == QByteArray(kPackageMagic, length);
}
