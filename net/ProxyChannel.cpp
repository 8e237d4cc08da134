#include "ProxyChannel.h"

#include "DownloadFileCache.h"
#include "FileSender.h"
#include "IUrlRewriteFilter.h"
#include "LocalProxySettings.h"
#include "Logger.h"
#include "ProxyGetRequest.h"
#include "ProxyRequest.h"
#include "ProxyRequestRules.h"
#include "RegisteredTimer.h"

#include <QFileDevice>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");
const QByteArray kVersion = QByteArrayLiteral(" HTTP/1.");
// The most chunks one pass may serve before the event loop runs again.
constexpr int kChunksPerPass = 64;
// The most one call may hand to the socket inside the kernel.
constexpr qint64 kSendFileChunk = 1024 * 1024;
// The most one pass may hand over before the other connections get their turn.
constexpr qint64 kBytesPerPass = 1024 * 1024;

int sHeaderTimeoutMs = 0;
int sIdleTimeoutMs = 0;
int sSendStallMs = 0;

// "HTTP/1.1 code Reason" and its line end, for the answers the proxy gives itself.
QByteArray StatusLine(int code)
{
    return "HTTP/1.1 " + QByteArray::number(code) + ' ' + ProxyRequestRules::ReasonPhrase(code) + "\r\n";
}

// The host of a URL: after "://" (or from the start) up to ":" or "/".
QByteArray HostOf(const QByteArray& url)
{
    const qsizetype scheme = url.indexOf("://");
    const qsizetype start = scheme >= 0 ? scheme + 3 : 0;
    qsizetype end = start;
    while (end < url.size() && url.at(end) != ':' && url.at(end) != '/')
        ++end;
    return url.mid(start, end - start);
}

QByteArray TestPage()
{
    return QByteArrayLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"
                             "<html><head><title>Zorvik Proxy</title></head><body><h1>Zorvik Proxy</h1>"
                             "<p>Thanks for testing!</p></body></html>");
}

} // namespace

ProxyChannel::ProxyChannel(quint32 serverAddress, quint16 serverPort, DownloadFileCache* cache,
                           const ProxyChain& chainedProxy, QObject* parent)
    : QTcpSocket(parent), iServerAddress(serverAddress), iServerPort(serverPort), iCache(cache),
      iChainedProxy(chainedProxy)
{
    connect(this, &QTcpSocket::readyRead, this, &ProxyChannel::processReadyRead);
    connect(this, &QTcpSocket::bytesWritten, this, &ProxyChannel::onBytesWritten);
    // Bounded: what the client sends beyond this waits in its own socket.
    setReadBufferSize(kChunkSize);
    iWatchTimer = new QTimer(this);
    iWatchTimer->setSingleShot(true);
    connect(iWatchTimer, &QTimer::timeout, this, &ProxyChannel::onTimeout);
    connect(this, &QAbstractSocket::stateChanged, this, &ProxyChannel::UpdateTimeouts);
    // A client (or unit) that stops reading would otherwise hold the
    // connection, its slot and the busy state for ever. Checked on a steady
    // beat rather than rearmed per write: progress only bumps a counter.
    iStallTimer = new QTimer(this);
    connect(iStallTimer, &QTimer::timeout, this, &ProxyChannel::onStallCheck);
    iStallTimer->setInterval(sSendStallMs > 0 ? sSendStallMs : kSendStallMs);
    connect(this, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState now) {
        if (now == QAbstractSocket::ConnectedState) {
            iStallTimer->start();
        } else {
            iStallTimer->stop();
            DropWritable();
        }
    });
}

void ProxyChannel::SetTimeoutsForTesting(int headerMs, int idleMs, int sendStallMs)
{
    sHeaderTimeoutMs = qMax(0, headerMs);
    sIdleTimeoutMs = qMax(0, idleMs);
    sSendStallMs = qMax(0, sendStallMs);
}

void ProxyChannel::onStallCheck()
{
    const bool stalled = IsWaitingForClient() && iSendProgress == iProgressAtLastCheck;
    iProgressAtLastCheck = iSendProgress;
    if (!stalled || state() != QAbstractSocket::ConnectedState)
        return;
    Logger::LogWarning("ProxyChannel::onStallCheck",
                       QStringLiteral("the client took nothing of the answer for %1 s; closing")
                           .arg(iStallTimer->interval() / 1000.0));
    // Whatever still waits for it is dropped: close() would wait on it.
    abort();
}

