#include "ContentServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrl>

namespace {

constexpr qint64 kChunk = 256 * 1024;
constexpr qint64 kMaxQueued = 1024 * 1024;
constexpr int kMaxRequestHead = 16 * 1024;

} // namespace

ContentServer::ContentServer(const QString& root, QObject* parent) : QTcpServer(parent), iRoot(root) {}

void ContentServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    iTransfers.insert(socket, Transfer());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Pump(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        Transfer transfer = iTransfers.take(socket);
        delete transfer.file;
        socket->deleteLater();
    });
}

void ContentServer::onReadyRead(QTcpSocket* socket)
{
    Transfer& transfer = iTransfers[socket];
    transfer.request += socket->readAll();
    if (transfer.file)
        return; // one request at a time per connection
    const qsizetype end = transfer.request.indexOf("\r\n\r\n");
    if (end < 0) {
        if (transfer.request.size() > kMaxRequestHead)
            socket->abort();
        return;
    }
    const QList<QByteArray> lines = transfer.request.left(end).split('\n');
    transfer.request.remove(0, end + 4);

    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QHash<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    if (requestLine.size() < 3) {
        Reply(socket, 400, "Bad Request", "bad request\n");
        return;
    }
    Answer(socket, requestLine[0], requestLine[1], headers);
}

QString ContentServer::Resolve(const QByteArray& target) const
{
    // Only plain paths inside the served folder.
    const QString path =
        QUrl::fromPercentEncoding(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
    const QString clean = QDir::cleanPath(QStringLiteral("/") + path);
    if (clean.contains(QLatin1String("/../")) || clean.endsWith(QLatin1String("/..")))
        return QString();
    return iRoot.absolutePath() + clean;
}

QByteArray ContentServer::ETagOf(const QString& path)
{
    const QFileInfo info(path);
    return '"' + QByteArray::number(info.size(), 16) + '-' +
           QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) + '"';
}

QByteArray ContentServer::Md5Of(const QString& path)
{
    const QByteArray etag = ETagOf(path);
    const QString key = path + QString::fromLatin1(etag);
    if (!iMd5.contains(key)) {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
        iMd5.insert(key, hash.result().toHex());
    }
    return iMd5.value(key);
}

void ContentServer::Answer(QTcpSocket* socket, const QByteArray& method, const QByteArray& target,
                           const QHash<QByteArray, QByteArray>& headers)
{
    const bool head = method == "HEAD";
    if (!head && method != "GET") {
        Reply(socket, 405, "Method Not Allowed", "only GET and HEAD\n");
        return;
    }
    QTextStream(stdout) << method << ' ' << target << Qt::endl;

    if (target == "/") {
        Reply(socket, 200, "OK", head ? QByteArray() : "Kestrova simulated maker services\n");
        return;
    }

    QString path = Resolve(target);
    if (!path.isEmpty() && path.endsWith(QLatin1String(".md5")) && !QFileInfo::exists(path)) {
        const QString content = path.chopped(4);
        if (QFileInfo(content).isFile()) {
            // Exactly the 32 hex digits, nothing else.
            Reply(socket, 200, "OK", head ? QByteArray() : Md5Of(content));
            return;
        }
    }
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        Reply(socket, 404, "Not Found", "not found\n");
        return;
    }

    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        Reply(socket, 403, "Forbidden", "can't be read\n");
        return;
    }

    const qint64 size = file->size();
    const QByteArray etag = ETagOf(path);
    qint64 from = 0;
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-$"));
    const QRegularExpressionMatch match = range.match(QString::fromLatin1(headers.value("range")));
    const bool ifRangeHolds = !headers.contains("if-range") || headers.value("if-range") == etag;
    if (match.hasMatch() && ifRangeHolds) {
        from = match.captured(1).toLongLong();
        if (from >= size) {
            delete file;
            Reply(socket, 416, "Range Not Satisfiable", QByteArray(),
                  "Content-Range: bytes */" + QByteArray::number(size) + "\r\n");
            return;
        }
    }

    QByteArray response = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    response += "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nETag: " + etag + "\r\n";
    response += "Content-Length: " + QByteArray::number(size - from) + "\r\n";
    if (from > 0) {
        response += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(size - 1) +
                    '/' + QByteArray::number(size) + "\r\n";
    }
    response += "\r\n";
    socket->write(response);

    if (head) {
        delete file;
        return;
    }
    file->seek(from);
    Transfer& transfer = iTransfers[socket];
    transfer.file = file;
    transfer.remaining = size - from;
    Pump(socket);
}

void ContentServer::Reply(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& body,
                          const QByteArray& extraHeaders)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    response += "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += extraHeaders + "\r\n" + body;
    socket->write(response);
}

void ContentServer::Pump(QTcpSocket* socket)
{
    auto it = iTransfers.find(socket);
    if (it == iTransfers.end() || !it->file)
        return;
    while (it->remaining > 0 && socket->bytesToWrite() < kMaxQueued) {
        const QByteArray chunk = it->file->read(qMin(kChunk, it->remaining));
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
        if (!it->request.isEmpty())
            onReadyRead(socket);
    }
}
