#pragma once

#include "UnitJob.h"

#include <QList>

class DownloadFileCache;

// The unit's jobs are the files the support manager cached for its MUID: the
// items of the device's last download list from the job service (the claims
// an older list made and the new one dropped are released when the list
// arrives), in the cache's order, except the ".md5" companions and the
// program's own update.
//
// Only what the cache holds whole, with the maker's answer 200, and matched
// against its ".md5" companion reaches a unit. Any other job keeps no cached
// file and says why in iRefusal: it fails alone with kNotCached, the others
// still install, and nothing of that name on the unit changes.
class CachedJobs
{
public:
    // What the cache knows of one job's file, as far as its refusal goes.
    struct FileFacts
    {
        qint32 statusCode = 0;       // the cache's own figure
        qint32 serverStatusCode = 0; // the last answer's, 0 when none is known
        bool refused = false;        // finished with something other than the file
        bool complete = false;
        bool readable = false;
        bool validated = false;
        bool hasMd5 = false;
        bool givenUp = false; // broke off too often in this job
        qint32 resumes = 0;
        qint32 restarts = 0;
    };
    // Why the file can't go to a unit, in words for the job result; empty
    // when it can. The cache's own refusals (too large, the checksum failed
    // too often) are not put on the server.
    static QString Refusal(const QString& name, const FileFacts& facts);
    // The job result code for a refused file: a download that kept failing
    // its checksum arrived damaged, which is not the same as not there yet.
    static quint32 RefusalCode(const FileFacts& facts);
    static QList<UnitJob> ForDevice(DownloadFileCache& cache, const QString& muid);
    // The cache still works on the unit's files (downloads or checks).
    static bool Busy(DownloadFileCache& cache, const QString& muid);
    static QString NameOf(const QString& url);
    // A content package, told by its first bytes (the name says nothing).
    static bool IsPackage(const QString& path);
    static constexpr char kPackageMagic[] = "_unprot_";
};
