#include "ProxyChannel.h"

#include "DownloadFileCache.h"
#include "FileSender.h"
#include "IUrlRewriteFilter.h"
#include "Logger.h"
#include "ProxyGetRequest.h"
#include "ProxyRequest.h"
#include "RegisteredTimer.h"

#include <QFileDevice>
#include <QHostAddress>
#include <QTimer>

namespace {

const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");
const QByteArray kVersion = QByteArrayLiteral(" HTTP/1.");
const QByteArray kRange = QByteArrayLiteral("Range: bytes=");
// The most chunks one pass may serve before the event loop runs again.
constexpr int kChunksPerPass = 64;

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
}

ProxyChannel::ProxyChannel(quint32 serverAddress, quint16 serverPort, DownloadFileCache* cache,
                           const ProxyChain& chainedProxy, const QList<IUrlRewriteFilter*>& filters,
                           QObject* parent)
    : ProxyChannel(serverAddress, serverPort, cache, chainedProxy, parent)
{
    for (const IUrlRewriteFilter* filter : filters) {
        if (filter)
            iFilters.append(filter->Clone());
    }
}

ProxyChannel::~ProxyChannel()
{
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
    return iRequest ? static_cast<quint64>(qMax<qint64>(iRequest->ExpectedLength(), 0)) : 0;
}

quint64 ProxyChannel::Length() const
{
    return iRequest ? static_cast<quint64>(qMax<qint64>(iRequest->ReceivedLength(), 0)) : 0;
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
    delete iCacheFile;
    iCacheFile = nullptr;
    QTcpSocket::close();
    qDeleteAll(iFilters);
    iFilters.clear();
}

void ProxyChannel::Answer(const QByteArray& text)
{
    write(text);
}

void ProxyChannel::processReadyRead()
{
    const char* tag = "ProxyChannel::processReadyRead";
    if (!isOpen())
        return;
    const QByteArray data = readAll();
    Logger::LogInformation(tag, QStringLiteral("bytes:%1").arg(data.size()));
    iBuffer += data;

    if (iUpstream && iUpstream->IsRequestDone() && !iUpstream->IsConnect()) {
        // A request with a body has had its whole answer: what follows is the
        // client's next request, not more of this one.
        iUpstream = nullptr;
    }
    if (iUpstream) {
        if (iUpstream->IsRequestDone()) {
            // The count only: the bytes may carry the user's data.
            Logger::LogInformation(tag, QStringLiteral("Bytes not sent: %1").arg(iBuffer.size()));
            iBuffer.clear();
            emit connectionDropped();
        } else {
            iUpstream->AppendToSend(iBuffer);
            iUpstream->Send();
            iBuffer.clear();
        }
        return;
    }
    Dispatch();
}

