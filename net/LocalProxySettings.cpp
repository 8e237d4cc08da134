#include "LocalProxySettings.h"

#include "IniFile.h"
#include "ProxyRequestRules.h"
#include "SystemConfig.h"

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

// What a settings file looked like when it was last read: its bytes. Size
// and modification time can't tell two versions apart that were written in
// the same tick of the file system's clock, and the file is small.
QString Stamp(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    constexpr qint64 kMaxStamp = 1024 * 1024;
    return path + QLatin1Char('|') + QString::fromLatin1(file.read(kMaxStamp).toBase64());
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
    static QString stamps;
    static QList<PeerAddressRule::Endpoint> endpoints;

    const QString shipped = SystemConfig::GetApplicationIniPath();
    const QString preferences = SystemConfig::GetPrefsIniPath();
    const QString now = Stamp(shipped) + QLatin1Char('\n') + Stamp(preferences);
    QList<PeerAddressRule::Endpoint> allowed;
    {
        QMutexLocker lock(&mutex);
        if (now != stamps) {
            endpoints.clear();
            for (const QString& path : {shipped, preferences}) {
                IniFile settings;
                if (!settings.ReadFile(path))
                    continue;
                for (const PeerAddressRule::Endpoint& endpoint :
                     PeerAddressRule::ConfiguredEndpoints(settings)) {
                    if (!endpoints.contains(endpoint))
                        endpoints.append(endpoint);
                }
            }
            stamps = now;
        }
        allowed = endpoints;
    }
    // Interfaces come and go (a unit's own link among them): asked each time.
    return PeerAddressRule(allowed, QNetworkInterface::allAddresses());
}
