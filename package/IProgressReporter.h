#pragma once

#include <QtGlobal>

// Told how far a long parse has come; called on the parsing thread.
class IProgressReporter
{
public:
    virtual ~IProgressReporter() = default;
    // bytesRead: package bytes read since the last call; total is always 0.
    virtual void ReportProgress(qint64 bytesRead, qint64 total) = 0;
};
