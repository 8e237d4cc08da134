#include "DescriptorBudget.h"

#include "Logger.h"
#include "OpenFiles.h"

#include <QMutex>

#include <climits>

void DescriptorBudget::RaiseSoftLimit()
{
    static QMutex mutex;
    static bool done = false;
    QMutexLocker lock(&mutex);
    if (done)
        return;
    done = true;
    long long before = 0;
    long long after = 0;
    if (Platform::RaiseOpenFileLimit(&before, &after))
        Logger::LogInformation("DescriptorBudget::RaiseSoftLimit", QStringLiteral("open files: %1 -> %2")
                                                                       .arg(static_cast<qulonglong>(before))
                                                                       .arg(static_cast<qulonglong>(after)));
}

int DescriptorBudget::Limit()
{
    const long long limit = Platform::OpenFileLimit();
    if (limit < 0 || limit > INT_MAX)
        return INT_MAX;
    return static_cast<int>(limit);
}

int DescriptorBudget::OpenCount()
{
    return qMax(0, Platform::OpenFileCount());
}

bool DescriptorBudget::HasRoom(int needed, int reserve)
{
    const int limit = Limit();
    if (limit == INT_MAX)
        return true;
    return OpenCount() + needed + reserve <= limit;
}
