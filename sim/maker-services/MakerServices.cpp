#include "MakerServices.h"

#include <QTextStream>

MakerServices::MakerServices(const Options& options)
    : iOptions(options), iLoader(options.scenarioFile, options.base), iRoutes(iScenario, iContent, iReports),
      iControl(
          iScenario, iFaults, [this](QString* error) { return ReloadAndLog(error); }, [this] { Apply(); },
          options.offline, options.release)
{
}

bool MakerServices::Reload(QString* error)
{
    Scenario scenario;
    if (!iLoader.Load(scenario, error))
        return false;
    const QString root = iOptions.root.isEmpty() ? ScenarioLoader::RootOf(scenario) : iOptions.root;
    if (!ScenarioLoader::Prepare(scenario, root, error))
        return false;
    iScenario = scenario;
    iFaults.Reset(iScenario.Section(QStringLiteral("faults")));
    Apply();
    return true;
}

bool MakerServices::ReloadAndLog(QString* error)
{
    QString reason;
    const bool loaded = Reload(&reason);
    QTextStream(stdout) << (loaded ? QStringLiteral("reloaded") : QStringLiteral("reload failed: ") + reason)
                        << Qt::endl;
    if (error)
        *error = reason;
    return loaded;
}

void MakerServices::Apply()
{
    const QString root = iOptions.root.isEmpty() ? ScenarioLoader::RootOf(iScenario) : iOptions.root;
    iContent.SetRoot(root);
    const QString reports = iScenario.Data().value(QLatin1String("reports")).toString();
    iReports.SetFolder(!iOptions.reports.isEmpty() ? iOptions.reports : iScenario.Path(reports));
    ScenarioLoader::Prepare(iScenario, root, nullptr);
}

HttpResponse MakerServices::Handle(const HttpRequest& request)
{
    if (ControlRoutes::IsControl(request))
        return iControl.Handle(request);
    QString what;
    if (const auto fault = iFaults.Take(request.path, &what)) {
        QTextStream(stdout) << "fault " << request.path << ' ' << what << Qt::endl;
        const QString action = fault->value(QLatin1String("action")).toString();
        const bool answers = !fault->value(QLatin1String("status")).isDouble() &&
                             (action == QLatin1String("truncate") || action == QLatin1String("hold") ||
                              action == QLatin1String("slow") || action == QLatin1String("endless") ||
                              action == QLatin1String("mute"));
        return FaultTable::Apply(*fault, answers ? iRoutes.Handle(request) : HttpResponse());
    }
    return iRoutes.Handle(request);
}
