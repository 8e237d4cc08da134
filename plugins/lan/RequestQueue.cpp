#include "RequestQueue.h"

#include <utility>

RequestQueue::Admission RequestQueue::Admit(RequestKind kind, bool rescueMode, bool hasNetworkAccess) const
{
    if (IsOnePerQueue(kind) && Contains(kind))
        return Admission::DuplicatePending;
    if (Count(kind) >= kMaxPendingOfAKind)
        return Admission::TooManyPending;
    if (rescueMode && kind != RequestKind::Trigger)
        return Admission::RescueMode;
    if (!hasNetworkAccess)
        return Admission::NoNetworkAccess;
    return Admission::Accepted;
}

bool RequestQueue::IsOnePerQueue(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Trigger:
    case RequestKind::Status:
    case RequestKind::Progress:
    case RequestKind::ProgressUpdate:
        return true;
    default:
        return false;
    }
}

bool RequestQueue::Contains(RequestKind kind) const
{
    for (const QueuedRequest& request : iRequests) {
        if (request.iKind == kind)
            return true;
    }
    return false;
}

int RequestQueue::Count(RequestKind kind) const
{
    int count = 0;
    for (const QueuedRequest& request : iRequests)
        count += request.iKind == kind ? 1 : 0;
    return count;
}

void RequestQueue::RemoveFirst()
{
    if (!iRequests.isEmpty())
        iRequests.removeFirst();
}

QList<QueuedRequest> RequestQueue::TakeAll()
{
    return std::exchange(iRequests, {});
}
