#include "EventDispatcher.h"

#include "IEventFilter.h"
#include "PowerEventWatcher.h"

EventDispatcher* EventDispatcher::sInstance = nullptr;

EventDispatcher::EventDispatcher(QObject* parent) : QObject(parent)
{
    sInstance = this;
}

EventDispatcher::~EventDispatcher()
{
    StopDispatching();
    if (sInstance == this)
        sInstance = nullptr;
}

bool EventDispatcher::AddEventFilter(quint32 message, IEventFilter* filter)
{
    if (iDispatching)
        return false;
    iRegistrations.append(qMakePair(message, filter));
    return true;
}

void EventDispatcher::RemoveEventFilter(quint32 message, IEventFilter* filter)
{
    if (iDispatching)
        return;
    iRegistrations.removeOne(qMakePair(message, filter));
}

IEventFilter* EventDispatcher::SetDefaultEventFilter(IEventFilter* filter)
{
    if (iDispatching)
        return nullptr;
    IEventFilter* previous = iDefaultFilter;
    iDefaultFilter = filter;
    return previous;
}

bool EventDispatcher::Dispatch(const EventMessage& message)
{
    for (const auto& registration : std::as_const(iRegistrations)) {
        if (registration.first == message.message && registration.second->FilterEvent(&message))
            return true;
    }
    if (iDefaultFilter)
        return iDefaultFilter->FilterEvent(&message);
    return false;
}

void EventDispatcher::PowerBroadcast(quint32 code)
{
    EventMessage message;
    message.message = 536;
    message.wParam = code;
    Dispatch(message);
}
