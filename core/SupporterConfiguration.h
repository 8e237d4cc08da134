#pragma once

#include "ConfigurationItem.h"
#include "harborcore_export.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

class IniFile;
class NetworkAccessManager;
class ServerRequest;

// The maker's configuration feed (an Atom document) and what it configures:
// the tray menu items, the service URLs, the UI translations, the countries
// and the traffic notice, chosen for the device in use.
class HARBORCORE_EXPORT SupporterConfiguration : public QObject
{
    Q_OBJECT

public:
    struct Translation
    {
        QString locale;
        QString url;
        QString version;
    };

    struct Country
    {
        QString locale;
        QString code;
        QString name;
        QString language;
    };

    SupporterConfiguration(const QString& locale, const QString& applicationVersion,
                           QObject* parent = nullptr);
    ~SupporterConfiguration() override;

    // True when the whole document was read without an XML error; the items
    // read before an error stay.
    bool Parse(const QByteArray& feed);
    void ProcessItems(const QString& muid);
    void UpdateServices(IniFile& preferences, const QString& muid) const;

    ConfigurationItem GetItem(const QString& id) const;
    ConfigurationItem GetService(const QString& name) const;
    // The link of a service the program knows when it is an http(s) address, else empty.
    QString ServiceAddress(const QString& name) const;
    ConfigurationItem GetMenuItem(const QString& name) const;
    QString GetCountry(const QString& locale) const;

    const QList<ConfigurationItem>& Items() const { return iItems; }
    const QList<ConfigurationItem>& MenuItems() const { return iMenuItems; }
    const QList<Translation>& Translations() const { return iTranslations; }
    const QList<Country>& Countries() const { return iCountries; }
    const QMap<QString, QString>& Services() const { return iServices; }
    const ConfigurationItem::Traffic& Traffic() const { return iTraffic; }
    const QString& Locale() const { return iLocale; }

    static QString GetPath(const QStringList& elements);

    // Downloads the icons of the menu items that are not on disk yet.
    void RequestMenuIcons(const NetworkAccessManager& manager);

signals:
    // An icon download finished (written or not).
    void menuIconDone(QString path, bool written);

private slots:
    void onRequestDone();

private:
    static QString MenuName(const QString& id);
    static QString MenuQualifier(const QString& id);
    void ReadTables(const ConfigurationItem& item);

    QString iLocale;
    QString iApplicationVersion;
    QList<ConfigurationItem> iItems;
    // The feed's entries UpdateServices refused, each logged once.
    mutable QStringList iRefusedServices;
    QList<ConfigurationItem> iMenuItems;
    QList<Translation> iTranslations;
    QList<Country> iCountries;
    QMap<QString, QString> iServices;
    ConfigurationItem::Traffic iTraffic;
    QHash<ServerRequest*, ConfigurationItem> iIconRequests;
};
