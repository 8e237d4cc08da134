#pragma once

#include "harborcore_export.h"

#include <QString>

class IniFile;

// The support core's values that come from the application settings rather
// than from the code. Each has a default that holds until Apply is called
// with the merged application settings and preferences.
//
//   [WebConnector] PolicyDomain  domain wildcard of the browser link's
//                                cross-domain policy answer
//   [WebConnector] Namespace     XML namespace of the browser link documents
class HARBORCORE_EXPORT CoreSettings
{
public:
    static const char* const kSection;
    static const char* const kPolicyDomainKey;
    static const char* const kNamespaceKey;
    static const char* const kDefaultPolicyDomain;
    static const char* const kDefaultNamespace;

    // Takes every known key that the settings hold; missing keys keep their
    // current value.
    static void Apply(const IniFile& settings);
    // Back to the defaults (tests).
    static void Reset();

    static QString PolicyDomain();
    static QString WebConnectorNamespace();
};
