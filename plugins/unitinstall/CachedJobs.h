#pragma once

#include "UnitJob.h"

#include <QList>

class DownloadFileCache;

// The unit's jobs are the files the support manager cached for its MUID (from
// the job service's download list): every item the unit claims, in the
// cache's order, except the ".md5" companions and the program's own update.
class CachedJobs
{
public:
    static QList<UnitJob> ForDevice(DownloadFileCache& cache, const QString& muid);
    // The cache still works on the unit's files (downloads or checks).
    static bool Busy(DownloadFileCache& cache, const QString& muid);
    static QString NameOf(const QString& url);
};
