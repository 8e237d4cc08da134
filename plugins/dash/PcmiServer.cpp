#include "PcmiServer.h"

#include "Logger.h"
#include "LoopbackPeer.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {

const char* ReasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    default:
        return "Error";
    }
}

} // namespace

PcmiServer::PcmiServer(PageMaker page, Remover remover, QObject* parent)
    : QObject(parent), iPage(std::move(page)), iRemover(std::move(remover))
{
}

PcmiServer::~PcmiServer()
{
    Stop();
}

bool PcmiServer::Start()
{
    if (IsRunning())
        return true;
    iServer = new QTcpServer(this);
    if (!iServer->listen(QHostAddress::LocalHost, 0)) {
        Logger::LogWarning("PcmiServer::Start", iServer->errorString());
        delete iServer;
        iServer = nullptr;
        return false;
    }
    iTokens.clear();
    iSessions.clear();
    connect(iServer, &QTcpServer::newConnection, this, &PcmiServer::onConnection);
    Logger::LogInformation("PcmiServer::Start",
                           QStringLiteral("My content on port %1").arg(iServer->serverPort()));
    return true;
}

void PcmiServer::Stop()
{
    if (!iServer)
        return;
    iServer->close();
    // Open connections end with the server.
    for (QTcpSocket* socket : iServer->findChildren<QTcpSocket*>())
        socket->abort();
    iServer->deleteLater();
    iServer = nullptr;
    iTokens.clear();
    iSessions.clear();
    Logger::LogInformation("PcmiServer::Stop", QStringLiteral("My content stopped"));
}

bool PcmiServer::IsRunning() const
{
    return iServer && iServer->isListening();
}

QByteArray PcmiServer::RandomHex()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
}

QString PcmiServer::Url()
{
    if (!IsRunning())
        return QString();
    // A token that no browser came for in time is of no use to anyone.
    iTokens.removeIf([](const Token& token) { return token.age.hasExpired(kTokenLifetimeMs); });
    if (iTokens.size() >= kMaxPendingTokens)
        iTokens.removeFirst();
    Token token;
    token.value = RandomHex();
    token.age.start();
    iTokens << token;
    return QStringLiteral("http://127.0.0.1:%1/%2/")
        .arg(iServer->serverPort())
        .arg(QString::fromLatin1(token.value));
}

QByteArray PcmiServer::CookieName() const
{
    return "kestrova-pcmi-" + QByteArray::number(iServer ? iServer->serverPort() : 0);
}

bool PcmiServer::HasSession(const QList<QByteArray>& headerLines) const
{
    const QByteArray name = CookieName() + '=';
    for (const QByteArray& line : headerLines) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "cookie")
            continue;
        for (const QByteArray& cookie : line.mid(colon + 1).split(';')) {
            const QByteArray trimmed = cookie.trimmed();
            if (trimmed.startsWith(name) && iSessions.contains(trimmed.mid(name.size())))
                return true;
        }
    }
    return false;
}

void PcmiServer::onConnection()
{
    while (iServer && iServer->hasPendingConnections()) {
        QTcpSocket* socket = iServer->nextPendingConnection();
        socket->setParent(iServer);
        // Every user of this machine can reach 127.0.0.1: the page, its
        // token and its cookie are for the user who runs the program only.
        QString reason;
        if (!Platform::LoopbackPeer::IsSameUser(socket->peerAddress(), socket->peerPort(),
                                                socket->localAddress(), socket->localPort(), &reason)) {
            Logger::LogWarning("PcmiServer::onConnection",
                               QStringLiteral("Refused a connection of another user (%1)").arg(reason));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QTimer::singleShot(kTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Handle(socket); });
    }
}

void PcmiServer::Reply(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
                       const QByteArray& extraHeaders)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonOf(status) + "\r\n";
    head += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
    head += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; form-action 'self'\r\n";
    head += extraHeaders + "Connection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

