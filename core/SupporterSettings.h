#pragma once

#include "harborcore_export.h"

#include <QString>

class IniFile;

// Settings the support manager reads beyond the ones the maker's feed fills in,
// with their defaults, and small reading helpers.

// Where the server environment's part begins in the maker's service host names.
inline constexpr const char* kDefaultEnvironmentHostPrefix = "zorvik";
// The key the traffic service expects in its summary path.
inline constexpr const char* kDefaultTrafficKey = "7c1e0d42-5a9b-4f3e-8d21-c6b0a4e9f517";

// The value of [section] key, empty when missing.
HARBORCORE_EXPORT QString Setting(const IniFile& ini, const char* section, const char* key);
// The value of [section] key, or fallback when missing or empty.
HARBORCORE_EXPORT QString SettingOr(const IniFile& ini, const char* section, const char* key,
                                    const char* fallback);
// True only when the key is present and reads true.
HARBORCORE_EXPORT bool SettingIsTrue(const IniFile& ini, const char* section, const char* key);

// Whether the stored service addresses (devicetypeUrl) belong to another server
// environment than the configuration feed: the feed host's part from the
// prefix up to the next "/" must appear in them. A feed address without the
// prefix (a test or loopback server) counts as unchanged.
HARBORCORE_EXPORT bool EnvironmentChanged(const QString& feedUrl, const QString& devicetypeUrl,
                                          const QString& prefix);
