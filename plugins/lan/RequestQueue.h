#pragma once

#include "QueuedRequest.h"

#include <QList>

// The manager's queue of requests for the unit, and the rules that decide
// whether a new request joins it. The first request is the one in flight; it
// stays in the queue until its reply has been handled.
class RequestQueue
{
public:
    enum class Admission
    {
        Accepted,
        DuplicatePending, // one of this kind already waits: it will answer for both
        TooManyPending,   // kMaxPendingOfAKind of this kind wait already
        RescueMode,       // a unit in rescue mode takes nothing but triggers
        NoNetworkAccess   // the manager was never started
    };

    // Associations and login tokens are asked for by the web page, as often
    // as it likes: of a kind that may wait more than once, at most this many
    // wait, so that a page can't fill memory or the unit's time with them.
    static constexpr int kMaxPendingOfAKind = 8;

    // Whether a request of the kind may join a queue like this one.
    Admission Admit(RequestKind kind, bool rescueMode, bool hasNetworkAccess) const;
    // Trigger, status, progress and progress update are never queued twice.
    static bool IsOnePerQueue(RequestKind kind);

    void Append(const QueuedRequest& request) { iRequests.append(request); }
    bool IsEmpty() const { return iRequests.isEmpty(); }
    int Size() const { return static_cast<int>(iRequests.size()); }
    const QueuedRequest& First() const { return iRequests.first(); }
    bool Contains(RequestKind kind) const;
    int Count(RequestKind kind) const;
    void RemoveFirst();
    // Empties the queue and returns what it held, in order.
    QList<QueuedRequest> TakeAll();

private:
    QList<QueuedRequest> iRequests;
};
