#include "StopSignals.h"

#include <QMetaObject>

#include <windows.h>

namespace {
StopSignals* sInstance = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type)
{
    if (!sInstance)
        return FALSE;
    QMetaObject::invokeMethod(
        sInstance, [type] { emit sInstance->stopRequested(static_cast<int>(type)); }, Qt::QueuedConnection);
    return TRUE;
}
} // namespace

class StopSignals::Private
{
};

StopSignals::StopSignals(QObject* parent) : QObject(parent), d(new Private) {}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    sInstance = nullptr;
    delete d;
}

bool StopSignals::Install()
{
    sInstance = this;
    return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}
