#pragma once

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

    void close() override;

    static constexpr qint64 kChunkSize = 102400;
    static constexpr qint64 kMaxFileBacklog = 51200;
    static constexpr int kPollIntervalMs = 10;
    // The longest header block a request may have.
    static constexpr qint64 kMaxHeaderBlock = 65536;

signals:
    void connectionDropped();

public slots:
    void onSocketConnected();
    void processReadyRead();
    void onTimerServeFromCache();

private slots:
    void onBytesWritten();

private:
    // Parses the request at the front of the buffer (applying the filters);
    // false while its header block is incomplete.
    bool GetUrlMethod(QString& url, QString& method, qint64& rangeStart);
    void Dispatch();
    void WriteFromCache(const QString& url, const QString& method, QFileDevice* file, qint64 rangeStart);
    bool ServeFromCache();
    void ScheduleServe();
    void ForgetRequests();
    void Answer(const QByteArray& text);
    void ApplyFilters(QByteArray& url);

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
    QPointer<QTimer> iServeTimer;
};
