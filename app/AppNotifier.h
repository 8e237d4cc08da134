#pragma once

#include "IApplicationNotifier.h"
#include "IEventFilter.h"

class EventDispatcher;
class IEventDispatcher;
class MainWindow;

// Turns the system's power broadcasts into sleep and wake calls on the tray
// window, and owns the message dispatcher that device detection works with.
class AppNotifier : public IApplicationNotifier, public IEventFilter
{
public:
    static constexpr quint32 kPowerBroadcast = 536;
    static constexpr quint32 kSuspend = 4;
    static constexpr quint32 kResumeFromUserActivity = 7;
    static constexpr quint32 kResumeAutomatic = 18;

    explicit AppNotifier(MainWindow* mainWindow);
    ~AppNotifier() override;

    void Start();
    void Stop();
    // Null while stopped.
    IEventDispatcher* Dispatcher() const;
    EventDispatcher* Events() const { return iEventDispatcher; }

    bool FilterEvent(const EventMessage* message) override;
    void ShowSignal() override;
    void SleepSignal() override;
    void WakeSignal() override;

private:
    MainWindow* iMainWindow;
    EventDispatcher* iEventDispatcher = nullptr;
};
