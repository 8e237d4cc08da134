#include "CachedJobs.h"

#include "CachedItem.h"
#include "DownloadFileCache.h"

#include <QFile>
#include <QFileDevice>
#include <QUrl>

#include <cstring>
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
        // The cache hands out only what is whole and, where it has a checksum,
        // matched it.
        const std::unique_ptr<QFileDevice> file(cache.GetCachedData(item->URL(), false));
        FileFacts facts;
        facts.statusCode = item->StatusCode();
        facts.serverStatusCode = item->ServerStatusCode();
        facts.refused = item->IsRefused();
        facts.complete = item->IsComplete();
        facts.readable = file != nullptr;
        facts.validated = item->Md5Validated();
        facts.hasMd5 = !item->ComputedMd5Hex().isEmpty();
        facts.givenUp =
            !item->IsComplete() && !item->IsBusy() && item->ResumeCount() >= DownloadFileCache::kMaxResumes;
        facts.resumes = item->ResumeCount();
        facts.restarts = item->RestartCount();
        job.iRefusal = Refusal(job.iName, facts);
        job.iRefusalCode = RefusalCode(facts);
        if (job.iRefusal.isEmpty()) {
            job.iValidated = true;
            job.iMd5Hex = item->ComputedMd5Hex();
            job.iCachePath = cache.ContentFilePath(item->Index());
        }
        jobs << job;
    }
    return jobs;
}

QString CachedJobs::Refusal(const QString& name, const FileFacts& facts)
{
    if (facts.refused) {
        const qint32 code = facts.statusCode;
        // The cache ends an answer that outgrows what the file may be with
        // 413, and a file that failed its checksum on every download with
        // 500 (and marks it checked): neither is the server's answer.
        if (code == 413 && facts.serverStatusCode != 413)
            return QStringLiteral("%1 could not be fetched: it came larger than the file may be, and the "
                                  "download cache took no more of it")
                .arg(name);
        if (code == 500 && facts.validated)
            return QStringLiteral("%1 could not be fetched: it failed its checksum on each of %2 downloads")
                .arg(name)
                .arg(facts.restarts);
        return QStringLiteral("%1 could not be fetched: the server answered %2").arg(name).arg(code);
    }
    if (facts.givenUp)
        return QStringLiteral("%1 could not be fetched: the download broke off %2 times")
            .arg(name)
            .arg(facts.resumes);
    if (!facts.complete || !facts.readable)
        return QStringLiteral("%1 is not whole in the download cache").arg(name);
    if (!facts.validated || !facts.hasMd5)
        return QStringLiteral("%1 has no checksum it was validated against").arg(name);
    return QString();
}

quint32 CachedJobs::RefusalCode(const FileFacts& facts)
{
    return facts.refused && facts.statusCode == 500 && facts.validated ? UnitJob::kInvalid
                                                                       : UnitJob::kNotCached;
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
