#pragma once

#include <QtGlobal>

class IEventFilter;

// Hands the main thread's window messages to registered filters. The order of
// the operations is part of the contract with the detection library, which
// receives a pointer to this interface.
class IEventDispatcher
{
public:
    virtual ~IEventDispatcher() = default;
    virtual bool StartDispatching() = 0;
    virtual bool StopDispatching() = 0;
    virtual bool IsDispatching() const = 0;
    // Registrations change only while not dispatching; false otherwise.
    virtual bool AddEventFilter(quint32 message, IEventFilter* filter) = 0;
    virtual void RemoveEventFilter(quint32 message, IEventFilter* filter) = 0;
    // Returns the filter it replaces; null (and nothing changes) while dispatching.
    virtual IEventFilter* SetDefaultEventFilter(IEventFilter* filter) = 0;
};
