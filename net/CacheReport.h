#pragma once

#include <QtGlobal>

// Figures of the current job, summed over the items that count for it.
struct CacheReport
{
    qint32 pending = 0;
    qint32 complete = 0;
    qint64 contentLength = 0;
    qint64 cacheLength = 0;
    qint64 resumeLength = 0;
    qint32 progress = 0;
};
