#pragma once

#include "harborbase_export.h"

#include <QTimer>

#include <type_traits>

// A single-shot timer parented to its receiver, so that the receiver's pending
// calls can be found among its children and cancelled when it stops.
class HARBORBASE_EXPORT RegisteredTimer : public QTimer
{
    Q_OBJECT

public:
    explicit RegisteredTimer(QObject* parent);

    // Calls the receiver's slot (a SLOT() signature) once after msec.
    static RegisteredTimer* singleShot(int msec, QObject* receiver, const char* member);

    // The same with a member function or functor run in the receiver's context.
    template <typename Receiver, typename Functor,
              typename = std::enable_if_t<!std::is_convertible_v<Functor, const char*>>>
    static RegisteredTimer* singleShot(int msec, Receiver* receiver, Functor&& slot)
    {
        RegisteredTimer* timer = Create(receiver);
        connect(timer, &QTimer::timeout, receiver, std::forward<Functor>(slot));
        timer->start(msec);
        return timer;
    }

    // Cancels the object's pending timers (its children's too when recursive).
    static void Cleanup(QObject* object, bool recursive);
    // Cancels one timer that is a direct child of the object.
    static void CleanupTimer(QTimer* timer, QObject* object);

private:
    static RegisteredTimer* Create(QObject* receiver);
    static void Cancel(QTimer* timer);
};
