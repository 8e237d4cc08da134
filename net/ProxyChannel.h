#pragma once

#include "ChunkedBodyScanner.h"
#include "PeerAddressRule.h"
#include "ProxyChain.h"
#include "harbornet_export.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpSocket>

class DownloadFileCache;
class IUrlRewriteFilter;
class ProxyRequest;
class ProxyThrottler;
class QFileDevice;
class QSocketNotifier;
class QTimer;

// The socket of one client connection to the local HTTP proxy. Requests for
// files the download cache holds are answered from disk (with ranges); files
// still being fetched are answered 503 so that the device retries; everything
// else is forwarded to the internet, through the user's chained proxy when one
// is set, with flow control towards the client.
class HARBORNET_EXPORT ProxyChannel : public QTcpSocket
{
    Q_OBJECT

public:
    ProxyChannel(quint32 serverAddress, quint16 serverPort, DownloadFileCache* cache,
                 const ProxyChain& chainedProxy, QObject* parent = nullptr);
    ProxyChannel(quint32 serverAddress, quint16 serverPort, DownloadFileCache* cache,
                 const ProxyChain& chainedProxy, const QList<IUrlRewriteFilter*>& filters,
                 QObject* parent = nullptr);
    ~ProxyChannel() override;

    // Body length of the current forwarded response (0 until known) and the
    // body bytes received so far.
    quint64 ContentLength() const;
    quint64 Length() const;
    // Has answered a request and waits for the next one (nothing under way).
    bool IsIdle() const;

    void close() override;

    // Replaces the URL rewrite filters (with clones) for the requests not yet
    // dispatched, the next one on a kept connection included.
    void SetUrlRewriteFilters(const QList<IUrlRewriteFilter*>& filters);

    // What this connection holds for its client and towards a server: the
    // client's unread bytes, those waiting for a server, and those waiting
    // to go to the client.
    qint64 HeldBytes() const;
    // Has bytes for its client that the client has not taken yet: in the
    // socket's buffer, or a file whose next part waits for room in the kernel.
    bool IsWaitingForClient() const;

    static constexpr qint64 kChunkSize = 102400;
    static constexpr qint64 kMaxFileBacklog = 51200;
    static constexpr int kPollIntervalMs = 10;
    // The longest header block a request may have.
    static constexpr qint64 kMaxHeaderBlock = 65536;
    // The most client bytes one connection holds before it stops reading
    // from its socket (TCP then holds the client back).
    static constexpr qint64 kMaxBuffered = 1024 * 1024;
    // The most client bytes waiting to go to a server that reads slowly.
    static constexpr qint64 kMaxUpstreamBacklog = 204800;
    // A request head must be complete within this time; a connection with
    // no request in progress is closed after the idle time.
    static constexpr int kHeaderTimeoutMs = 30000;
    static constexpr int kIdleTimeoutMs = 60000;
    // After a refusal, how long the client's further bytes are still taken
    // (and dropped) so that the answer reaches it.
    static constexpr int kLingerMs = 2000;

    // Test seam: replaces the header and idle timeouts (0 restores both).
    static constexpr int kSendStallMs = 60000;
    // 0 keeps a default; the stall limit is optional so callers that set only
    // the first two keep the real one.
    static void SetTimeoutsForTesting(int headerMs, int idleMs, int sendStallMs = 0);

    // The method, the target (after the filters) and the Range value of the
    // request at the front of buffer, whose header block the filters may
    // rewrite; false while that block is incomplete.
    static bool ReadRequestHead(QByteArray& buffer, const QList<IUrlRewriteFilter*>& filters,
                                QByteArray& method, QByteArray& target, QByteArray& range);

signals:
    void connectionDropped();

public slots:
    void onSocketConnected();
    void processReadyRead();
    void onTimerServeFromCache();

private slots:
    // Answers 403 for a target the peer rule refuses, naming it in the log.
    void RefuseTarget(const QString& target);
    void onForwardRefused(const QString& target);
    void onUnreachable(int status);
    void onBytesWritten();
    void onStallCheck();
    void onRequestAnswered();
    void onTimeout();
    void Advance();

private:
    enum class Watch
    {
        None,
        Idle,
        Head,
        Linger,
    };

    // Parses the request at the front of the buffer (applying the filters);
    // false while its header block is incomplete. range is the Range value.
    bool GetUrlMethod(QString& url, QString& method, QByteArray& range);
    // Acts on the request at the front of the buffer; true when it was
    // answered at once and the next one may follow.
    bool Dispatch();
    // Whether the first line can still become a request; answers 400 if not.
    bool CheckRequestLine();
    bool CheckConnect(const QByteArray& target);
    void WriteFromCache(const QString& url, const QString& method, QFileDevice* file,
                        const QByteArray& range);
    bool ServeFromCache();
    void ScheduleServe();
    // Serving inside the kernel and the socket is full: the file goes on
    // once the socket can take more, without a copy through our buffer.
    void WaitUntilWritable();
    void onWritable();
    void DropWritable();
    void SetCorked(bool corked);
    void ForgetRequests();
    void Answer(const QByteArray& text);
    // Answers with an error status and closes the connection.
    void Refuse(int code, const QString& why);
    void CloseAfterAnswer();
    void EndOurSideWhenSent();
    static void ApplyFilters(QByteArray& buffer, const QList<IUrlRewriteFilter*>& filters, QByteArray& url);
    void ReadClient();
    // Passes buffered body or tunnel bytes on; true when the body is complete.
    bool MoveToUpstream();
    bool RequestInProgress() const;
    void UpdateTimeouts();

    quint32 iServerAddress = 0;
    quint16 iServerPort = 0;
    ProxyThrottler* iRequest = nullptr;
    ProxyRequest* iUpstream = nullptr;
    QByteArray iBuffer;
    DownloadFileCache* iCache = nullptr;
    ProxyChain iChainedProxy;
    QFileDevice* iCacheFile = nullptr;
    QList<IUrlRewriteFilter*> iFilters;
    bool iServing = false;
    // The last pass stopped at its chunk limit, not at the client's backlog.
    bool iYielded = false;
    // Files are handed to the socket inside the kernel until that fails once.
    bool iSendInKernel = true;
    bool iAdvancing = false;
    QPointer<QTimer> iServeTimer;
    QSocketNotifier* iWritable = nullptr;
    // Where the file is served from, and the bytes still to serve (the end
    // of a range).
    qint64 iCacheOffset = 0;
    qint64 iCacheRemaining = 0;
    // Body bytes of the current request still to pass on; -1: a chunked
    // body (iChunked, its end found by the scanner) or all that follows (a
    // tunnel, a pipe to the chained proxy).
    qint64 iBodyRemaining = 0;
    bool iChunked = false;
    ChunkedBodyScanner iChunkedScanner;
    // Where the current request may go (read for each request).
    PeerAddressRule iRule;
    QTimer* iWatchTimer = nullptr;
    // Ends a connection whose client takes nothing of an answer for a while.
    QTimer* iStallTimer = nullptr;
    quint64 iSendProgress = 0;
    quint64 iProgressAtLastCheck = 0;
    bool iLingering = false;
    bool iOurSideEnded = false;
    bool iServed = false;
    Watch iWatch = Watch::None;
};