ProxyChannel::ProxyChannel(quint32 serverAddress, quint16 serverPort, DownloadFileCache* cache,
                           const ProxyChain& chainedProxy, const QList<IUrlRewriteFilter*>& filters,
                           QObject* parent)
    : ProxyChannel(serverAddress, serverPort, cache, chainedProxy, parent)
{
    SetUrlRewriteFilters(filters);
}

void ProxyChannel::SetUrlRewriteFilters(const QList<IUrlRewriteFilter*>& filters)
{
    // Filters act when a request is dispatched, so the one under way keeps
    // the URL it was sent with.
    qDeleteAll(iFilters);
    iFilters.clear();
    for (const IUrlRewriteFilter* filter : filters) {
        if (filter)
            iFilters.append(filter->Clone());
    }
}

ProxyChannel::~ProxyChannel()
{
    // The socket's own destructor still reports its state: not to us then.
    disconnect(this, nullptr, this, nullptr);
    // The requests watch this socket: they go while it is still whole.
    if (iUpstream && iUpstream != iRequest)
        delete iUpstream;
    delete iRequest;
    iRequest = nullptr;
    iUpstream = nullptr;
    delete iCacheFile;
    qDeleteAll(iFilters);
}

quint64 ProxyChannel::ContentLength() const
{
    // An answer passed on whole is no transfer any more.
    if (!iRequest || iRequest->IsAnswered())
        return 0;
    return static_cast<quint64>(qMax<qint64>(iRequest->ExpectedLength(), 0));
}

quint64 ProxyChannel::Length() const
{
    if (!iRequest || iRequest->IsAnswered())
        return 0;
    return static_cast<quint64>(qMax<qint64>(iRequest->ReceivedLength(), 0));
}

bool ProxyChannel::IsIdle() const
{
    // An answer still on its way to the client, or a next request that has
    // arrived but not been read yet, is work: such a connection is not ended
    // to make room, nor left out of what is busy.
    return iServed && !RequestInProgress() && iBuffer.isEmpty() && !iLingering && !IsWaitingForClient() &&
           bytesAvailable() == 0;
}

qint64 ProxyChannel::HeldBytes() const
{
    qint64 held = iBuffer.size() + bytesAvailable() + bytesToWrite();
    if (iUpstream)
        held += iUpstream->PendingUpstream();
    return held;
}

bool ProxyChannel::IsWaitingForClient() const
{
    return bytesToWrite() > 0 || (iWritable && iWritable->isEnabled());
}

void ProxyChannel::ForgetRequests()
{
    for (ProxyThrottler* request : {static_cast<ProxyThrottler*>(iUpstream), iRequest}) {
        if (!request)
            continue;
        disconnect(request, nullptr, this, nullptr);
        request->Detach();
        request->deleteLater();
    }
    iRequest = nullptr;
    iUpstream = nullptr;
}

void ProxyChannel::close()
{
    ForgetRequests();
    RegisteredTimer::Cleanup(this, false);
    iServeTimer = nullptr;
    if (iWatchTimer)
        iWatchTimer->stop();
    iWatch = Watch::None;
    DropWritable();
    delete iCacheFile;
    iCacheFile = nullptr;
    iBuffer.clear();
    QTcpSocket::close();
    qDeleteAll(iFilters);
    iFilters.clear();
}

void ProxyChannel::Answer(const QByteArray& text)
{
    write(text);
}

