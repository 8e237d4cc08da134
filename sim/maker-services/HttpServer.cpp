#include "HttpServer.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrl>

namespace {

constexpr qint64 kChunk = 256 * 1024;
constexpr qint64 kMaxQueued = 1024 * 1024;
constexpr int kMaxRequestHead = 16 * 1024;
constexpr qint64 kMaxRequestBody = 4 * 1024 * 1024;
constexpr int kPaceTickMs = 50;

} // namespace

HttpServer::HttpServer(Handler handler, QObject* parent)
    : QTcpServer(parent), iHandler(std::move(handler)), iPacer(new QTimer(this))
{
    iPacer->setInterval(kPaceTickMs);
    connect(iPacer, &QTimer::timeout, this, &HttpServer::onPaceTick);
}

void HttpServer::onPaceTick()
{
    bool pacing = false;
    const QList<QTcpSocket*> sockets = iConnections.keys();
    for (QTcpSocket* socket : sockets) {
        auto it = iConnections.find(socket);
        if (it == iConnections.end() || it->rate <= 0 || !(it->file || it->endless))
            continue;
        pacing = true;
        it->budget = qMax<qint64>(1, it->rate * kPaceTickMs / 1000);
        if (it->endless)
            PumpEndless(socket);
        else
            Pump(socket);
    }
    if (!pacing)
        iPacer->stop();
}

void HttpServer::GoOffline()
{
    if (!isListening())
        return;
    iOfflinePort = serverPort();
    close();
    const QList<QTcpSocket*> sockets = iConnections.keys();
    for (QTcpSocket* socket : sockets) {
        Connection& connection = iConnections[socket];
        // A file answer is cut where it stands, as a line that goes down does.
        delete connection.file;
        connection.file = nullptr;
        connection.closeWhenSent = true;
        socket->disconnectFromHost(); // what is written still goes out first
    }
}

bool HttpServer::GoOnline()
{
    if (!IsOffline())
        return isListening();
    if (!listen(QHostAddress::LocalHost, iOfflinePort))
        return false;
    iOfflinePort = 0;
    return true;
}

int HttpServer::Release(const QString& pathPrefix)
{
    QList<Held> due;
    for (auto it = iHeld.begin(); it != iHeld.end();) {
        if (it->request.path.startsWith(pathPrefix)) {
            due.append(*it);
            it = iHeld.erase(it);
        } else {
            ++it;
        }
    }
    for (const Held& held : due) {
        if (!iConnections.contains(held.socket))
            continue;
        iConnections[held.socket].stalled = false;
        Send(held.socket, held.request, held.response);
    }
    return int(due.size());
}

void HttpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    iConnections.insert(socket, Connection());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Pump(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        iHeld.erase(std::remove_if(iHeld.begin(), iHeld.end(),
                                   [socket](const Held& h) { return h.socket == socket; }),
                    iHeld.end());
        Connection connection = iConnections.take(socket);
        delete connection.file;
        socket->deleteLater();
    });
}

bool HttpServer::TakeRequest(Connection& connection, HttpRequest& request, bool& bad)
{
    bad = false;
    const qsizetype end = connection.input.indexOf("\r\n\r\n");
    if (end < 0) {
        bad = connection.input.size() > kMaxRequestHead;
        return false;
    }
    const QList<QByteArray> lines = connection.input.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 3) {
        bad = true;
        return false;
    }
    request = HttpRequest();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    const qint64 bodyLength = request.headers.value("content-length").toLongLong();
    if (bodyLength < 0 || bodyLength > kMaxRequestBody) {
        bad = true;
        return false;
    }
    if (connection.input.size() < end + 4 + bodyLength)
        return false;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.body = connection.input.mid(end + 4, bodyLength);
    connection.input.remove(0, end + 4 + bodyLength);

    const qsizetype question = request.target.indexOf('?');
    request.path = QUrl::fromPercentEncoding(question < 0 ? request.target : request.target.left(question));
    if (question >= 0)
        request.query = QUrlQuery(QString::fromUtf8(request.target.mid(question + 1)));
    return true;
}

void HttpServer::onReadyRead(QTcpSocket* socket)
{
    Connection& connection = iConnections[socket];
    connection.input += socket->readAll();
    if (connection.file || connection.stalled || connection.closeWhenSent)
        return; // one request at a time; a stalled connection never answers again
    HttpRequest request;
    bool bad = false;
    if (!TakeRequest(connection, request, bad)) {
        if (bad) {
            connection.closeWhenSent = true;
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        }
        return;
    }
    QTextStream(stdout) << request.method << ' ' << request.target << Qt::endl;
    if (request.headers.contains("range"))
        QTextStream(stdout) << "range " << request.target << ' ' << request.headers.value("range")
                            << Qt::endl;
    Send(socket, request, iHandler(request));
}

