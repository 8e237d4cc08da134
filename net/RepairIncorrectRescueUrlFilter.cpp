#include "RepairIncorrectRescueUrlFilter.h"

#include "IniFile.h"
#include "SystemConfig.h"

const char* const RepairIncorrectRescueUrlFilter::kSection = "UrlRewrite";
const char* const RepairIncorrectRescueUrlFilter::kDeviceTypePrefixKey = "DeviceTypePrefix";
const char* const RepairIncorrectRescueUrlFilter::kRescuePackagePrefixKey = "RescuePackagePrefix";
const char* const RepairIncorrectRescueUrlFilter::kDefaultDeviceTypePrefix =
    "http://devicetypes.zorvik.example/devicetypes/";
const char* const RepairIncorrectRescueUrlFilter::kDefaultRescuePackagePrefix =
    "http://packages.zorvik.example/csl/packages/restore/";

RepairIncorrectRescueUrlFilter::RepairIncorrectRescueUrlFilter()
    : iDeviceTypePrefix(kDefaultDeviceTypePrefix), iRescuePackagePrefix(kDefaultRescuePackagePrefix)
{
    IniFile settings;
    if (settings.ReadFile(SystemConfig::GetApplicationIniPath()))
        ReadSettings(settings);
}

RepairIncorrectRescueUrlFilter::RepairIncorrectRescueUrlFilter(const QByteArray& deviceTypePrefix,
                                                               const QByteArray& rescuePackagePrefix)
    : iDeviceTypePrefix(deviceTypePrefix), iRescuePackagePrefix(rescuePackagePrefix)
{
}

void RepairIncorrectRescueUrlFilter::ReadSettings(const IniFile& settings)
{
    QString value;
    if (settings.GetKeyValue(kSection, kDeviceTypePrefixKey, value) && !value.trimmed().isEmpty())
        iDeviceTypePrefix = value.trimmed().toUtf8();
    if (settings.GetKeyValue(kSection, kRescuePackagePrefixKey, value) && !value.trimmed().isEmpty())
        iRescuePackagePrefix = value.trimmed().toUtf8();
}

IUrlRewriteFilter* RepairIncorrectRescueUrlFilter::Clone() const
{
    return new RepairIncorrectRescueUrlFilter(iDeviceTypePrefix, iRescuePackagePrefix);
}

bool RepairIncorrectRescueUrlFilter::Rewrite(const QByteArray& in, QByteArray& out) const
{
    out = in;
    if (iDeviceTypePrefix.isEmpty() || !in.startsWith(iDeviceTypePrefix))
        return false;
    const qsizetype segmentStart = iDeviceTypePrefix.size();
    const qsizetype segmentEnd = in.indexOf('/', segmentStart);
    out = iRescuePackagePrefix;
    if (segmentEnd < 0)
        return true;
    out += in.mid(segmentStart, segmentEnd - segmentStart);
    const qsizetype query = in.indexOf('?', segmentEnd);
    if (query >= 0)
        out += in.mid(query);
    return true;
}
