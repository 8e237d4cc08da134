#include "ApplicationStateRules.h"

namespace {

bool Frozen(ApplicationState state)
{
    return state == CriticalUpdateAvailable || state == CheckInternetConnection ||
           state == WaitOnStartInstall || state == BusyInstalling || state == BusyCachingNoDiskSpace;
}

bool Initial(ApplicationState state)
{
    return state == UnknownState || state == ContactingZorvik || state == InternetReconnected;
}

} // namespace

StateDecision DecideState(const StateInputs& in)
{
    StateDecision out;
    out.state = in.state;
    out.deviceState = in.deviceState;
    out.retryCount = in.retryCount;

    if (in.pending || Frozen(in.state))
        return out;
    if (in.cacheDownloading) {
        out.state = BusyCaching;
        return out;
    }
    if (in.critical) {
        out.state = CriticalUpdateAvailable;
        out.deviceState = Disconnected;
        out.disableRequests = true;
        return out;
    }
    if (in.state == DeviceInRescueMode) {
        if (!in.deviceConnected)
            out.state = UnknownState;
        return out;
    }
    if (in.jobsWaiting) {
        if (in.cacheBusyForAny) {
            out.state = BusyCaching;
        } else if (!in.deviceConnected) {
            out.state = ItemsToInstall;
            out.deviceState = Connect;
        } else if (in.deviceStarted) {
            if (in.state == BusyCaching) {
                out.clearTexts = true;
                out.deviceState = Connected;
                out.state = UnknownState;
            } else if (in.state == ContactingZorvik) {
                out.deviceState = Connected;
                if (in.retryCount < kMaxStateRetries) {
                    out.retryCount = in.retryCount + 1;
                    out.waitMs = out.retryCount < 3 ? kShortStateWaitMs : kLongStateWaitMs;
                } else {
                    out.retryCount = 0;
                    out.state = InstallFailed;
                }
            }
        }
        return out;
    }
    if (in.newItems >= 1) {
        out.state = NewItemsAvailable;
        return out;
    }
    if (in.regular || in.beta) {
        out.state = UpdateAvailable;
        return out;
    }
    if (!Initial(in.state)) {
        if (in.state == BusyCaching && !in.cacheHasItemForDevice)
            out.state = DeviceIsUpToDate;
        return out;
    }
    if (in.hasMuid) {
        if (in.state != UnknownState)
            out.state = DeviceIsUpToDate;
    } else {
        out.state = NoLastConnectedDevice;
        out.deviceState = Connect;
    }
    return out;
}

bool StateChangeAllowed(ApplicationState current, ApplicationState requested)
{
    if (current == CriticalUpdateAvailable)
        return false;
    if (current == CheckInternetConnection && requested != InternetReconnected)
        return false;
    return true;
}

ApplicationState StateToStore(ApplicationState current, ApplicationState requested, bool deviceBroken)
{
    if (!StateChangeAllowed(current, requested))
        return current;
    if (current == InstallFailed && requested == DeviceNotResponsing)
        return current;
    if (deviceBroken && current == DeviceZVFSCorrupted && requested == UnknownState)
        return current;
    return requested;
}
