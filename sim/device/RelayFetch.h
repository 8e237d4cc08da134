#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class HttpMessage;
class QTcpSocket;
class RelayServer;

// One GET that the unit sends out through the relay: it asks the PC for a
// data connection, sends the request in absolute form with a Host header and
// reads the answer. Answers of 503 (the PC is still fetching the file) and a
// missing relay are tried again every second, up to kMaxAttempts times.
class RelayFetch : public QObject
{
    Q_OBJECT

public:
    enum class Body
    {
        Keep,   // hold the body (documents, checksums)
        Digest, // only count and hash it (content files)
    };

    RelayFetch(RelayServer* relay, const QUrl& url, Body body, QObject* parent = nullptr);
    ~RelayFetch() override;

    void Start();
    // A unit that resumes: it asks with HEAD first (whose length must be the
    // file's), drops the GET after this many body bytes and asks for the
    // rest with a range, which must come as 206 with its Content-Range (a 200
    // starts over). 0: one plain GET.
    void SetBreakAfter(qint64 bytes) { iBreakAfter = bytes; }

    const QUrl& Url() const { return iUrl; }
    // Empty when a whole answer arrived.
    const QString& Error() const { return iError; }
    int Status() const { return iStatus; }
    const QByteArray& Content() const { return iContent; }
    qint64 Size() const { return iReceived; }
    QByteArray Md5Hex() const;

    static constexpr int kMaxAttempts = 120;
    static constexpr int kRetryMs = 1000;
    static constexpr int kIdleTimeoutMs = 30000;

signals:
    void finished();

private:
    void Attempt();
    void onSocket(QTcpSocket* socket);
    void onReadyRead();
    void onClosed();
    void Retry(const QString& why);
    void Finish(const QString& error);
    void ReleaseSocket();
    // Checks the header of an answer to HEAD or to a range; false when the
    // fetch ended or goes on elsewhere.
    bool CheckHead(const HttpMessage& response);
    bool CheckResume(const HttpMessage& response);

    QPointer<RelayServer> iRelay;
    QUrl iUrl;
    Body iBody;
    QTcpSocket* iSocket = nullptr;
    int iTicket = 0;
    int iAttempts = 0;
    QTimer iIdle;
    QTimer iRetry;
    QByteArray iBuffer;
    bool iHeaderDone = false;
    qint64 iExpected = -1; // body length, -1 until the connection closes
    qint64 iReceived = 0;
    int iStatus = 0;
    QByteArray iContent;
    QCryptographicHash iHash{QCryptographicHash::Md5};
    QString iError;
    bool iDone = false;
    qint64 iBreakAfter = 0;
    enum class Phase
    {
        Head,
        Get,
        Resume,
    } iPhase = Phase::Get;
    qint64 iFullLength = -1; // from HEAD
    qint64 iResumeFrom = 0;
};
