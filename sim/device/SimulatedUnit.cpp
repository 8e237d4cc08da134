#include "SimulatedUnit.h"

#include "EventLog.h"
#include "InstallSession.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

SimulatedUnit::SimulatedUnit(const DeviceOptions& options, QObject* parent)
    : QObject(parent), iOptions(options),
      iDocuments(options.muid, options.namespaceBase, options.api, options.rescue),
      iWeb([this](const HttpMessage& request, const QByteArray& body) { return Answer(request, body); }),
      iLastSessionId(quint64(QDateTime::currentSecsSinceEpoch()))
{
    iWeb.SetSilent(options.silent);
    if (options.noRelay)
        iRelay.SetRefusing(true);
}

bool SimulatedUnit::Listen(QString& error)
{
    if (!iRelay.listen(iOptions.bind, iOptions.relayPort)) {
        error = QStringLiteral("relay port: %1").arg(iRelay.errorString());
        return false;
    }
    if (!iWeb.listen(iOptions.bind, iOptions.webPort)) {
        error = QStringLiteral("web port: %1").arg(iWeb.errorString());
        return false;
    }
    EventLog::Print(QStringLiteral("listening relay %1").arg(iRelay.serverPort()));
    EventLog::Print(QStringLiteral("listening web %1").arg(iWeb.serverPort()));
    return true;
}

void SimulatedUnit::SetSilent(bool silent)
{
    iWeb.SetSilent(silent);
    EventLog::Print(silent ? QStringLiteral("silent on") : QStringLiteral("silent off"));
}

void SimulatedUnit::DropRelay()
{
    iRelay.Drop();
}

void SimulatedUnit::FloodRelay(int count)
{
    iRelay.Flood(count);
}

void SimulatedUnit::LeaveRescue()
{
    iOptions.rescue = false;
    iDocuments.LeaveRescue();
    EventLog::Print(QStringLiteral("rescue left"));
}

void SimulatedUnit::RefuseDataConnections(int count)
{
    iRelay.RefuseDataConnections(count);
}

void SimulatedUnit::SetRelayRefusing(bool refusing)
{
    iRelay.SetRefusing(refusing);
}

HttpReply SimulatedUnit::Answer(const HttpMessage& request, const QByteArray& body)
{
    const QUrl url(QString::fromLatin1(request.target));
    const QString path = url.path();
    const bool api2 = iOptions.api >= 2 && QUrlQuery(url).queryItemValue(QStringLiteral("api")) == "2.0";
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";

    HttpReply reply = HttpReply::Empty(404);
    if (path == QLatin1String("/mpnd/settings"))
        reply = get || request.method == "HEAD" ? Settings() : HttpReply::Empty(405);
    else if (path == QLatin1String("/sa/hello"))
        reply = get ? Hello() : HttpReply::Empty(405);
    else if (path == QLatin1String("/sa/goodbye"))
        reply = get ? HttpReply::Xml(200, iDocuments.Goodbye()) : HttpReply::Empty(405);
    else if (path == QLatin1String("/mpnd/trigger"))
        reply = post ? Trigger(body) : HttpReply::Empty(405);
    else if (path == QLatin1String("/mpnd/status"))
        reply = get ? HttpReply::Xml(200, iDocuments.JobStatus(Report())) : HttpReply::Empty(405);
    else if (path == QLatin1String("/mpnd/progress"))
        reply = get ? Progress(api2, false) : HttpReply::Empty(405);
    else if (path == QLatin1String("/mpnd/progressupdate") && iOptions.api >= 2)
        reply = get ? Progress(true, true) : HttpReply::Empty(405);
    else if (path == QLatin1String("/mpnd/assocpreconf"))
        reply = post ? Association(body) : HttpReply::Empty(405);
    else if (path == QLatin1String("/mpnd/logintoken"))
        reply = post ? LoginToken(body) : HttpReply::Empty(405);

    EventLog::Print(QStringLiteral("request %1 %2 %3")
                        .arg(QString::fromLatin1(request.method), QString::fromLatin1(request.target))
                        .arg(reply.status));
    if (path == QLatin1String("/sa/goodbye") && reply.status == 200)
        EventLog::Print(QStringLiteral("goodbye"));
    return reply;
}

