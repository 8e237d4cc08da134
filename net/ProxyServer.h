#pragma once

#include "ProxyChain.h"
#include "harbornet_export.h"

#include <QList>
#include <QTcpServer>

class DownloadFileCache;
class ProxyChannel;

// A listening local HTTP proxy: every accepted connection becomes a
// ProxyChannel that serves from the download cache or forwards.
class HARBORNET_EXPORT ProxyServer : public QTcpServer
{
    Q_OBJECT

public:
    ProxyServer(DownloadFileCache* cache, const ProxyChain& chainedProxy, QObject* parent = nullptr);
    ~ProxyServer() override;

    // Closes every channel and stops listening.
    void ClosePendingChannels();
    int ChannelCount() const { return static_cast<int>(iChannels.size()); }
    // The most client connections open at once ([LocalProxy]
    // MaxClientConnections): at the limit the server stops accepting, and
    // the kernel holds further clients back until a connection ends.
    void SetMaxClientConnections(int limit);
    int MaxClientConnections() const { return iMaxChannels; }

    // How long accepting pauses after accept failed (out of descriptors).
    static constexpr int kAcceptPauseMs = 250;
    // Connections the kernel may queue before they are accepted.
    static constexpr int kListenBacklog = 511;

public slots:
    void cleanupChannel();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void onAcceptError(QAbstractSocket::SocketError error);
    void ResumeIfRoom();

    QList<ProxyChannel*> iChannels;
    int iMaxChannels = 512;
    bool iAcceptFailed = false;
    DownloadFileCache* iCache = nullptr;
    ProxyChain iChainedProxy;
};
