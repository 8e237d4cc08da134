#pragma once

#include "harbornet_export.h"

// How many file descriptors the process may still open. Connections that
// outside peers ask for (a unit's relay) are opened only while a reserve
// stays free, so that the browser link, the cache and the test endpoint
// always find one, and so do the threads and event loops Qt creates.
class HARBORNET_EXPORT DescriptorBudget
{
public:
    // Raises the soft limit of open descriptors to the hard limit, once.
    static void RaiseSoftLimit();
    // The soft limit (a large number when there is none).
    static int Limit();
    // Descriptors open now.
    static int OpenCount();
    // needed more may be opened and reserve still stay free.
    static bool HasRoom(int needed, int reserve = kReserve);

    static constexpr int kReserve = 128;
};
