#include "CoreSettings.h"

#include "IniFile.h"

#include <QMutex>

namespace {

QStringList SplitOrigins(const QString& list)
{
    QStringList origins;
    for (const QString& origin : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!origin.trimmed().isEmpty())
            origins.append(origin.trimmed());
    }
    return origins;
}

struct Values
{
    QString policyDomain = QString::fromLatin1(CoreSettings::kDefaultPolicyDomain);
    QString webConnectorNamespace = QString::fromLatin1(CoreSettings::kDefaultNamespace);
    QStringList allowedOrigins = SplitOrigins(QString::fromLatin1(CoreSettings::kDefaultAllowedOrigins));
};

QMutex& Lock()
{
    static QMutex mutex;
    return mutex;
}

Values& Current()
{
    static Values values;
    return values;
}

} // namespace

const char* const CoreSettings::kSection = "WebConnector";
const char* const CoreSettings::kPolicyDomainKey = "PolicyDomain";
const char* const CoreSettings::kNamespaceKey = "Namespace";
const char* const CoreSettings::kAllowedOriginsKey = "AllowedOrigins";
const char* const CoreSettings::kDefaultAllowedOrigins = "https://*.zorvik.com";
const char* const CoreSettings::kDefaultPolicyDomain = "*.zorvik.com";
const char* const CoreSettings::kDefaultNamespace = "http://www.zorvik.com/ns/web-connector/1.0";

void CoreSettings::Apply(const IniFile& settings)
{
    const QString section = QString::fromLatin1(kSection);
    QString value;
    QMutexLocker locker(&Lock());
    if (settings.GetKeyValue(section, QString::fromLatin1(kPolicyDomainKey), value) &&
        !value.trimmed().isEmpty())
        Current().policyDomain = value.trimmed();
    if (settings.GetKeyValue(section, QString::fromLatin1(kNamespaceKey), value) &&
        !value.trimmed().isEmpty())
        Current().webConnectorNamespace = value.trimmed();
    // An empty list is a valid choice: no page may connect over WebSocket.
    if (settings.GetKeyValue(section, QString::fromLatin1(kAllowedOriginsKey), value))
        Current().allowedOrigins = SplitOrigins(value);
}

void CoreSettings::Reset()
{
    QMutexLocker locker(&Lock());
    Current() = Values();
}

QString CoreSettings::PolicyDomain()
{
    QMutexLocker locker(&Lock());
    return Current().policyDomain;
}

QString CoreSettings::WebConnectorNamespace()
{
    QMutexLocker locker(&Lock());
    return Current().webConnectorNamespace;
}

QStringList CoreSettings::AllowedOrigins()
{
    QMutexLocker locker(&Lock());
    return Current().allowedOrigins;
}
