#pragma once

#include "ApplicationState.h"
#include "DeviceState.h"
#include "harborcore_export.h"

// The pure part of deriving the application state: what the support manager
// knows gathered in one value, and what follows from it. The manager collects
// the inputs, applies the decision and runs the side effects.
struct HARBORCORE_EXPORT StateInputs
{
    ApplicationState state = UnknownState;
    DeviceState deviceState = Disconnected;
    bool pending = false;          // application-state requests on their way
    bool critical = false;         // a critical update is ready in the cache
    bool regular = false;          // a regular update is ready
    bool beta = false;             // a beta update is ready
    bool cacheDownloading = false; // the cache is incomplete and busy, with disk space left
    bool cacheBusyForAny = false;  // the cache is busy, for any device
    bool jobsWaiting = false;      // the server holds jobs for the device
    bool deviceConnected = false;
    bool deviceStarted = false; // communication with the device runs
    bool hasMuid = false;
    bool cacheHasItemForDevice = false;
    int newItems = 0;
    int retryCount = 0;
};

struct HARBORCORE_EXPORT StateDecision
{
    ApplicationState state = UnknownState;
    DeviceState deviceState = Disconnected;
    bool disableRequests = false; // a critical update: no more server requests
    bool clearTexts = false;      // clear the message-area and progress texts
    int waitMs = 0;               // start a wait on a state change of this length
    int retryCount = 0;
};

// The waits on a state change while contacting the servers with jobs waiting.
inline constexpr int kMaxStateRetries = 8;
inline constexpr int kShortStateWaitMs = 30000;
inline constexpr int kLongStateWaitMs = 120000;

HARBORCORE_EXPORT StateDecision DecideState(const StateInputs& in);

// The state SetState stores when asked to move from current to requested, or
// current itself when the request is refused. deviceBroken: the device's record
// is in its Broken state.
HARBORCORE_EXPORT ApplicationState StateToStore(ApplicationState current, ApplicationState requested,
                                                bool deviceBroken);
// Whether SetState may act at all (the two sticky states).
HARBORCORE_EXPORT bool StateChangeAllowed(ApplicationState current, ApplicationState requested);
