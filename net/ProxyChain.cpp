#include "ProxyChain.h"

#include "IniFile.h"
#include "ProxyPassword.h"

namespace {

const QString kSection = QStringLiteral("Proxy");
const QString kHostnameKey = QStringLiteral("Hostname");
const QString kPortKey = QStringLiteral("Port");
const QString kUsernameKey = QStringLiteral("Username");
const QString kPasswordKey = QStringLiteral("Password");
const QString kMethodKey = QStringLiteral("Method");
const QString kPACKey = QStringLiteral("PAC");

const char* const kMethodNames[] = {"Direct", "AutoDetect", "Manual", "Automatic"};
constexpr int kMethodCount = 4;

} // namespace

ProxyChain::ProxyChain() = default;

ProxyChain::ProxyChain(const QString& hostname, int port) : iHostname(hostname), iPort(port) {}

bool ProxyChain::operator==(const ProxyChain& other) const
{
    return iMethod == other.iMethod && iHostname == other.iHostname && iPort == other.iPort &&
           iUsername == other.iUsername && iPassword == other.iPassword &&
           iHostdisplayname == other.iHostdisplayname && iPAC == other.iPAC;
}

QString ProxyChain::MethodName() const
{
    if (iMethod >= 0 && iMethod < kMethodCount)
        return QString::fromLatin1(kMethodNames[iMethod]);
    // Only SetMethod can produce another value; name it so that reading it
    // back gives the default.
    return QString::number(static_cast<int>(iMethod));
}

void ProxyChain::SetHostname(const QString& hostname)
{
    iHostdisplayname = hostname;
    if (hostname.toLower() == QLatin1String("localhost"))
        iHostname = QStringLiteral("127.0.0.1");
    else
        iHostname = hostname;
}

void ProxyChain::SetMethodByName(const QString& name)
{
    for (int i = 0; i < kMethodCount; ++i) {
        if (name.compare(QLatin1String(kMethodNames[i]), Qt::CaseInsensitive) == 0) {
            iMethod = static_cast<kProxyMethod>(i);
            return;
        }
    }
}

void ProxyChain::ReadSettings(const IniFile& ini)
{
    QString hostname;
    QString port;
    if (!ini.GetKeyValue(kSection, kHostnameKey, hostname))
        return;
    if (!ini.GetKeyValue(kSection, kPortKey, port))
        return;

    SetHostname(hostname);
    iPort = port.trimmed().toInt(); // not a number: 0
    iUsername.clear();
    iPassword.clear();
    iMethod = Direct;

    ini.GetKeyValue(kSection, kUsernameKey, iUsername);
    // A password still written in the file (older versions kept it there) is
    // taken as it is and moves to the secret store at the next save.
    ini.GetKeyValue(kSection, kPasswordKey, iPassword);
    // Without a user name there is nothing to log in with, so the store is
    // not asked (it may be locked and ask the user to open it).
    if (iPassword.isEmpty() && !iUsername.isEmpty())
        iPassword = ProxyPassword::Load(iHostdisplayname);

    QString method;
    if (ini.GetKeyValue(kSection, kMethodKey, method))
        SetMethodByName(method);

    ini.GetKeyValue(kSection, kPACKey, iPAC);
}

void ProxyChain::StoreSettings(IniFile& ini) const
{
    ini.SetKeyValue(kSection, kHostnameKey, iHostdisplayname);
    ini.SetKeyValue(kSection, kPortKey, QString::number(iPort));
    ini.SetKeyValue(kSection, kUsernameKey, iUsername);
    // The key stays so that the file keeps its shape; the value never lands here.
    ini.SetKeyValue(kSection, kPasswordKey, QString());
    ProxyPassword::Save(iHostdisplayname, iPassword);
    ini.SetKeyValue(kSection, kMethodKey, MethodName());
    ini.SetKeyValue(kSection, kPACKey, iPAC);
}
