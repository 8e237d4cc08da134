#include "AppNotifier.h"

#include "EventDispatcher.h"
#include "Logger.h"
#include "MainWindow.h"

AppNotifier::AppNotifier(MainWindow* mainWindow) : iMainWindow(mainWindow) {}

AppNotifier::~AppNotifier()
{
    if (iEventDispatcher)
        Stop();
}

void AppNotifier::Start()
{
    if (iEventDispatcher)
        return;
    iEventDispatcher = new EventDispatcher;
    iEventDispatcher->AddEventFilter(kPowerBroadcast, this);
    iEventDispatcher->StartDispatching();
}

void AppNotifier::Stop()
{
    if (!iEventDispatcher)
        return;
    iEventDispatcher->StopDispatching();
    iEventDispatcher->RemoveEventFilter(kPowerBroadcast, this);
    delete iEventDispatcher;
    iEventDispatcher = nullptr;
}

IEventDispatcher* AppNotifier::Dispatcher() const
{
    return iEventDispatcher;
}

bool AppNotifier::FilterEvent(const EventMessage* message)
{
    if (!message || message->message != kPowerBroadcast)
        return false;
    const char* tag = "AppNotifier::FilterEvent";
    switch (message->wParam) {
    case kSuspend:
        Logger::LogInformation(tag, QStringLiteral("The system is suspending operation."));
        SleepSignal();
        return true;
    case kResumeFromUserActivity:
        Logger::LogInformation(
            tag, QStringLiteral("The system is resuming due to user activity from a low-power state."));
        return true;
    case kResumeAutomatic:
        Logger::LogInformation(
            tag, QStringLiteral("The system is resuming automatically from a low-power state."));
        WakeSignal();
        return true;
    default:
        return false;
    }
}

void AppNotifier::ShowSignal()
{
    if (iMainWindow)
        iMainWindow->onUnhide();
}

void AppNotifier::SleepSignal()
{
    Logger::LogInformation("AppNotifier::SleepSignal", QString());
    if (iMainWindow)
        iMainWindow->SystemGoesToSleep();
}

void AppNotifier::WakeSignal()
{
    Logger::LogInformation("AppNotifier::WakeSignal", QString());
    if (iMainWindow)
        iMainWindow->SystemWokeUp();
}
