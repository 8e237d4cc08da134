#pragma once

#include "ProxyChain.h"
#include "harbornet_export.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>

class DownloadFileCache;
class IUrlRewriteFilter;
class QTcpSocket;
class QTimer;
class RelayProxy;

// The PC's end of the reverse relay of a device on a USB network link. The
// device runs a relay server; the agent keeps one control connection to it,
// sends a heartbeat, and opens a data connection (a RelayProxy) for every
// 0x01 byte the server sends. The agent does not reconnect by itself: its
// owner reacts to reverseServerDisconnect().
class HARBORNET_EXPORT RelayAgent : public QObject
{
    Q_OBJECT

public:
    explicit RelayAgent(QObject* parent = nullptr);
    ~RelayAgent() override;

    // Reverse-proxy mode: data connections answer from the cache or forward.
    void Start(const QString& relayHost, int relayPort, DownloadFileCache* cache,
               const ProxyChain& chainedProxy);
    // Target mode: data connections are bridged to a fixed host and port.
    void Start(const QString& relayHost, int relayPort, const QString& targetHost, int targetPort);
    void Stop();

    void AddUrlRewriteFilter(const IUrlRewriteFilter* filter);
    void ResetUrlRewriteFilters(const QList<IUrlRewriteFilter*>& filters);

    // Every open data connection, and those at work (connecting or serving
    // a request; not the idle ones kept for a next request).
    int ConnectionCount() const { return static_cast<int>(iConnections.size()); }
    int BusyConnectionCount() const;
    bool IsConnected() const { return iConnected; }
    QByteArray GetProxyStatus() const;

    // Test seam: every delay of the relay (5 s connect timeout, 180 s heartbeat,
    // the 100 ms and 20 ms drain checks) is multiplied by this factor.
    static void SetTimeScaleForTesting(double scale);
    static int ScaledMs(int milliseconds);

    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kHeartbeatIntervalMs = 180000;
    static constexpr char kOpenConnection = 0x01;
    // What one data connection may take: its own socket, the server's, and
    // the thread and wake-up descriptors of a forwarded fetch.
    static constexpr int kDescriptorsPerConnection = 6;
    static constexpr qint64 kControlReadBuffer = 4096;
    static constexpr char kHeartbeat = 0x02;

signals:
    void reverseServerConnect();
    void reverseServerDisconnect();

public slots:
    void reverseServerConnected();
    void reverseServerDisconnected();
    void reverseServerReadyRead();
    void onProxyConnectionDropped();
    void onTimer();
    void connectionError(QAbstractSocket::SocketError aSocketError);
    void onEndOfTransmission();

private:
    void Open();
    void Close();
    void ClearFilters();
    // Whether one more data connection may be opened; logs once per burst
    // of requests beyond the cap.
    bool HasRoomForConnection();
    bool EndOldestIdle();
    void Remove(RelayProxy* proxy);

    QTcpSocket* iControlSocket = nullptr;
    QList<RelayProxy*> iConnections;
    QString iReverseHost;
    QString iTargetHost;
    qint32 iReversePort = 0;
    qint32 iTargetPort = 0;
    QTimer* iTimer = nullptr;
    DownloadFileCache* iCache = nullptr;
    ProxyChain iChainedProxy;
    QList<IUrlRewriteFilter*> iFilters;
    bool iCacheMode = false;
    bool iConnected = false;
    // [LocalProxy] MaxRelayConnections, read at each start.
    int iMaxConnections = 32;
    bool iIgnoring = false;
    int iIgnored = 0;

    static double sTimeScale;
};
