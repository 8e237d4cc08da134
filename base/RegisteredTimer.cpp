#include "RegisteredTimer.h"

RegisteredTimer::RegisteredTimer(QObject* parent) : QTimer(parent) {}

RegisteredTimer* RegisteredTimer::Create(QObject* receiver)
{
    auto* timer = new RegisteredTimer(receiver);
    timer->setSingleShot(true);
    return timer;
}

RegisteredTimer* RegisteredTimer::singleShot(int msec, QObject* receiver, const char* member)
{
    RegisteredTimer* timer = Create(receiver);
    connect(timer, SIGNAL(timeout()), receiver, member);
    timer->start(msec);
    return timer;
}

void RegisteredTimer::Cancel(QTimer* timer)
{
    timer->disconnect();
    timer->stop();
    timer->deleteLater();
}

void RegisteredTimer::Cleanup(QObject* object, bool recursive)
{
    if (!object)
        return;
    const QObjectList children = object->children();
    for (QObject* child : children) {
        if (auto* timer = qobject_cast<RegisteredTimer*>(child))
            Cancel(timer);
        else if (recursive)
            Cleanup(child, true);
    }
}

void RegisteredTimer::CleanupTimer(QTimer* timer, QObject* object)
{
    if (!object || !timer)
        return;
    for (QObject* child : object->children()) {
        if (child == timer) {
            Cancel(timer);
            return;
        }
    }
}
