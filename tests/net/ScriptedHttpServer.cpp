#include "ScriptedHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace {

QByteArray Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 407:
        return "Proxy Authentication Required";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

ScriptedHttpServer::ScriptedHttpServer(QObject* parent) : QObject(parent) {}

ScriptedHttpServer::~ScriptedHttpServer() = default;

bool ScriptedHttpServer::Listen(const QSslConfiguration& tls, const QHostAddress& address, quint16 port)
{
    iTls = !tls.isNull();
    if (iTls) {
        auto* server = new QSslServer(this);
        server->setSslConfiguration(tls);
        // A refused handshake is what some tests expect; nothing to do.
        connect(server, &QSslServer::pendingConnectionAvailable, this, &ScriptedHttpServer::onConnection);
        iServer = server;
    } else {
        iServer = new QTcpServer(this);
        connect(iServer, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
    }
    return iServer->listen(address, port);
}

quint16 ScriptedHttpServer::Port() const
{
    return iServer ? iServer->serverPort() : 0;
}

QByteArray ScriptedHttpServer::Url(const QByteArray& path) const
{
    const QByteArray host =
        iServer ? iServer->serverAddress().toString().toLatin1() : QByteArray("127.0.0.1");
    return (iTls ? "https" : "http") + QByteArray("://") + host + ':' + QByteArray::number(Port()) + path;
}

ScriptedHttpServer::Answer ScriptedHttpServer::Redirect(int status, const QByteArray& location)
{
    Answer answer;
    answer.status = status;
    answer.headers = {{"Location", location}};
    answer.body = "moved";
    return answer;
}

void ScriptedHttpServer::onConnection()
{
    while (QTcpSocket* socket = iServer->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            iPending.remove(socket);
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            onData(socket);
    }
}

void ScriptedHttpServer::onData(QTcpSocket* socket)
{
    QByteArray& buffer = iPending[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;

    Received request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.path = start.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    const int length = request.headers.value("content-length").toInt();
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    iRequests.append(request);

    Answer answer;
    const auto it = iAnswers.find(request.path);
    if (it != iAnswers.end() && !it.value().isEmpty()) {
        answer = it.value().size() > 1 ? it.value().takeFirst() : it.value().first();
    } else {
        answer.status = 404;
        answer.body = "no such path";
    }
    if (answer.silent)
        return;
    const bool head = request.method == "HEAD";
    if (answer.headerDelayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(answer.headerDelayMs, this, [this, guard, answer, head] {
            if (guard)
                Respond(guard, answer, head);
        });
    } else {
        Respond(socket, answer, head);
    }
}

void ScriptedHttpServer::Respond(QTcpSocket* socket, const Answer& answer, bool head)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + Reason(answer.status) + "\r\n";
    bool hasLength = false;
    for (const auto& header : answer.headers) {
        out += header.first + ": " + header.second + "\r\n";
        hasLength = hasLength || header.first.toLower() == "content-length";
    }
    const bool noBody = head || answer.status == 304;
    if (!hasLength && answer.status != 304 && !answer.endless && !answer.mute)
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    socket->write(out);
    if (noBody) {
        socket->disconnectFromHost();
        return;
    }

    if (answer.mute)
        return;
    if (answer.endless) {
        const QByteArray piece = answer.body.isEmpty() ? QByteArray(16384, 'e') : answer.body;
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, piece] { Flood(socket, piece); });
        Flood(socket, piece);
        return;
    }

    const int pieces = qMax(1, answer.bodyChunks);
    const int size = (answer.body.size() + pieces - 1) / pieces;
    QPointer<QTcpSocket> guard(socket);
    for (int i = 0; i < pieces; ++i) {
        const QByteArray piece = answer.body.mid(i * size, size);
        const bool last = i == pieces - 1;
        auto send = [guard, piece, last] {
            if (!guard)
                return;
            guard->write(piece);
            if (last)
                guard->disconnectFromHost();
        };
        if (answer.chunkDelayMs > 0)
            QTimer::singleShot(answer.chunkDelayMs * (i + 1), this, send);
        else
            send();
    }
}

void ScriptedHttpServer::Flood(QTcpSocket* socket, const QByteArray& piece)
{
    // As fast as the client reads, and no faster: memory stays flat here.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * piece.size())
        socket->write(piece);
}
