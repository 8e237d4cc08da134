#include "PerfInfo.h"

PerfInfo* PerfInfo::sInstance = nullptr;
bool PerfInfo::sWasDestroyed = false;

PerfInfo& PerfInfo::GetInstance()
{
    if (!sInstance) {
        sInstance = new PerfInfo();
        sWasDestroyed = false;
    }
    return *sInstance;
}

void PerfInfo::Cleanup()
{
    if (sWasDestroyed)
        return;
    delete sInstance;
    sInstance = nullptr;
    sWasDestroyed = true;
}

void PerfInfo::IncreaseRevinetdConnectionAttempts()
{
    ++iConnectionAttempts;
    iConnectionRequests = 0;
    iIgnoredRequests = 0;
    iActiveConnections = 0;
    iHelloRequests = 0;
    iProgressRequests = 0;
    iTriggerRequests = 0;
    iConnected = false;
}

void PerfInfo::IncreaseHelloRequests()
{
    ++iHelloRequests;
    iProgressRequests = 0;
}

QString PerfInfo::toString() const
{
    return QStringLiteral("MUID:%1;IP:%2;").arg(iMUID, iIPAddress) + QLatin1Char('\n') +
           QStringLiteral("Revinetd:%1%2,%3,%4;H:%5;P:%6;T:%7")
               .arg(iConnectionAttempts)
               .arg(iConnected ? QLatin1Char('C') : QLatin1Char('N'))
               .arg(iConnectionRequests)
               .arg(iActiveConnections)
               .arg(iHelloRequests)
               .arg(iProgressRequests)
               .arg(iTriggerRequests) +
           // Named only when there are some, so the usual line stays as it was.
           (iIgnoredRequests > 0 ? QStringLiteral(";I:%1").arg(iIgnoredRequests) : QString());
}
