#include "NetworkAccessManager.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

namespace {

// Asks the desktop's proxy configuration for every request of one manager,
// whatever the process-wide switch says meanwhile.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return NetworkAccessManager::DesktopProxiesFor(query);
    }
};

} // namespace

// Qt asks the desktop's proxy configuration by default; a manager asks it only
// when the user chose "Use System Settings". Until a chain is applied the
// manager connects directly.
NetworkAccessManager::NetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

void NetworkAccessManager::SetChainedProxy(const ProxyChain& chain)
{
    iChainedProxy = chain;
    const quint16 port = static_cast<quint16>(chain.Port() & 0xFFFF);

    // Only "Use System Settings" asks the desktop: any other choice switches
    // the process-wide use of its configuration off, whoever switched it on.
    if (chain.Method() != ProxyChain::AutoDetect) {
        iSystemConfiguration = false;
        QNetworkProxyFactory::setUseSystemConfiguration(false);
    }

    switch (chain.Method()) {
    case ProxyChain::Direct:
        setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    case ProxyChain::AutoDetect:
        iSystemConfiguration = true;
        setProxyFactory(new SystemProxyFactory);
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        break;
    case ProxyChain::Manual:
    case ProxyChain::Automatic:
        if (port != 0)
            setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, chain.Hostname(), port, chain.Username(),
                                   chain.Password()));
        else
            setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    default:
        // Unknown method: the chain is kept, nothing is applied.
        break;
    }
}

NetworkAccessManager* NetworkAccessManager::Clone(QObject* parent) const
{
    auto* clone = new NetworkAccessManager(parent);
    clone->SetChainedProxy(ChainedProxy());
    // A proxy set on this manager by hand (no proxy at all, for a device on a
    // local link) goes with the clone; a manager that asks the desktop keeps
    // the clone's own factory.
    if (!proxyFactory())
        clone->setProxy(proxy());
    return clone;
}

bool NetworkAccessManager::ConnectsDirectly(const QUrl& url) const
{
    const QNetworkProxyQuery query(url);
    QList<QNetworkProxy> proxies;
    if (QNetworkProxyFactory* factory = proxyFactory())
        proxies = factory->queryProxy(query);
    else if (proxy().type() != QNetworkProxy::DefaultProxy)
        proxies = {proxy()};
    else
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    // No answer at all means no proxy to the access manager too.
    if (proxies.isEmpty())
        return true;
    const QNetworkProxy::ProxyType type = proxies.first().type();
    return type == QNetworkProxy::NoProxy || type == QNetworkProxy::DefaultProxy;
}

QList<QNetworkProxy> NetworkAccessManager::DesktopProxiesFor(const QNetworkProxyQuery& query)
{
    const QString host = query.peerHostName();
    QHostAddress address;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.startsWith(QLatin1String("localhost."), Qt::CaseInsensitive) ||
        (address.setAddress(host) && address.isLoopback()))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return QNetworkProxyFactory::systemProxyForQuery(query);
}

void NetworkAccessManager::ResetSystemConigurationSettings()
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}
