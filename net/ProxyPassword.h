#pragma once

#include "harbornet_export.h"

#include <QString>

namespace Platform {
class ISecretStore;
}

// Where the proxy password lives: the user's secret store, one entry per
// proxy host under a fixed service name. When no store can be reached the
// password is kept in memory for the rest of the run, and never written to a
// file.
class HARBORNET_EXPORT ProxyPassword
{
public:
    static const char* const kServiceName;

    ProxyPassword() = delete;

    // The stored password of the host, or an empty one.
    static QString Load(const QString& host);
    // Remembers the password of the host; an empty one forgets it, unless the
    // stored one could not be read this run (then it was unknown, not cleared).
    static void Save(const QString& host, const QString& password);

    // Test seam: the store to use instead of the platform's; null restores it.
    // Also forgets what this run kept in memory or could not read.
    static void SetStoreForTesting(Platform::ISecretStore* store);
};
