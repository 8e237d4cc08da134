#pragma once

#include "ApplicationState.h"
#include "ProgressReport.h"
#include "harborcore_export.h"

#include <QByteArray>

// What a parsed status document from the device (or the download cache) means
// for the install in progress. The support manager applies the outcome.
class HARBORCORE_EXPORT StatusRules
{
public:
    enum Outcome
    {
        Nothing,
        Started,     // the device began installing
        Caching,     // the cache downloads: show it
        FailureSeen, // a failed job while nothing was being installed: only logged
        Failed,      // the install failed
        Completed,   // the install finished; succeeded unless a job failed
        FinishedWithFailure
    };

    struct Inputs
    {
        ApplicationState state = UnknownState;
        ProgressReport report;
        bool allSucceeded = false; // every job of the document succeeded
        bool someFailed = false;   // some job of the document failed
        bool cacheBusy = false;
    };

    static Outcome Decide(const Inputs& in);
    // Job documents only: the proxy status alone never changes the install.
    static bool Processable(const ProgressReport& report);
    // Whether the report is also forwarded to the user interface as progress.
    static bool ShowsProgress(ApplicationState state, const ProgressReport& report);
};