void HttpServer::Send(QTcpSocket* socket, const HttpRequest& request, const HttpResponse& response)
{
    Connection& connection = iConnections[socket];
    if (response.kind == HttpResponse::Kind::Stall) {
        connection.stalled = true;
        return;
    }
    if (response.kind == HttpResponse::Kind::Hold) {
        connection.stalled = true; // nothing else on this connection until released
        HttpResponse later = response;
        later.kind = HttpResponse::Kind::Answer;
        iHeld.append({socket, request, later});
        return;
    }
    if (response.kind == HttpResponse::Kind::Drop) {
        connection.closeWhenSent = true;
        socket->disconnectFromHost();
        return;
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      HttpResponse::ReasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    const bool bodyless = response.status == 204 || response.status == 304;
    if (response.endless) {
        if (response.announcedLength >= 0)
            head += "Content-Length: " + QByteArray::number(response.announcedLength) + "\r\n";
    } else if (!bodyless) {
        head += "Content-Length: " + QByteArray::number(response.BodyLength()) + "\r\n";
    }
    head += "\r\n";
    socket->write(head);
    if (response.mute) {
        connection.stalled = true; // never a byte more on this connection
        return;
    }
    if (response.endless && !request.IsHead()) {
        connection.stalled = true;
        connection.endless = true;
        connection.rate = response.rate;
        connection.budget = 0;
        if (connection.rate > 0) {
            if (!iPacer->isActive())
                iPacer->start();
            return;
        }
        PumpEndless(socket);
        return;
    }
    if (request.IsHead() || bodyless) {
        Finish(socket, connection);
        return;
    }

    const qint64 limit = response.truncateAfter >= 0 ? qMin(response.truncateAfter, response.BodyLength())
                                                     : response.BodyLength();
    connection.closeWhenSent = response.truncateAfter >= 0;
    if (response.file.isEmpty()) {
        socket->write(response.body.left(limit));
        Finish(socket, connection);
        return;
    }
    auto* file = new QFile(response.file);
    if (!file->open(QIODevice::ReadOnly) || !file->seek(response.offset)) {
        delete file;
        socket->abort();
        return;
    }
    connection.file = file;
    connection.remaining = limit;
    connection.rate = response.rate;
    connection.budget = 0;
    if (connection.rate > 0) {
        if (!iPacer->isActive())
            iPacer->start();
        return; // the first piece leaves on the next tick
    }
    Pump(socket);
}

void HttpServer::PumpEndless(QTcpSocket* socket)
{
    // A body that never ends, no faster than the client reads it.
    auto it = iConnections.find(socket);
    if (it == iConnections.end() || !it->endless)
        return;
    static const QByteArray kPattern = QByteArray("<x>endless</x>\n").repeated(4096);
    while (socket->bytesToWrite() < kMaxQueued) {
        qint64 piece = kPattern.size();
        if (it->rate > 0) {
            if (it->budget <= 0)
                return;
            piece = qMin(piece, it->budget);
            it->budget -= piece;
        }
        socket->write(kPattern.constData(), piece);
    }
}

void HttpServer::Pump(QTcpSocket* socket)
{
    auto it = iConnections.find(socket);
    if (it != iConnections.end() && it->endless) {
        PumpEndless(socket);
        return;
    }
    if (it == iConnections.end() || !it->file)
        return;
    while (it->remaining > 0 && socket->bytesToWrite() < kMaxQueued) {
        qint64 piece = qMin(kChunk, it->remaining);
        if (it->rate > 0) {
            if (it->budget <= 0)
                return; // the pacer's next tick sends more
            piece = qMin(piece, it->budget);
            it->budget -= piece;
        }
        const QByteArray chunk = it->file->read(piece);
        if (chunk.isEmpty()) {
            socket->abort(); // the file shrank under us
            return;
        }
        it->remaining -= chunk.size();
        socket->write(chunk);
    }
    if (it->remaining == 0) {
        delete it->file;
        it->file = nullptr;
        it->rate = 0;
        Finish(socket, *it);
    }
}

void HttpServer::Finish(QTcpSocket* socket, Connection& connection)
{
    if (connection.closeWhenSent) {
        socket->disconnectFromHost();
        return;
    }
    if (!connection.input.isEmpty())
        QMetaObject::invokeMethod(
            this,
            [this, socket] {
                if (iConnections.contains(socket))
                    onReadyRead(socket);
            },
            Qt::QueuedConnection);
}
