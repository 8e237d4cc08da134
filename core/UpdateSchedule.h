#pragma once

#include "ApplicationState.h"
#include "harborcore_export.h"

#include <QDateTime>

#include <functional>

// When the repeating update timer asks the servers again. The configuration
// feed is read once a day; the application-state requests daily, weekly or
// monthly as the user chose. A jitter of up to half an hour spreads the
// clients' requests over time.
class HARBORCORE_EXPORT UpdateSchedule
{
public:
    enum Request
    {
        Nothing,
        ConfigurationFeed,
        StateRequests
    };

    static constexpr int kJitterSeconds = 1800;
    static constexpr qint64 kDaySeconds = 86400;

    // jitter: a fresh number of seconds in 0..1799 for each comparison.
    static Request Due(const QDateTime& now, const QDateTime& lastDiscovery,
                       const QDateTime& lastStateRequest, ApplicationState state, int updateDeviceOption,
                       const std::function<int()>& jitter);
    // The wait before the retryCount-th retry of the configuration feed (the
    // count already incremented): 30 s when asked for short, else 5 minutes for
    // the first two, then an hour. Eight retries at most.
    static constexpr int kMaxDiscoveryRetries = 8;
    static int DiscoveryRetryDelay(int retryCount, bool shortDelay);
    static bool DiscoveryRetryAllowed(int retryCount) { return retryCount < kMaxDiscoveryRetries; }

    // The program's jitter: pseudo-random seconds in 0..1799.
    static int RandomJitter();
};