void PcmiServer::Handle(QTcpSocket* socket)
{
    if (socket->property("handled").toBool())
        return;
    if (socket->bytesAvailable() > kMaxRequest) {
        socket->setProperty("handled", true);
        Reply(socket, 413, "text/plain", "too large\n");
        return;
    }
    const QByteArray data = socket->peek(kMaxRequest);
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return; // more to come
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> request = lines.first().trimmed().split(' ');
    qint64 length = 0;
    QByteArray host;
    for (const QByteArray& line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            length = value.toLongLong();
        else if (name == "host")
            host = value;
    }
    if (length < 0 || end + 4 + length > kMaxRequest) {
        socket->setProperty("handled", true);
        Reply(socket, 413, "text/plain", "too large\n");
        return;
    }
    if (data.size() < end + 4 + length)
        return;
    socket->setProperty("handled", true);
    socket->read(end + 4 + length);
    const QByteArray body = data.mid(end + 4, int(length));

    // Our own address as the host: a page that renamed some host to
    // 127.0.0.1 gets nothing.
    const QByteArray ownHost = "127.0.0.1:" + QByteArray::number(iServer ? iServer->serverPort() : 0);
    if (request.size() != 3 || host != ownHost) {
        Reply(socket, 404, "text/plain", "not found\n");
        return;
    }
    const QByteArray method = request.at(0);
    const QByteArray target = request.at(1);

    // A token handed out: used once, whatever the request, and exchanged
    // for the cookie.
    for (int i = 0; i < iTokens.size(); ++i) {
        const QByteArray prefix = '/' + iTokens.at(i).value + '/';
        if (!target.startsWith(prefix))
            continue;
        const bool expired = iTokens.at(i).age.hasExpired(kTokenLifetimeMs);
        iTokens.removeAt(i);
        if (method != "GET" || expired) {
            Reply(socket, 404, "text/plain", "not found\n");
            return;
        }
        const QByteArray rest = target.mid(prefix.size());
        const QByteArray location = '/' + (rest.startsWith('?') || rest.isEmpty() ? rest : QByteArray());
        // Each token buys a session of its own, which ends with the server.
        const QByteArray session = RandomHex();
        if (iSessions.size() >= kMaxSessions)
            iSessions.removeFirst();
        iSessions << session;
        Reply(socket, 303, "text/plain", "see the page\n",
              "Set-Cookie: " + CookieName() + '=' + session + "; HttpOnly; SameSite=Strict; Path=/\r\n" +
                  "Location: " + location + "\r\n");
        return;
    }
    if (!HasSession(lines.mid(1))) {
        Reply(socket, 404, "text/plain", "not found\n");
        return;
    }
    if (method == "POST") {
        // A form of another page may not post here (the cookie would not
        // come along either, with SameSite=Strict; this is for older browsers).
        for (const QByteArray& line : lines.mid(1)) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "origin" &&
                line.mid(colon + 1).trimmed() != "http://" + ownHost) {
                Reply(socket, 404, "text/plain", "not found\n");
                return;
            }
        }
    }
    const QByteArray prefix = "/";
    const QByteArray rest = target.mid(1);
    if (!target.startsWith('/')) {
        Reply(socket, 404, "text/plain", "not found\n");
        return;
    }
    if (rest.isEmpty() || rest.startsWith('?')) {
        if (method != "GET") {
            Reply(socket, 405, "text/plain", "GET only\n");
            return;
        }
        const QString message = QUrlQuery(QString::fromLatin1(rest.mid(1)))
                                    .queryItemValue(QStringLiteral("m"), QUrl::FullyDecoded);
        Reply(socket, 200, "text/html; charset=utf-8", iPage(message.left(200)));
        return;
    }
    if (rest == "remove") {
        if (method != "POST") {
            Reply(socket, 405, "text/plain", "POST only\n");
            return;
        }
        const QString item = QUrlQuery(QString::fromUtf8(body).replace(QLatin1Char('+'), QLatin1Char(' ')))
                                 .queryItemValue(QStringLiteral("item"), QUrl::FullyDecoded);
        QPointer<QTcpSocket> guard(socket);
        const QByteArray back = prefix;
        iRemover(item, [guard, back](bool removed, const QString& text) {
            if (!guard)
                return;
            const QByteArray message = QUrl::toPercentEncoding(text);
            Reply(guard, removed ? 303 : 409, "text/plain", removed ? "removed\n" : text.toUtf8() + '\n',
                  "Location: " + back + "?m=" + message + "\r\n");
        });
        return;
    }
    Reply(socket, 404, "text/plain", "not found\n");
}
