#include "ProxyRequest.h"

#include "Logger.h"
#include "NetworkAccessManager.h"
#include "ProxyChain.h"
#include "ProxyRequestRules.h"

#include <QHostInfo>
#include <QList>
#include <QNetworkProxy>
#include <QStringList>
#include <QTcpSocket>

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");
const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");

// "name: value" with the name in lower case and the value as it was sent:
// credentials, cookies and tokens are case-sensitive.
QByteArray LowerCaseName(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return line.toLower();
    return line.left(colon).toLower() + line.mid(colon);
}

// The request as it may be written to the log: the header block only, with
// the values of credentials and cookies hidden.
QString LoggableRequest(const QByteArray& request)
{
    const qsizetype end = request.indexOf(kHeaderEnd);
    const QList<QByteArray> lines = (end >= 0 ? request.left(end) : request).split('\n');
    QStringList shown;
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        if (name == "authorization" || name == "proxy-authorization" || name == "cookie")
            shown << QString::fromLatin1(line.left(line.indexOf(':'))) + QStringLiteral(": <hidden>");
        else
            shown << QString::fromLatin1(line);
    }
    QString text = shown.join(QStringLiteral("\r\n"));
    if (end >= 0 && request.size() > end + kHeaderEnd.size())
        text += QStringLiteral(" (+%1 body bytes)").arg(request.size() - end - kHeaderEnd.size());
    return text;
}

} // namespace

ProxyRequest::ProxyRequest(QTcpSocket* local, const QString& method, const QString& host, quint16 port,
                           const QByteArray& requestText, QObject* parent)
    : ProxyThrottler(local, parent), iRequestText(requestText), iSendBuffer(requestText),
      iRequestMethod(method.toUpper()), iHost(host.toLower()), iPort(port)
{
    const char* tag = "ProxyRequest::ProxyRequest";
    iIsConnect = iRequestMethod == QLatin1String("CONNECT");
    Logger::LogInformation(tag, QStringLiteral("request %1:%2:%3").arg(iRequestMethod, iHost).arg(iPort));
    Logger::LogInformation(tag, QStringLiteral("buffer %1").arg(LoggableRequest(iSendBuffer)));

    iSocket = new QTcpSocket(this);
    iSocket->setReadBufferSize(kReadBufferSize);
    SetRemote(iSocket);
    connect(iSocket, &QTcpSocket::connected, this, &ProxyRequest::connected);
    connect(iSocket, &QTcpSocket::disconnected, this, &ProxyRequest::socketDisconnected);
    connect(iSocket, &QTcpSocket::errorOccurred, this, &ProxyRequest::socketError);
    connect(iSocket, &QTcpSocket::readyRead, this, &ProxyThrottler::readyRead);
    connect(iSocket, &QTcpSocket::stateChanged, this, &ProxyRequest::onStateChanged);
    connect(iSocket, &QTcpSocket::bytesWritten, this, &ProxyRequest::upstreamDrained);
}

void ProxyRequest::Start(const std::optional<PeerAddressRule>& rule)
{
    iRule = rule;
    if (!iRule || iRule->IsConfigured(iHost, iPort)) {
        // The user's proxy, or the maker's own services: they go wherever
        // their names lead.
        iSocket->connectToHost(iHost, iPort);
        return;
    }
    // Delivered from the event loop also for a numeric host, so that the
    // caller has set up everything before a refusal arrives.
    iLookupId = QHostInfo::lookupHost(iHost, this, &ProxyRequest::onLookedUp);
}

void ProxyRequest::onLookedUp(const QHostInfo& info)
{
    iLookupId = -1;
    const QList<QHostAddress> addresses = info.addresses();
    if (addresses.isEmpty()) {
        Logger::LogInformation("ProxyRequest::onLookedUp", QStringLiteral("no address for %1").arg(iHost));
        iRequestDone = true;
        emit unreachable(502);
        return;
    }
    // A name that leads anywhere it must not is refused as a whole.
    for (const QHostAddress& address : addresses) {
        if (!iRule->Allows(iHost, iPort, address)) {
            iRequestDone = true;
            emit targetRefused(QStringLiteral("%1%2:%3 (%4)")
                                   .arg(iIsConnect ? QStringLiteral("CONNECT ") : QString(), iHost)
                                   .arg(iPort)
                                   .arg(address.toString()));
            return;
        }
    }
    // The address that was checked is the one connected to: a second
    // look-up could give another.
    iSocket->connectToHost(addresses.first(), iPort);
}

