#include "ProxyGetRequest.h"

#include "Logger.h"
#include "NetworkAccessManager.h"
#include "ProxyChain.h"
#include "ProxyRequest.h"
#include "ProxyRequestRules.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"

#include <QHostInfo>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>

double ProxyGetRequest::sTimeScale = 1.0;

namespace {
int Scaled(int milliseconds, double scale)
{
    return qMax(1, static_cast<int>(std::lround(milliseconds * scale)));
}
} // namespace

ProxyGetRequest::ProxyGetRequest(QTcpSocket* local, const QString& url, const ProxyChain& chainedProxy,
                                 QObject* parent)
    : ProxyThrottler(local, parent), iURL(url), iChain(chainedProxy)
{
    iNetworkAccess = new NetworkAccessManager(this);
    iNetworkAccess->SetChainedProxy(chainedProxy);
    iProgressTimer = new QTimer(this);
    iProgressTimer->setInterval(Scaled(kProgressIntervalMs, sTimeScale));
    connect(iProgressTimer, &QTimer::timeout, this, &ProxyGetRequest::onProgressTimeout);
}

ProxyGetRequest::~ProxyGetRequest()
{
    if (iLookupId >= 0)
        QHostInfo::abortHostLookup(iLookupId);
    if (iReply) {
        disconnect(iReply, nullptr, this, nullptr);
        iReply->abort();
        delete iReply;
    }
}

void ProxyGetRequest::SetTimeScaleForTesting(double scale)
{
    sTimeScale = scale > 0 ? scale : 1.0;
}

void ProxyGetRequest::Start()
{
    const QUrl url(iURL);
    const QString host = url.host();
    const quint16 port = static_cast<quint16>(url.port(80));
    iLastActivity = QDateTime::currentDateTimeUtc();
    iProgressTimer->start();
    if (iRule.IsConfigured(host, port)) {
        // The maker's own services go wherever they resolve to.
        Fetch(url, QByteArray());
        return;
    }
    const QHostAddress numeric = PeerAddressRule::NumericHost(host);
    if (!numeric.isNull()) {
        QHostInfo info;
        info.setAddresses({numeric});
        onLookedUp(info);
        return;
    }
    iLookupId = QHostInfo::lookupHost(host, this, &ProxyGetRequest::onLookedUp);
}

bool ProxyGetRequest::GoesDirect(const QUrl& url) const
{
    if (ProxyRequest::ChainsToProxy(iChain))
        return false;
    // As the request's own access manager picks, whatever the process-wide
    // proxy switch says meanwhile.
    return iNetworkAccess->ConnectsDirectly(url);
}

void ProxyGetRequest::onLookedUp(const QHostInfo& info)
{
    iLookupId = -1;
    const QUrl url(iURL);
    const quint16 port = static_cast<quint16>(url.port(80));
    const QList<QHostAddress> addresses = info.addresses();
    if (addresses.isEmpty()) {
        Logger::LogInformation("ProxyGetRequest::onLookedUp",
                               QStringLiteral("no address for %1").arg(url.host()));
        iProgressTimer->stop();
        iHeaderWritten = true;
        emit unreachable(502);
        return;
    }
    // A name that leads anywhere it must not is refused as a whole: one
    // of its addresses would do.
    for (const QHostAddress& address : addresses) {
        if (!iRule.Allows(url.host(), port, address)) {
            iProgressTimer->stop();
            iHeaderWritten = true;
            emit targetRefused(
                QStringLiteral("%1:%2 (%3)").arg(url.host()).arg(port).arg(address.toString()));
            return;
        }
    }
    if (!GoesDirect(url)) {
        // The proxy looks the name up itself.
        Fetch(url, QByteArray());
        return;
    }
    // The address that was checked is the one connected to: a second
    // look-up could give another.
    const ProxyRequestRules::CheckedTarget checked =
        ProxyRequestRules::AtCheckedAddress(url, addresses.first());
    Fetch(checked.url, checked.hostHeader);
}

