#include "ProgressReport.h"

#include "XmlGuard.h"

#include <QXmlStreamReader>

#include <limits>

namespace {

bool Is(QStringView text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

int KindOf(const QByteArray& document)
{
    if (document.contains("<jobstatus"))
        return document.contains("<proxystatus") ? ProgressReport::JobStatusWithProxyStatus
                                                 : ProgressReport::JobStatus;
    if (document.contains("<jobprogress"))
        return ProgressReport::JobProgress;
    if (document.contains("<proxystatus"))
        return ProgressReport::ProxyStatus;
    return ProgressReport::None;
}

} // namespace

ProgressReport ProgressReport::Parse(const QByteArray& document, bool pendingCountsAsBusy)
{
    ProgressReport report;
    report.kind = KindOf(document);
    if (report.kind == None || !XmlGuard::Admit(document))
        return ProgressReport();

    const bool progress = report.kind == JobProgress;
    const QLatin1String entryName = progress ? QLatin1String("jobprogress") : QLatin1String("job");
    qint64 eta = 0;

    QXmlStreamReader reader(document);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid) {
        if (!reader.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == QLatin1String("proxystatus")) {
            report.bytesToDownload = attributes.value(QLatin1String("bytesToDownload")).toULongLong();
            report.bytesDownloaded = attributes.value(QLatin1String("bytesDownloaded")).toULongLong();
            report.percentage = attributes.value(QLatin1String("percentage")).toInt() / 100;
            if (report.kind == ProxyStatus) {
                report.jobs = 1;
                report.finished = 0;
                report.busy = report.bytesDownloaded < report.bytesToDownload || report.percentage < 100;
            }
            continue;
        }
        if (reader.name() != entryName)
            continue;

        const QStringView state =
            attributes.value(progress ? QLatin1String("state") : QLatin1String("status"));
        if (progress) {
            if (attributes.hasAttribute(QLatin1String("devicestatuschanged")))
                report.deviceStatusChanged =
                    attributes.value(QLatin1String("devicestatuschanged")).toString();
            if (attributes.hasAttribute(QLatin1String("triggerrequested")))
                report.triggerRequested = attributes.value(QLatin1String("triggerrequested")).toString();
        }
        const bool entryBusy = Is(state, "in-progress") || (pendingCountsAsBusy && Is(state, "pending")) ||
                               (progress && Is(state, "processing"));
        ++report.jobs;
        if (Is(state, "success") || Is(state, "error")) {
            ++report.finished;
        } else if (entryBusy) {
            eta += attributes.value(QLatin1String("eta")).toLongLong() * 1000;
            report.percentage = attributes.value(QLatin1String("progress")).toInt() / 100;
            report.busy = true;
        }
    }
    report.eta =
        int(qBound(qint64(std::numeric_limits<int>::min()), eta, qint64(std::numeric_limits<int>::max())));
    return report;
}
