// The reply handlers of LanUnitBroker: what the manager does with each answer of the unit.
#include "DeviceDocuments.h"
#include "DeviceNamespace.h"
#include "DeviceRequest.h"
#include "DeviceStatusInlineServer.h"
#include "FailedJob.h"
#include "HelloParser.h"
#include "LanUnitBroker.h"
#include "Logger.h"
#include "ProgressDataParser.h"
#include "ProtocolAdapter.h"
#include "RegisteredTimer.h"

#include <QMutexLocker>
#include <QNetworkReply>

namespace {

const QDate kEarliestDeviceDate(2010, 4, 9);

bool IsHelloAnswered(int errorCode)
{
    // Besides a plain answer, "not found" (203) and "host not found" (3) count
    // as the unit's greeting: the manager goes on with what it knows.
    return errorCode == QNetworkReply::NoError || errorCode == QNetworkReply::ContentNotFoundError ||
           errorCode == QNetworkReply::HostNotFoundError;
}

} // namespace

void LanUnitBroker::onDeviceRequest()
{
    static const char* const kTag = "LanUnitBroker::onDeviceRequest";
    auto* reply = qobject_cast<DeviceRequest*>(sender());
    if (!reply || reply != iInFlight)
        return;
    StopUnresponsiveTimer();

    QueuedRequest request;
    {
        QMutexLocker lock(&iQueueMutex);
        iInFlight = nullptr;
        if (iQueue.IsEmpty()) {
            reply->deleteLater();
            return;
        }
        request = iQueue.First();
        iQueue.RemoveFirst();
    }
    disconnect(reply, nullptr, this, nullptr);
    if (reply->ErrorCode() != QNetworkReply::NoError) {
        Logger::LogWarning(
            kTag, QStringLiteral("Request %1, returned an error %2, status code: %3, error string: %4")
                      .arg(request.iPath)
                      .arg(reply->ErrorCode())
                      .arg(reply->StatusCode())
                      .arg(reply->ErrorString()));
    } else {
        LogReply(request, *reply);
    }
    HandleReply(request.iKind, *reply);
    reply->deleteLater();
    SendNext();
}

void LanUnitBroker::LogReply(const QueuedRequest& request, const DeviceRequest& reply)
{
    static const char* const kTag = "LanUnitBroker::onDeviceRequest";
    QByteArray* last = request.iKind == RequestKind::Status     ? &iLastStatus
                       : request.iKind == RequestKind::Progress ? &iLastProgress
                                                                : nullptr;
    if (last && *last == reply.Body()) {
        Logger::LogTrace(
            kTag, QStringLiteral("Request %1, status code: %2").arg(request.iPath).arg(reply.StatusCode()));
        return;
    }
    if (last)
        *last = reply.Body();
    // A login token stays out of the log.
    const QString response = request.iKind == RequestKind::LoginToken
                                 ? QStringLiteral("(%1 bytes withheld)").arg(reply.Body().size())
                                 : QString::fromUtf8(reply.Body());
    Logger::LogTrace(kTag, QStringLiteral("Request %1, response: \"%2\", status code: %3")
                               .arg(request.iPath, response)
                               .arg(reply.StatusCode()));
}

void LanUnitBroker::HandleReply(RequestKind kind, const DeviceRequest& reply)
{
    const bool failed = reply.ErrorCode() != QNetworkReply::NoError;
    switch (kind) {
    case RequestKind::Settings:
        ParseDeviceDate(reply);
        break;
    case RequestKind::Hello:
        ParseHello(reply);
        break;
    case RequestKind::Goodbye:
        emit goodbye();
        break;
    case RequestKind::Trigger:
        ParseTrigger(reply);
        break;
    case RequestKind::Status:
        EmitStatus(failed ? QByteArray() : reply.Body());
        break;
    case RequestKind::Progress:
        ParseProgress(reply);
        break;
    case RequestKind::ProgressUpdate:
        ParseProgressUpdate(reply);
        break;
    case RequestKind::Associate:
        emit association(!failed && reply.StatusCode() == 201);
        break;
    case RequestKind::LoginToken:
        emit authenticationSubstitutionTokenResponse(
            failed && reply.StatusCode() == 0 ? 404 : reply.StatusCode(), reply.Body());
        break;
    }
}

void LanUnitBroker::ParseDeviceDate(const DeviceRequest& reply)
{
    if (reply.ErrorCode() == QNetworkReply::NoError && reply.StatusCode() == 200) {
        iRetryCount = 0;
        iDeviceDate = reply.GetDateFromReply();
    }
    // A unit without a clock of its own starts at a day it cannot have been made before.
    if (!iDeviceDate.isValid() || iDeviceDate < kEarliestDeviceDate)
        iDeviceDate = qMax(QDate::currentDate(), kEarliestDeviceDate);
}

void LanUnitBroker::ParseHello(const DeviceRequest& reply)
{
    static const char* const kTag = "LanUnitBroker::ParseHello";
    if (!IsHelloAnswered(reply.ErrorCode())) {
        if (!IsConnected())
            return;
        if (++iRetryCount > kMaxRetries) {
            ReportUnresponsive();
            return;
        }
        Logger::LogInformation(kTag, QStringLiteral("Fire a timer to resend say hello"));
        RegisteredTimer::singleShot(Scaled(kResendDelayMs), this, &LanUnitBroker::onTimerSendHello);
        return;
    }
    iRetryCount = 0;
    iStarted = true;

    HelloParser parser;
    const bool parsed = parser.Parse(reply.Body(), DeviceNamespace::Base());
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    if (!parser.Muid().isEmpty())
        iDevice->SetMUID(parser.Muid().toStdWString());
    if (!parser.ProtocolVersion().isEmpty())
        store.SetProtocolVersion(*iDevice, parser.ProtocolVersion());
    if (parser.ApiLevel())
        iApiLevel = *parser.ApiLevel();
    if (parser.Rescue())
        SetRescueMode(*parser.Rescue(), false);
    if (parser.PersonalContent())
        store.SetPersonalContentEnabled(*iDevice, *parser.PersonalContent());
    if (!parser.Vehicle().isEmpty())
        store.SetVehicleInfo(*iDevice, parser.Vehicle());
    Logger::LogInformation(
        kTag, QStringLiteral("'hello' response parsed: %1, api=%2").arg(parsed ? 1 : 0).arg(iApiLevel));
    emit hello();
}

