#pragma once

#include "EventMessage.h"

// Looks at one message; true means it was handled (the message is passed on
// to the window all the same).
class IEventFilter
{
public:
    virtual ~IEventFilter() = default;
    virtual bool FilterEvent(const EventMessage* message) = 0;
};
