#pragma once

#include <QString>

#include <functional>

// The consistency check of a card image before anything else touches it:
// e2fsprogs' own "e2fsck -fn" as a child process (it changes nothing, and it
// knows every check the file system has), bounded in time. Blocks the calling
// thread: run it on a worker.
class ImageCheck
{
public:
    enum class Verdict
    {
        Clean,    // the checker found nothing wrong
        Damaged,  // errors, or no file system it could read
        Unchecked // no checker, it could not start, or it ran out of time
    };

    static constexpr int kDefaultTimeLimitMs = 10 * 60 * 1000;

    struct Result
    {
        Verdict verdict = Verdict::Unchecked;
        int exitCode = -1;
        QString output; // the checker's last lines, for the log
    };

    // stop is asked about once a second; when it says so the checker is
    // ended and the image counts as unchecked.
    static Result Run(const QString& imagePath, int timeLimitMs = kDefaultTimeLimitMs,
                      const std::function<bool()>& stop = {});
    // Where e2fsck is: PATH first, then the administrator's folders.
    static QString CheckerPath();
    static const char* VerdictName(Verdict verdict);
};
