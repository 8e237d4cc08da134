// The download cache: the figures of the current job and its job status document.

#include "CachedItem.h"
#include "DownloadFileCache.h"

#include <QXmlStreamWriter>

CacheReport DownloadFileCache::GetReport()
{
    const QList<CachedItem*> items = GetCachedItems();
    CacheReport report;
    QMutexLocker locker(&iMutex);
    for (const CachedItem* item : items) {
        if (item->IsApplicationUpdate())
            continue;
        if (item->IsComplete())
            ++report.complete;
        else if (item->IsBusy() || item->IsHead() || item->IsStartable())
            ++report.pending;
        const bool alreadyCached =
            item->InCache() && (!iJobStart.isValid() || item->CacheTimestamp() < iJobStart);
        if (item->ContentLength() == 0 || alreadyCached)
            continue;
        report.contentLength += item->ContentLength();
        report.cacheLength += item->CacheLength();
        report.resumeLength += item->ResumeLength();
    }
    if (report.pending == 0 && report.complete == items.size() &&
        report.cacheLength == report.contentLength) {
        report.progress = 10000;
    } else if (report.contentLength > 0) {
        report.progress = static_cast<qint32>(static_cast<quint64>(report.cacheLength) * 10000ULL /
                                              static_cast<quint64>(report.contentLength));
    }
    return report;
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
    QString status = QStringLiteral("pending");
    qint64 eta = 1;

    if (IsComplete()) {
        status = QStringLiteral("success");
        eta = 0;
    } else if (iJobClock.isValid() && report.progress != 0 && IsBusy()) {
        const qint32 elapsed = static_cast<qint32>(iJobClock.elapsed());
        if (iLastReport.cacheLength >= report.cacheLength)
            iIdleTime += elapsed - iLastElapsed;
        iLastElapsed = elapsed;
        iLastReport = report;
        const qint64 active = static_cast<qint64>(iLastElapsed) - iIdleTime;

        const quint64 fraction = DoneFraction(report);
        eta = EstimateSeconds(fraction, active);
        status = QStringLiteral("in-progress");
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
