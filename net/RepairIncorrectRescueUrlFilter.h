#pragma once

#include "IUrlRewriteFilter.h"
#include "harbornet_export.h"

#include <QByteArray>

class IniFile;

// Some device software asks the device-type service for its rescue package;
// the package lives on the package service. This filter turns
//   <device-type prefix><segment>/anything?query
// into
//   <rescue-package prefix><segment>?query
// Both prefixes come from the application settings, section [UrlRewrite].
class HARBORNET_EXPORT RepairIncorrectRescueUrlFilter : public IUrlRewriteFilter
{
public:
    // Prefixes from the application INI file, or the defaults.
    RepairIncorrectRescueUrlFilter();
    RepairIncorrectRescueUrlFilter(const QByteArray& deviceTypePrefix, const QByteArray& rescuePackagePrefix);

    IUrlRewriteFilter* Clone() const override;
    bool Rewrite(const QByteArray& in, QByteArray& out) const override;

    const QByteArray& DeviceTypePrefix() const { return iDeviceTypePrefix; }
    const QByteArray& RescuePackagePrefix() const { return iRescuePackagePrefix; }

    // Reads the two prefixes of the given settings, keeping the defaults for
    // keys that are missing or empty.
    void ReadSettings(const IniFile& settings);

    static const char* const kSection;
    static const char* const kDeviceTypePrefixKey;
    static const char* const kRescuePackagePrefixKey;
    static const char* const kDefaultDeviceTypePrefix;
    static const char* const kDefaultRescuePackagePrefix;

private:
    QByteArray iDeviceTypePrefix;
    QByteArray iRescuePackagePrefix;
};
