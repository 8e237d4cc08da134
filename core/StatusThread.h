#pragma once

#include "harborcore_export.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;

// The status poller. Once per tick it asks the device manager for the
// device's job status and the download cache for the device's cache status,
// and passes the answers on. Despite its name it runs on the main thread.
class HARBORCORE_EXPORT StatusThread : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultInterval = 1000;
    static constexpr int kMinimumInterval = 10;
    static constexpr int kMaximumInterval = 1000;

    explicit StatusThread(QObject* parent = nullptr);
    ~StatusThread() override;

    void Start(int interval);
    void ResetInterval(int interval, bool jobs);
    void Stop();
    void Reset(bool deviceConnected);

    void SetMUID(const QString& muid);
    const QString& MUID() const;
    void SetCachePolling(bool on);
    bool IsCachePolling() const;
    // Turning install mode on also turns cache polling off.
    void SetInstallMode(bool on);
    bool IsInstallMode() const;
    // While blocked (a trigger was sent and not yet answered), status is
    // neither requested nor forwarded.
    void SetBlocked(bool blocked);
    bool IsBlocked() const;
    void SetRescueMode(bool on);
    void SetReportWhileDisconnected(bool on);
    // Asks for the device status at once when an install runs.
    void RequestStatusNow();

    bool IsRunning() const;
    // The timer's interval, 0 while stopped.
    int Interval() const;
    bool IsJobs() const;

    // Interval as the poller runs it: below 1 the default, then kept within
    // kMinimumInterval .. kMaximumInterval.
    static int ClampInterval(int interval);

signals:
    void deviceStatusPing();
    void cacheStatusPing(QString muid);
    void jobstatus(QByteArray status);
    void progress(QByteArray status);
    void deviceStatusChanged(QString value);
    void deviceRequestedTrigger();

public slots:
    void onTimer();
    void onStatus(const QByteArray& status);

private:
    int FixInterval(int interval, const char* tag) const;

    QString iMUID;
    QString iLastDeviceStatusChanged;
    QString iLastTriggerRequested;
    QTimer* iTimer = nullptr;
    bool iDeviceConnected = false;
    bool iCachePolling = false;
    bool iInstallMode = false;
    bool iBlocked = false;
    bool iJobs = false;
    bool iRescueMode = false;
    bool iSeenStatusChanged = false;
    bool iSeenTriggerRequested = false;
    bool iReportWhileDisconnected = false;
};
