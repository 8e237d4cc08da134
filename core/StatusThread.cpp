#include "StatusThread.h"

#include "Logger.h"
#include "ProgressReport.h"

#include <QTimer>

StatusThread::StatusThread(QObject* parent) : QObject(parent) {}

StatusThread::~StatusThread() = default;

int StatusThread::ClampInterval(int interval)
{
    if (interval < 1)
        return kDefaultInterval;
    return qBound(kMinimumInterval, interval, kMaximumInterval);
}

int StatusThread::FixInterval(int interval, const char* tag) const
{
    const int fixed = ClampInterval(interval);
    if (fixed != interval)
        Logger::LogInformation(
            tag, QStringLiteral("Original interval: %1, Fixed interval: %2").arg(interval).arg(fixed));
    else
        Logger::LogInformation(tag, QStringLiteral("Interval: %1").arg(interval));
    return fixed;
}

void StatusThread::Start(int interval)
{
    const char* const tag = "StatusThread::Start";
    if (iTimer) {
        Logger::LogInformation(tag, QStringLiteral("Timer already running"));
        return;
    }
    const int fixed = FixInterval(interval, tag);
    Logger::LogTrace(tag, QStringLiteral("Status thread started"));
    iTimer = new QTimer(this);
    connect(iTimer, &QTimer::timeout, this, &StatusThread::onTimer);
    iTimer->start(fixed);
}

void StatusThread::ResetInterval(int interval, bool jobs)
{
    const char* const tag = "StatusThread::ResetInterval";
    Logger::LogInformation(tag, QStringLiteral("Interval: %1, jobs: %2").arg(interval).arg(jobs));
    iJobs = jobs;
    const int fixed = FixInterval(interval, tag);
    if (!iTimer) {
        Start(fixed);
        return;
    }
    Logger::LogInformation(tag, QStringLiteral("Setting interval"));
    iTimer->setInterval(fixed);
    iTimer->start();
}

void StatusThread::Stop()
{
    Logger::LogInformation("StatusThread::Stop", QStringLiteral("Stopping status poller"));
    iDeviceConnected = false;
    iMUID.clear();
    if (iTimer) {
        iTimer->stop();
        delete iTimer;
        iTimer = nullptr;
    }
}

void StatusThread::Reset(bool deviceConnected)
{
    iDeviceConnected = deviceConnected;
    iBlocked = false;
    iInstallMode = false;
    iLastDeviceStatusChanged.clear();
    iLastTriggerRequested.clear();
    iSeenStatusChanged = false;
    iSeenTriggerRequested = false;
}

void StatusThread::SetMUID(const QString& muid)
{
    iMUID = muid;
}

const QString& StatusThread::MUID() const
{
    return iMUID;
}

void StatusThread::SetCachePolling(bool on)
{
    iCachePolling = on;
}

bool StatusThread::IsCachePolling() const
{
    return iCachePolling;
}

void StatusThread::SetInstallMode(bool on)
{
    iInstallMode = on;
    if (on)
        iCachePolling = false;
}

bool StatusThread::IsInstallMode() const
{
    return iInstallMode;
}

void StatusThread::SetBlocked(bool blocked)
{
    iBlocked = blocked;
}

bool StatusThread::IsBlocked() const
{
    return iBlocked;
}

void StatusThread::SetRescueMode(bool on)
{
    iRescueMode = on;
}

void StatusThread::SetReportWhileDisconnected(bool on)
{
    iReportWhileDisconnected = on;
}

void StatusThread::RequestStatusNow()
{
    if (iInstallMode)
        emit deviceStatusPing();
}

bool StatusThread::IsRunning() const
{
    return iTimer && iTimer->isActive();
}

int StatusThread::Interval() const
{
    return iTimer ? iTimer->interval() : 0;
}

bool StatusThread::IsJobs() const
{
    return iJobs;
}

void StatusThread::onTimer()
{
    const char* const tag = "StatusThread::onTimer";
    if (iRescueMode) {
        emit deviceStatusPing();
    } else if (!iBlocked && (iDeviceConnected || iReportWhileDisconnected)) {
        Logger::LogTrace(tag, QStringLiteral("status requested"));
        emit deviceStatusPing();
    } else {
        Logger::LogTrace(
            tag, QStringLiteral("status not requested, block is %1, device connected %2, report status "
                                "disconnected %3")
                     .arg(iBlocked)
                     .arg(iDeviceConnected)
                     .arg(iReportWhileDisconnected));
    }
    if (!iMUID.isEmpty() && !iInstallMode && iCachePolling)
        emit cacheStatusPing(iMUID);
}

void StatusThread::onStatus(const QByteArray& status)
{
    if ((!iDeviceConnected && !iReportWhileDisconnected) || status.isEmpty())
        return;

    const ProgressReport report = ProgressReport::Parse(status, false);
    if (report.kind == ProgressReport::JobProgress) {
        if (!iSeenStatusChanged) {
            iSeenStatusChanged = true;
        } else if (report.deviceStatusChanged != iLastDeviceStatusChanged) {
            emit deviceStatusChanged(report.deviceStatusChanged);
        }
        iLastDeviceStatusChanged = report.deviceStatusChanged;

        if (!iSeenTriggerRequested) {
            iSeenTriggerRequested = true;
        } else if (report.triggerRequested != iLastTriggerRequested && !report.triggerRequested.isEmpty()) {
            emit deviceRequestedTrigger();
        }
        iLastTriggerRequested = report.triggerRequested;
    }

    if (iBlocked)
        return;
    if (report.kind == ProgressReport::JobStatus || report.kind == ProgressReport::JobStatusWithProxyStatus)
        emit jobstatus(status);
    else
        emit progress(status);
}
