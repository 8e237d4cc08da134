#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QQueue>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

// An HTTP/1.1 file server on 127.0.0.1 for the download cache's tests. It
// serves files with ".md5" companions, strong ETags, HEAD and "Range: bytes=N-"
// with If-Range, and injects faults into single requests: a dropped
// connection, a stall before or after the headers, 503, a server that ignores
// the range, 416, a range answered from the wrong offset. Every connection is
// closed after its answer, so requests in flight are connections in flight.
class FaultyFileServer : public QObject
{
    Q_OBJECT

public:
    enum class Md5
    {
        Correct,
        Wrong,
        Missing,
        Malformed
    };

    enum class FaultKind
    {
        None,
        DropAfterBytes,      // close the connection after `bytes` body bytes
        StallBeforeHeaders,  // read the request, never answer
        StallAfterHeaders,   // send the headers and `bytes` body bytes, then nothing
        ServiceUnavailable,  // 503
        IgnoreRange,         // answer a range request with 200 and the whole file
        RangeNotSatisfiable, // 416, whatever the range
        RangeFromStart,      // 206 with the whole file as range 0-
        RangeFromOffset,     // 206 from byte `bytes`, whatever was asked
        RangeUnlabelled,     // 206 with the asked-for bytes but no Content-Range
        DelayHeaders,        // wait `delayMs` before answering normally
        Redirect,            // 302 to the same path with "?moved" appended
        IgnoreRangeDrop,     // 200 with the whole file's length, closed after `bytes` body bytes
        EndlessHeaders,      // a status line, then one more header line every few ms, for ever
        RangeOtherVersion,   // 206 from the asked offset of a file twice as long (another version)
        ContentEncoding,     // the answer as usual, labelled "Content-Encoding: gzip"
        OversizeAnnounced,   // 200 announcing `bytes` (1 GiB when 0), then 64 KiB and silence
        OversizeUnannounced, // 200 without a length, `bytes` body bytes, then the end
        Status               // answers with HTTP status `bytes` and a short body
    };

    struct Fault
    {
        FaultKind kind = FaultKind::None;
        qint64 bytes = 0;
        int delayMs = 0;
    };

    struct Received
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
    };

    explicit FaultyFileServer(QObject* parent = nullptr);
    ~FaultyFileServer() override;

    bool Listen();
    quint16 Port() const;
    QString Url(const QByteArray& path) const;

    // Serves content at path and its checksum at path + ".md5".
    void AddFile(const QByteArray& path, const QByteArray& content, Md5 md5 = Md5::Correct);
    // A new version of the file: the ETag changes (If-Range no longer matches).
    void SetETag(const QByteArray& path, const QByteArray& etag);
    QByteArray ETag(const QByteArray& path) const { return iFiles.value(path).etag; }
    // The next request of path meets this fault (faults queue up in order).
    void QueueFault(const QByteArray& path, const Fault& fault);
    // The answers for path write their header names in lower case, as HTTP/2 does.
    void SetLowerCaseHeaders(const QByteArray& path, bool lower) { iFiles[path].lowerCase = lower; }
    // Every body of path is sent at about this rate; 0 = as fast as possible.
    void SetBytesPerSecond(const QByteArray& path, qint64 rate);

    const QList<Received>& Requests() const { return iRequests; }
    int CountRequests(const QByteArray& method, const QByteArray& path) const;
    int MaxRequestsInFlight() const { return iMaxRequests; }
    int MaxBodiesInFlight() const { return iMaxBodies; }
    qint64 BodyBytesSent(const QByteArray& path) const { return iBodyBytesSent.value(path); }

    static QByteArray Md5Hex(const QByteArray& content);

signals:
    void requestReceived();

private:
    struct File
    {
        QByteArray content;
        QByteArray etag;
        qint64 rate = 0;
        bool lowerCase = false;
    };

    struct Connection
    {
        QByteArray input;
        bool answered = false;
        bool inFlight = false;
        bool body = false;
        bool countedBody = false;
        QByteArray path;
        QByteArray output; // body bytes not yet handed to the socket
        qint64 limit = -1; // body bytes to send before the fault
        bool dropAtLimit = false;
        qint64 rate = 0;
        QTimer* pacer = nullptr;
    };

    void onConnection();
    void onData(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const Received& request);
    void SendHeaders(QTcpSocket* socket, int status, const QList<QPair<QByteArray, QByteArray>>& headers,
                     bool lowerCase = false);
    // Answers of the faults that are no file at all; false for any other.
    bool AnswerHostile(QTcpSocket* socket, const Fault& fault, bool head);
    void StartBody(QTcpSocket* socket, const QByteArray& body, qint64 rate, qint64 limit, bool drop);
    void Pump(QTcpSocket* socket);
    void Finish(QTcpSocket* socket);
    void Forget(QTcpSocket* socket);

    QTcpServer iServer;
    QHash<QByteArray, File> iFiles;
    QHash<QByteArray, QQueue<Fault>> iFaults;
    QHash<QTcpSocket*, Connection> iConnections;
    QList<Received> iRequests;
    QHash<QByteArray, qint64> iBodyBytesSent;
    int iRequestsInFlight = 0;
    int iBodiesInFlight = 0;
    int iMaxRequests = 0;
    int iMaxBodies = 0;
    int iEtagSerial = 0;
};
