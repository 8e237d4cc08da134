#include "ContentFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

ContentFiles::ContentFiles(const QString& root) : iRoot(root) {}

void ContentFiles::SetRoot(const QString& root)
{
    iRoot.setPath(root);
}

QString ContentFiles::Resolve(const QString& urlPath) const
{
    if (iRoot.path().isEmpty())
        return QString();
    const QString clean = QDir::cleanPath(QStringLiteral("/") + urlPath);
    if (clean.contains(QLatin1String("/../")) || clean.endsWith(QLatin1String("/..")))
        return QString();
    return iRoot.absolutePath() + clean;
}

QByteArray ContentFiles::ETagOf(const QString& path)
{
    return ETagOf(QFileInfo(path));
}

QByteArray ContentFiles::ETagOf(const QFileInfo& info)
{
    return '"' + QByteArray::number(info.size(), 16) + '-' +
           QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) + '"';
}

QByteArray ContentFiles::Md5Of(const QString& path)
{
    const QString key = path + QString::fromLatin1(ETagOf(path));
    if (!iMd5.contains(key)) {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
        iMd5.insert(key, hash.result().toHex());
    }
    return iMd5.value(key);
}

bool ContentFiles::Generate(const QString& path, qint64 size)
{
    if (QFileInfo::exists(path))
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A pattern that differs from file to file and from block to block.
    QByteArray block(64 * 1024, Qt::Uninitialized);
    quint32 state = quint32(qHash(QFileInfo(path).fileName())) | 1u;
    for (qint64 written = 0; written < size;) {
        for (char& byte : block) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state);
        }
        const qint64 piece = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), piece) != piece)
            return false;
        written += piece;
    }
    return true;
}

HttpResponse ContentFiles::Serve(const HttpRequest& request)
{
    const QString path = Resolve(request.path);
    if (!path.isEmpty() && path.endsWith(QLatin1String(".md5")) && !QFileInfo::exists(path))
        return ServeFile(path.chopped(4), request, true);
    return ServeFile(path, request);
}

HttpResponse ContentFiles::ServeFile(const QString& path, const HttpRequest& request, bool companion)
{
    if (request.method != "GET" && request.method != "HEAD")
        return HttpResponse::Text(405, "only GET and HEAD\n");
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return HttpResponse::Text(404, "not found\n");
    if (companion) // exactly the 32 hex digits, nothing else
        return HttpResponse::Text(200, Md5Of(path));
    if (!info.isReadable())
        return HttpResponse::Text(403, "can't be read\n");

    const qint64 size = info.size();
    const QByteArray etag = ETagOf(info);
    qint64 from = 0;
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-$"));
    const QRegularExpressionMatch match = range.match(QString::fromLatin1(request.Header("range")));
    const bool ifRangeHolds = !request.headers.contains("if-range") || request.Header("if-range") == etag;
    if (match.hasMatch() && ifRangeHolds) {
        from = match.captured(1).toLongLong();
        if (from >= size) {
            HttpResponse refused = HttpResponse::Empty(416);
            refused.AddHeader("Content-Range", "bytes */" + QByteArray::number(size));
            return refused;
        }
    }

    HttpResponse response;
    response.status = from > 0 ? 206 : 200;
    response.AddHeader("Content-Type", "application/octet-stream");
    response.AddHeader("Accept-Ranges", "bytes");
    response.AddHeader("ETag", etag);
    if (from > 0) {
        response.AddHeader("Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                                QByteArray::number(size - 1) + '/' +
                                                QByteArray::number(size));
    }
    response.file = path;
    response.offset = from;
    response.length = size - from;
    return response;
}
