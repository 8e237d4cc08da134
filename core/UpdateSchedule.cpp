#include "UpdateSchedule.h"

#include <QRandomGenerator>

UpdateSchedule::Request UpdateSchedule::Due(const QDateTime& now, const QDateTime& lastDiscovery,
                                            const QDateTime& lastStateRequest, ApplicationState state,
                                            int updateDeviceOption, const std::function<int()>& jitter)
{
    if (!lastDiscovery.isValid() || (lastDiscovery.secsTo(now) + jitter()) / kDaySeconds >= 1)
        return ConfigurationFeed;
    if (state != UnknownState && state != NoLastConnectedDevice && lastStateRequest.isValid()) {
        const qint64 seconds = lastStateRequest.secsTo(now) + jitter();
        const qint64 days = seconds / kDaySeconds;
        switch (updateDeviceOption) {
        case 0:
            if (seconds < kDaySeconds)
                return Nothing;
            break;
        case 1:
            if (days < 7)
                return Nothing;
            break;
        case 2:
            if (days < 30)
                return Nothing;
            break;
        default:
            return Nothing;
        }
    }
    return StateRequests;
}

int UpdateSchedule::DiscoveryRetryDelay(int retryCount, bool shortDelay)
{
    if (shortDelay)
        return 30000;
    return retryCount < 3 ? 300000 : 3600000;
}

int UpdateSchedule::RandomJitter()
{
    return int(QRandomGenerator::global()->bounded(kJitterSeconds));
}
