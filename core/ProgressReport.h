#pragma once

#include "harborcore_export.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

// The parsed form of one status document: a job status, a job progress or a
// proxy status report.
struct HARBORCORE_EXPORT ProgressReport
{
    enum Kind
    {
        None = 0,
        JobStatus = 1,
        JobProgress = 2,
        JobStatusWithProxyStatus = 3,
        ProxyStatus = 4
    };

    int kind = None;
    int jobs = 0;
    int finished = 0;
    QString deviceStatusChanged;
    QString triggerRequested;
    quint64 bytesToDownload = 0;
    quint64 bytesDownloaded = 0;
    int eta = 0; // milliseconds
    int percentage = 0;
    bool busy = false;

    // Reads a document; reading stops at the first XML error, keeping what
    // was counted until then. pendingCountsAsBusy: a "pending" job counts as
    // work in progress.
    static ProgressReport Parse(const QByteArray& document, bool pendingCountsAsBusy);
};

Q_DECLARE_METATYPE(ProgressReport)