void ProxyChannel::Dispatch()
{
    // One answer at a time: a further request waits until the file is served,
    // and a body waits until its request has reached the server.
    if (iCacheFile || iBuffer.isEmpty())
        return;
    if (auto* pending = qobject_cast<ProxyRequest*>(iRequest)) {
        if ((pending->CarriesBody() || pending->IsConnect()) && !iUpstream && !pending->IsRequestDone())
            return;
    }

    QString url;
    QString method;
    qint64 rangeStart = 0;
    const bool complete = GetUrlMethod(url, method, rangeStart);
    if (!complete) {
        if (iBuffer.indexOf(kHeaderEnd) < 0 && iBuffer.size() > kMaxHeaderBlock) {
            // Not a request of any client we serve: don't hold it in memory.
            Logger::LogWarning("ProxyChannel::processReadyRead",
                               QStringLiteral("header block over %1 bytes; closing").arg(kMaxHeaderBlock));
            iBuffer.clear();
            Answer("HTTP/1.1 400 Bad Request\r\nProxy-agent: ZorvikProxy/1.0\r\n\r\n");
            close();
        }
        return;
    }

    if (iCache && iCache->InPackageDownloadList(url)) {
        // Answered here: the next request on this connection is parsed afresh.
        iBuffer.remove(0, iBuffer.indexOf(kHeaderEnd) + kHeaderEnd.size());
        const char* tag = "ProxyChannel::processReadyRead";
        if (iCache->ConnectionRefused(url)) {
            Logger::LogInformation(tag, QStringLiteral("502:%1").arg(url));
            Answer("HTTP/1.1 502 Bad Gateway\r\n\r\n");
        } else if (QFileDevice* file = iCache->GetCachedData(url, false)) {
            WriteFromCache(url, method, file, rangeStart);
        } else {
            Logger::LogInformation(tag, QStringLiteral("503:%1").arg(url));
            Answer("HTTP/1.1 503 Service unavailable\r\n\r\n");
        }
        if (!iCacheFile && !iBuffer.isEmpty())
            QTimer::singleShot(0, this, &ProxyChannel::Dispatch);
        return;
    }

    ProxyThrottler* request = nullptr;
    if (method.toLower() == QLatin1String("get") && !iBuffer.toLower().contains("accept-encoding")) {
        if (!url.contains(QLatin1String("://"))) {
            // A server-style target: the host comes from the Host header.
            const qsizetype host = iBuffer.toLower().indexOf("\r\nhost:");
            if (host >= 0) {
                const qsizetype end = iBuffer.indexOf("\r\n", host + 2);
                url = QStringLiteral("http://") +
                      QString::fromLatin1(iBuffer.mid(host + 7, end - host - 7).trimmed()) + url;
            }
        }
        auto* get = new ProxyGetRequest(this, url, iChainedProxy, this);
        connect(get, &ProxyThrottler::connectionDropped, this, &ProxyChannel::connectionDropped);
        get->Start();
        request = get;
    } else {
        ProxyRequest* forward = ProxyRequest::Create(iBuffer, iChainedProxy, this, this);
        if (!forward) {
            Logger::LogWarning("ProxyChannel::processReadyRead",
                               QStringLiteral("no target in request for %1").arg(url));
            iBuffer.clear();
            Answer("HTTP/1.1 400 Bad Request\r\nProxy-agent: ZorvikProxy/1.0\r\n\r\n");
            return;
        }
        connect(forward, &ProxyRequest::connected, this, &ProxyChannel::onSocketConnected);
        connect(forward, &ProxyThrottler::connectionDropped, this, &ProxyChannel::connectionDropped);
        request = forward;
    }
    if (iRequest) {
        disconnect(iRequest, nullptr, this, nullptr);
        iRequest->Detach();
        iRequest->deleteLater();
    }
    iRequest = request;
    iBuffer.clear();
}

void ProxyChannel::ApplyFilters(QByteArray& url)
{
    for (const IUrlRewriteFilter* filter : std::as_const(iFilters)) {
        QByteArray rewritten;
        if (!filter->Rewrite(url, rewritten) || rewritten == url)
            continue;
        const QByteArray oldHost = HostOf(url);
        const QByteArray newHost = HostOf(rewritten);
        const qsizetype headerEnd = iBuffer.indexOf(kHeaderEnd);
        // Only the header block: a body is the client's business.
        QByteArray header = iBuffer.left(headerEnd);
        header.replace(url, rewritten);
        if (!oldHost.isEmpty() && oldHost != newHost)
            header.replace(oldHost, newHost);
        iBuffer.replace(0, headerEnd, header);
        Logger::LogInformation("ProxyChannel::GetUrlMethod",
                               QStringLiteral("URL %1 was rewritten to %2")
                                   .arg(QString::fromLatin1(url), QString::fromLatin1(rewritten)));
        url = rewritten;
    }
}

bool ProxyChannel::GetUrlMethod(QString& url, QString& method, qint64& rangeStart)
{
    url.clear();
    method.clear();
    rangeStart = 0;
    const qsizetype a = iBuffer.indexOf(kVersion);
    const qsizetype b = iBuffer.indexOf(kHeaderEnd);
    if (!(a >= 1 && a < b))
        return false;
    const qsizetype space = iBuffer.indexOf(' ');
    method = QString::fromLatin1(iBuffer.left(space));
    QByteArray target = iBuffer.mid(space + 1, a - space - 1);
    ApplyFilters(target);
    url = QString::fromLatin1(target);

    const qsizetype end = iBuffer.indexOf(kHeaderEnd);
    const qsizetype range = iBuffer.indexOf(kRange);
    if (range > 0 && range < end) {
        const qsizetype start = range + kRange.size();
        qsizetype stop = start;
        while (stop < iBuffer.size() && iBuffer.at(stop) != '-' && iBuffer.at(stop) != '\r' &&
               iBuffer.at(stop) != '\n')
            ++stop;
        rangeStart = iBuffer.mid(start, stop - start).trimmed().toLongLong();
    }
    return true;
}

