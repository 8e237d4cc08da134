#include "ServerRequest.h"

#include "IServerRequestInspector.h"
#include "LocalProxySettings.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "NetworkDiskCache.h"
#include "ProxyRequestRules.h"
#include "ServerRequestInspectorHook.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <cmath>

const char* const ServerRequest::kTrustedRootCertificateFile = "ZV_root_sign_cert crt.dat";
double ServerRequest::sTimeScale = 1.0;

namespace {

constexpr quint32 kAnswerTooLarge = 0x3000050;
constexpr quint32 kAnswerTooSlow = 0x3000051;
constexpr quint32 kNotAWebAddress = 0x3000052;

// Errors of the content level (operation not permitted, not found,
// authentication required, re-send, conflict, gone) are answers of a server
// that works; everything else says that it did not answer as a server should.
bool IsContentError(int code)
{
    return code >= QNetworkReply::ContentOperationNotPermittedError &&
           code < QNetworkReply::UnknownContentError;
}

bool SameScheme(const QString& from, const QString& to)
{
    const QString a = from.toLower();
    const QString b = to.toLower();
    if (a.startsWith(QLatin1String("https://")))
        return b.startsWith(QLatin1String("https://"));
    if (a.startsWith(QLatin1String("http://")))
        return b.startsWith(QLatin1String("http://"));
    return false;
}

} // namespace

ServerRequest::ServerRequest(QObject* parent) : QObject(parent) {}

ServerRequest::ServerRequest(bool useCache, QObject* parent) : QObject(parent), iUseCache(useCache) {}

ServerRequest::~ServerRequest()
{
    if (iReply)
        Detach(iReply);
}

void ServerRequest::SetAnswerKind(AnswerKind kind)
{
    iLimit = AnswerLimits::For(kind);
    iKindName = AnswerLimits::Name(kind);
}

void ServerRequest::SetTimeScaleForTesting(double scale)
{
    sTimeScale = scale > 0 ? scale : 1.0;
}

int ServerRequest::Scaled(int milliseconds)
{
    return qMax(1, static_cast<int>(std::lround(milliseconds * sTimeScale)));
}

bool ServerRequest::IsWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

void ServerRequest::AddHeader(const QString& name, const QString& value)
{
    iRequestHeaders.insert(name.toLatin1(), value.toUtf8());
}

QByteArray ServerRequest::GetHeader(const char* name) const
{
    return iHeaders.value(QByteArray(name).toLower());
}

void ServerRequest::SendRequest(const NetworkAccessManager& manager, const QUrl& url, const char* accept,
                                const char* method, const QByteArray& body, bool followRedirects)
{
    iAccept = QByteArray(accept ? accept : "application/xml");
    iRequestMethod = QByteArray(method ? method : "get");
    iRequestBody = body;
    iFollowRedirects = followRedirects;
    Start(manager, url, QHostAddress());
}

void ServerRequest::Start(const NetworkAccessManager& manager, const QUrl& url, const QHostAddress& checked)
{
    Logger::LogInformation("ServerRequest::Start", QStringLiteral("URL: %1").arg(url.toString()));
    iUrl = url;
    if (!IsWebAddress(url)) {
        // Qt would read a local file or resource for file: and qrc: (and say
        // how long it is): nothing but the web is ever fetched.
        const QString reason = QStringLiteral("not a web address: %1").arg(url.toString());
        QMetaObject::invokeMethod(
            this, [this, reason] { Abandon(QNetworkReply::ProtocolUnknownError, reason); },
            Qt::QueuedConnection);
        return;
    }
    StartDeadlines();
    SendTo(manager, url, checked);
}

void ServerRequest::ApplyTls(QNetworkRequest& request) const
{
    // The peer is always verified. When the program ships its own root
    // certificate, that is the one authority a secure request trusts.
    QSslConfiguration ssl = request.sslConfiguration();
    ssl.setProtocol(QSsl::SecureProtocols);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);

    QString folder = SystemConfig::GetResourcesPath();
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    const QString path = QDir::toNativeSeparators(folder + QLatin1String(kTrustedRootCertificateFile));
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QSslCertificate certificate(&file, QSsl::Pem);
        file.close();
        if (!certificate.isNull())
            ssl.setCaCertificates({certificate});
        else
            Logger::LogWarning(
                "ServerRequest::ApplyTls",
                QStringLiteral("no certificate in %1; using the system's authorities").arg(path));
    }
    request.setSslConfiguration(ssl);
}

