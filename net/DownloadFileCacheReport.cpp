// The download cache: the figures of the current job and its job status document.

#include "CacheRules.h"
#include "CachedItem.h"
#include "DownloadFileCache.h"

#include <QXmlStreamWriter>

CacheReport DownloadFileCache::GetReport()
{
    const QList<CachedItem*> items = GetCachedItems();
    QList<CacheRules::ReportEntry> entries;
    entries.reserve(items.size());
    QMutexLocker locker(&iMutex);
    for (const CachedItem* item : items) {
        CacheRules::ReportEntry entry;
        entry.applicationUpdate = item->IsApplicationUpdate();
        entry.complete = item->IsComplete();
        entry.pending = item->IsBusy() || item->IsHead() || item->IsStartable();
        entry.alreadyCached = item->InCache() && (!iJobStart.isValid() || item->CacheTimestamp() < iJobStart);
        entry.contentLength = item->ContentLength();
        entry.cacheLength = item->CacheLength();
        entry.resumeLength = item->ResumeLength();
        entry.refused = item->IsRefused();
        entries.append(entry);
    }
    return CacheRules::SumReport(entries);
}

void DownloadFileCache::JobOutcome(const QString& muid, bool& failed, bool& obtained)
{
    failed = false;
    obtained = true;
    QMutexLocker locker(&iMutex);
    for (const CachedItem* item : std::as_const(iItems)) {
        if (IsMd5File(item->URL()) || item->IsApplicationUpdate())
            continue;
        if (!muid.isEmpty() && !item->MUIDs().contains(muid, Qt::CaseInsensitive))
            continue;
        CacheRules::Outcome outcome;
        outcome.statusCode = item->StatusCode();
        outcome.complete = item->IsComplete();
        outcome.validated = item->Md5Validated();
        outcome.hasChecksum = HasChecksum(item);
        outcome.resumesUsedUp = item->ResumeCount() >= kMaxResumes;
        failed |= CacheRules::Failed(outcome, item->IsBusy());
        obtained &= CacheRules::Obtained(outcome);
    }
}

quint64 DownloadFileCache::DoneFraction(const CacheReport& report)
{
    if (report.contentLength > report.resumeLength && report.cacheLength > report.resumeLength) {
        return static_cast<quint64>(report.cacheLength - report.resumeLength) * 10000ULL /
               static_cast<quint64>(report.contentLength - report.resumeLength);
    }
    return 10000;
}

qint64 DownloadFileCache::EstimateSeconds(quint64 fraction, qint64 activeMs)
{
    if (fraction == 0)
        return 0;
    const double seconds = (10000.0 - static_cast<double>(fraction)) / static_cast<double>(fraction) *
                           static_cast<double>(activeMs) / 1000.0;
    return static_cast<qint64>(seconds);
}

QByteArray DownloadFileCache::GetJobStatus(const QString& muid)
{
    const CacheReport report = GetReport();
    CacheRules::JobFacts job;
    bool obtained = false;
    JobOutcome(muid, job.failed, obtained);
    job.complete = IsComplete() && obtained;
    job.busy = IsBusy();
    job.running = iJobClock.isValid();
    job.progress = report.progress;
    const QString status = CacheRules::JobStatusWord(job);

    qint64 eta = status == QLatin1String("pending") ? 1 : 0;
    if (status == QLatin1String("in-progress")) {
        const qint32 elapsed = static_cast<qint32>(iJobClock.elapsed());
        if (iLastReport.cacheLength >= report.cacheLength)
            iIdleTime += elapsed - iLastElapsed;
        iLastElapsed = elapsed;
        iLastReport = report;
        const qint64 active = static_cast<qint64>(iLastElapsed) - iIdleTime;
        eta = EstimateSeconds(DoneFraction(report), active);
    }

    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("jobstatus"));
    writer.writeAttribute(QStringLiteral("deviceid"), muid);
    writer.writeEmptyElement(QStringLiteral("job"));
    writer.writeAttribute(QStringLiteral("id"), QStringLiteral("0"));
    writer.writeAttribute(QStringLiteral("status"), status);
    writer.writeAttribute(QStringLiteral("starttime"), QStringLiteral("0"));
    writer.writeAttribute(QStringLiteral("endtime"), QStringLiteral("0"));
    writer.writeAttribute(QStringLiteral("progress"), QString::number(report.progress));
    writer.writeAttribute(QStringLiteral("eta"), QString::number(eta));
    writer.writeEmptyElement(QStringLiteral("proxystatus"));
    writer.writeAttribute(QStringLiteral("bytesToDownload"), QString::number(report.contentLength));
    writer.writeAttribute(QStringLiteral("bytesDownloaded"), QString::number(report.cacheLength));
    writer.writeAttribute(QStringLiteral("percentage"), QString::number(report.progress));
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

void DownloadFileCache::onCacheStatusPing(QString aMUID)
{
    emit downloadStatus(GetJobStatus(aMUID));
}
