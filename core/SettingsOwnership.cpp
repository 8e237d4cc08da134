#include "SettingsOwnership.h"

#include "IniFile.h"

#include <QStringList>
#include <QUrl>

namespace {

const QString kApp = QStringLiteral("App");

// The user's keys of [App]; every key of the other sections is the user's or
// the program's own bookkeeping in the user's file.
const QStringList& UserAppKeys()
{
    static const QStringList keys{QStringLiteral("CacheEnabled"), QStringLiteral("CacheFolder"),
                                  QStringLiteral("UpdateThroughBackup")};
    return keys;
}

// The services the configuration feed names, stored under these keys of [App].
const QStringList& FeedServices()
{
    static const QStringList names{QStringLiteral("update"),
                                   QStringLiteral("devicestatus"),
                                   QStringLiteral("devicetype"),
                                   QStringLiteral("traffic"),
                                   QStringLiteral("errorlog"),
                                   QStringLiteral("NewItemsPage"),
                                   QStringLiteral("DeviceLandingPage"),
                                   QStringLiteral("ConnectDevicePage")};
    return names;
}

} // namespace

bool SettingsOwnership::IsFeedService(const QString& name)
{
    return FeedServices().contains(name);
}

bool SettingsOwnership::IsServiceAddress(const QString& link)
{
    if (link.toUtf8().size() > kMaxServiceAddress)
        return false;
    // The run-time parameters a service address may carry are filled in
    // before it is used: the address is judged as it will be sent.
    QString filled = link;
    filled.replace(QLatin1String("%LOCALE%"), QLatin1String("en_gb"));
    filled.replace(QLatin1String("%IPADDRESS%"), QLatin1String("192.0.2.1"));
    const QUrl url(filled, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool SettingsOwnership::MergeShipped(IniFile& preferences, const IniFile& shipped)
{
    IniFile taken(shipped);
    QString value;
    for (const QString& key : UserAppKeys()) {
        if (preferences.GetKeyValue(kApp, key, value))
            taken.RemoveKey(kApp, key);
    }
    return preferences.Merge(taken, kApp);
}