void ServerRequest::SendTo(const NetworkAccessManager& manager, const QUrl& url, const QHostAddress& checked)
{
    const char* const tag = "ServerRequest::SendTo";

    NetworkAccessManager* access = manager.Clone(this);
    if (iUseCache)
        access->setCache(new NetworkDiskCache(access));

    // The address that was checked is the one connected to: a second look-up
    // could give another. Through a proxy the proxy looks the name up.
    ProxyRequestRules::CheckedTarget target{url, QByteArray()};
    iAddress = QHostAddress();
    if (!checked.isNull() && access->ConnectsDirectly(url)) {
        target = ProxyRequestRules::AtCheckedAddress(url, checked);
        iAddress = checked;
        // Chosen for the name: the address must not pick another way.
        access->setProxy(QNetworkProxy::NoProxy);
    }

    QNetworkRequest request(target.url);
    // Redirects are followed here, by our own rules, never by Qt.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("User-Agent", SystemConfig::UserAgent().toLatin1());
    request.setRawHeader("Accept", iAccept);
    if (!iLastModified.isEmpty())
        request.setRawHeader("If-Modified-Since", iLastModified.toUtf8());
    for (auto it = iRequestHeaders.cbegin(); it != iRequestHeaders.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    if (!iAddress.isNull()) {
        request.setRawHeader("Host", target.hostHeader);
        // HTTP/2 would name the server by the address in the URL and drop
        // the Host header.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        // The certificate is checked against the original name, and the
        // handshake asks the server for that name (SNI).
        request.setPeerVerifyName(url.host());
    }

    if (url.toString().toLower().startsWith(QLatin1String("https")))
        ApplyTls(request);

    Logger::LogInformation(tag, QStringLiteral("request url is %1").arg(url.toString()));
    Logger::LogInformation(
        tag, QStringLiteral("encoded request url is %1").arg(QString::fromLatin1(url.toEncoded())));
    if (!iAddress.isNull())
        Logger::LogInformation(
            tag,
            QStringLiteral("sent to %1, the address %2 was checked at").arg(iAddress.toString(), url.host()));

    if (iRequestMethod.startsWith("post")) {
        Logger::LogInformation(tag, QStringLiteral("------"));
        for (const QByteArray& name : request.rawHeaderList())
            Logger::LogInformation(
                tag, QStringLiteral("Header. %1: %2")
                         .arg(QString::fromLatin1(name), QString::fromUtf8(request.rawHeader(name))));
        Logger::LogInformation(tag, QStringLiteral("------"));
        iReply = access->post(request, iRequestBody);
    } else if (iRequestMethod.startsWith("head")) {
        iReply = access->head(request);
    } else {
        iReply = access->get(request);
    }
    Logger::LogInformation(
        tag, QStringLiteral("After done '%1' method.").arg(QString::fromLatin1(iRequestMethod.toLower())));

    if (ServerRequestInspectorHook::GetInspector())
        iRequestTime = QDateTime::currentDateTime();

    connect(iReply, &QNetworkReply::metaDataChanged, this, &ServerRequest::onMetaDataChanged);
    connect(iReply, &QNetworkReply::readyRead, this, &ServerRequest::onReadyRead);
    connect(iReply, &QNetworkReply::finished, this, &ServerRequest::onRequestFinished);
    connect(iReply, &QNetworkReply::errorOccurred, this, &ServerRequest::onError);
    connect(iReply, &QNetworkReply::sslErrors, this, &ServerRequest::onSSLError);
    StartTimer();
}

QString ServerRequest::ReplyErrorString() const
{
    QString text = iReply->errorString();
    // Qt names the URL it was given, which holds the address.
    if (!iAddress.isNull())
        text.replace(iReply->url().toString(), iUrl.toString());
    return text;
}

void ServerRequest::Detach(QNetworkReply* reply)
{
    disconnect(reply, nullptr, this, nullptr);
    if (iReply == reply)
        iReply = nullptr;
}

void ServerRequest::StartDeadlines()
{
    // The whole deadline runs from the first send, across redirects; the idle
    // deadline from the first sign of each answer.
    if (iIdleTimer)
        iIdleTimer->stop();
    if (iDeadlineTimer)
        return;
    iDeadlineTimer = new QTimer(this);
    iDeadlineTimer->setSingleShot(true);
    connect(iDeadlineTimer, &QTimer::timeout, this, [this] {
        Abandon(QNetworkReply::TimeoutError, QStringLiteral("the %1 from %2 took longer than %3 ms")
                                                 .arg(QLatin1String(iKindName), iUrl.toString())
                                                 .arg(iDeadlineTimer->interval()));
    });
    iDeadlineTimer->start(Scaled(iLimit.deadlineMs));
}

void ServerRequest::RestartIdle()
{
    if (!iIdleTimer) {
        iIdleTimer = new QTimer(this);
        iIdleTimer->setSingleShot(true);
        connect(iIdleTimer, &QTimer::timeout, this, [this] {
            Abandon(QNetworkReply::TimeoutError, QStringLiteral("the %1 from %2 paused for more than %3 ms")
                                                     .arg(QLatin1String(iKindName), iUrl.toString())
                                                     .arg(iIdleTimer->interval()));
        });
    }
    iIdleTimer->start(Scaled(iLimit.idleMs));
}

void ServerRequest::StopDeadlines()
{
    if (iIdleTimer)
        iIdleTimer->stop();
    if (iDeadlineTimer)
        iDeadlineTimer->stop();
}

bool ServerRequest::CountBody(qint64 count)
{
    iBodyBytes += count;
    if (iLimit.maxBytes > 0 && iBodyBytes > iLimit.maxBytes) {
        Abandon(QNetworkReply::ProtocolFailure, QStringLiteral("the %1 from %2 is larger than %3 bytes")
                                                    .arg(QLatin1String(iKindName), iUrl.toString())
                                                    .arg(iLimit.maxBytes));
        return false;
    }
    RestartIdle();
    return true;
}

void ServerRequest::Abandon(int code, const QString& reason)
{
    const quint32 logCode = code == QNetworkReply::TimeoutError      ? kAnswerTooSlow
                            : code == QNetworkReply::ProtocolFailure ? kAnswerTooLarge
                                                                     : kNotAWebAddress;
    Logger::LogError(logCode, "ServerRequest::Abandon", reason);
    StopTimer();
    StopDeadlines();
    if (iReply) {
        QNetworkReply* reply = iReply;
        Detach(reply);
        reply->abort();
    }
    // What arrived is no answer: a caller that looks only at the status
    // (a peek's 200) must not take it for one.
    iStatusCode = 0;
    iErrorCode = code;
    iErrorString = reason;
    iResponseReceived = false;
    emit unresponsive();
    emit done();
}

void ServerRequest::StartTimer()
{
    StopTimer();
    iTimer = new QTimer(this);
    iTimer->setSingleShot(true);
    connect(iTimer, &QTimer::timeout, this, &ServerRequest::onTimer);
    iTimer->start(iTimeout);
}

void ServerRequest::StopTimer()
{
    if (!iTimer)
        return;
    disconnect(iTimer, nullptr, this, nullptr);
    iTimer->stop();
    iTimer->deleteLater();
    iTimer = nullptr;
}

void ServerRequest::onTimer()
{
    StopTimer();
    StopDeadlines();
    if (iReply) {
        QNetworkReply* reply = iReply;
        Detach(reply);
        reply->abort();
        iErrorCode = QNetworkReply::TimeoutError;
    }
    emit unresponsive();
    emit done();
}

namespace {

quint16 PortOf(const QUrl& url)
{
    return static_cast<quint16>(url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80));
}

} // namespace

