#pragma once

#include "harbornet_export.h"

#include <QString>

class IniFile;

// The user's proxy choice: how requests reach the internet and, for a manual
// proxy, where it is and who the user is there. A plain copyable value that
// the preferences, the access managers, the local proxy and the relay share.
class HARBORNET_EXPORT ProxyChain
{
public:
    enum kProxyMethod : qint32
    {
        Direct = 0,
        AutoDetect = 1,
        Manual = 2,
        Automatic = 3
    };

    ProxyChain();
    ProxyChain(const QString& hostname, int port);

    bool operator==(const ProxyChain& other) const;
    bool operator!=(const ProxyChain& other) const { return !(*this == other); }

    const QString& Hostname() const { return iHostname; }
    const QString& Hostdisplayname() const { return iHostdisplayname; }
    int Port() const { return iPort; }
    const QString& Username() const { return iUsername; }
    const QString& Password() const { return iPassword; }
    kProxyMethod Method() const { return iMethod; }
    const QString& PAC() const { return iPAC; }
    QString MethodName() const;

    // "localhost" (any case) becomes 127.0.0.1 for connecting; the display
    // name keeps what was given.
    void SetHostname(const QString& hostname);
    void SetPort(int port) { iPort = port; }
    void SetUsername(const QString& username) { iUsername = username; }
    void SetPassword(const QString& password) { iPassword = password; }
    void SetPAC(const QString& pac) { iPAC = pac; }
    void SetMethod(kProxyMethod method) { iMethod = method; }
    // Case-insensitive; an unknown name leaves the method as it is.
    void SetMethodByName(const QString& name);

    // Section [Proxy] of the given file. The password never lives in the file:
    // its key stays (empty) and the value is kept in the user's secret store
    // under the proxy host (see ProxyPassword).
    void ReadSettings(const IniFile& ini);
    void StoreSettings(IniFile& ini) const;

private:
    QString iHostname;
    qint32 iPort = 0;
    QString iUsername;
    QString iPassword;
    kProxyMethod iMethod = Direct;
    QString iPAC;
    QString iHostdisplayname;
};
