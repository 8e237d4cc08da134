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

SettingsOwnership::Owner SettingsOwnership::OwnerOf(const QString& section, const QString& key)
{
    if (section != kApp)
        return User;
    if (UserAppKeys().contains(key))
        return User;
    if (IsFeedService(key))
        return Maker;
    return Installation;
}

bool SettingsOwnership::IsFeedService(const QString& name)
{
    return FeedServices().contains(name);
}

bool SettingsOwnership::IsServiceAddress(const QString& link)
{
    if (link.toUtf8().size() > kMaxServiceAddress)
        return false;
    const QUrl url(link, QUrl::StrictMode);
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
