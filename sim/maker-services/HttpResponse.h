#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// What the server does with one request: answer it (from memory or from a
// file), or misbehave the way a failing service does.
struct HttpResponse
{
    enum class Kind
    {
        Answer,
        Stall, // never answer, keep the connection open
        Drop,  // close the connection without a word
        Hold   // answer only when released
    };

    Kind kind = Kind::Answer;
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A body streamed from a file instead: `length` bytes from `offset`.
    QString file;
    qint64 offset = 0;
    qint64 length = 0;
    // Close the connection after this many body bytes (-1: send them all).
    qint64 truncateAfter = -1;
    // Send a file body at this many bytes per second (0: as fast as the
    // socket drains), as a slow internet line does.
    qint64 rate = 0;
    // The route's status and headers, then a body that never ends (a pattern,
    // at `rate` when set), announced with this Content-Length when it is not -1.
    bool endless = false;
    qint64 announcedLength = -1;
    // The route's status and headers, then nothing, the connection kept.
    bool mute = false;

    void AddHeader(const QByteArray& name, const QByteArray& value) { headers.append({name, value}); }
    qint64 BodyLength() const { return file.isEmpty() ? body.size() : length; }

    static HttpResponse Text(int status, const QByteArray& body,
                             const QByteArray& type = QByteArrayLiteral("text/plain"));
    static HttpResponse Empty(int status);
    static QByteArray ReasonPhrase(int status);
};
