#pragma once

#include "PeerAddressRule.h"
#include "harbornet_export.h"

#include <QList>

class IniFile;

// The limits of the local proxy and the relay, from the [LocalProxy] section
// of the application settings.
class HARBORNET_EXPORT LocalProxySettings
{
public:
    // Read from the application settings file (the defaults where it says nothing).
    static LocalProxySettings Read();
    void ReadFrom(const IniFile& settings);

    // The ports a CONNECT tunnel may go to ("ConnectPorts", default "443").
    QList<quint16> connectPorts{443};
    // Open client connections of a listening proxy ("MaxClientConnections").
    int maxClientConnections = 512;
    // Data connections a unit may have open or opening through its relay
    // ("MaxRelayConnections"); further requests for one are ignored.
    int maxRelayConnections = 32;

    // Where a unit's requests may go on this machine now: the maker's
    // services named in the shipped settings, [Config] and [UrlRewrite] of
    // the user's preferences, [LocalProxy] AllowedHosts of either, and this
    // machine's own addresses (never [App] of the preferences, where the
    // configuration feed writes). The files
    // are read again whenever their content changes.
    static PeerAddressRule CurrentPeerRule();

    static const char* const kSection;
    static const char* const kConnectPortsKey;
    static const char* const kMaxClientConnectionsKey;
    static const char* const kMaxRelayConnectionsKey;
    static const char* const kAllowedHostsKey;
};
