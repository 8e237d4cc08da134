// Reads arbitrary bytes as the job status and job progress documents that the
// cache and the device report.
#include "JobStatus.h"
#include "ProgressReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    for (const bool pendingCountsAsBusy : {false, true})
        ProgressReport::Parse(bytes, pendingCountsAsBusy);
    const QString text = QString::fromUtf8(bytes);
    JobStatus::JobInProgress(text);
    JobStatus::JobError(text);
    JobStatus::JobSuccess(text);
    return 0;
}