bool ProxyRequest::ChainsToProxy(const ProxyChain& chain)
{
    // As for the access manager: without a port there is no proxy to use.
    return (chain.Method() == ProxyChain::Manual || chain.Method() == ProxyChain::Automatic) &&
           (chain.Port() & 0xFFFF) != 0 && !chain.Hostname().isEmpty();
}

ProxyRequest::~ProxyRequest()
{
    if (iLookupId >= 0)
        QHostInfo::abortHostLookup(iLookupId);
    if (iSocket)
        disconnect(iSocket, nullptr, this, nullptr);
}

std::optional<ProxyRequest::Plan> ProxyRequest::PlanFor(const QByteArray& buffer,
                                                        const ProxyChain& chainedProxy)
{
    const qsizetype headerEnd = buffer.indexOf(kHeaderEnd);
    const qsizetype lineEnd = buffer.indexOf(kCrLf);
    const qsizetype firstSpace = buffer.indexOf(' ');
    // The version follows the target, which may itself start like one.
    const qsizetype versionAt = firstSpace < 0 ? -1 : buffer.indexOf(" HTTP/1.", firstSpace + 1);
    if (headerEnd < 0 || versionAt < 1 || versionAt > headerEnd || firstSpace < 1 || firstSpace >= versionAt)
        return std::nullopt;

    const QByteArray method = buffer.left(firstSpace);
    const QByteArray target = buffer.mid(firstSpace + 1, versionAt - firstSpace - 1);
    const QByteArray body = buffer.mid(headerEnd + kHeaderEnd.size());
    const bool isConnect = method.toUpper() == "CONNECT";
    const bool chained = ChainsToProxy(chainedProxy);
    const QString chainHost = chainedProxy.Hostname();
    const quint16 chainPort = static_cast<quint16>(chainedProxy.Port() & 0xFFFF);

    if (isConnect) {
        if (chained) {
            // The chained proxy answers the CONNECT itself.
            return Plan{QStringLiteral("CONNECT"), chainHost, chainPort, buffer, QByteArray()};
        }
        QString host;
        quint16 port = 80;
        if (!ProxyRequestRules::SplitHostPort(target.trimmed(), host, port, true))
            return std::nullopt;
        return Plan{QStringLiteral("CONNECT"), host, port, QByteArray(), body};
    }

    QList<QByteArray> headers;
    QByteArray hostValue;
    const QList<QByteArray> lines = buffer.mid(lineEnd + 2, headerEnd - lineEnd - 2).split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = LowerCaseName(raw.trimmed());
        if (line.isEmpty() || line.startsWith("proxy-connection") || line.startsWith("connection"))
            continue;
        if (line.startsWith("host:"))
            hostValue = line.mid(5).trimmed();
        headers.append(line);
    }

    QByteArray path = target;
    QByteArray absolute;
    // Only a target that starts with the scheme is absolute: "/a?u=http://b/"
    // is a path.
    const qsizetype scheme = ProxyRequestRules::IsAbsoluteHttp(target) ? 0 : -1;
    if (scheme >= 0) {
        absolute = target;
        const qsizetype slash = target.indexOf('/', scheme + 7);
        const QByteArray authority =
            target.mid(scheme + 7, slash < 0 ? target.size() - scheme - 7 : slash - scheme - 7);
        path = slash < 0 ? QByteArrayLiteral("/") : target.mid(slash);
        if (hostValue.isEmpty())
            hostValue = authority;
    }
    QString host;
    quint16 port = 80;
    if (hostValue.isEmpty() || !ProxyRequestRules::SplitHostPort(hostValue, host, port, false))
        return std::nullopt;
    if (absolute.isEmpty()) {
        const QByteArray portText = port == 80 ? QByteArray() : ":" + QByteArray::number(port);
        // An IPv6 address goes in brackets, as in the Host line.
        const QByteArray hostText =
            host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : host.toLatin1();
        absolute = "http://" + hostText + portText + path;
    }

    // A proxy must be given the absolute form of the target; a server the path.
    QByteArray text = method + ' ' + (chained ? absolute : path) + " HTTP/1.1" + kCrLf;
    for (const QByteArray& header : std::as_const(headers))
        text += header + kCrLf;
    const QString requestMethod = QString::fromLatin1(method);
    if (chained) {
        // One request per connection to the chained proxy: its answer is read
        // like a server's, so the client's next request on a kept connection
        // comes back here (cache, filters, target check) instead of passing
        // through unseen.
        text += "Proxy-Connection: close" + kCrLf;
        text += "Connection: close" + kCrLf;
        host = chainHost;
        port = chainPort;
    }
    text += kCrLf;
    return Plan{requestMethod, host, port, text, body};
}

