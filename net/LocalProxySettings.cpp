#include "LocalProxySettings.h"

#include "IniFile.h"
#include "ProxyRequestRules.h"
#include "SystemConfig.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QNetworkInterface>

const char* const LocalProxySettings::kSection = "LocalProxy";
const char* const LocalProxySettings::kConnectPortsKey = "ConnectPorts";
const char* const LocalProxySettings::kMaxClientConnectionsKey = "MaxClientConnections";
const char* const LocalProxySettings::kMaxRelayConnectionsKey = "MaxRelayConnections";
const char* const LocalProxySettings::kAllowedHostsKey = "AllowedHosts";

namespace {

int PositiveNumber(const IniFile& settings, const char* key, int fallback)
{
    QString value;
    if (!settings.GetKeyValue(LocalProxySettings::kSection, key, value))
        return fallback;
    bool ok = false;
    const int number = value.trimmed().toInt(&ok);
    return ok && number > 0 ? number : fallback;
}

// What a settings file said when it was last read: a digest of its content.
// Size and time stamp are not enough: a rewrite of the same length within the
// file system's time granularity keeps both.
QByteArray Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(path.toUtf8());
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(&file);
    return hash.result();
}

} // namespace

LocalProxySettings LocalProxySettings::Read()
{
    LocalProxySettings result;
    IniFile settings;
    if (settings.ReadFile(SystemConfig::GetApplicationIniPath()))
        result.ReadFrom(settings);
    return result;
}

void LocalProxySettings::ReadFrom(const IniFile& settings)
{
    QString value;
    if (settings.GetKeyValue(kSection, kConnectPortsKey, value))
        connectPorts = ProxyRequestRules::ParseConnectPorts(value);
    maxClientConnections = PositiveNumber(settings, kMaxClientConnectionsKey, maxClientConnections);
    maxRelayConnections = PositiveNumber(settings, kMaxRelayConnectionsKey, maxRelayConnections);
}

PeerAddressRule LocalProxySettings::CurrentPeerRule()
{
    static QMutex mutex;
    static QByteArray digests;
    static QList<PeerAddressRule::Endpoint> endpoints;

    const QString shipped = SystemConfig::GetApplicationIniPath();
    const QString preferences = SystemConfig::GetPrefsIniPath();
    const QByteArray now = Digest(shipped) + Digest(preferences);
    QList<PeerAddressRule::Endpoint> allowed;
    {
        QMutexLocker lock(&mutex);
        if (now != digests) {
            endpoints.clear();
            for (const QString& path : {shipped, preferences}) {
                IniFile settings;
                if (!settings.ReadFile(path))
                    continue;
                // The user's file holds the feed's service addresses too:
                // only what the installation or the user wrote is exempt.
                const QList<PeerAddressRule::Endpoint> found =
                    path == shipped ? PeerAddressRule::ConfiguredEndpoints(settings)
                                    : PeerAddressRule::UserEndpoints(settings);
                for (const PeerAddressRule::Endpoint& endpoint : found) {
                    if (!endpoints.contains(endpoint))
                        endpoints.append(endpoint);
                }
            }
            digests = now;
        }
        allowed = endpoints;
    }
    // Interfaces come and go (a unit's own link among them): asked each time.
    return PeerAddressRule(allowed, QNetworkInterface::allAddresses());
}
