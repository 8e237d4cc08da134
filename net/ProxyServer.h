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

public slots:
    void cleanupChannel();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    QList<ProxyChannel*> iChannels;
    DownloadFileCache* iCache = nullptr;
    ProxyChain iChainedProxy;
};