bool ServerRequest::SameServer(const QUrl& from, const QUrl& target)
{
    return PeerAddressRule::NormalHost(from.host()) == PeerAddressRule::NormalHost(target.host()) &&
           PortOf(from) == PortOf(target);
}

ServerRequest::RedirectTarget ServerRequest::CheckRedirectTarget(const QUrl& from, const QUrl& target)
{
    // A server's redirect may lead back to itself, to the configured
    // services and to public addresses, as a unit's requests may.
    if (SameServer(from, target))
        return RedirectTarget::Allowed;
    const PeerAddressRule rule = LocalProxySettings::CurrentPeerRule();
    if (rule.IsConfigured(target.host(), PortOf(target)))
        return RedirectTarget::Allowed;
    if (!ProxyRequestRules::IsTargetNameAllowed(target.host(), PortOf(target), rule))
        return RedirectTarget::Refused;
    // A number was judged above; a name by what it resolves to.
    return PeerAddressRule::NumericHost(target.host()).isNull() ? RedirectTarget::LookUp
                                                                : RedirectTarget::Allowed;
}

bool ServerRequest::AddressesAllowed(const QUrl& target, const QList<QHostAddress>& addresses)
{
    const PeerAddressRule rule = LocalProxySettings::CurrentPeerRule();
    for (const QHostAddress& address : addresses) {
        if (!rule.Allows(target.host(), PortOf(target), address))
            return false;
    }
    return true;
}