void ProxyChannel::Refuse(int code, const QString& why)
{
    Logger::LogWarning("ProxyChannel::Refuse", QStringLiteral("%1: %2").arg(code).arg(why));
    iBuffer.clear();
    Answer(StatusLine(code) +
           "Proxy-agent: ZorvikProxy/1.0\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    CloseAfterAnswer();
}

void ProxyChannel::CloseAfterAnswer()
{
    // Closing a socket with client bytes still unread makes the kernel reset
    // the connection, and the client would lose the answers still on their
    // way. So: send everything, end our side, and drop what the client still
    // sends until it closes (or the linger time is over).
    ForgetRequests();
    iLingering = true;
    iWatch = Watch::Linger;
    iWatchTimer->start(kLingerMs);
    EndOurSideWhenSent();
    processReadyRead();
}

void ProxyChannel::EndOurSideWhenSent()
{
    if (!iLingering || iOurSideEnded || iCacheFile || bytesToWrite() > 0 || !isOpen())
        return;
    iOurSideEnded = true;
    ::shutdown(static_cast<int>(socketDescriptor()), SHUT_WR);
}

bool ProxyChannel::RequestInProgress() const
{
    return (iRequest && !iRequest->IsAnswered()) || iCacheFile || iUpstream;
}

void ProxyChannel::ReadClient()
{
    const qint64 room = kMaxBuffered - iBuffer.size();
    if (room <= 0 || bytesAvailable() <= 0)
        return;
    const QByteArray data = read(room);
    Logger::LogInformation("ProxyChannel::ReadClient", QStringLiteral("bytes:%1").arg(data.size()));
    iBuffer += data;
}

void ProxyChannel::processReadyRead()
{
    if (!isOpen())
        return;
    if (iLingering) {
        while (bytesAvailable() > 0)
            read(kChunkSize);
        iBuffer.clear();
        return;
    }
    Advance();
}

void ProxyChannel::Advance()
{
    if (iAdvancing || !isOpen())
        return;
    iAdvancing = true;
    for (;;) {
        ReadClient();
        if (iUpstream) {
            if (!MoveToUpstream())
                break;
            continue;
        }
        if (!isOpen() || !Dispatch())
            break;
    }
    iAdvancing = false;
    UpdateTimeouts();
}

bool ProxyChannel::MoveToUpstream()
{
    const char* tag = "ProxyChannel::MoveToUpstream";
    if (iUpstream->IsAnswered() || (iUpstream->IsRequestDone() && iBodyRemaining < 0 && !iChunked)) {
        if (iBuffer.isEmpty())
            return false;
        // The count only: the bytes may carry the user's data.
        Logger::LogInformation(tag, QStringLiteral("Bytes not sent: %1").arg(iBuffer.size()));
        iBuffer.clear();
        emit connectionDropped();
        return false;
    }
    qint64 count = iBodyRemaining < 0 ? iBuffer.size() : qMin<qint64>(iBodyRemaining, iBuffer.size());
    count = qMin(count, kMaxUpstreamBacklog - iUpstream->PendingUpstream());
    if (count > 0 && iChunked) {
        // A chunked body ends where its framing says.
        count = iChunkedScanner.Scan(iBuffer.left(count));
        if (iChunkedScanner.IsDone()) {
            iChunked = false;
            iBodyRemaining = count;
        } else if (iChunkedScanner.Failed()) {
            // Its end can't be found, so nothing after it could be told
            // from a next request: the request goes no further.
            iChunked = false;
            if (iUpstream->WrittenToLocal() > 0) {
                Logger::LogWarning(tag,
                                   QStringLiteral("broken chunked body after the answer began; closing"));
                iUpstream = nullptr;
                CloseAfterAnswer();
            } else {
                iUpstream = nullptr;
                Refuse(400, QStringLiteral("broken chunked body"));
            }
            return false;
        }
    }
    if (count > 0) {
        iUpstream->AppendToSend(iBuffer.left(count));
        iBuffer.remove(0, count);
        iUpstream->Send();
        if (iBodyRemaining > 0)
            iBodyRemaining -= count;
    }
    if (iBodyRemaining != 0)
        return false;
    // The body is out: the request waits for its answer.
    iUpstream = nullptr;
    return true;
}

bool ProxyChannel::CheckRequestLine()
{
    // Empty lines before a request are tolerated.
    qsizetype start = 0;
    while (start < iBuffer.size() && (iBuffer.at(start) == '\r' || iBuffer.at(start) == '\n'))
        ++start;
    if (start > 0)
        iBuffer.remove(0, start);
    const qsizetype lineEnd = iBuffer.indexOf('\n');
    if (lineEnd < 0)
        return iBuffer.size() <= kMaxHeaderBlock;
    QByteArray line = iBuffer.left(lineEnd);
    if (line.endsWith('\r'))
        line.chop(1);
    return ProxyRequestRules::IsRequestLine(line);
}

bool ProxyChannel::CheckConnect(const QByteArray& target)
{
    QString host;
    quint16 port = 0;
    if (!ProxyRequestRules::SplitHostPort(target.trimmed(), host, port, true)) {
        Refuse(400, QStringLiteral("no target in CONNECT %1").arg(QString::fromLatin1(target)));
        return false;
    }
    const ProxyRequestRules::ConnectVerdict verdict =
        ProxyRequestRules::CheckConnectTarget(host, port, LocalProxySettings::Read().connectPorts, iRule);
    if (verdict == ProxyRequestRules::ConnectVerdict::Allowed)
        return true;
    if (verdict == ProxyRequestRules::ConnectVerdict::PortNotAllowed)
        Refuse(403, QStringLiteral("CONNECT to a port not allowed: %1").arg(QString::fromLatin1(target)));
    else
        RefuseTarget(QStringLiteral("CONNECT %1").arg(QString::fromLatin1(target)));
    return false;
}

void ProxyChannel::RefuseTarget(const QString& target)
{
    Refuse(403, QStringLiteral("a local or private address is no target for a unit: %1").arg(target));
}

void ProxyChannel::onUnreachable(int status)
{
    if (sender() != iRequest)
        return;
    QString target;
    if (const auto* get = qobject_cast<ProxyGetRequest*>(sender()))
        target = get->URL();
    else if (const auto* forward = qobject_cast<ProxyRequest*>(sender()))
        target = QStringLiteral("%1:%2").arg(forward->Host()).arg(forward->Port());
    Refuse(status, QStringLiteral("server not reached: %1").arg(target));
}

bool ProxyChannel::Dispatch()
{
    // One request at a time, answered in order: what follows waits in the
    // buffer until the answer before it is complete.
    if (iBuffer.isEmpty() || RequestInProgress())
        return false;
    if (!CheckRequestLine()) {
        Refuse(400, QStringLiteral("not an HTTP request"));
        return false;
    }

    QString url;
    QString method;
    QByteArray range;
    const bool complete = GetUrlMethod(url, method, range);
    const qsizetype headerEnd = iBuffer.indexOf(kHeaderEnd);
    if (headerEnd < 0 ? iBuffer.size() > kMaxHeaderBlock : headerEnd > kMaxHeaderBlock) {
        // Not a request of any client we serve: don't hold it in memory.
        Refuse(400, QStringLiteral("header block over %1 bytes").arg(kMaxHeaderBlock));
        return false;
    }
    if (!complete)
        return false;
    iRule = LocalProxySettings::CurrentPeerRule();
    // A fetch never goes to the proxy itself: it would come back here.
    const PeerAddressRule fetchRule = iRule;
    if (iServerPort != 0) {
        // A listening proxy may be asked for itself (its test page, on the
        // raw path).
        iRule.Allow({QHostAddress(iServerAddress).toString(), iServerPort});
    }

    const QByteArray head = iBuffer.left(headerEnd + kHeaderEnd.size());
    const QByteArray target = url.toLatin1();
    const bool isConnect = method.toUpper() == QLatin1String("CONNECT");
    if (ProxyRequestRules::HasConflictingFraming(head)) {
        Refuse(
            400,
            QStringLiteral("body length not clear (Content-Length with Transfer-Encoding) for %1").arg(url));
        return false;
    }
    // CheckConnect answers a refused tunnel itself.
    if (isConnect && !CheckConnect(target))
        return false;
    if (!isConnect && !ProxyRequestRules::IsForwardableTarget(target)) {
        Refuse(400, QStringLiteral("not an http target: %1").arg(url));
        return false;
    }

    if (iCache && iCache->InPackageDownloadList(url)) {
        // Answered here, so a body would never be read as one: it would be
        // parsed as the next request on the connection (a request smuggled
        // past the client's framing). A unit asks for its content without one.
        if (ProxyRequestRules::BodyLength(head) != 0) {
            Refuse(400, QStringLiteral("a request with a body for the cached %1").arg(url));
            return false;
        }
        // Answered here: the next request on this connection is parsed afresh.
        iBuffer.remove(0, head.size());
        iServed = true;
        const char* tag = "ProxyChannel::Dispatch";
        if (iCache->ConnectionRefused(url)) {
            Logger::LogInformation(tag, QStringLiteral("502:%1").arg(url));
            // The connection stays open for the next request: the answer
            // must say where it ends.
            Answer("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        } else if (QFileDevice* file = iCache->GetCachedData(url, false)) {
            WriteFromCache(url, method, file, range);
        } else if (const qint32 code = iCache->StatusCode(url); code != 0 && code != 200) {
            // Given up for good (a file that failed its checksum too often has
            // no content left): the device is told so, not to come back later.
            Logger::LogInformation(tag, QStringLiteral("%1:%2").arg(code).arg(url));
            Answer(StatusLine(code) + "Content-Length: 0\r\n\r\n");
        } else {
            Logger::LogInformation(tag, QStringLiteral("503:%1").arg(url));
            Answer("HTTP/1.1 503 Service unavailable\r\nContent-Length: 0\r\n\r\n");
        }
        return isOpen() && !iCacheFile;
    }

    const qint64 body = ProxyRequestRules::BodyLength(head);
    ProxyThrottler* request = nullptr;
    // Where the request goes, as far as its head tells: refused here when
    // its name alone says so, else checked again at the address reached.
    if (!isConnect) {
        const std::optional<ProxyRequest::Plan> plan = ProxyRequest::PlanFor(head, ProxyChain());
        if (plan && !ProxyRequestRules::IsTargetNameAllowed(plan->host, plan->port, iRule)) {
            RefuseTarget(QStringLiteral("%1:%2").arg(plan->host).arg(plan->port));
            return false;
        }
    }
    if (method.toLower() == QLatin1String("get") && body == 0 &&
        !head.toLower().contains("accept-encoding")) {
        if (!url.contains(QLatin1String("://"))) {
            // A server-style target: the host comes from the Host header.
            const QByteArray host = ProxyRequestRules::HeaderValue(head, "host");
            if (!host.isEmpty())
                url = QStringLiteral("http://") + QString::fromLatin1(host) + url;
        }
        auto* get = new ProxyGetRequest(this, url, iChainedProxy, this);
        get->SetPeerRule(fetchRule);
        connect(get, &ProxyGetRequest::targetRefused, this, &ProxyChannel::RefuseTarget);
        connect(get, &ProxyGetRequest::unreachable, this, &ProxyChannel::onUnreachable);
        connect(get, &ProxyThrottler::connectionDropped, this, &ProxyChannel::onRequestAnswered);
        connect(get, &ProxyThrottler::connectionDropped, this, &ProxyChannel::connectionDropped);
        get->Start();
        request = get;
        iBodyRemaining = 0;
    } else {
        ProxyRequest* forward = ProxyRequest::Create(head, iChainedProxy, this, this);
        if (!forward) {
            Refuse(400, QStringLiteral("no target in request for %1").arg(url));
            return false;
        }
        connect(forward, &ProxyRequest::connected, this, &ProxyChannel::onSocketConnected);
        connect(forward, &ProxyRequest::upstreamDrained, this, &ProxyChannel::Advance);
        connect(forward, &ProxyRequest::unreachable, this, &ProxyChannel::onUnreachable);
        connect(forward, &ProxyRequest::targetRefused, this, &ProxyChannel::onForwardRefused);
        connect(forward, &ProxyThrottler::connectionDropped, this, &ProxyChannel::onRequestAnswered);
        connect(forward, &ProxyThrottler::connectionDropped, this, &ProxyChannel::connectionDropped);
        request = forward;
        // A pipe (tunnel or chained proxy) takes everything the client sends.
        iBodyRemaining = forward->IsConnect() ? -1 : body;
        iChunked = !forward->IsConnect() && body < 0;
        iChunkedScanner = ChunkedBodyScanner();
    }
    if (iRequest) {
        disconnect(iRequest, nullptr, this, nullptr);
        iRequest->Detach();
        iRequest->deleteLater();
    }
    iRequest = request;
    iBuffer.remove(0, head.size());
    if (auto* forward = qobject_cast<ProxyRequest*>(request)) {
        // A chained proxy looks names up itself.
        forward->Start(ProxyRequest::ChainsToProxy(iChainedProxy) ? std::nullopt
                                                                  : std::optional<PeerAddressRule>(iRule));
    }
    return false;
}

void ProxyChannel::onForwardRefused(const QString& target)
{
    if (sender() == iRequest)
        RefuseTarget(target);
}

void ProxyChannel::onRequestAnswered()
{
    if (sender() != iRequest)
        return;
    if (iUpstream == iRequest && iBodyRemaining != 0) {
        if (iBodyRemaining < 0 && !iChunked) {
            // A pipe ends with its connection: nothing can follow it, and
            // late bytes are dropped.
            return;
        }
        // The server answered before it had the whole body: the rest of it
        // can't be told from a next request.
        iUpstream = nullptr;
        iBodyRemaining = 0;
        iChunked = false;
        CloseAfterAnswer();
        return;
    }
    iUpstream = nullptr;
    iBodyRemaining = 0;
    iServed = true;
    QTimer::singleShot(0, this, &ProxyChannel::Advance);
}

void ProxyChannel::UpdateTimeouts()
{
    if (!iWatchTimer || iLingering)
        return;
    Watch wanted = Watch::None;
    // Idle only once the last answer has gone out: a client still taking it
    // in is busy.
    if (state() == QAbstractSocket::ConnectedState && !RequestInProgress() && bytesToWrite() == 0)
        wanted = iBuffer.isEmpty() && bytesAvailable() == 0 ? Watch::Idle : Watch::Head;
    if (wanted == iWatch)
        return;
    iWatch = wanted;
    if (wanted == Watch::None) {
        iWatchTimer->stop();
        return;
    }
    // The head's time runs from its first byte, not from its last.
    if (wanted == Watch::Head)
        iWatchTimer->start(sHeaderTimeoutMs > 0 ? sHeaderTimeoutMs : kHeaderTimeoutMs);
    else
        iWatchTimer->start(sIdleTimeoutMs > 0 ? sIdleTimeoutMs : kIdleTimeoutMs);
}

void ProxyChannel::onTimeout()
{
    const char* tag = "ProxyChannel::onTimeout";
    if (iWatch == Watch::Head)
        Logger::LogInformation(tag, QStringLiteral("request head not complete in time; closing"));
    else if (iWatch == Watch::Idle)
        Logger::LogInformation(tag, QStringLiteral("idle; closing"));
    else if (iWatch != Watch::Linger)
        return;
    close();
}

void ProxyChannel::ApplyFilters(QByteArray& buffer, const QList<IUrlRewriteFilter*>& filters, QByteArray& url)
{
    for (const IUrlRewriteFilter* filter : filters) {
        QByteArray rewritten;
        if (!filter->Rewrite(url, rewritten) || rewritten == url)
            continue;
        const QByteArray oldHost = HostOf(url);
        const QByteArray newHost = HostOf(rewritten);
        const qsizetype headerEnd = buffer.indexOf(kHeaderEnd);
        // Only the header block: a body is the client's business.
        QByteArray header = buffer.left(headerEnd);
        header.replace(url, rewritten);
        if (!oldHost.isEmpty() && oldHost != newHost) {
            // The other lines name the new host too (Host, Referer, ...); the
            // request line already holds the new target, which the old host
            // must not change again.
            const qsizetype lineEnd = header.indexOf('\n');
            if (lineEnd >= 0)
                header.replace(lineEnd, header.size() - lineEnd,
                               header.mid(lineEnd).replace(oldHost, newHost));
        }
        buffer.replace(0, headerEnd, header);
        Logger::LogInformation("ProxyChannel::ApplyFilters",
                               QStringLiteral("URL %1 was rewritten to %2")
                                   .arg(QString::fromLatin1(url), QString::fromLatin1(rewritten)));
        url = rewritten;
    }
}

bool ProxyChannel::ReadRequestHead(QByteArray& buffer, const QList<IUrlRewriteFilter*>& filters,
                                   QByteArray& method, QByteArray& target, QByteArray& range)
{
    method.clear();
    target.clear();
    range.clear();
    // The version follows the target, which may itself start like one.
    const qsizetype space = buffer.indexOf(' ');
    const qsizetype a = space < 0 ? -1 : buffer.indexOf(kVersion, space + 1);
    const qsizetype b = buffer.indexOf(kHeaderEnd);
    if (!(a >= 1 && a < b))
        return false;
    method = buffer.left(space);
    target = buffer.mid(space + 1, a - space - 1);
    ApplyFilters(buffer, filters, target);
    range = ProxyRequestRules::HeaderValue(buffer.left(buffer.indexOf(kHeaderEnd)), "range");
    return true;
}

bool ProxyChannel::GetUrlMethod(QString& url, QString& method, QByteArray& range)
{
    QByteArray methodText;
    QByteArray target;
    const bool complete = ReadRequestHead(iBuffer, iFilters, methodText, target, range);
    method = QString::fromLatin1(methodText);
    url = QString::fromLatin1(target);
    return complete;
}

void ProxyChannel::WriteFromCache(const QString& url, const QString& method, QFileDevice* file,
                                  const QByteArray& range)
{
    const char* tag = "ProxyChannel::WriteFromCache";
    const qint32 code = iCache->StatusCode(url);
    Logger::LogInformation(tag, QStringLiteral("%1:%2").arg(code).arg(url));
    const bool head = method.toLower() == QLatin1String("head");
    Logger::LogInformation(tag, QStringLiteral("head:%1").arg(head ? 1 : 0));

    using Range = ProxyRequestRules::ByteRange;
    const qint64 size = file->bytesAvailable();
    // HEAD gets the header GET would get, range and all.
    const Range wanted = ProxyRequestRules::ResolveRange(range, size);
    int status = code;
    qint64 first = 0;
    qint64 length = size;
    QByteArray contentRange;
    if (wanted.kind == Range::Partial) {
        status = 206;
        first = wanted.first;
        length = wanted.last - wanted.first + 1;
        contentRange = "bytes " + QByteArray::number(wanted.first) + '-' + QByteArray::number(wanted.last) +
                       '/' + QByteArray::number(size);
    } else if (wanted.kind == Range::Unsatisfiable) {
        status = 416;
        length = 0;
        contentRange = "bytes */" + QByteArray::number(size);
    }
    const bool seeked = file->seek(first);

    QByteArray header = StatusLine(status);
    header += "Content-Length: " + QByteArray::number(seeked ? length : 0) + "\r\n";
    header += "Content-Type: application/octet-stream\r\n";
    header += "Accept-Ranges: bytes\r\n";
    if (!contentRange.isEmpty())
        header += "Content-Range: " + contentRange + "\r\n";
    header += "\r\n";
    write(header);

    if (head || !seeked || length == 0) {
        file->close();
        delete file;
        if (!seeked)
            close();
        return;
    }
    iCacheFile = file;
    iCacheOffset = first;
    iCacheRemaining = length;
    SetCorked(true);
    if (!ServeFromCache())
        ScheduleServe();
}

void ProxyChannel::SetCorked(bool corked)
{
    // Held back while a file goes out, the kernel sends whole segments only.
    const int value = corked ? 1 : 0;
    ::setsockopt(static_cast<int>(socketDescriptor()), IPPROTO_TCP, TCP_CORK, &value, sizeof(value));
}

void ProxyChannel::WaitUntilWritable()
{
    // Only while the socket's own buffer is empty: its own write notifier
    // is off then, and ours is the only one on the descriptor.
    if (!iWritable) {
        iWritable = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Write, this);
        connect(iWritable, &QSocketNotifier::activated, this, &ProxyChannel::onWritable);
    }
    iWritable->setEnabled(true);
}

void ProxyChannel::DropWritable()
{
    // Its descriptor goes with the socket; it may be the notifier that
    // brought us here.
    if (!iWritable)
        return;
    iWritable->setEnabled(false);
    iWritable->deleteLater();
    iWritable = nullptr;
}

void ProxyChannel::onWritable()
{
    if (iWritable)
        iWritable->setEnabled(false);
    onTimerServeFromCache();
}

void ProxyChannel::ScheduleServe()
{
    if (iWritable && iWritable->isEnabled()) {
        if (iServeTimer)
            iServeTimer->stop();
        return;
    }
    // A client with bytes waiting brings us back when it drains (bytesWritten):
    // a poll would only spin for connections that don't read.
    if (!iYielded && bytesToWrite() > 0) {
        if (iServeTimer)
            iServeTimer->stop();
        return;
    }
    const int interval = iYielded ? 0 : kPollIntervalMs;
    if (iServeTimer)
        iServeTimer->start(interval);
    else
        iServeTimer = RegisteredTimer::singleShot(interval, this, &ProxyChannel::onTimerServeFromCache);
}

bool ProxyChannel::ServeFromCache()
{
    if (!iCacheFile)
        return true;
    if (iServing)
        return false;
    iServing = true;
    iYielded = false;
    qint64 passed = 0;
    for (int chunks = 0; iCacheFile && iCacheRemaining > 0; ++chunks) {
        if (chunks == kChunksPerPass || passed >= kBytesPerPass) {
            iYielded = true;
            break;
        }
        if (bytesToWrite() >= kMaxFileBacklog)
            break;
        const qint64 step = qMin(kChunkSize, iCacheRemaining);
        if (iSendInKernel && bytesToWrite() == 0) {
            // Nothing of ours is waiting in the socket, so the order holds.
            // Inside the kernel no bytes of ours are held: one call may hand
            // over more than a chunk, which saves calls and pushes per byte.
            // The offset is our own: the file's position is not moved.
            const qint64 sent =
                Platform::SendFileToSocket(socketDescriptor(), iCacheFile->handle(), iCacheOffset,
                                           qMin(kSendFileChunk, iCacheRemaining));
            if (sent > 0) {
                iSendProgress += static_cast<quint64>(sent);
                iCacheOffset += sent;
                iCacheRemaining -= sent;
                passed += sent;
                continue;
            }
            if (sent < 0) {
                iSendInKernel = false;
            } else {
                WaitUntilWritable();
                break;
            }
        }
        if (iCacheFile->pos() != iCacheOffset && !iCacheFile->seek(iCacheOffset))
            break;
        const QByteArray chunk = iCacheFile->read(step);
        if (chunk.isEmpty())
            break;
        write(chunk);
        iCacheOffset += chunk.size();
        iCacheRemaining -= chunk.size();
        flush();
    }
    iServing = false;
    if (!iCacheFile)
        return true;
    if (iCacheRemaining <= 0 || iCacheFile->atEnd() || iCacheFile->error() != QFileDevice::NoError) {
        if (iWritable)
            iWritable->setEnabled(false);
        iCacheFile->close();
        delete iCacheFile;
        iCacheFile = nullptr;
        iCacheRemaining = 0;
        SetCorked(false);
        if (!iBuffer.isEmpty() || bytesAvailable() > 0)
            QTimer::singleShot(0, this, &ProxyChannel::Advance);
        else
            UpdateTimeouts();
        return true;
    }
    return false;
}

void ProxyChannel::onTimerServeFromCache()
{
    if (!ServeFromCache())
        ScheduleServe();
}

void ProxyChannel::onBytesWritten()
{
    ++iSendProgress;
    EndOurSideWhenSent();
    if (bytesToWrite() == 0)
        UpdateTimeouts();
    // The client drained: serve on at once rather than at the next tick.
    if (!iCacheFile || iServing)
        return;
    if (ServeFromCache()) {
        RegisteredTimer::Cleanup(this, false);
        iServeTimer = nullptr;
    } else if (iYielded) {
        ScheduleServe();
    }
}

void ProxyChannel::onSocketConnected()
{
    const char* tag = "ProxyChannel::onSocketConnected";
    auto* request = qobject_cast<ProxyRequest*>(sender());
    if (!request || request != iRequest)
        return;
    QTcpSocket* upstream = request->Socket();
    if (iServerPort != 0 && upstream->localAddress().toIPv4Address() == iServerAddress &&
        request->Port() == iServerPort) {
        const QByteArray page = TestPage();
        QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(page.size()) +
                            "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + page;
        write(answer);
        close();
        Logger::LogInformation(tag, QStringLiteral("proxy accessed as web server"));
        return;
    }
    const bool chained = ProxyRequest::ChainsToProxy(iChainedProxy);
    // The name was checked before; the address it led to is checked here,
    // before a byte goes out. (A chained proxy looks names up itself.)
    if (!chained && !iRule.Allows(request->Host(), request->Port(), upstream->peerAddress())) {
        RefuseTarget(QStringLiteral("%1%2:%3 (%4)")
                         .arg(request->IsConnect() ? QStringLiteral("CONNECT ") : QString(), request->Host())
                         .arg(request->Port())
                         .arg(upstream->peerAddress().toString()));
        return;
    }
    if (!request->IsConnect()) {
        Logger::LogInformation(tag, QStringLiteral("Send HTTP request"));
        request->Send();
    } else if (chained) {
        Logger::LogInformation(tag, QStringLiteral("The chained proxy will answer"));
        request->Send();
    } else {
        write("HTTP/1.1 200 Connection established\r\nProxy-agent: ZorvikProxy/1.0\r\n\r\n");
        Logger::LogInformation(tag, QStringLiteral("Start the HTTPS messaging"));
        request->Send();
    }
    if (iBodyRemaining != 0) {
        // A body or a tunnel: the client's further bytes go to the server.
        iUpstream = request;
        Advance();
    }
}
