#pragma once

#include "ContentFiles.h"
#include "ControlRoutes.h"
#include "ErrorReportSink.h"
#include "FaultTable.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Scenario.h"
#include "ScenarioLoader.h"
#include "ServiceRoutes.h"

#include <functional>

// The whole of the simulated maker side behind one port: the scenario in
// effect, its faults, the content folder and the error reports, with the
// control requests first, then the faults, then the services.
class MakerServices
{
public:
    struct Options
    {
        QString scenarioFile;
        QString root;                                     // overrides the scenario's
        QString reports;                                  // overrides the scenario's
        QString base;                                     // http://127.0.0.1:PORT
        std::function<void()> offline;                    // stops listening (after this answer)
        std::function<void(const QString& path)> release; // sends the held answers (path prefix)
    };

    explicit MakerServices(const Options& options);

    // Reads the scenario file again; the old scenario stays when it fails.
    bool Reload(QString* error);
    // The same, logging "reloaded" or "reload failed: REASON".
    bool ReloadAndLog(QString* error = nullptr);
    HttpResponse Handle(const HttpRequest& request);

private:
    void Apply();

    Options iOptions;
    ScenarioLoader iLoader;
    Scenario iScenario;
    ContentFiles iContent;
    FaultTable iFaults;
    ErrorReportSink iReports;
    ServiceRoutes iRoutes;
    ControlRoutes iControl;
};
