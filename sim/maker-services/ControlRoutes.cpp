#include "ControlRoutes.h"

#include "ScenarioLoader.h"

#include <QJsonDocument>

namespace {

const QString kPrefix = QStringLiteral("/_control/");

HttpResponse Ok()
{
    return HttpResponse::Text(200, "ok\n");
}

HttpResponse Refused(const QString& reason)
{
    return HttpResponse::Text(400, reason.toUtf8() + '\n');
}

} // namespace

ControlRoutes::ControlRoutes(Scenario& scenario, FaultTable& faults, Reload reload, Action changed,
                             Action offline, Release release)
    : iScenario(scenario), iFaults(faults), iReload(std::move(reload)), iChanged(std::move(changed)),
      iOffline(std::move(offline)), iRelease(std::move(release))
{
}

bool ControlRoutes::IsControl(const HttpRequest& request)
{
    return request.path.startsWith(kPrefix);
}

bool ControlRoutes::Body(const HttpRequest& request, QJsonObject& body, QString* error) const
{
    if (request.body.trimmed().isEmpty())
        return true; // no body: an empty object
    return ScenarioLoader::ParseObject(request.body, iScenario.Base(), body, error);
}

HttpResponse ControlRoutes::Handle(const HttpRequest& request)
{
    const QString what = request.path.mid(kPrefix.size());
    if (what == QLatin1String("scenario") && request.method == "GET")
        return HttpResponse::Text(200, QJsonDocument(iScenario.Data()).toJson(), "application/json");
    if (request.method != "POST")
        return HttpResponse::Text(405, "only POST\n");

    QString error;
    if (what == QLatin1String("reload"))
        return iReload(&error) ? HttpResponse::Text(200, "reloaded\n") : Refused(error);
    if (what == QLatin1String("clear")) {
        iFaults.Clear();
        return Ok();
    }
    if (what == QLatin1String("offline")) {
        if (!iOffline)
            return HttpResponse::Text(404, "no such control\n");
        iOffline();
        return Ok();
    }

    QJsonObject body;
    if (!Body(request, body, &error))
        return Refused(error);
    if (what == QLatin1String("release")) {
        if (!iRelease)
            return HttpResponse::Text(404, "no such control\n");
        iRelease(body.value(QLatin1String("path")).toString());
        return Ok();
    }
    if (what == QLatin1String("fault")) {
        const QString path = body.take(QStringLiteral("path")).toString();
        return iFaults.Set(path, body, &error) ? Ok() : Refused(error);
    }
    if (what == QLatin1String("scenario")) {
        iScenario.Merge(body);
        iChanged();
        return Ok();
    }
    if (what.startsWith(QLatin1String("device/")) && what.size() > 7) {
        iScenario.PatchDevice(what.mid(7), body);
        iChanged();
        return Ok();
    }
    return HttpResponse::Text(404, "no such control\n");
}
