#include "FaultyFileServer.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qint64 kChunk = 256 * 1024;
constexpr int kPaceIntervalMs = 20;

QByteArray Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

FaultyFileServer::FaultyFileServer(QObject* parent) : QObject(parent)
{
    connect(&iServer, &QTcpServer::newConnection, this, &FaultyFileServer::onConnection);
}

FaultyFileServer::~FaultyFileServer()
{
    const QList<QTcpSocket*> sockets = iConnections.keys();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

bool FaultyFileServer::Listen()
{
    return iServer.listen(QHostAddress::LocalHost, 0);
}

quint16 FaultyFileServer::Port() const
{
    return iServer.serverPort();
}

QString FaultyFileServer::Url(const QByteArray& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(QString::fromLatin1(path));
}

QByteArray FaultyFileServer::Md5Hex(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
}

void FaultyFileServer::AddFile(const QByteArray& path, const QByteArray& content, Md5 md5)
{
    File file;
    file.content = content;
    file.etag = "\"v" + QByteArray::number(++iEtagSerial) + "-" + Md5Hex(content).left(8) + "\"";
    iFiles.insert(path, file);

    const QByteArray md5Path = path + ".md5";
    File checksum;
    switch (md5) {
    case Md5::Correct:
        checksum.content = Md5Hex(content);
        break;
    case Md5::Wrong:
        checksum.content = Md5Hex(content + "x");
        break;
    case Md5::Malformed:
        checksum.content = Md5Hex(content) + "\n";
        break;
    case Md5::Missing:
        iFiles.remove(md5Path);
        return;
    }
    checksum.etag = "\"m" + QByteArray::number(++iEtagSerial) + "\"";
    iFiles.insert(md5Path, checksum);
}

void FaultyFileServer::SetETag(const QByteArray& path, const QByteArray& etag)
{
    iFiles[path].etag = etag;
}

void FaultyFileServer::QueueFault(const QByteArray& path, const Fault& fault)
{
    iFaults[path].enqueue(fault);
}

void FaultyFileServer::SetBytesPerSecond(const QByteArray& path, qint64 rate)
{
    iFiles[path].rate = rate;
}

int FaultyFileServer::CountRequests(const QByteArray& method, const QByteArray& path) const
{
    int count = 0;
    for (const Received& request : iRequests) {
        if (request.method == method && request.path == path)
            ++count;
    }
    return count;
}

void FaultyFileServer::onConnection()
{
    while (QTcpSocket* socket = iServer.nextPendingConnection()) {
        iConnections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Pump(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Forget(socket); });
    }
}

void FaultyFileServer::onData(QTcpSocket* socket)
{
    auto it = iConnections.find(socket);
    if (it == iConnections.end())
        return;
    it->input += socket->readAll();
    if (it->answered)
        return;
    const qsizetype end = it->input.indexOf("\r\n\r\n");
    if (end < 0)
        return;

    const QList<QByteArray> lines = it->input.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Received request;
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    it->answered = true;
    it->inFlight = true;
    it->path = request.path;
    iMaxRequests = qMax(iMaxRequests, ++iRequestsInFlight);
    iRequests.append(request);
    emit requestReceived();
    Answer(socket, request);
}

