#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

// The maker's content files as the program sees them: files of one folder
// with HEAD, byte ranges (with If-Range against a strong ETag) and an ".md5"
// companion for every file (its 32 hex digits), worked out on first use.
class ContentFiles
{
public:
    explicit ContentFiles(const QString& root = QString());

    void SetRoot(const QString& root);
    QString Root() const { return iRoot.absolutePath(); }

    // The file of the folder at the request's path, or its ".md5" companion.
    HttpResponse Serve(const HttpRequest& request);
    // One file anywhere, or its ".md5" companion when `companion` is set.
    HttpResponse ServeFile(const QString& path, const HttpRequest& request, bool companion = false);

    // The folder's file for a URL path; empty when it would leave the folder.
    QString Resolve(const QString& urlPath) const;
    static QByteArray ETagOf(const QString& path);
    static QByteArray ETagOf(const QFileInfo& info);
    QByteArray Md5Of(const QString& path);
    // Writes `size` bytes of a fixed pattern to `path` unless the file exists.
    static bool Generate(const QString& path, qint64 size);

private:
    QDir iRoot;
    QHash<QString, QByteArray> iMd5;
};
