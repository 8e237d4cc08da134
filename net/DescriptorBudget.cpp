#include "DescriptorBudget.h"

#include "Logger.h"

#include <QDir>
#include <QMutex>

#include <climits>
#include <sys/resource.h>

void DescriptorBudget::RaiseSoftLimit()
{
    static QMutex mutex;
    static bool done = false;
    QMutexLocker lock(&mutex);
    if (done)
        return;
    done = true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        Logger::LogInformation("DescriptorBudget::RaiseSoftLimit",
                               QStringLiteral("open files: %1 -> %2")
                                   .arg(static_cast<qulonglong>(before))
                                   .arg(static_cast<qulonglong>(limit.rlim_cur)));
}

int DescriptorBudget::Limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > rlim_t(INT_MAX))
        return INT_MAX;
    return static_cast<int>(limit.rlim_cur);
}

int DescriptorBudget::OpenCount()
{
    // The listing itself holds one while it runs.
    const int count = static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                           .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                           .size());
    return qMax(0, count - 1);
}

bool DescriptorBudget::HasRoom(int needed, int reserve)
{
    const int limit = Limit();
    if (limit == INT_MAX)
        return true;
    return OpenCount() + needed + reserve <= limit;
}
