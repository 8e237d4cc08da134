#include "ServerRequestInspectorHook.h"

IServerRequestInspector* ServerRequestInspectorHook::iInspector = nullptr;
QMutex ServerRequestInspectorHook::iMutex;

bool ServerRequestInspectorHook::RegisterInspector(IServerRequestInspector* inspector)
{
    QMutexLocker lock(&iMutex);
    if (iInspector)
        return false;
    iInspector = inspector;
    return true;
}

void ServerRequestInspectorHook::UnregisterInspector()
{
    QMutexLocker lock(&iMutex);
    iInspector = nullptr;
}

IServerRequestInspector* ServerRequestInspectorHook::GetInspector()
{
    QMutexLocker lock(&iMutex);
    return iInspector;
}
