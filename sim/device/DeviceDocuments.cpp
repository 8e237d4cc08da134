#include "DeviceDocuments.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

QString Flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A writer with the declaration already out.
struct Document
{
    QByteArray bytes;
    QXmlStreamWriter writer{&bytes};

    Document()
    {
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
    }
    QByteArray Finish()
    {
        writer.writeEndDocument();
        return bytes;
    }
};

void WriteContext(QXmlStreamWriter& writer, const InstallJob& job)
{
    writer.writeStartElement(QStringLiteral("context"));
    writer.writeTextElement(QStringLiteral("url"), job.url);
    writer.writeEndElement();
}

} // namespace

DeviceDocuments::DeviceDocuments(const QString& muid, const QString& namespaceBase, int api, bool rescue)
    : iMuid(muid), iNamespaceBase(namespaceBase), iApi(api), iRescue(rescue)
{
}

QString DeviceDocuments::Namespace(int major) const
{
    return iNamespaceBase + (major >= 2 ? QStringLiteral("2.0") : QStringLiteral("1.0"));
}

QByteArray DeviceDocuments::Hello() const
{
    Document doc;
    QXmlStreamWriter& w = doc.writer;
    w.writeStartElement(QStringLiteral("hello"));
    w.writeDefaultNamespace(Namespace(iApi));
    w.writeAttribute(QStringLiteral("deviceid"), iMuid);
    if (iNamesRescue)
        w.writeAttribute(QStringLiteral("rescue"), Flag(iRescue));
    w.writeAttribute(QStringLiteral("pcmi"), QStringLiteral("0"));
    w.writeStartElement(QStringLiteral("vehicle"));
    w.writeAttribute(QStringLiteral("make"), QStringLiteral("Kestrova"));
    w.writeAttribute(QStringLiteral("model"), QStringLiteral("Simulator"));
    w.writeTextElement(QStringLiteral("vin"), QStringLiteral("SIMVIN0001"));
    w.writeEndElement();
    w.writeEndElement();
    return doc.Finish();
}

QByteArray DeviceDocuments::Goodbye() const
{
    Document doc;
    doc.writer.writeStartElement(QStringLiteral("goodbye"));
    doc.writer.writeDefaultNamespace(Namespace(iApi));
    doc.writer.writeAttribute(QStringLiteral("deviceid"), iMuid);
    doc.writer.writeEndElement();
    return doc.Finish();
}

QByteArray DeviceDocuments::TriggerReply() const
{
    Document doc;
    doc.writer.writeStartElement(QStringLiteral("trigger"));
    doc.writer.writeDefaultNamespace(Namespace(iApi));
    doc.writer.writeAttribute(QStringLiteral("deviceid"), iMuid);
    if (iNamesRescue)
        doc.writer.writeAttribute(QStringLiteral("rescue"), Flag(iRescue));
    doc.writer.writeEndElement();
    return doc.Finish();
}

QByteArray DeviceDocuments::LoginTokenReply(const QString& token) const
{
    Document doc;
    doc.writer.writeStartElement(QStringLiteral("logintoken"));
    doc.writer.writeDefaultNamespace(Namespace(1));
    doc.writer.writeAttribute(QStringLiteral("deviceid"), iMuid);
    doc.writer.writeAttribute(QStringLiteral("token"), token);
    doc.writer.writeAttribute(QStringLiteral("result"), QStringLiteral("accepted"));
    doc.writer.writeEndElement();
    return doc.Finish();
}

QByteArray DeviceDocuments::JobStatus(const SessionReport& report) const
{
    Document doc;
    QXmlStreamWriter& w = doc.writer;
    w.writeStartElement(QStringLiteral("jobstatus"));
    w.writeDefaultNamespace(Namespace(1));
    w.writeAttribute(QStringLiteral("deviceid"), iMuid);
    if (iNamesRescue)
        w.writeAttribute(QStringLiteral("rescue"), Flag(iRescue));
    for (const InstallJob& job : report.jobs) {
        w.writeStartElement(QStringLiteral("job"));
        w.writeAttribute(QStringLiteral("id"), QString::number(job.id));
        w.writeAttribute(QStringLiteral("status"), job.StatusWord());
        w.writeAttribute(QStringLiteral("statuscode"), QString::number(job.code));
        w.writeAttribute(QStringLiteral("starttime"), QString::number(job.startTime));
        w.writeAttribute(QStringLiteral("endtime"), QString::number(job.endTime));
        w.writeAttribute(QStringLiteral("progress"), QString::number(job.progress));
        w.writeAttribute(QStringLiteral("eta"), QString::number(job.eta));
        WriteContext(w, job);
        w.writeEndElement();
    }
    w.writeEndElement();
    return doc.Finish();
}

