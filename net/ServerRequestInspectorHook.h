#pragma once

#include "harbornet_export.h"

#include <QMutex>

class IServerRequestInspector;

// The one place where an inspector of server requests registers. Requests on
// any thread consult it, so every access holds the mutex.
class HARBORNET_EXPORT ServerRequestInspectorHook
{
public:
    ServerRequestInspectorHook() = delete;

    // Only the first inspector is taken; a second one is refused.
    static bool RegisterInspector(IServerRequestInspector* inspector);
    static void UnregisterInspector();
    static IServerRequestInspector* GetInspector();

private:
    static IServerRequestInspector* iInspector;
    static QMutex iMutex;
};
