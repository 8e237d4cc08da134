#pragma once

#include "ProgressData.h"
#include "QueuedRequest.h"
#include "RequestQueue.h"
#include "SessionOnShow.h"
#include "UnitBroker.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPointer>
#include <QRecursiveMutex>

class DeviceRequest;
class IUrlRewriteFilter;
class RegisteredTimer;
class RelayAgent;

// The manager of a unit on a USB network link. It opens the reverse relay
// through which the unit reaches the internet, and once the unit's relay
// server has taken the control connection it greets the unit over HTTP and
// follows it: clock, triggers, status and progress, association, login
// tokens and goodbye. One request is in flight at a time; the rest wait in
// a queue.
class LanUnitBroker : public UnitBroker
{
    Q_OBJECT

public:
    static constexpr int kMaxRetries = 10;
    static constexpr int kResendDelayMs = 200;
    static constexpr int kRestartDelayMs = 5000;
    static constexpr int kUnresponsiveDelayMs = 30000;

    LanUnitBroker(const DeviceNav& device, QObject* parent);
    ~LanUnitBroker() override;

    void SendTrigger(bool jobsWait) override;
    void RequestStatus() override;
    void RequestProgress() override;
    bool IsStarted() const override { return iStarted; }
    DeviceNav* Device() override { return iDevice; }
    void SetDevice(const DeviceNav& device) override;
    void SetName(const QString& name) override;
    void SetState(DeviceState state) override;
    bool HasDeviceAddress() const override;
    bool IsDeviceReady() const override;
    bool StartDevice(NetworkAccessManager* accessManager, bool useProxy, DownloadFileCache* cache,
                     const IniFile& preferences) override;
    bool StopDevice(bool deviceAttached) override;
    unsigned LastStatusErrorCode() const override;
    bool IsBusy() const override;

    void SetRescueMode(bool rescue, bool force);
    int ApiLevel() const { return iApiLevel; }
    QDate DeviceDate() const { return iDeviceDate; }
    int RetryCount() const { return iRetryCount; }
    const RelayAgent* Relay() const { return iRelay; }
    // The unit went quiet: unless it answers soon, it is reported unresponsive.
    bool IsWaitingForUnresponsiveness() const { return !iUnresponsiveTimer.isNull(); }

    // The relay's URL filters for a unit in or out of rescue mode, owned by the caller.
    static QList<IUrlRewriteFilter*> UrlRewriteFilters(bool rescue, const QString& muid);

    // Test seam: every delay of the manager and the timeouts of its requests
    // are multiplied by this factor.
    static void SetTimeScaleForTesting(double scale);
    static int Scaled(int milliseconds);

public slots:
    void onDeviceRequest();
    void onDeviceNotResponding();
    void onReportDeviceNotResponding();
    void onAssociate(QString aUsername) override;
    void onAuthenticationSubstitutionTokenRequest(QByteArray aRequest) override;
    void onDeviceStatusPing() override;
    void onTimerResendTrigger();
    void onTimerRestartCommunication();
    void onTimerSendHello();
    void onConnectedToPND();
    void onReverseServerDisconnection();

private:
    void AppendRequest(RequestKind kind, RequestMethod method, const QString& path,
                       const QByteArray& body = QByteArray());
    void SendNext();
    void DropInFlight();
    void QueueSettings();
    void QueueHello();
    bool IsInRescueMode() const;
    QString ProtocolVersion() const;
    void ReportUnresponsive();
    void StartUnresponsiveTimer();
    void StopUnresponsiveTimer();
    void LogReply(const QueuedRequest& request, const DeviceRequest& reply);

    void HandleReply(RequestKind kind, const DeviceRequest& reply);
    void ParseDeviceDate(const DeviceRequest& reply);
    void ParseHello(const DeviceRequest& reply);
    void ParseTrigger(const DeviceRequest& reply);
    void ParseProgress(const DeviceRequest& reply);
    void ParseProgressUpdate(const DeviceRequest& reply);
    void EmitProgressData(bool rescueInJobStatus, bool leftOver);
    // Every job status goes out here: its code and failed job are kept for
    // the status display, in either API level.
    void EmitStatus(const QByteArray& jobStatus);

    DeviceNav* iDevice = nullptr;
    NetworkAccessManager* iAccessManager = nullptr;
    RelayAgent* iRelay = nullptr;
    QPointer<RegisteredTimer> iUnresponsiveTimer;
    RequestQueue iQueue;
    QRecursiveMutex iQueueMutex;
    bool iRefusingTooMany = false; // one log line for a burst of refused requests
    QPointer<DeviceRequest> iInFlight;
    QDate iDeviceDate;
    int iRetryCount = 0;
    QByteArray iLastStatus;
    QByteArray iLastProgress;
    QByteArray iLastJobStatus; // the last one told, read from the unit or made from its progress
    int iApiLevel = 1;
    bool iStarted = false;
    bool iUseProxy = false;
    ProgressData iProgressData; // its session id is the unit's current one
    SessionOnShow iSessionOnShow;

    static double sTimeScale;
};