void ServerRequest::LookUpRedirectHost(const QString& name, const std::function<void(const QHostInfo&)>& done)
{
    QHostInfo::lookupHost(name, this, done);
}

void ServerRequest::EndRedirect(int code, const QString& reason, bool answered)
{
    StopDeadlines();
    iErrorCode = code;
    iErrorString = reason;
    if (!answered)
        emit unresponsive();
    emit done();
}

bool ServerRequest::FollowRedirect()
{
    const char* const tag = "ServerRequest::FollowRedirect";
    // The address as it was asked for, never the one it was sent to: a
    // relative target and the same-server check go by the original name.
    const QString from = iUrl.toString();
    const QByteArray location = iHeaders.value("location");
    // A relative target is taken against the address it came from.
    const QUrl target = iUrl.resolved(QUrl::fromEncoded(location));

    if (!SameScheme(from, target.toString())) {
        Logger::LogWarning(tag, QStringLiteral("not following the redirect from %1 to %2: the scheme changes")
                                    .arg(from, target.toString()));
        return false;
    }
    const RedirectTarget verdict = CheckRedirectTarget(iUrl, target);
    if (verdict == RedirectTarget::Refused) {
        Logger::LogWarning(tag, QStringLiteral("not following the redirect from %1 to %2: a local or private "
                                               "address that is none of the configured services")
                                    .arg(from, target.toString()));
        return false;
    }
    if (iRedirects >= kMaximumRedirects) {
        Logger::LogWarning(tag,
                           QStringLiteral("not following the redirect from %1 to %2: more than %3 redirects")
                               .arg(from, target.toString())
                               .arg(kMaximumRedirects));
        return false;
    }
    ++iRedirects;

    QNetworkReply* old = iReply;
    Detach(old);
    // The reply's manager is always one of our clones.
    const auto* manager = static_cast<const NetworkAccessManager*>(old->manager());
    if (verdict == RedirectTarget::LookUp) {
        // The name's addresses are checked before anything goes there; the
        // request's time runs meanwhile.
        old->abort();
        StartTimer();
        LookUpRedirectHost(target.host(), [this, manager, target, from](const QHostInfo& info) {
            if (!iTimer)
                return; // given up meanwhile
            StopTimer();
            const char* const tag = "ServerRequest::FollowRedirect";
            const QList<QHostAddress> addresses = info.addresses();
            if (addresses.isEmpty()) {
                Logger::LogWarning(tag, QStringLiteral("not following the redirect from %1 to %2: no address "
                                                       "for %3")
                                            .arg(from, target.toString(), target.host()));
                // As the access manager would end it.
                EndRedirect(QNetworkReply::HostNotFoundError,
                            QStringLiteral("Host %1 not found").arg(target.host()), false);
                return;
            }
            if (!AddressesAllowed(target, addresses)) {
                Logger::LogWarning(tag,
                                   QStringLiteral("not following the redirect from %1 to %2: it leads to a "
                                                  "local or private address")
                                       .arg(from, target.toString()));
                // The server answered; its answer leads nowhere we go.
                EndRedirect(QNetworkReply::ContentAccessDenied,
                            QStringLiteral("redirect to a local or private address"), true);
                return;
            }
            Logger::LogInformation(tag, QStringLiteral("redirecting to %1").arg(target.toString()));
            Start(*manager, target, addresses.first());
        });
        return true;
    }
    // Back to the same server: to the address it was reached at, if any.
    const QHostAddress checked = SameServer(iUrl, target) ? iAddress : QHostAddress();
    Logger::LogInformation(tag, QStringLiteral("redirecting to %1").arg(target.toString()));
    Start(*manager, target, checked);
    old->abort();
    return true;
}

