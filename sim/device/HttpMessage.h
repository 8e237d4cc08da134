#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>

// The header block of one HTTP/1.1 request or response, as the unit's web
// service and its relay client read them.
struct HttpMessage
{
    QByteArray method;                            // requests
    QByteArray target;                            // requests: as sent (path or absolute form)
    int status = 0;                               // responses
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, values trimmed

    QByteArray Header(const QByteArray& name) const;
    // The Content-Length, -1 when absent or not a number.
    qint64 ContentLength() const;

    // Offset just past the empty line that ends the header block, -1 while
    // the block is incomplete.
    static qsizetype HeaderEnd(const QByteArray& buffer);
    static bool ParseRequest(const QByteArray& block, HttpMessage& message);
    static bool ParseResponse(const QByteArray& block, HttpMessage& message);
};

// The forms of the HTTP date that a unit may send.
enum class HttpDateForm
{
    Rfc1123, // "Thu, 24 Dec 2026 01:00:42 GMT"
    Rfc850,  // "Thursday, 24-Dec-26 01:00:42 GMT"
    Short,   // "Thu Dec 24 01:00 2026": no comma, no seconds
    Asctime, // "Thu Dec 24 01:00:42 2026"
    None,
};

QByteArray FormatHttpDate(const QDateTime& time, HttpDateForm form);
