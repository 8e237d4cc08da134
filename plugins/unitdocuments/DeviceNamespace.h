#pragma once

#include <QString>

// The XML namespace of the unit's documents: a base URI of the maker's site
// that ends in "/ns/device/", followed by the protocol version ("1.0", "2.0").
// The base comes from [Devices] NamespaceBase of the application settings.
class DeviceNamespace
{
public:
    static const char* const kSection;
    static const char* const kBaseKey;
    static const char* const kDefaultBase;

    // The configured base, read once per process.
    static QString Base();

    // The namespace URI of a protocol version.
    static QString Uri(const QString& version);
    // The namespace of the unit's API level: "1.0" below 2, else "2.0".
    static QString UriForApi(int apiLevel);
    // The version that follows base in uri; empty when uri is not below base.
    static QString VersionOf(const QString& uri, const QString& base);
    // A path with the query item api=2.0 when the stored protocol version is 2 or later.
    static QString WithApi(const QString& path, const QString& protocolVersion);
};
