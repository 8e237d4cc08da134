#pragma once

#include "harborcore_export.h"

#include <QString>
#include <QStringList>

class IniFile;

// The support core's values that come from the application settings rather
// than from the code. Each has a default that holds until Apply is called
// with the merged application settings and preferences.
//
//   [WebConnector] PolicyDomain  domain wildcard of the browser link's
//                                cross-domain policy answer
//   [WebConnector] Namespace     XML namespace of the browser link documents
//   [WebConnector] AllowedOrigins comma-separated origins whose pages may
//                                open a WebSocket to the browser link; a
//                                host may begin with "*." for its subdomains
class HARBORCORE_EXPORT CoreSettings
{
public:
    static const char* const kSection;
    static const char* const kPolicyDomainKey;
    static const char* const kNamespaceKey;
    static const char* const kAllowedOriginsKey;
    static const char* const kDefaultPolicyDomain;
    static const char* const kDefaultNamespace;
    static const char* const kDefaultAllowedOrigins;

    // Takes every known key that the settings hold; missing keys keep their
    // current value.
    static void Apply(const IniFile& settings);
    // Back to the defaults (tests).
    static void Reset();

    static QString PolicyDomain();
    static QString WebConnectorNamespace();
    static QStringList AllowedOrigins();
};
