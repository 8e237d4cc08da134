#pragma once

#include "ProxyChain.h"
#include "harbornet_export.h"

#include <QList>
#include <QTcpServer>

class DownloadFileCache;
class ProxyChannel;
class QSocketNotifier;

// A listening local HTTP proxy: every accepted connection becomes a
// ProxyChannel that serves from the download cache or forwards.
class HARBORNET_EXPORT ProxyServer : public QTcpServer
{
    Q_OBJECT

public:
    ProxyServer(DownloadFileCache* cache, const ProxyChain& chainedProxy, QObject* parent = nullptr);
    ~ProxyServer() override;

    // Listens and accepts with the server's own loop, which pauses for a
    // moment when accept fails (out of descriptors) instead of trying again
    // at once. (QTcpServer::listen works too, without that pause.)
    bool Listen(const QHostAddress& address, quint16 port);

    // Closes every channel and stops listening.
    void ClosePendingChannels();
    int ChannelCount() const { return static_cast<int>(iChannels.size()); }
    // The most client connections open at once ([LocalProxy]
    // MaxClientConnections): at the limit the server stops accepting, and
    // the kernel holds further clients back until a connection ends.
    void SetMaxClientConnections(int limit);
    int MaxClientConnections() const { return iMaxChannels; }

    // How long accepting pauses after accept failed.
    static constexpr int kAcceptPauseMs = 250;
    // Connections the kernel may queue before they are accepted.
    static constexpr int kListenBacklog = 511;

public slots:
    void cleanupChannel();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void onAcceptReady();
    void onAcceptError(QAbstractSocket::SocketError error);
    void PauseAfterFailure(const QString& why);
    void SetAccepting(bool accepting);
    void ResumeIfRoom();

    QList<ProxyChannel*> iChannels;
    DownloadFileCache* iCache = nullptr;
    ProxyChain iChainedProxy;
    QSocketNotifier* iAcceptNotifier = nullptr;
    int iMaxChannels = 512;
    bool iAcceptFailed = false;
};
