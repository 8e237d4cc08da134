#include "OpenFiles.h"

#include <QDir>

#include <sys/resource.h>

namespace Platform {

long long OpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return static_cast<long long>(limit.rlim_cur);
}

bool RaiseOpenFileLimit(long long* before, long long* after)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return false;
    const rlim_t old = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (before)
        *before = static_cast<long long>(old);
    if (after)
        *after = static_cast<long long>(limit.rlim_cur);
    return true;
}

int OpenFileCount()
{
    // The listing itself holds one while it runs.
    const int count = static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                           .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                           .size());
    return qMax(0, count - 1);
}

} // namespace Platform
