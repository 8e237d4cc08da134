#pragma once

#include "harbornet_export.h"

#include <QString>

// Counters of the reverse relay and of the device link, shown as a one-line
// diagnostic text. One instance per process, used from the main thread.
class HARBORNET_EXPORT PerfInfo
{
public:
    static PerfInfo& GetInstance();
    static void Cleanup();

    void SetMUID(const QString& muid) { iMUID = muid; }
    void SetIPAddress(const QString& address) { iIPAddress = address; }

    // A new attempt starts the counting afresh.
    void IncreaseRevinetdConnectionAttempts();
    void SetRevinetdConnected(bool connected) { iConnected = connected; }
    void IncreaseRevinetdConnectionRequests() { ++iConnectionRequests; }
    // Of the requests, those ignored because no connection could be opened.
    void IncreaseRevinetdIgnoredRequests() { ++iIgnoredRequests; }
    void SetRevinetdActiveConnections(int count) { iActiveConnections = count; }

    void IncreaseHelloRequests();
    void IncreaseProgressRequests() { ++iProgressRequests; }
    void IncreaseTriggerRequests() { ++iTriggerRequests; }

    QString toString() const;

protected:
    PerfInfo() = default;
    virtual ~PerfInfo() = default;

private:
    PerfInfo(const PerfInfo&) = delete;
    PerfInfo& operator=(const PerfInfo&) = delete;

    QString iMUID;
    QString iIPAddress;
    qint32 iConnectionAttempts = 0;
    qint32 iConnectionRequests = 0;
    qint32 iActiveConnections = 0;
    qint32 iIgnoredRequests = 0;
    qint32 iHelloRequests = 0;
    qint32 iProgressRequests = 0;
    qint32 iTriggerRequests = 0;
    bool iConnected = false;

    static PerfInfo* sInstance;
    static bool sWasDestroyed;
};
