#include "DeviceNamespace.h"

#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "SystemConfig.h"

namespace {

QString& ConfiguredBase()
{
    static QString base;
    return base;
}

} // namespace

const char* const DeviceNamespace::kSection = "Devices";
const char* const DeviceNamespace::kBaseKey = "NamespaceBase";
const char* const DeviceNamespace::kDefaultBase = "http://www.zorvik.com/ns/device/";

QString DeviceNamespace::Base()
{
    QString& base = ConfiguredBase();
    if (base.isEmpty()) {
        IniFile settings;
        QString value;
        if (settings.ReadFile(SystemConfig::GetApplicationIniPath()) &&
            settings.GetKeyValue(QLatin1String(kSection), QLatin1String(kBaseKey), value) &&
            !value.trimmed().isEmpty())
            base = value.trimmed();
        else
            base = QLatin1String(kDefaultBase);
    }
    return base;
}

QString DeviceNamespace::Uri(const QString& version)
{
    return Base() + version;
}

QString DeviceNamespace::UriForApi(int apiLevel)
{
    return Uri(apiLevel >= 2 ? QStringLiteral("2.0") : QStringLiteral("1.0"));
}

QString DeviceNamespace::VersionOf(const QString& uri, const QString& base)
{
    if (base.isEmpty() || !uri.startsWith(base))
        return QString();
    return uri.mid(base.size());
}

QString DeviceNamespace::WithApi(const QString& path, const QString& protocolVersion)
{
    if (DeviceStatusInlineServer::GetVersionMajor(protocolVersion) < 2)
        return path;
    return path + (path.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?")) +
           QStringLiteral("api=2.0");
}