void FaultyFileServer::Answer(QTcpSocket* socket, const Received& request)
{
    const bool head = request.method == "HEAD";
    Fault fault;
    if (iFaults.contains(request.path) && !iFaults[request.path].isEmpty())
        fault = iFaults[request.path].dequeue();

    if (fault.kind == FaultKind::StallBeforeHeaders)
        return;
    if (fault.kind == FaultKind::DelayHeaders) {
        Received copy = request;
        QTimer::singleShot(fault.delayMs, this, [this, socket, copy] {
            if (iConnections.contains(socket))
                Answer(socket, copy);
        });
        return;
    }

    if (fault.kind == FaultKind::Redirect) {
        SendHeaders(socket, 302, {{"Location", request.path + "?moved"}, {"Content-Length", "0"}});
        Finish(socket);
        return;
    }

    if (AnswerHostile(socket, fault, head))
        return;

    const auto found = iFiles.constFind(request.path);
    if (found == iFiles.constEnd() || fault.kind == FaultKind::ServiceUnavailable) {
        const int status = found == iFiles.constEnd() ? 404 : 503;
        const QByteArray body = status == 404 ? "no such file\n" : "busy, try again later\n";
        SendHeaders(socket, status,
                    {{"Content-Type", "text/plain"}, {"Content-Length", QByteArray::number(body.size())}});
        if (head)
            Finish(socket);
        else
            StartBody(socket, body, 0, -1, false);
        return;
    }

    const File& file = *found;
    const qint64 size = file.content.size();
    int status = 200;
    qint64 start = 0;
    QList<QPair<QByteArray, QByteArray>> headers{
        {"Content-Type", "application/octet-stream"}, {"ETag", file.etag}, {"Accept-Ranges", "bytes"}};

    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-$"));
    const QRegularExpressionMatch range =
        rangePattern.match(QString::fromLatin1(request.headers.value("range")));
    const bool ifRangeOk =
        !request.headers.contains("if-range") || request.headers.value("if-range") == file.etag;
    const bool ignoreRange = fault.kind == FaultKind::IgnoreRange || fault.kind == FaultKind::IgnoreRangeDrop;
    if (fault.kind == FaultKind::ContentEncoding)
        headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    if (!head && range.hasMatch() && ifRangeOk && fault.kind == FaultKind::RangeOtherVersion) {
        // Another version of the file, twice as long, under the same ETag.
        start = range.captured(1).toLongLong();
        const qint64 total = 2 * size;
        headers.append({"Content-Range", "bytes " + QByteArray::number(start) + "-" +
                                             QByteArray::number(total - 1) + "/" +
                                             QByteArray::number(total)});
        headers.append({"Content-Length", QByteArray::number(total - start)});
        SendHeaders(socket, 206, headers, file.lowerCase);
        StartBody(socket, QByteArray(total - start, 'v'), file.rate, -1, false);
        return;
    }
    if (!head && range.hasMatch() && ifRangeOk && !ignoreRange) {
        start = range.captured(1).toLongLong();
        if (fault.kind == FaultKind::RangeNotSatisfiable || start >= size) {
            SendHeaders(socket, 416,
                        {{"Content-Range", "bytes */" + QByteArray::number(size)}, {"Content-Length", "0"}});
            Finish(socket);
            return;
        }
        if (fault.kind == FaultKind::RangeFromStart)
            start = 0;
        else if (fault.kind == FaultKind::RangeFromOffset)
            start = qBound<qint64>(0, fault.bytes, size - 1);
        status = 206;
        if (fault.kind != FaultKind::RangeUnlabelled)
            headers.append({"Content-Range", "bytes " + QByteArray::number(start) + "-" +
                                                 QByteArray::number(size - 1) + "/" +
                                                 QByteArray::number(size)});
    }
    headers.append({"Content-Length", QByteArray::number(size - start)});
    SendHeaders(socket, status, headers, file.lowerCase);
    if (head) {
        Finish(socket);
        return;
    }

    qint64 limit = -1;
    bool drop = false;
    if (fault.kind == FaultKind::DropAfterBytes || fault.kind == FaultKind::StallAfterHeaders ||
        fault.kind == FaultKind::IgnoreRangeDrop) {
        limit = fault.bytes;
        drop = fault.kind != FaultKind::StallAfterHeaders;
    }
    StartBody(socket, file.content.mid(start), file.rate, limit, drop);
}

