#include "InstallReport.h"

#include "ProgressData.h"
#include "ProtocolAdapter.h"

#include <QDateTime>
#include <QXmlStreamWriter>

InstallReport::InstallReport(const QString& muid) : iMuid(muid.toUpper()) {}

void InstallReport::Begin(const QList<UnitJob>& jobs, Session session)
{
    iJobs = jobs;
    for (UnitJob& job : iJobs) {
        job.iStatus = UnitJob::Status::Pending;
        job.iStatusCode = 0;
        job.iStatusText.clear();
        job.iRoomNeeded = 0;
        job.iStartTime = job.iEndTime = 0;
        job.iProgress = 0;
    }
    iSession = session;
    iFailure.clear();
    // Session ids count up from the start time, as a unit's do.
    iSessionId = qMax<quint64>(iSessionId + 1, quint64(QDateTime::currentSecsSinceEpoch()));
}

UnitJob* InstallReport::Job(quint32 id)
{
    for (UnitJob& job : iJobs) {
        if (job.iId == id)
            return &job;
    }
    return nullptr;
}

bool InstallReport::AllFinished() const
{
    for (const UnitJob& job : iJobs) {
        if (job.iStatus != UnitJob::Status::Finished)
            return false;
    }
    return true;
}

bool InstallReport::AnyFailed() const
{
    if (!iFailure.isEmpty())
        return true;
    for (const UnitJob& job : iJobs) {
        if (job.iStatus == UnitJob::Status::Finished && !UnitJob::IsSuccess(job.iStatusCode))
            return true;
    }
    return false;
}

int InstallReport::Progress() const
{
    if (iJobs.isEmpty())
        return iSession == Session::Done ? 10000 : 0;
    qint64 sum = 0;
    for (const UnitJob& job : iJobs)
        sum += job.iStatus == UnitJob::Status::Finished ? 10000 : job.iProgress;
    return int(sum / iJobs.size());
}

QByteArray InstallReport::Context(const UnitJob& job)
{
    QByteArray context;
    QXmlStreamWriter writer(&context);
    writer.writeStartElement(QStringLiteral("context"));
    writer.writeTextElement(QStringLiteral("url"), job.iUrl);
    writer.writeTextElement(QStringLiteral("name"), job.iName);
    if (!job.iStatusText.isEmpty())
        writer.writeTextElement(QStringLiteral("text"), job.iStatusText);
    writer.writeEndElement();
    return context;
}

ProgressData InstallReport::Data() const
{
    ProgressData data;
    data.iDeviceId = iMuid;
    data.iSessionId = iSessionId;
    data.iProgress = Progress();
    switch (iSession) {
    case Session::None:
    case Session::Waiting:
        data.iState = ProgressData::State::Idle;
        break;
    case Session::Running:
        data.iState = ProgressData::State::Busy;
        break;
    case Session::Done:
        data.iState = ProgressData::State::Idle;
        data.iResult = AnyFailed() ? QStringLiteral("error") : QStringLiteral("success");
        break;
    }
    for (const UnitJob& job : iJobs) {
        ProgressJob entry;
        entry.iId = job.iId;
        entry.iStatus = job.iStatus == UnitJob::Status::Pending   ? ProgressJob::Status::Pending
                        : job.iStatus == UnitJob::Status::Started ? ProgressJob::Status::Started
                                                                  : ProgressJob::Status::Finished;
        entry.iStatusCode = job.iStatusCode;
        entry.iStatusText = job.iStatusText;
        entry.iStartTime = QString::number(job.iStartTime);
        entry.iEndTime = QString::number(job.iEndTime);
        entry.iProgress = job.iStatus == UnitJob::Status::Finished ? 10000 : job.iProgress;
        entry.iContext = Context(job);
        data.iJobs << entry;
    }
    return data;
}

QByteArray InstallReport::ProgressDocument() const
{
    return ProtocolAdapter(Data()).ProgressDocument();
}

QByteArray InstallReport::JobStatusDocument() const
{
    return ProtocolAdapter(Data()).JobStatusDocument();
}
