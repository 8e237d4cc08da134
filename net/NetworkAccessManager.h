#pragma once

#include "ProxyChain.h"
#include "harbornet_export.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

// The access manager every HTTP client of the program uses. It carries the
// user's proxy choice; components that send requests of their own work on a
// Clone, so that the choice is made in one place.
//
// "Direct" (and a manual proxy without a port) means no proxy at all, whatever
// the desktop says; only "AutoDetect" (Use System Settings) asks the desktop's
// configuration, through a factory of the manager's own, and switches the
// process-wide use of it on. Any manager made or set with another method
// switches that off again, so nothing relies on it: the local proxy's sockets
// take the chain themselves (DesktopProxiesFor).
class HARBORNET_EXPORT NetworkAccessManager : public QNetworkAccessManager
{
public:
    explicit NetworkAccessManager(QObject* parent = nullptr);

    void SetChainedProxy(const ProxyChain& chain);
    ProxyChain ChainedProxy() const { return iChainedProxy; }

    // A new manager owned by parent, carrying this manager's proxy choice.
    NetworkAccessManager* Clone(QObject* parent) const;

    // Whether a request for url would go straight to its server (no proxy in
    // between), as the access manager picks: its own factory or proxy when
    // one is set, else the application's.
    bool ConnectsDirectly(const QUrl& url) const;

    // The desktop's proxies for a query, as "Use System Settings" takes them:
    // none for this machine's loopback names and addresses, as Qt's own
    // process-wide lookup does.
    static QList<QNetworkProxy> DesktopProxiesFor(const QNetworkProxyQuery& query);

    // Switches the process-wide use of the system's proxy configuration off.
    static void ResetSystemConigurationSettings();

private:
    ProxyChain iChainedProxy;
    bool iSystemConfiguration = false;
};