ProxyRequest* ProxyRequest::Create(const QByteArray& buffer, const ProxyChain& chainedProxy,
                                   QTcpSocket* local, QObject* parent)
{
    const std::optional<Plan> plan = PlanFor(buffer, chainedProxy);
    if (!plan)
        return nullptr;
    auto* request = new ProxyRequest(local, plan->method, plan->host, plan->port, plan->text, parent);
    // The upstream connection follows the user's choice itself, not the
    // process-wide proxy switch that any access manager may flip meanwhile:
    // the chained proxy or the server directly, or the desktop's proxy with
    // "Use System Settings".
    QNetworkProxy upstream(QNetworkProxy::NoProxy);
    if (!ChainsToProxy(chainedProxy) && chainedProxy.Method() == ProxyChain::AutoDetect) {
        const QList<QNetworkProxy> proxies = NetworkAccessManager::DesktopProxiesFor(
            QNetworkProxyQuery(plan->host, plan->port, QString(), QNetworkProxyQuery::TcpSocket));
        if (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::DefaultProxy)
            upstream = proxies.first();
    }
    request->iSocket->setProxy(upstream);
    request->AppendToSend(plan->body);
    return request;
}

void ProxyRequest::AppendToSend(const QByteArray& data)
{
    iReadFromLocal += data.size();
    iSendBuffer += data;
}

qint64 ProxyRequest::PendingUpstream() const
{
    return iSendBuffer.size() + (iSocket ? iSocket->bytesToWrite() : 0);
}

