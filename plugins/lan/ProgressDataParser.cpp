#include "ProgressDataParser.h"

#include "Logger.h"
#include "XmlFragment.h"
#include "XmlGuard.h"

#include <QDomDocument>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

const char* const kRootAttributes[] = {
    "deviceid", "devicestatuschanged", "triggerrequested", "sessionid", "progress", "result",
    "eta",      "progressstate"};
const char* const kJobAttributes[] = {"id",        "jobstatus", "jobstatuscode", "jobstatustext",
                                      "starttime", "endtime",   "progress",      "eta"};

QString Attribute(const QDomElement& element, const char* name)
{
    return element.attribute(QLatin1String(name));
}

// The element as the unit wrote it, with the names as they were written.
void WriteElement(const QDomElement& element, QString& text)
{
    text += QLatin1Char('<') + element.nodeName();
    QStringList declared;
    XmlFragment::Declare(element.prefix(), element.namespaceURI(), declared, text);
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        // A namespace-aware DOM gives an attribute's local name only.
        const QString prefix = attribute.prefix();
        XmlFragment::Declare(prefix, attribute.namespaceURI(), declared, text);
        const QString name =
            prefix.isEmpty() ? attribute.name() : prefix + QLatin1Char(':') + attribute.name();
        text += QStringLiteral(" %1=\"%2\"").arg(name, attribute.value().toHtmlEscaped());
    }
    text += QLatin1Char('>');
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            WriteElement(child.toElement(), text);
        else if (child.isText() || child.isCDATASection())
            text += child.nodeValue().toHtmlEscaped();
    }
    text += QStringLiteral("</%1>").arg(element.nodeName());
}

QByteArray ElementText(const QDomElement& element)
{
    QString text;
    WriteElement(element, text);
    return text.toUtf8();
}

} // namespace

ProgressData::State ProgressDataParser::StateFrom(const QString& text)
{
    if (text == QLatin1String("idle"))
        return ProgressData::State::Idle;
    if (text == QLatin1String("busy"))
        return ProgressData::State::Busy;
    if (text == QLatin1String("rebooting"))
        return ProgressData::State::Rebooting;
    return ProgressData::State::Unknown;
}

ProgressJob::Status ProgressDataParser::JobStatusFrom(const QString& text)
{
    if (text == QLatin1String("pending"))
        return ProgressJob::Status::Pending;
    if (text == QLatin1String("started"))
        return ProgressJob::Status::Started;
    if (text == QLatin1String("finished"))
        return ProgressJob::Status::Finished;
    return ProgressJob::Status::Unknown;
}

bool ProgressDataParser::ReadJobAttributes(const QXmlStreamAttributes& attributes, ProgressJob& job)
{
    for (const char* name : kJobAttributes) {
        if (!attributes.hasAttribute(QLatin1String(name)))
            return false;
    }
    const auto value = [&attributes](const char* name) {
        return attributes.value(QLatin1String(name)).toString();
    };
    job.iId = value("id").toUInt();
    job.iStatus = JobStatusFrom(value("jobstatus"));
    job.iStatusCode = value("jobstatuscode").toUInt();
    job.iStatusText = value("jobstatustext");
    job.iStartTime = value("starttime");
    job.iEndTime = value("endtime");
    job.iProgress = value("progress").toInt();
    job.iEta = value("eta").toInt();
    return true;
}

bool ProgressDataParser::Parse(const QByteArray& body, const QString& namespaceBase, ProgressData& data)
{
    static const char* const kTag = "ProgressDataParser::Parse";
    QDomDocument document;
    QString error;
    int line = 0;
    if (!XmlGuard::Admit(body, &error)) {
        Logger::LogWarning(kTag, QStringLiteral("Unable to parse, error: %1").arg(error));
        return false;
    }
    if (!document.setContent(body, true, &error, &line)) {
        Logger::LogWarning(kTag, QStringLiteral("Unable to parse, error: %1, line: %2").arg(error).arg(line));
        return false;
    }
    const QDomElement root = document.documentElement();
    if (root.localName() != QLatin1String("progress") || !root.namespaceURI().startsWith(namespaceBase)) {
        Logger::LogWarning(kTag, QStringLiteral("Missing 'namespace'."));
        return false;
    }
    for (const char* name : kRootAttributes) {
        if (!root.hasAttribute(QLatin1String(name))) {
            Logger::LogWarning(kTag, QStringLiteral("One of attributes missing."));
            return false;
        }
    }
    ProgressData parsed;
    parsed.iDeviceId = Attribute(root, "deviceid");
    parsed.iDeviceStatusChanged = Attribute(root, "devicestatuschanged");
    parsed.iTriggerRequested = Attribute(root, "triggerrequested");
    parsed.iSessionId = Attribute(root, "sessionid").toULongLong();
    parsed.iProgress = Attribute(root, "progress").toInt();
    parsed.iResult = Attribute(root, "result");
    parsed.iEta = Attribute(root, "eta").toInt();
    parsed.iState = StateFrom(Attribute(root, "progressstate"));
    if (parsed.iState == ProgressData::State::Unknown) {
        Logger::LogWarning(kTag, QStringLiteral("Unable to parse 'progressstate'."));
        return false;
    }

    const QDomElement jobs = root.firstChildElement(QStringLiteral("jobs"));
    for (QDomElement element = jobs.firstChildElement(QStringLiteral("job")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("job"))) {
        QXmlStreamAttributes attributes;
        const QDomNamedNodeMap map = element.attributes();
        for (int i = 0; i < map.count(); ++i) {
            const QDomAttr attribute = map.item(i).toAttr();
            attributes.append(attribute.name(), attribute.value());
        }
        ProgressJob job;
        if (!ReadJobAttributes(attributes, job)) {
            Logger::LogWarning(kTag, QStringLiteral("'job' element missing attributes"));
            return false;
        }
        if (job.iStatus == ProgressJob::Status::Unknown) {
            Logger::LogWarning(kTag, QStringLiteral("Unable to parse 'jobstatus', job id: %1").arg(job.iId));
            return false;
        }
        const QDomElement context = element.firstChildElement(QStringLiteral("context"));
        if (!context.isNull()) {
            job.iContext = ElementText(context);
            Logger::LogTrace(kTag, QStringLiteral("Context: ") + QString::fromUtf8(job.iContext));
        }
        parsed.iJobs.append(job);
    }
    data = parsed;
    Log(data);
    return true;
}

