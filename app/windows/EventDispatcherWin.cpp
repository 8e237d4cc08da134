#include "EventDispatcher.h"
#include "IEventFilter.h"

#include <windows.h>

// On Windows the messages are the real ones: a call-window-procedure hook of
// the main thread sees every message sent to the thread's windows.
namespace {

HHOOK sHook = nullptr;

LRESULT CALLBACK HookProcedure(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        if (EventDispatcher* dispatcher = EventDispatcher::Instance()) {
            const auto* data = reinterpret_cast<const CWPSTRUCT*>(lParam);
            EventMessage message;
            message.window = reinterpret_cast<quintptr>(data->hwnd);
            message.message = data->message;
            message.wParam = data->wParam;
            message.lParam = data->lParam;
            dispatcher->Dispatch(message);
        }
    }
    return CallNextHookEx(sHook, code, wParam, lParam);
}

} // namespace

void EventDispatcher::SetPowerEventWatcherFactoryForTesting(WatcherFactory) {}

bool EventDispatcher::StartDispatching()
{
    if (!sHook)
        sHook = SetWindowsHookExW(WH_CALLWNDPROC, HookProcedure, nullptr, GetCurrentThreadId());
    iDispatching = sHook != nullptr;
    return iDispatching;
}

bool EventDispatcher::StopDispatching()
{
    if (sHook && !UnhookWindowsHookEx(sHook))
        return false;
    sHook = nullptr;
    iDispatching = false;
    return true;
}
