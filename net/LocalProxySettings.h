#pragma once

#include "harbornet_export.h"

#include <QList>

class IniFile;

// The limits of the local proxy, from the [LocalProxy] section of the
// application settings.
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

    // Test seam: lets tunnels reach loopback, where test servers live. Off in
    // the program.
    static void SetLoopbackTunnelsForTesting(bool allowed);
    static bool LoopbackTunnelsAllowed();

    static const char* const kSection;
    static const char* const kConnectPortsKey;
    static const char* const kMaxClientConnectionsKey;
};
