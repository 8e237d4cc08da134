#include "EventDispatcher.h"
#include "PowerEventWatcher.h"

namespace {

EventDispatcher::WatcherFactory& Factory()
{
    static EventDispatcher::WatcherFactory factory;
    return factory;
}

} // namespace

void EventDispatcher::SetPowerEventWatcherFactoryForTesting(WatcherFactory factory)
{
    Factory() = std::move(factory);
}

bool EventDispatcher::StartDispatching()
{
    if (iDispatching)
        return true;
    iWatcher = Factory() ? Factory()(this) : Platform::PowerEventWatcher::Create(this);
    if (iWatcher) {
        connect(iWatcher, &Platform::PowerEventWatcher::aboutToSleep, this,
                [this] { PowerBroadcast(Platform::PowerEventWatcher::kSuspendCode); });
        connect(iWatcher, &Platform::PowerEventWatcher::wokeUp, this,
                [this] { PowerBroadcast(Platform::PowerEventWatcher::kResumeAutomaticCode); });
        // Without a system bus the watcher logs once; dispatching goes on for
        // whatever else arrives.
        iWatcher->Start();
    }
    iDispatching = true;
    return true;
}

bool EventDispatcher::StopDispatching()
{
    if (iWatcher) {
        iWatcher->Stop();
        delete iWatcher;
        iWatcher = nullptr;
    }
    iDispatching = false;
    return true;
}
