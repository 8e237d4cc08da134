#pragma once

#include "harborcore_export.h"

#include <QString>

// Tests on job status and job progress documents. An entry is a "job"
// element (its "status") or a "jobprogress" element (its "state").
class HARBORCORE_EXPORT JobStatus
{
public:
    // Some entry is pending, in progress or processing.
    static bool JobInProgress(const QString& document);
    // Some entry failed.
    static bool JobError(const QString& document);
    // The document reads without error and consists of entries that all
    // succeeded.
    static bool JobSuccess(const QString& document);
};