void ServerRequest::onMetaDataChanged()
{
    StopTimer();
    if (!iReply)
        return;
    RestartIdle();

    iStatusCode = iReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    iHeaders.clear();
    for (const QNetworkReply::RawHeaderPair& header : iReply->rawHeaderPairs())
        iHeaders.insert(header.first.toLower(), header.second);

    if ((iStatusCode == 301 || iStatusCode == 302 || iStatusCode == 307) && iFollowRedirects) {
        if (FollowRedirect())
            return;
    }

    if (iStatusCode == 304) {
        StopDeadlines();
        QPointer<QNetworkReply> reply = iReply;
        Detach(reply);
        emit done();
        if (reply)
            reply->abort();
        return;
    }

    iLastModified.clear();
    const QByteArray lastModified = iHeaders.value("last-modified");
    if (!lastModified.isEmpty())
        iLastModified = QString::fromUtf8(lastModified);
    iErrorString.clear();
    if (iErrorCode != 0)
        iErrorString = ReplyErrorString();

    // A HEAD's length is the resource's, not a body that follows.
    const qint64 announced = ContentLength();
    if (iLimit.maxBytes > 0 && announced > iLimit.maxBytes && !iRequestMethod.startsWith("head"))
        Abandon(QNetworkReply::ProtocolFailure,
                QStringLiteral("the %1 from %2 announces %3 bytes, more than %4")
                    .arg(QLatin1String(iKindName), iUrl.toString())
                    .arg(announced)
                    .arg(iLimit.maxBytes));
}

void ServerRequest::onReadyRead()
{
    StopTimer();
    if (!iReply)
        return;
    char chunk[1024];
    for (;;) {
        const qint64 available = iReply->bytesAvailable();
        if (available <= 0)
            break;
        const qint64 count = iReply->read(chunk, sizeof(chunk));
        if (count <= 0)
            break;
        if (!CountBody(count))
            return;
        ReportBytesRead(count);
        iBody.append(chunk, count);
        if (count >= available)
            break;
    }
}

void ServerRequest::onError(QNetworkReply::NetworkError aError)
{
    StopTimer();
    iErrorCode = aError;
    if (!IsContentError(aError))
        emit unresponsive();
}

void ServerRequest::onSSLError(const QList<QSslError>& aErrors)
{
    // Certificate problems are never ignored: the request fails with a
    // handshake error. They are logged so that a user can tell why.
    StopTimer();
    for (const QSslError& error : aErrors)
        Logger::LogWarning("ServerRequest::onSSLError", error.errorString());
}

void ServerRequest::onRequestFinished()
{
    StopTimer();
    StopDeadlines();
    if (!iReply)
        return;
    if (IServerRequestInspector* inspector = ServerRequestInspectorHook::GetInspector())
        inspector->InspectRequest(iRequestTime, iReply, iBody, iUseCache);
    if (iErrorCode != 0 && iErrorString.isEmpty())
        iErrorString = ReplyErrorString();
    if (iErrorCode == 0)
        iResponseReceived = true;

    QNetworkReply* reply = iReply;
    Detach(reply);
    reply->abort();
    emit done();
}

void ServerRequest::ReportBytesRead(qint64) {}

qint64 ServerRequest::ContentLength() const
{
    if (!iReply)
        return 0;
    return iReply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
}