bool FaultyFileServer::AnswerHostile(QTcpSocket* socket, const Fault& fault, bool head)
{
    switch (fault.kind) {
    case FaultKind::EndlessHeaders: {
        socket->write("HTTP/1.1 200 OK\r\n");
        auto* drip = new QTimer(socket);
        int serial = 0;
        connect(drip, &QTimer::timeout, socket, [socket, serial]() mutable {
            socket->write("X-Filler-" + QByteArray::number(++serial) + ": x\r\n");
        });
        drip->start(5);
        return true;
    }
    case FaultKind::OversizeAnnounced:
        SendHeaders(socket, 200,
                    {{"Content-Length", QByteArray::number(fault.bytes ? fault.bytes : 1LL << 30)}});
        if (!head)
            StartBody(socket, QByteArray(64 * 1024, 'a'), 0, 64 * 1024, false);
        return true;
    case FaultKind::OversizeUnannounced:
        SendHeaders(socket, 200, {});
        if (head)
            Finish(socket);
        else
            StartBody(socket, QByteArray(fault.bytes, 'a'), 0, -1, false);
        return true;
    case FaultKind::Status: {
        const int status = static_cast<int>(fault.bytes);
        const QByteArray body = "status " + QByteArray::number(status) + "\n";
        SendHeaders(socket, status, {{"Content-Length", QByteArray::number(body.size())}});
        if (head)
            Finish(socket);
        else
            StartBody(socket, body, 0, -1, false);
        return true;
    }
    default:
        return false;
    }
}

void FaultyFileServer::SendHeaders(QTcpSocket* socket, int status,
                                   const QList<QPair<QByteArray, QByteArray>>& headers, bool lowerCase)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " " + Reason(status) + "\r\n";
    for (const auto& header : headers)
        text += (lowerCase ? header.first.toLower() : header.first) + ": " + header.second + "\r\n";
    text += "Connection: close\r\n\r\n";
    socket->write(text);
}

void FaultyFileServer::StartBody(QTcpSocket* socket, const QByteArray& body, qint64 rate, qint64 limit,
                                 bool drop)
{
    Connection& connection = iConnections[socket];
    connection.body = true;
    connection.output = body;
    connection.rate = rate;
    connection.limit = limit;
    connection.dropAtLimit = drop;
    connection.countedBody = true;
    iMaxBodies = qMax(iMaxBodies, ++iBodiesInFlight);
    if (rate > 0) {
        connection.pacer = new QTimer(socket);
        connect(connection.pacer, &QTimer::timeout, this, [this, socket] { Pump(socket); });
        connection.pacer->start(kPaceIntervalMs);
    }
    Pump(socket);
}

void FaultyFileServer::Pump(QTcpSocket* socket)
{
    auto it = iConnections.find(socket);
    if (it == iConnections.end() || !it->body)
        return;
    if (socket->bytesToWrite() > kChunk)
        return;

    qint64 count = qMin<qint64>(kChunk, it->output.size());
    if (it->rate > 0) {
        // Paced: the timer hands out a slice per tick; the socket's own signal adds nothing.
        if (sender() != it->pacer)
            return;
        count = qMin<qint64>(count, qMax<qint64>(1, it->rate * kPaceIntervalMs / 1000));
    }
    if (it->limit >= 0)
        count = qMin(count, it->limit);

    if (count > 0) {
        socket->write(it->output.constData(), count);
        it->output.remove(0, count);
        iBodyBytesSent[it->path] += count;
        if (it->limit >= 0)
            it->limit -= count;
    }

    if (it->limit == 0) {
        it->body = false;
        if (it->pacer)
            it->pacer->stop();
        if (it->dropAtLimit) {
            socket->flush();
            Finish(socket);
        }
        // A stall: the connection stays open and silent until the client gives up.
        return;
    }
    if (it->output.isEmpty()) {
        it->body = false;
        if (it->pacer)
            it->pacer->stop();
        Finish(socket);
    }
}

void FaultyFileServer::Finish(QTcpSocket* socket)
{
    socket->disconnectFromHost();
}

void FaultyFileServer::Forget(QTcpSocket* socket)
{
    auto it = iConnections.find(socket);
    if (it == iConnections.end())
        return;
    if (it->inFlight)
        --iRequestsInFlight;
    if (it->countedBody)
        --iBodiesInFlight;
    iConnections.erase(it);
    socket->deleteLater();
}
