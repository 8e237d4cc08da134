// The download cache: the connectivity check after a stalled download.

#include "DownloadFileCache.h"
#include "Logger.h"
#include "ServerRequest.h"

#include <QTimer>

namespace {

const QString kSettingsSection = QStringLiteral("Config");
const QString kHomePageKey = QStringLiteral("HomePageURL");

} // namespace

void DownloadFileCache::onStalled()
{
    if (iCheckingConnection)
        return;
    iCheckingConnection = true;
    if (!iConnectivityCheckUrl.isValid() || iConnectivityCheckUrl.isEmpty()) {
        // Nothing to ask: the resume counters alone decide when to give up.
        Logger::LogWarning("DownloadFileCache::onStalled",
                           QStringLiteral("No address for the connectivity check; [%1] %2 is not set")
                               .arg(kSettingsSection, kHomePageKey));
        QTimer::singleShot(0, this, [this] {
            iCheckingConnection = false;
            if (!iStopped)
                SendRequests(false);
        });
        return;
    }
    iCheckRequest = new ServerRequest(this);
    iCheckRequest->SetAnswerKind(AnswerKind::Probe);
    connect(iCheckRequest, &ServerRequest::done, this,
            &DownloadFileCache::onBusyCachingCheckInternetConnection);
    iCheckRequest->SendRequest(*iNetworkAccess, iConnectivityCheckUrl, "*/*", "head", QByteArray(), false);
}

void DownloadFileCache::onBusyCachingCheckInternetConnection()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        request = iCheckRequest;
    if (request == iCheckRequest)
        iCheckRequest = nullptr;
    const int error = request ? request->ErrorCode() : 0;
    if (request) {
        request->disconnect(this);
        request->deleteLater();
    }
    iCheckingConnection = false;
    if (iStopped) {
        // Stopped while the check ran: its answer must not restart anything.
        return;
    }
    if (error != 0) {
        Logger::LogWarning("DownloadFileCache::onBusyCachingCheckInternetConnection",
                           QStringLiteral("Connectivity check failed with error %1").arg(error));
        Stop();
        StoreCacheStatus(false);
        emit interrupted();
        return;
    }
    SendRequests(false);
}
