#pragma once

#include "FaultTable.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Scenario.h"

#include <functional>

// The simulator's own control requests under "/_control/": re-read the
// scenario, patch a device or the scenario, add and clear faults, go offline.
class ControlRoutes
{
public:
    using Reload = std::function<bool(QString* error)>;
    using Action = std::function<void()>;
    using Release = std::function<void(const QString& path)>;

    // changed: after a patch of the scenario; offline: the services stop
    // listening; release: the answers held for a path prefix go out.
    ControlRoutes(Scenario& scenario, FaultTable& faults, Reload reload, Action changed, Action offline,
                  Release release);

    static bool IsControl(const HttpRequest& request);
    HttpResponse Handle(const HttpRequest& request);

private:
    bool Body(const HttpRequest& request, QJsonObject& body, QString* error) const;

    Scenario& iScenario;
    FaultTable& iFaults;
    Reload iReload;
    Action iChanged;
    Action iOffline;
    Release iRelease;
};
