#include "CacheRules.h"

#include <limits>

namespace CacheRules {

CacheReport SumReport(const QList<ReportEntry>& entries)
{
    CacheReport report;
    for (const ReportEntry& entry : entries) {
        if (entry.applicationUpdate)
            continue;
        if (entry.complete)
            ++report.complete;
        else if (entry.pending)
            ++report.pending;
        if (entry.contentLength == 0 || entry.alreadyCached || entry.refused)
            continue;
        report.contentLength = AddLengths(report.contentLength, entry.contentLength);
        report.cacheLength += entry.cacheLength;
        report.resumeLength += entry.resumeLength;
    }
    if (report.pending == 0 && report.complete == entries.size() &&
        report.cacheLength == report.contentLength) {
        report.progress = 10000;
    } else if (report.contentLength > 0) {
        report.progress = static_cast<qint32>(static_cast<quint64>(report.cacheLength) * 10000ULL /
                                              static_cast<quint64>(report.contentLength));
    }
    return report;
}

bool Obtained(const Outcome& item)
{
    return item.complete && item.statusCode == 200 && (item.validated || !item.hasChecksum);
}

bool Failed(const Outcome& item, bool busy)
{
    // A final answer other than the file, or 500 after the checks failed too
    // often. A file whose check is still to come is not a failure yet.
    if (item.complete)
        return item.statusCode != 200;
    // Given up after the resume limit: nothing more happens until a new job.
    return item.resumesUsedUp && !busy;
}

QString JobStatusWord(const JobFacts& job)
{
    if (job.failed && !job.busy)
        return QStringLiteral("error");
    if (job.complete && !job.busy)
        return QStringLiteral("success");
    if (job.busy && job.running && job.progress != 0)
        return QStringLiteral("in-progress");
    return QStringLiteral("pending");
}

Request RequestFor(int busyGets, int maxBodies, bool md5, bool headDone)
{
    if (busyGets < maxBodies)
        return Request::Get;
    return md5 || headDone ? Request::None : Request::Head;
}

bool EnoughFreeSpace(qint64 required, qint64 available, qint64 margin)
{
    if (available < 0)
        return true;
    // The required bytes are lengths that servers named: no sum may wrap
    // round to a small number that fits.
    return required >= 0 && required < available - margin;
}

qint64 AddLengths(qint64 a, qint64 b)
{
    a = qMax<qint64>(0, a);
    b = qMax<qint64>(0, b);
    return b > std::numeric_limits<qint64>::max() - a ? std::numeric_limits<qint64>::max() : a + b;
}

qint32 CacheFileIndex(const QString& fileName)
{
    QStringView digits;
    for (const QLatin1String prefix : {QLatin1String("content"), QLatin1String("response")}) {
        if (fileName.startsWith(prefix))
            digits = QStringView(fileName).mid(prefix.size());
    }
    if (digits.isEmpty() || digits.front() == QLatin1Char('0'))
        return 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    bool ok = false;
    const qint32 index = digits.toInt(&ok);
    return ok ? index : 0;
}

} // namespace CacheRules
