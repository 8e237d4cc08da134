#pragma once

#include "EventMessage.h"
#include "IEventDispatcher.h"

#include <QList>
#include <QObject>
#include <QPair>

#include <functional>

namespace Platform {
class PowerEventWatcher;
}

// Hands the system's messages of the main thread to the registered filters,
// in the order they were added, until one of them handles a message; the
// default filter sees what no one handled. On Linux the messages are made from
// the session's events: the computer going to sleep and waking up become the
// power broadcast (536) with the suspend (4) and automatic-resume (18) codes.
class EventDispatcher : public QObject, public IEventDispatcher
{
    Q_OBJECT

public:
    explicit EventDispatcher(QObject* parent = nullptr);
    ~EventDispatcher() override;

    // The one that exists, or null.
    static EventDispatcher* Instance() { return sInstance; }

    bool StartDispatching() override;
    bool StopDispatching() override;
    bool IsDispatching() const override { return iDispatching; }
    bool AddEventFilter(quint32 message, IEventFilter* filter) override;
    void RemoveEventFilter(quint32 message, IEventFilter* filter) override;
    IEventFilter* SetDefaultEventFilter(IEventFilter* filter) override;

    // Gives one message to the filters; true when one of them handled it.
    bool Dispatch(const EventMessage& message);

    using WatcherFactory = std::function<Platform::PowerEventWatcher*(QObject* parent)>;
    // Tests hand in their own source of sleep and wake events; an empty
    // factory puts the platform's back.
    static void SetPowerEventWatcherFactoryForTesting(WatcherFactory factory);

private:
    void PowerBroadcast(quint32 code);

    QList<QPair<quint32, IEventFilter*>> iRegistrations;
    IEventFilter* iDefaultFilter = nullptr;
    bool iDispatching = false;
    Platform::PowerEventWatcher* iWatcher = nullptr; // a child of this

    static EventDispatcher* sInstance;
};