bool ProgressDataParser::ParseUpdate(const QByteArray& body, ProgressData& data)
{
    static const char* const kTag = "ProgressDataParser::ParseUpdate";
    ProgressData parsed = data;
    parsed.iJobs.clear();
    QString refused;
    if (!XmlGuard::Admit(body, &refused)) {
        Logger::LogWarning(kTag, QStringLiteral("Unable to parse, error: %1").arg(refused));
        return false;
    }
    QXmlStreamReader reader(body);
    bool rootSeen = false;
    int depth = 0;
    ProgressJob* current = nullptr;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (reader.name() == QLatin1String("job"))
                current = nullptr;
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (depth == 1) {
            if (reader.name() != QLatin1String("progressupdate"))
                break;
            rootSeen = true;
            const auto take = [&attributes](const char* name, auto apply) {
                if (attributes.hasAttribute(QLatin1String(name)))
                    apply(attributes.value(QLatin1String(name)).toString());
            };
            take("deviceid", [&](const QString& v) { parsed.iDeviceId = v; });
            take("devicestatuschanged", [&](const QString& v) { parsed.iDeviceStatusChanged = v; });
            take("triggerrequested", [&](const QString& v) { parsed.iTriggerRequested = v; });
            take("sessionid", [&](const QString& v) { parsed.iSessionId = v.toULongLong(); });
            take("progress", [&](const QString& v) { parsed.iProgress = v.toInt(); });
            take("result", [&](const QString& v) { parsed.iResult = v; });
            take("eta", [&](const QString& v) { parsed.iEta = v.toInt(); });
            take("progressstate", [&](const QString& v) { parsed.iState = StateFrom(v); });
        } else if (depth == 3) {
            if (reader.name() != QLatin1String("job")) {
                Logger::LogWarning(kTag, QStringLiteral("Expected 'job' element not found."));
                return false;
            }
            ProgressJob job;
            if (!ReadJobAttributes(attributes, job)) {
                Logger::LogWarning(kTag, QStringLiteral("'job' element missing attributes"));
                return false;
            }
            if (job.iStatus == ProgressJob::Status::Unknown) {
                Logger::LogWarning(kTag, QStringLiteral("Unable to parse 'jobstatus'."));
                return false;
            }
            parsed.iJobs.append(job);
            current = &parsed.iJobs.last();
        } else if (depth == 4 && current && reader.name() == QLatin1String("context")) {
            // Everything inside a job's context is kept as it came.
            current->iContext = XmlFragment::Element(reader).toUtf8();
            --depth; // its end is read too
        }
    }
    if (!rootSeen || reader.hasError()) {
        Logger::LogWarning(kTag,
                           QStringLiteral("Unable to parse, error: %1, line: %2")
                               .arg(rootSeen ? reader.errorString() : QStringLiteral("no 'progressupdate'"))
                               .arg(reader.lineNumber()));
        return false;
    }
    data = parsed;
    Log(data);
    return true;
}

void ProgressDataParser::MergeJobs(QList<ProgressJob>& jobs, const QList<ProgressJob>& update)
{
    for (const ProgressJob& job : update) {
        auto it = std::find_if(jobs.begin(), jobs.end(),
                               [&job](const ProgressJob& kept) { return kept.iId == job.iId; });
        if (it != jobs.end())
            *it = job;
        else
            jobs.append(job);
    }
}

void ProgressDataParser::Log(const ProgressData& data)
{
    static const char* const kStates[] = {"idle", "busy", "rebooting", "unknown"};
    Logger::LogTrace("ProgressDataParser::Parse",
                     QStringLiteral("Progress data: muid: %1, devicestatuschanged: %2 triggerrequested: %3 "
                                    "sessionid: %4 progress: %5 result: %6 eta: %7 progressstate: %8")
                         .arg(data.iDeviceId, data.iDeviceStatusChanged, data.iTriggerRequested)
                         .arg(data.iSessionId)
                         .arg(data.iProgress)
                         .arg(data.iResult)
                         .arg(data.iEta)
                         .arg(QLatin1String(kStates[static_cast<int>(data.iState)])));
}