void ProxyGetRequest::Fetch(const QUrl& url, const QByteArray& hostHeader)
{
    QNetworkRequest request{url};
    if (!hostHeader.isEmpty())
        request.setRawHeader("Host", hostHeader);
    request.setRawHeader("User-Agent", SystemConfig::UserAgent().toUtf8());
    request.setRawHeader("Accept", "*/*");
    // The client asked for no encoding: pass the body on as the server sends it,
    // so that its length matches the Content-Length passed on with it.
    request.setRawHeader("Accept-Encoding", "identity");
    // Redirects are the client's to follow.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    iReply = iNetworkAccess->get(request);
    iReply->setReadBufferSize(kReadBufferSize);
    SetRemote(iReply);
    connect(iReply, &QNetworkReply::readyRead, this, &ProxyGetRequest::onActivity);
    connect(iReply, &QNetworkReply::readyRead, this, &ProxyThrottler::readyRead);
    connect(iReply, &QNetworkReply::metaDataChanged, this, &ProxyGetRequest::onMetaDataChanged);
    connect(iReply, &QNetworkReply::errorOccurred, this, &ProxyGetRequest::onError);
    connect(iReply, &QNetworkReply::finished, this, &ProxyGetRequest::onRequestFinished);
    iLastActivity = QDateTime::currentDateTimeUtc();
}

void ProxyGetRequest::onActivity()
{
    iLastActivity = QDateTime::currentDateTimeUtc();
}

void ProxyGetRequest::onMetaDataChanged()
{
    if (iHeaderWritten || !iReply)
        return;
    const QVariant status = iReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    iHeaderWritten = true;
    onActivity();
    QByteArray header = QStringLiteral("HTTP/1.1 %1 %2\r\n")
                            .arg(status.toInt())
                            .arg(iReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                            .toLatin1();
    bool hasLength = false;
    for (const QNetworkReply::RawHeaderPair& pair : iReply->rawHeaderPairs()) {
        const QByteArray name = pair.first.toLower();
        if (name == "transfer-encoding")
            continue;
        if (name == "content-length") {
            hasLength = true;
            iExpectedLength = pair.second.trimmed().toLongLong();
        }
        // Repeated cookies arrive merged with line feeds: one line each again,
        // so that no bare line feed ends up inside the header block.
        for (const QByteArray& value : pair.second.split('\n')) {
            const QByteArray line = value.trimmed();
            if (!line.isEmpty() || pair.second.isEmpty())
                header += pair.first + ": " + line + "\r\n";
        }
    }
    const int code = status.toInt();
    const bool bodyless = code == 204 || code == 304 || (code >= 100 && code < 200);
    if (!hasLength && !bodyless) {
        // Without a length the client can only see the end of the body as the
        // end of the connection.
        header += "Connection: close\r\n";
        iCloseLocalWhenDone = true;
    }
    header += "\r\n";
    WriteToLocal(header, "ProxyGetRequest::onMetaDataChanged");
}

void ProxyGetRequest::onError(QNetworkReply::NetworkError aError)
{
    const char* tag = "ProxyGetRequest::onError";
    if (aError == QNetworkReply::RemoteHostClosedError)
        Logger::LogInformation(
            tag, QStringLiteral("Remote host indicated it will close connection. Wait for it."));
    else
        Logger::LogInformation(tag, QStringLiteral("error: %1").arg(static_cast<int>(aError)));
}

void ProxyGetRequest::onRequestFinished()
{
    iProgressTimer->stop();
    if (!iHeaderWritten) {
        // The server was never reached: the client still needs an answer.
        onMetaDataChanged();
    }
    if (!iHeaderWritten) {
        // The server was never reached: the channel answers, as it answers
        // its other refusals.
        iHeaderWritten = true;
        emit finished();
        emit unreachable(502);
        return;
    }
    emit finished();
    RequestDone();
}

void ProxyGetRequest::onProgressTimeout()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (iLastActivity.msecsTo(now) > Scaled(kStallLimitMs, sTimeScale)) {
        iLastActivity = now;
        emit stalled();
    }
}

void ProxyGetRequest::CloseSockets()
{
    iProgressTimer->stop();
    ProxyThrottler::CloseSockets();
    if (iReply) {
        disconnect(iReply, nullptr, this, nullptr);
        iReply->abort();
        iReply->deleteLater();
        iReply = nullptr;
        SetRemote(nullptr);
    }
}
