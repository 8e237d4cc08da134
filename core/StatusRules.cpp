#include "StatusRules.h"

StatusRules::Outcome StatusRules::Decide(const Inputs& in)
{
    const ProgressReport& report = in.report;
    const bool jobProgress = report.kind == ProgressReport::JobProgress;
    const bool jobStatus =
        report.kind == ProgressReport::JobStatus || report.kind == ProgressReport::JobStatusWithProxyStatus;

    // The cache's own download status is a job status too: while caching, a
    // busy one means downloading, not installing. While the cache waits for
    // disk space, a device that asks for its files waits on the cache too: it
    // is not installing, and the user must still be told to free space.
    const bool caching = in.state == BusyCaching || in.state == BusyCachingNoDiskSpace;
    if (jobStatus && report.busy && in.state != BusyInstalling && !caching)
        return Started;
    if (caching)
        return Nothing;
    if (in.cacheBusy && in.state != WaitOnStartInstall && in.state != BusyInstalling)
        return Caching;

    const bool failed = jobProgress && in.someFailed;
    if (failed && in.state != InstallFailed)
        return in.state == ItemsToInstall ? FailureSeen : Failed;
    const bool finished =
        jobProgress && in.state == WaitOnStartInstall && !report.busy && (in.allSucceeded || in.someFailed);
    if (finished || (in.state == BusyInstalling && !report.busy))
        return failed ? FinishedWithFailure : Completed;
    return Nothing;
}

bool StatusRules::Processable(const ProgressReport& report)
{
    return report.kind == ProgressReport::JobStatus || report.kind == ProgressReport::JobProgress ||
           report.kind == ProgressReport::JobStatusWithProxyStatus;
}

bool StatusRules::ShowsProgress(ApplicationState state, const ProgressReport& report)
{
    return (state == BusyInstalling && report.kind == ProgressReport::JobProgress) ||
           (state == BusyCaching && report.kind == ProgressReport::JobStatusWithProxyStatus);
}
