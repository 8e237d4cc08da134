#pragma once

#include "ProxyChain.h"
#include "harbornet_export.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>

class DownloadFileCache;
class IUrlRewriteFilter;
class ProxyChannel;
class QTcpSocket;
class QTimer;

// One data connection of the reverse relay: opened towards the device's relay
// server when it asks for one. In reverse-proxy mode its socket is a
// ProxyChannel that answers the device's HTTP requests; in target mode it
// bridges bytes to a fixed host and port. It ends once nothing is left to send.
class HARBORNET_EXPORT RelayProxy : public QObject
{
    Q_OBJECT

public:
    // The one life of a data connection. A connect that fails or does not
    // come up in time ends it at once; an answered request leaves it idle,
    // kept for the device's next one.
    enum class Life
    {
        Connecting,
        Serving,
        Idle,
        Ended,
    };

    explicit RelayProxy(QObject* parent);
    ~RelayProxy() override;

    void Start(const QString& relayHost, int relayPort, DownloadFileCache* cache,
               const ProxyChain& chainedProxy, const QList<IUrlRewriteFilter*>& filters);
    void Start(const QString& relayHost, int relayPort, const QString& targetHost, int targetPort,
               const QList<IUrlRewriteFilter*>& filters);
    void Stop();

    void WaitForEndOfTransmission();
    quint64 ContentLength() const;
    quint64 Length() const;
    Life State() const;
    // Kept open after an answer, waiting for the device's next request.
    bool IsIdle() const { return State() == Life::Idle; }
    // The URL rewrite filters for the next request on this connection.
    void SetUrlRewriteFilters(const QList<IUrlRewriteFilter*>& filters);

    static constexpr int kDelayCloseIntervalMs = 100;
    static constexpr int kWaitIntervalMs = 20;
    static constexpr int kMaxWaitCount = 1500;
    static constexpr qint64 kChunkSize = 102400;

signals:
    void endOfTransmission();

public slots:
    void reverseServerConnected();
    void reverseServerDisconnected();
    void reverseServerReadyRead();
    void onDelayCloseTimeout();
    void onTimeoutWaitForEndOfTransmission();
    void targetConnected();
    void targetDisconnected();
    void targetReadyRead();

private slots:
    void onDataError(QAbstractSocket::SocketError error);
    void onConnectTimeout();

private:
    void WatchConnect(QTcpSocket* socket);
    bool BytesToTransmit() const;
    void StartDelayClose();
    void EndTransmission();
    static void Copy(QTcpSocket* from, QTcpSocket* to);

    QTcpSocket* iDataSocket = nullptr;
    QTcpSocket* iTarget = nullptr;
    qint32 iWaitCount = 0;
    bool iTargetClosed = false;
    bool iDataClosed = false;

    ProxyChannel* iChannel = nullptr;
    QTimer* iDelayTimer = nullptr;
    QTimer* iWaitTimer = nullptr;
    QTimer* iConnectTimer = nullptr;
    bool iMadeConnection = false;
    bool iEnded = false;
};
