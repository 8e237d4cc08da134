#include "InstallSession.h"

#include "EventLog.h"
#include "RelayFetch.h"
#include "RelayServer.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

qint64 Now()
{
    return QDateTime::currentSecsSinceEpoch();
}

int CeilSeconds(qint64 milliseconds)
{
    return int((milliseconds + 999) / 1000);
}

// The first 32 hex digits of a checksum file, in lower case; empty without.
QByteArray ReadMd5(const QByteArray& text)
{
    static const QRegularExpression digest(QStringLiteral("^\\s*([0-9A-Fa-f]{32})(\\s|$)"));
    const QRegularExpressionMatch match = digest.match(QString::fromLatin1(text));
    return match.hasMatch() ? match.captured(1).toLower().toLatin1() : QByteArray();
}

struct ListedJob
{
    quint32 id = 0; // 0: not given
    QUrl url;
};

// The trimmed, non-empty texts of every "url" element, resolved against the
// list's own address, each with the numeric "id" of the element around it.
QList<ListedJob> ReadDownloadList(const QByteArray& document, const QUrl& base)
{
    QList<ListedJob> jobs;
    QList<quint32> ids; // of the open elements
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            ids.removeLast();
        } else if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("url")) {
            const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            if (!text.isEmpty())
                jobs.append({ids.isEmpty() ? 0 : ids.last(), base.resolved(QUrl(text))});
        } else if (token == QXmlStreamReader::StartElement) {
            ids.append(reader.attributes().value(QLatin1String("id")).toUInt());
        }
    }
    return jobs;
}

QUrl Md5Url(const QUrl& url)
{
    QUrl md5 = url;
    md5.setPath(url.path() + QStringLiteral(".md5"));
    return md5;
}

} // namespace

InstallSession::InstallSession(quint64 id, const SessionSettings& settings, RelayServer* relay,
                               QObject* parent)
    : QObject(parent), iId(id), iSettings(settings), iRelay(relay)
{
    iStepTimer.setSingleShot(true);
    connect(&iStepTimer, &QTimer::timeout, this, &InstallSession::InstallStep);
}

void InstallSession::Start()
{
    iBusy = true;
    if (iSettings.rescue) {
        if (iSettings.rescueUrl.isValid()) {
            InstallJob job;
            job.id = 1;
            job.url = iSettings.rescueUrl.toString();
            job.eta = CeilSeconds(iSettings.installMs);
            iJobs.append(job);
        }
        EventLog::Print(QStringLiteral("jobs %1").arg(iJobs.size()));
        NextJob();
        return;
    }
    if (!iSettings.jobService.isValid()) {
        EventLog::Print(QStringLiteral("jobs 0"));
        End(true);
        return;
    }
    connect(Fetch(JobServiceUrl(QStringLiteral("peek")), true), &RelayFetch::finished, this,
            &InstallSession::onPeek);
}

QUrl InstallSession::JobServiceUrl(const QString& leaf) const
{
    QString base = iSettings.jobService.toString();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl(base + iSettings.muid + QLatin1Char('/') + leaf + QStringLiteral("?api=1.0"));
}

RelayFetch* InstallSession::Fetch(const QUrl& url, bool keepBody)
{
    auto* fetch =
        new RelayFetch(iRelay, url, keepBody ? RelayFetch::Body::Keep : RelayFetch::Body::Digest, this);
    connect(fetch, &RelayFetch::finished, fetch, &QObject::deleteLater);
    QTimer::singleShot(0, fetch, &RelayFetch::Start);
    return fetch;
}

void InstallSession::onPeek()
{
    auto* fetch = qobject_cast<RelayFetch*>(sender());
    if (!fetch->Error().isEmpty()) {
        End(false);
        return;
    }
    EventLog::Print(QStringLiteral("peek %1").arg(fetch->Status()));
    switch (fetch->Status()) {
    case 200:
    case 202:
        connect(Fetch(JobServiceUrl(QStringLiteral("downloads.xml")), true), &RelayFetch::finished, this,
                &InstallSession::onDownloads);
        return;
    case 204:
    case 304:
    case 404:
        EventLog::Print(QStringLiteral("jobs 0"));
        End(true);
        return;
    default:
        End(false);
    }
}

void InstallSession::onDownloads()
{
    auto* fetch = qobject_cast<RelayFetch*>(sender());
    if (!fetch->Error().isEmpty() || fetch->Status() != 200) {
        End(false);
        return;
    }
    const QList<ListedJob> listed = ReadDownloadList(fetch->Content(), fetch->Url());
    for (const ListedJob& entry : listed) {
        InstallJob job;
        job.id = entry.id ? entry.id : quint32(iJobs.size() + 1);
        job.url = entry.url.toString();
        job.eta = CeilSeconds(iSettings.installMs);
        iJobs.append(job);
    }
    EventLog::Print(QStringLiteral("jobs %1").arg(iJobs.size()));
    emit changed();
    NextJob();
}

