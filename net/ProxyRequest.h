#pragma once

#include "PeerAddressRule.h"
#include "ProxyThrottler.h"
#include "harbornet_export.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

#include <optional>

class ProxyChain;
class QHostInfo;
class QTcpSocket;

// One request forwarded as raw TCP: to the origin server, through a tunnel
// (CONNECT), or handed whole to the user's chained proxy. The response is
// pumped back to the client by the throttler.
class HARBORNET_EXPORT ProxyRequest : public ProxyThrottler
{
    Q_OBJECT

public:
    ProxyRequest(QTcpSocket* local, const QString& method, const QString& host, quint16 port,
                 const QByteArray& requestText, QObject* parent = nullptr);
    ~ProxyRequest() override;

    // Builds the forwarded request from a request's header block (anything
    // after it is sent as it is); null when no target can be found in it. A
    // body follows through AppendToSend, as the channel passes it on.
    static ProxyRequest* Create(const QByteArray& buffer, const ProxyChain& chainedProxy, QTcpSocket* local,
                                QObject* parent);

    // What Create makes of a request's header block: where the connection
    // goes, what is sent first and the bytes after the block.
    struct Plan
    {
        QString method;
        QString host;
        quint16 port = 0;
        QByteArray text;
        QByteArray body;
    };
    static std::optional<Plan> PlanFor(const QByteArray& buffer, const ProxyChain& chainedProxy);

    // Whether requests go through the user's proxy rather than straight out.
    static bool ChainsToProxy(const ProxyChain& chain);

    // Opens the server's connection. With a rule, a name is looked up
    // first and only an address the rule allows is connected to: a unit
    // learns nothing, not even whether a port is open, of a place it may not
    // reach. Without one (the user's chained proxy) the name is connected to.
    void Start(const std::optional<PeerAddressRule>& rule);

    // Writes what is waiting to go upstream.
    void Send();
    // Client bytes for the server (a body or a tunnel).
    void AppendToSend(const QByteArray& data);
    // Client bytes taken but not yet passed to the server's connection.
    qint64 PendingUpstream() const;

    QTcpSocket* Socket() const { return iSocket; }
    const QByteArray& RequestText() const { return iRequestText; }
    const QString& RequestMethod() const { return iRequestMethod; }
    const QString& Host() const { return iHost; }
    quint16 Port() const { return iPort; }
    bool IsConnect() const { return iIsConnect; }
    bool RemoteWillClose() const { return iRemoteWillClose; }

    static constexpr qint64 kReadBufferSize = 102400;
    // A server's header block that has not ended by then never will: the
    // answer is cut off and both connections closed.
    static constexpr qint64 kMaxResponseHead = 65536;

signals:
    void connected();
    // The server's connection took some of the bytes for it: room for more.
    void upstreamDrained();
    // The server could not be reached (or the connection failed before any
    // answer): the client is to be answered with this status.
    void unreachable(int status);
    // The target leads to an address the rule refuses; nothing was sent.
    void targetRefused(const QString& target);

public slots:
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError aError);
    void onStateChanged(QAbstractSocket::SocketState aState);

protected:
    qint64 InspectResponse(const QByteArray& chunk) override;

private:
    void onLookedUp(const QHostInfo& info);

    QTcpSocket* iSocket = nullptr;
    std::optional<PeerAddressRule> iRule;
    int iLookupId = -1;
    QByteArray iRequestText;
    QByteArray iSendBuffer;
    QByteArray iResponseHeader;
    QString iRequestMethod;
    QString iHost;
    quint16 iPort = 0;
    bool iIsConnect = false;
    bool iHeaderParsed = false;
    bool iRemoteWillClose = false;
};