QByteArray DeviceDocuments::JobProgress(const SessionReport& report) const
{
    QString state = QStringLiteral("waiting");
    if (report.busy)
        state = QStringLiteral("processing");
    else if (!report.result.isEmpty())
        state = report.result;
    Document doc;
    QXmlStreamWriter& w = doc.writer;
    w.writeStartElement(QStringLiteral("jobprogress"));
    w.writeDefaultNamespace(Namespace(1));
    w.writeAttribute(QStringLiteral("deviceid"), iMuid);
    w.writeAttribute(QStringLiteral("progress"), QString::number(report.progress));
    w.writeAttribute(QStringLiteral("state"), state);
    w.writeAttribute(QStringLiteral("eta"), QString::number(report.eta));
    if (iNamesRescue)
        w.writeAttribute(QStringLiteral("rescue"), Flag(iRescue));
    w.writeEndElement();
    return doc.Finish();
}

QByteArray DeviceDocuments::Progress(const SessionReport& report, bool statusChanged, bool update) const
{
    Document doc;
    QXmlStreamWriter& w = doc.writer;
    w.writeStartElement(update ? QStringLiteral("progressupdate") : QStringLiteral("progress"));
    w.writeDefaultNamespace(Namespace(2));
    w.writeAttribute(QStringLiteral("deviceid"), iMuid);
    w.writeAttribute(QStringLiteral("devicestatuschanged"), Flag(statusChanged));
    w.writeAttribute(QStringLiteral("triggerrequested"), Flag(false));
    w.writeAttribute(QStringLiteral("sessionid"), QString::number(report.sessionId));
    w.writeAttribute(QStringLiteral("progress"), QString::number(report.progress));
    w.writeAttribute(QStringLiteral("result"), report.result);
    w.writeAttribute(QStringLiteral("eta"), QString::number(report.eta));
    w.writeAttribute(QStringLiteral("progressstate"),
                     report.busy ? QStringLiteral("busy") : QStringLiteral("idle"));
    w.writeStartElement(QStringLiteral("jobs"));
    for (const InstallJob& job : report.jobs) {
        w.writeStartElement(QStringLiteral("job"));
        w.writeAttribute(QStringLiteral("id"), QString::number(job.id));
        w.writeAttribute(QStringLiteral("jobstatus"), job.StateWord());
        w.writeAttribute(QStringLiteral("jobstatuscode"), QString::number(job.code));
        w.writeAttribute(QStringLiteral("jobstatustext"), job.text);
        w.writeAttribute(QStringLiteral("starttime"), QString::number(job.startTime));
        w.writeAttribute(QStringLiteral("endtime"), QString::number(job.endTime));
        w.writeAttribute(QStringLiteral("progress"), QString::number(job.progress));
        w.writeAttribute(QStringLiteral("eta"), QString::number(job.eta));
        WriteContext(w, job);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    return doc.Finish();
}

bool DeviceDocuments::IsTriggerFor(const QByteArray& body) const
{
    QXmlStreamReader reader(body);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("trigger"))
        return false;
    const QString deviceId = reader.attributes().value(QLatin1String("deviceid")).toString();
    if (!deviceId.isEmpty() && deviceId.compare(iMuid, Qt::CaseInsensitive) != 0)
        return false;
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

bool DeviceDocuments::ReadAssociation(const QByteArray& body, QString& userId)
{
    QXmlStreamReader reader(body);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("assocpreconf"))
        return false;
    bool found = false;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("userid")) {
            userId = reader.readElementText();
            found = true;
        } else {
            reader.skipCurrentElement();
        }
    }
    return found && !reader.hasError();
}
