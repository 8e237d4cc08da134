#include "TimeScaleForTesting.h"

#include "CachedItem.h"
#include "Delays.h"
#include "ProxyGetRequest.h"
#include "RelayAgent.h"
#include "SupporterManager.h"

#include <QtGlobal>

namespace TimeScaleForTesting {

double Requested()
{
    bool ok = false;
    const double scale = qEnvironmentVariable(kVariable).toDouble(&ok);
    return ok && scale > 0 ? scale : 1.0;
}

void Apply()
{
    const double scale = Requested();
    if (scale == 1.0)
        return;
    Delays::SetScaleForTesting(scale);
    SupporterManager::SetDelayScaleForTesting(scale);
    CachedItem::SetTimeScaleForTesting(scale);
    ProxyGetRequest::SetTimeScaleForTesting(scale);
    RelayAgent::SetTimeScaleForTesting(scale);
    // The device plug-ins are loaded later and read the same variable.
}

} // namespace TimeScaleForTesting
