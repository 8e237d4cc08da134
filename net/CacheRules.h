#pragma once

#include "CacheReport.h"
#include "harbornet_export.h"

#include <QList>
#include <QString>

// The download cache's decisions that depend on nothing but figures: what the
// job status reads, how the report sums up, which request goes out next.
namespace CacheRules {

// One item as the job's report sees it.
struct ReportEntry
{
    bool applicationUpdate = false;
    bool complete = false;
    bool pending = false;
    // On disk before this job began: its bytes are not this job's progress.
    bool alreadyCached = false;
    qint64 contentLength = 0;
    qint64 cacheLength = 0;
    qint64 resumeLength = 0;
    // The server's last answer was not the file (a missing ".md5", say):
    // its length is an error page's, no part of the job.
    bool refused = false;
};

HARBORNET_EXPORT CacheReport SumReport(const QList<ReportEntry>& entries);

// One content item (not a ".md5" companion) as the job's outcome sees it.
struct Outcome
{
    qint32 statusCode = 0;
    bool complete = false;
    bool validated = false;
    // A ".md5" companion exists that the file must match.
    bool hasChecksum = false;
    bool resumesUsedUp = false;
};

// The file is on disk, whole, and matched its checksum where it has one.
HARBORNET_EXPORT bool Obtained(const Outcome& item);
// The item will not be obtained without a new job.
HARBORNET_EXPORT bool Failed(const Outcome& item, bool busy);

struct JobFacts
{
    bool complete = false; // every item obtained
    bool busy = false;     // a transfer or a check still runs
    bool failed = false;   // some item of the device failed
    bool running = false;  // the job clock runs
    qint32 progress = 0;
};

// "success", "error", "in-progress" or "pending".
HARBORNET_EXPORT QString JobStatusWord(const JobFacts& job);

enum class Request
{
    None,
    Get,
    Head
};

// What to send for a startable item while busyGets bodies are in flight:
// beyond the bodies allowed at once an item only learns its length (HEAD),
// which a checksum or an item that already has its length doesn't need.
HARBORNET_EXPORT Request RequestFor(int busyGets, int maxBodies, bool md5, bool headDone);

// Whether the volume has room for what is still to be downloaded, beyond a
// margin that is left free. A volume with no byte free has none; an unknown
// free space (negative) does not stop the cache.
HARBORNET_EXPORT bool EnoughFreeSpace(qint64 required, qint64 available, qint64 margin);

// a + b for byte counts that a server named (each 0 or more), held at the
// largest qint64 instead of wrapping.
HARBORNET_EXPORT qint64 AddLengths(qint64 a, qint64 b);

// The index N of a file the cache names "contentN" or "responseN"; 0 for any
// other name.
HARBORNET_EXPORT qint32 CacheFileIndex(const QString& fileName);

} // namespace CacheRules
