#include "LocalProxySettings.h"

#include "IniFile.h"
#include "ProxyRequestRules.h"
#include "SystemConfig.h"

const char* const LocalProxySettings::kSection = "LocalProxy";
const char* const LocalProxySettings::kConnectPortsKey = "ConnectPorts";
const char* const LocalProxySettings::kMaxClientConnectionsKey = "MaxClientConnections";

namespace {
bool sLoopbackTunnels = false;
}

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
    if (settings.GetKeyValue(kSection, kMaxClientConnectionsKey, value)) {
        bool ok = false;
        const int limit = value.trimmed().toInt(&ok);
        if (ok && limit > 0)
            maxClientConnections = limit;
    }
}

void LocalProxySettings::SetLoopbackTunnelsForTesting(bool allowed)
{
    sLoopbackTunnels = allowed;
}

bool LocalProxySettings::LoopbackTunnelsAllowed()
{
    return sLoopbackTunnels;
}