void LanUnitBroker::ParseTrigger(const DeviceRequest& reply)
{
    static const char* const kTag = "LanUnitBroker::ParseTrigger";
    if (reply.ErrorCode() == QNetworkReply::NoError && reply.StatusCode() == 200) {
        iRetryCount = 0;
        StopUnresponsiveTimer();
        if (reply.Body().startsWith('<')) {
            if (const std::optional<bool> rescue = DeviceDocuments::RescueAttribute(reply.Body()))
                SetRescueMode(*rescue, false);
        }
        emit trigger();
        return;
    }
    if (!IsConnected()) {
        Logger::LogInformation(kTag,
                               QStringLiteral("Device is not connected, hence no need to send trigger"));
        return;
    }
    if (++iRetryCount > kMaxRetries) {
        ReportUnresponsive();
        return;
    }
    Logger::LogInformation(kTag, QStringLiteral("Schedule resend of trigger"));
    RegisteredTimer::singleShot(Scaled(kResendDelayMs), this, &LanUnitBroker::onTimerResendTrigger);
}

void LanUnitBroker::ParseProgress(const DeviceRequest& reply)
{
    static const char* const kTag = "LanUnitBroker::ParseProgress";
    if (reply.ErrorCode() != QNetworkReply::NoError) {
        emit progress(QByteArray());
        if (iApiLevel >= 2)
            emit status(QByteArray());
        return;
    }
    if (iApiLevel < 2) {
        if (const std::optional<bool> rescue = DeviceDocuments::RescueAttribute(reply.Body()))
            SetRescueMode(*rescue, false);
        emit progress(reply.Body());
        return;
    }
    ProgressData data;
    if (!ProgressDataParser::Parse(reply.Body(), DeviceNamespace::Base(), data)) {
        // An unreadable report tells as little as no report.
        emit progress(QByteArray());
        emit status(QByteArray());
        return;
    }
    const quint64 oldSessionId = iProgressData.iSessionId;
    iProgressData = data;
    const bool leftOver = iSessionOnShow.IsLeftOver(data);
    iSessionOnShow.Saw(data);
    EmitProgressData(false, leftOver);
    Logger::LogInformation(
        kTag, QStringLiteral("New session id: %1, old: %2").arg(data.iSessionId).arg(oldSessionId));
}

void LanUnitBroker::ParseProgressUpdate(const DeviceRequest& reply)
{
    static const char* const kTag = "LanUnitBroker::ParseProgressUpdate";
    ProgressData update = iProgressData;
    if (reply.ErrorCode() != QNetworkReply::NoError ||
        !ProgressDataParser::ParseUpdate(reply.Body(), update)) {
        emit progress(QByteArray());
        emit status(QByteArray());
        return;
    }
    if (update.iSessionId != iProgressData.iSessionId) {
        Logger::LogInformation(kTag, QStringLiteral("New session id: %1, old: %2")
                                         .arg(update.iSessionId)
                                         .arg(iProgressData.iSessionId));
        iProgressData.iJobs.clear();
        Logger::LogInformation(
            kTag, QStringLiteral("Session id has changed, new session id: %1").arg(update.iSessionId));
    }
    QList<ProgressJob> jobs = iProgressData.iJobs;
    ProgressDataParser::MergeJobs(jobs, update.iJobs);
    update.iJobs = jobs;
    iProgressData = update;
    const bool leftOver = iSessionOnShow.IsLeftOver(update);
    iSessionOnShow.Saw(update);
    EmitProgressData(IsInRescueMode(), leftOver);
}

void LanUnitBroker::EmitProgressData(bool rescueInJobStatus, bool leftOver)
{
    // The session finished before the trigger is reported as a unit that has
    // not begun yet: waiting, without its old result and jobs.
    ProgressData shown = iProgressData;
    if (leftOver) {
        Logger::LogInformation(
            "LanUnitBroker::EmitProgressData",
            QStringLiteral("Session %1 finished before the trigger, still on show").arg(shown.iSessionId));
        shown.iResult.clear();
        shown.iJobs.clear();
        shown.iProgress = 0;
        shown.iEta = 0;
        shown.iState = ProgressData::State::Idle;
    }
    const ProtocolAdapter adapter(shown);
    QByteArray jobStatus = adapter.JobStatusDocument();
    if (rescueInJobStatus)
        jobStatus.replace("rescue=\"false\"", "rescue=\"true\"");
    emit progress(adapter.ProgressDocument());
    EmitStatus(jobStatus);
}

void LanUnitBroker::EmitStatus(const QByteArray& jobStatus)
{
    // A report that did not come tells nothing new: the last one stands.
    if (!jobStatus.isEmpty()) {
        iLastJobStatus = jobStatus;
        FailedJob::InJobStatus(jobStatus).Store(MUID());
    }
    emit status(jobStatus);
}