void ProxyChannel::WriteFromCache(const QString& url, const QString& method, QFileDevice* file,
                                  qint64 rangeStart)
{
    const char* tag = "ProxyChannel::WriteFromCache";
    const qint32 code = iCache->StatusCode(url);
    Logger::LogInformation(tag, QStringLiteral("%1:%2").arg(code).arg(url));
    const bool head = method.toLower() == QLatin1String("head");
    Logger::LogInformation(tag, QStringLiteral("head:%1").arg(head ? 1 : 0));

    const qint64 size = file->bytesAvailable();
    if (rangeStart < 0 || rangeStart > size)
        rangeStart = size;
    const qint64 length = head ? 0 : size - rangeStart;
    // Always start where the answer says: past the end nothing is served.
    const bool seeked = file->seek(rangeStart);

    QByteArray header = QStringLiteral("HTTP/1.1 %1\r\n").arg(code).toLatin1();
    header += "Content-Length: " + QByteArray::number(length) + "\r\n";
    header += "Content-Type: application/octet-stream\r\n";
    header += "Accept-Ranges: bytes\r\n";
    if (!head && rangeStart > 0 && length > 0 && seeked) {
        header += "Content-Range: bytes " + QByteArray::number(rangeStart) + '-' +
                  QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\n";
    }
    header += "\r\n";
    write(header);

    if (head || !seeked) {
        file->close();
        delete file;
        if (!seeked)
            close();
        return;
    }
    iCacheFile = file;
    setReadBufferSize(kChunkSize);
    if (!ServeFromCache())
        ScheduleServe();
}

void ProxyChannel::ScheduleServe()
{
    // The poll is the fall-back: a draining client (bytesWritten) usually
    // comes first.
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
    for (int chunks = 0; iCacheFile; ++chunks) {
        if (chunks == kChunksPerPass) {
            iYielded = true;
            break;
        }
        if (bytesToWrite() >= kMaxFileBacklog || iCacheFile->atEnd())
            break;
        if (iSendInKernel && bytesToWrite() == 0) {
            // Nothing of ours is waiting in the socket, so the order holds.
            const qint64 position = iCacheFile->pos();
            const qint64 sent = Platform::SendFileToSocket(socketDescriptor(), iCacheFile->handle(), position,
                                                           qMin(kChunkSize, iCacheFile->size() - position));
            if (sent > 0) {
                iCacheFile->seek(position + sent);
                continue;
            }
            if (sent < 0)
                iSendInKernel = false;
            // The socket is full: one chunk goes through its own buffer, whose
            // drain (bytesWritten) brings us back.
        }
        const QByteArray chunk = iCacheFile->read(kChunkSize);
        if (chunk.isEmpty())
            break;
        write(chunk);
        flush();
    }
    iServing = false;
    if (!iCacheFile)
        return true;
    if (iCacheFile->atEnd() || iCacheFile->error() != QFileDevice::NoError) {
        iCacheFile->close();
        delete iCacheFile;
        iCacheFile = nullptr;
        if (!iBuffer.isEmpty())
            QTimer::singleShot(0, this, &ProxyChannel::Dispatch);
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
    if (!request->IsConnect()) {
        Logger::LogInformation(tag, QStringLiteral("Send HTTP request"));
        request->Send();
        if (request->CarriesBody())
            iUpstream = request;
    } else if (chained) {
        Logger::LogInformation(tag, QStringLiteral("The chained proxy will answer"));
        request->Send();
        iUpstream = request;
    } else {
        write("HTTP/1.1 200 Connection established\r\nProxy-agent: ZorvikProxy/1.0\r\n\r\n");
        Logger::LogInformation(tag, QStringLiteral("Start the HTTPS messaging"));
        request->Send();
        iUpstream = request;
    }
    if (iUpstream && !iBuffer.isEmpty()) {
        // Bytes that came while the server was being reached.
        iUpstream->AppendToSend(iBuffer);
        iBuffer.clear();
        iUpstream->Send();
    }
}