void ProxyRequest::Send()
{
    if (iSendBuffer.isEmpty() || !iSocket || iSocket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 written = iSocket->write(iSendBuffer);
    if (written > 0)
        iWrittenToRemote += written;
    if (written != iSendBuffer.size()) {
        Logger::LogWarning(
            "ProxyRequest::Send",
            QStringLiteral("Incomplete write! To write: %1, Written: %2, Read from remote: %3, "
                           "Written to remote: %4, Read from local: %5, Written to local: %6")
                .arg(iSendBuffer.size())
                .arg(written)
                .arg(iReadFromRemote)
                .arg(iWrittenToRemote)
                .arg(iReadFromLocal)
                .arg(iWrittenToLocal));
    }
    iSendBuffer.remove(0, qMax<qint64>(written, 0));
}

qint64 ProxyRequest::InspectResponse(const QByteArray& chunk)
{
    if (iIsConnect)
        return chunk.size();
    if (iHeaderParsed)
        return 0;
    const qsizetype before = iResponseHeader.size();
    iResponseHeader += chunk;
    // Only the new bytes (and the three before them) can complete the end.
    const qsizetype end = iResponseHeader.indexOf(kHeaderEnd, qMax<qsizetype>(0, before - 3));
    if (end < 0 && iResponseHeader.size() > kMaxResponseHead) {
        // A server that sends header lines without end would otherwise grow
        // this copy without end: the answer is given up, and what was passed
        // on is ended by closing the client's connection.
        Logger::LogWarning(
            "ProxyRequest::InspectResponse",
            QStringLiteral("The answer of %1:%2 has no end of its header block within %3 bytes; "
                           "it is cut off")
                .arg(iHost)
                .arg(iPort)
                .arg(kMaxResponseHead));
        iResponseHeader.clear();
        iHeaderParsed = true;
        iRequestDone = true;
        iRemoteWillClose = true;
        iCloseLocalWhenDone = true;
        if (iSocket) {
            disconnect(iSocket, nullptr, this, nullptr);
            iSocket->abort();
        }
        return chunk.size();
    }
    if (end < 0)
        return chunk.size();
    iHeaderParsed = true;
    iResponseHeader.truncate(end + kHeaderEnd.size());
    const QByteArray lower = iResponseHeader.toLower();
    const qsizetype length = lower.indexOf("content-length:");
    if (length >= 0) {
        const qsizetype valueEnd = lower.indexOf('\r', length);
        iExpectedLength = lower.mid(length + 15, valueEnd - length - 15).trimmed().toLongLong();
    }
    const qsizetype connection = lower.indexOf("connection:");
    if (connection >= 0)
        iRemoteWillClose = lower.mid(connection + 11).trimmed().startsWith("close");
    Logger::LogTrace("ProxyRequest::InspectResponse", QStringLiteral("length:%1").arg(iExpectedLength));
    // A status without a body ends with its header block, whatever length
    // it names (for HEAD, the length of what GET would get).
    const int status = iResponseHeader.mid(9, 3).toInt();
    const bool bodyless = status == 204 || status == 304 || iRequestMethod == "HEAD";
    if (bodyless)
        iExpectedLength = 0;
    if (iExpectedLength == 0 && (length >= 0 || bodyless))
        iRequestDone = true;
    return iResponseHeader.size() - before;
}

void ProxyRequest::socketDisconnected()
{
    Logger::LogTrace("ProxyRequest::socketDisconnected", QStringLiteral("remote closed"));
    // Without a length of its own the response ends when the server closes;
    // the client must see that end too.
    if (iExpectedLength <= 0 || iReceivedLength < iExpectedLength)
        iCloseLocalWhenDone = true;
    RequestDone();
}

void ProxyRequest::socketError(QAbstractSocket::SocketError aError)
{
    const char* tag = "ProxyRequest::socketError";
    const int code = static_cast<int>(aError);
    if (iExpectedLength > 0 || iReadFromRemote > 0) {
        // The answer has begun: an error now ends it, it can't replace it.
        if (aError == QAbstractSocket::RemoteHostClosedError)
            Logger::LogInformation(
                tag, QStringLiteral("Remote host indicated it will close connection. Wait for it."));
        else
            Logger::LogInformation(tag, QStringLiteral("Error: %1").arg(code));
        return;
    }
    Logger::LogInformation(tag, QStringLiteral("Error: %1").arg(code));
    iRequestDone = true;
    // A server that refuses, closes or has no address is a bad gateway: it
    // could not be reached, which says nothing about the page it would serve.
    // The channel answers, as it answers its other refusals.
    emit unreachable(code == 0 || code == 1 || code == 2 ? 502 : 400);
}

void ProxyRequest::onStateChanged(QAbstractSocket::SocketState aState)
{
    QString name;
    switch (aState) {
    case QAbstractSocket::UnconnectedState:
        name = QStringLiteral("Unconnected");
        break;
    case QAbstractSocket::HostLookupState:
        name = QStringLiteral("HostLookup");
        break;
    case QAbstractSocket::ConnectingState:
        name = QStringLiteral("Connecting");
        break;
    case QAbstractSocket::ConnectedState:
        name = QStringLiteral("Connected");
        break;
    case QAbstractSocket::BoundState:
        name = QStringLiteral("Bound");
        break;
    case QAbstractSocket::ListeningState:
        name = QStringLiteral("Listening");
        break;
    case QAbstractSocket::ClosingState:
        name = QStringLiteral("Closing");
        break;
    default:
        name = QStringLiteral("Unknown");
        break;
    }
    Logger::LogTrace("ProxyRequest::onStateChanged", QStringLiteral("state:%1").arg(name));
}