HttpReply SimulatedUnit::Settings()
{
    HttpReply reply = HttpReply::Empty(200);
    const QByteArray date = FormatHttpDate(QDateTime::currentDateTimeUtc(), iOptions.dateForm);
    if (!date.isEmpty())
        reply.headers.append(qMakePair(QByteArray("Date"), date));
    EventLog::Print(QStringLiteral("settings %1")
                        .arg(date.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(date)));
    return reply;
}

HttpReply SimulatedUnit::Hello()
{
    EventLog::Print(QStringLiteral("hello %1 api=%2 rescue=%3")
                        .arg(iOptions.muid)
                        .arg(iOptions.api)
                        .arg(iOptions.rescue ? 1 : 0));
    return HttpReply::Xml(200, iDocuments.Hello());
}

HttpReply SimulatedUnit::Trigger(const QByteArray& body)
{
    if (!iDocuments.IsTriggerFor(body))
        return HttpReply::Empty(400);
    if (iSession && iSession->IsBusy()) {
        EventLog::Print(QStringLiteral("trigger busy %1").arg(iSession->Id()));
        return HttpReply::Xml(200, iDocuments.TriggerReply());
    }
    // The last session stays on show until the new one has work to do.
    if (iPrevious)
        iPrevious->deleteLater();
    iPrevious = iSession;

    SessionSettings settings;
    settings.muid = iOptions.muid;
    settings.jobService = iOptions.jobService;
    settings.rescue = iOptions.rescue;
    settings.rescueUrl = iOptions.rescueUrl;
    settings.failJob = iOptions.failJob;
    settings.failCode = iOptions.failCode;
    settings.installMs = iOptions.installMs;
    settings.breakAfter = iOptions.breakAfter;
    if (!iOptions.reinstall)
        settings.installed = iInstalled;
    iSession = new InstallSession(++iLastSessionId, settings, &iRelay, this);
    connect(iSession, &InstallSession::changed, this, [this] { ++iReportVersion; });
    connect(iSession, &InstallSession::installed, this,
            [this](const QString& url) { iInstalled.insert(url); });
    EventLog::Print(QStringLiteral("trigger %1").arg(iSession->Id()));
    ++iReportVersion;
    // Answer first, then start working, as a unit does.
    QTimer::singleShot(0, iSession, &InstallSession::Start);
    return HttpReply::Xml(200, iDocuments.TriggerReply());
}

HttpReply SimulatedUnit::Progress(bool api2, bool update)
{
    if (!api2)
        return HttpReply::Xml(200, iDocuments.JobProgress(Report()));
    const bool changed = iReportVersion != iReportedVersion;
    iReportedVersion = iReportVersion;
    return HttpReply::Xml(200, iDocuments.Progress(Report(), changed, update));
}

HttpReply SimulatedUnit::Association(const QByteArray& body)
{
    QString userId;
    if (!DeviceDocuments::ReadAssociation(body, userId))
        return HttpReply::Empty(400);
    EventLog::Print(QStringLiteral("association %1").arg(userId));
    return HttpReply::Empty(201);
}

HttpReply SimulatedUnit::LoginToken(const QByteArray& body)
{
    if (body.isEmpty())
        return HttpReply::Empty(400);
    EventLog::Print(QStringLiteral("logintoken %1").arg(body.size()));
    // A fresh substitution token each time, as a unit hands out.
    const QString token = QStringLiteral("sim-%1%2")
                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    return HttpReply::Xml(200, iDocuments.LoginTokenReply(token));
}

SessionReport SimulatedUnit::Report() const
{
    if (iSession && !iSession->IsWorking() && iPrevious)
        return iPrevious->Report();
    return iSession ? iSession->Report() : SessionReport();
}
