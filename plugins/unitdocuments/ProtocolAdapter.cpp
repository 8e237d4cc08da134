#include "ProtocolAdapter.h"

#include "DeviceNamespace.h"
#include "Logger.h"

#include <QXmlStreamWriter>

namespace {

// Filled in one pass: a unit's text that looks like a placeholder stays text.
const char* const kJobTemplate =
    "<job id=\"%1\" status=\"%2\" statuscode=\"%3\" starttime=\"%4\" endtime=\"%5\" "
    "progress=\"%6\" eta=\"%7\">%8</job>";

constexpr quint32 kFirstSuccessCode = 10000;
constexpr quint32 kLastSuccessCode = 10099;

} // namespace

ProtocolAdapter::ProtocolAdapter(const ProgressData& data) : iData(data)
{
    Logger::LogTrace("ProtocolAdapter::ProtocolAdapter",
                     QStringLiteral("%1 jobs of device %2").arg(data.iJobs.size()).arg(data.iDeviceId));
}

QString ProtocolAdapter::StateWord(ProgressData::State state, const QString& result)
{
    switch (state) {
    case ProgressData::State::Idle:
        return result.isEmpty() ? QStringLiteral("waiting") : result;
    case ProgressData::State::Busy:
        return QStringLiteral("processing");
    case ProgressData::State::Rebooting:
        return QStringLiteral("waiting");
    case ProgressData::State::Unknown:
        break;
    }
    return QStringLiteral("error");
}

QString ProtocolAdapter::JobStatusWord(const ProgressJob& job)
{
    switch (job.iStatus) {
    case ProgressJob::Status::Pending:
        return QStringLiteral("pending");
    case ProgressJob::Status::Started:
        return QStringLiteral("in-progress");
    case ProgressJob::Status::Finished:
        return job.iStatusCode >= kFirstSuccessCode && job.iStatusCode <= kLastSuccessCode
                   ? QStringLiteral("success")
                   : QStringLiteral("error");
    case ProgressJob::Status::Unknown:
        break;
    }
    Logger::LogWarning("ProtocolAdapter::JobStatusWord",
                       QStringLiteral("Encountered unsupported 'jobstatus'."));
    return QStringLiteral("error");
}

QString ProtocolAdapter::JobFragment(const ProgressJob& job)
{
    // The unit's texts go into attributes: they are escaped so that they
    // cannot end the attribute or the element early.
    return QString::fromLatin1(kJobTemplate)
        .arg(QString::number(job.iId), JobStatusWord(job), QString::number(job.iStatusCode),
             job.iStartTime.toHtmlEscaped(), job.iEndTime.toHtmlEscaped(), QString::number(job.iProgress),
             QString::number(job.iEta), QString::fromUtf8(job.iContext));
}

QByteArray ProtocolAdapter::ProgressDocument() const
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("jobprogress"));
    writer.writeAttribute(QStringLiteral("xmlns"), DeviceNamespace::Uri(QStringLiteral("1.0")));
    writer.writeAttribute(QStringLiteral("deviceid"), iData.iDeviceId);
    writer.writeAttribute(QStringLiteral("progress"), QString::number(iData.iProgress));
    writer.writeAttribute(QStringLiteral("state"), StateWord(iData.iState, iData.iResult));
    writer.writeAttribute(QStringLiteral("eta"), QString::number(iData.iEta));
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

QByteArray ProtocolAdapter::JobStatusDocument() const
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("jobstatus"));
    writer.writeAttribute(QStringLiteral("xmlns"), DeviceNamespace::Uri(QStringLiteral("1.0")));
    writer.writeAttribute(QStringLiteral("deviceid"), iData.iDeviceId);
    writer.writeAttribute(QStringLiteral("rescue"), QStringLiteral("false"));
    writer.writeCharacters(QStringLiteral("[JOBS]"));
    writer.writeEndElement();
    writer.writeEndDocument();

    QString jobs;
    for (const ProgressJob& job : iData.iJobs)
        jobs += JobFragment(job);
    // The placeholder written last: the unit's device id may hold the same text.
    return document.replace(document.lastIndexOf("[JOBS]"), 6, jobs.toUtf8());
}