void InstallSession::NextJob()
{
    // What this unit installed before needs nothing more: it is reported done.
    while (++iCurrent < iJobs.size() && iSettings.installed.contains(Current().url)) {
        InstallJob& job = Current();
        job.state = InstallJob::State::Finished;
        job.code = InstallJob::kInstalled;
        job.text = QStringLiteral("Installed");
        job.startTime = job.endTime = Now();
        job.progress = 10000;
        job.eta = 0;
        EventLog::Print(QStringLiteral("skipped %1 installed").arg(job.url));
    }
    if (iCurrent >= iJobs.size()) {
        bool success = true;
        for (const InstallJob& job : std::as_const(iJobs))
            success = success && job.Succeeded();
        End(success);
        return;
    }
    iWorking = true;
    InstallJob& job = Current();
    job.state = InstallJob::State::Started;
    job.startTime = Now();
    job.text = QStringLiteral("Downloading");
    emit changed();
    RelayFetch* fetch = Fetch(QUrl(job.url), false);
    fetch->SetBreakAfter(iSettings.breakAfter);
    connect(fetch, &RelayFetch::finished, this, &InstallSession::onFile);
}

void InstallSession::onFile()
{
    auto* fetch = qobject_cast<RelayFetch*>(sender());
    if (!fetch->Error().isEmpty() || fetch->Status() != 200) {
        FinishJob(InstallJob::kFetchFailed, QStringLiteral("Download failed"));
        return;
    }
    iFileMd5 = fetch->Md5Hex();
    connect(Fetch(Md5Url(QUrl(Current().url)), true), &RelayFetch::finished, this,
            &InstallSession::onChecksum);
}

void InstallSession::onChecksum()
{
    auto* fetch = qobject_cast<RelayFetch*>(sender());
    const QByteArray expected =
        fetch->Error().isEmpty() && fetch->Status() == 200 ? ReadMd5(fetch->Content()) : QByteArray();
    InstallJob& job = Current();
    if (expected.isEmpty()) {
        // No usable checksum published: install unchecked, as the cache does.
        EventLog::Print(QStringLiteral("unverified %1").arg(job.url));
    } else if (expected != iFileMd5) {
        EventLog::Print(QStringLiteral("mismatch %1 %2 %3").arg(job.url, iFileMd5, expected));
        FinishJob(InstallJob::kChecksumMismatch, QStringLiteral("Checksum mismatch"));
        return;
    } else {
        EventLog::Print(QStringLiteral("verified %1 %2").arg(job.url, iFileMd5));
    }
    job.text = QStringLiteral("Installing");
    iStep = 0;
    emit changed();
    iStepTimer.start(StepMs());
}

void InstallSession::InstallStep()
{
    InstallJob& job = Current();
    ++iStep;
    job.progress = iStep * 10000 / kInstallSteps;
    job.eta = CeilSeconds(qint64(kInstallSteps - iStep) * StepMs());
    EventLog::Print(QStringLiteral("install %1 %2").arg(job.id).arg(iStep * 100 / kInstallSteps));
    if (iStep < kInstallSteps) {
        emit changed();
        iStepTimer.start(StepMs());
        return;
    }
    if (IsFailing(job))
        FinishJob(iSettings.failCode, QStringLiteral("Install failed"));
    else
        FinishJob(InstallJob::kInstalled, QStringLiteral("Installed"));
}

void InstallSession::FinishJob(quint32 code, const QString& text)
{
    InstallJob& job = Current();
    job.state = InstallJob::State::Finished;
    job.code = code;
    job.text = text;
    job.endTime = Now();
    job.eta = 0;
    EventLog::Print(QStringLiteral("job %1 %2 %3")
                        .arg(job.id)
                        .arg(job.Succeeded() ? QStringLiteral("success") : QStringLiteral("error"))
                        .arg(code));
    if (job.Succeeded())
        emit installed(job.url);
    NextJob();
}

bool InstallSession::IsFailing(const InstallJob& job) const
{
    const QString& which = iSettings.failJob;
    if (which.isEmpty())
        return false;
    bool isNumber = false;
    const uint id = which.toUInt(&isNumber);
    if (isNumber)
        return id == job.id;
    return QUrl(job.url).path().endsWith(which);
}

void InstallSession::End(bool success)
{
    iBusy = false;
    iResult = success ? QStringLiteral("success") : QStringLiteral("error");
    EventLog::Print(QStringLiteral("finished %1 %2").arg(iId).arg(iResult));
    emit changed();
    emit finished();
}

bool InstallSession::IsWorking() const
{
    return iWorking || !iBusy;
}

SessionReport InstallSession::Report() const
{
    SessionReport report;
    report.sessionId = iId;
    report.busy = iBusy;
    report.result = iBusy ? QString() : iResult;
    report.jobs = iJobs;
    int total = 0;
    for (const InstallJob& job : iJobs) {
        total += job.state == InstallJob::State::Finished ? 10000 : job.progress;
        report.eta += job.state == InstallJob::State::Finished ? 0 : job.eta;
    }
    report.progress = iJobs.isEmpty() ? (iBusy ? 0 : 10000) : total / int(iJobs.size());
    return report;
}
