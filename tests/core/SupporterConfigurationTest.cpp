#include "SupporterConfiguration.h"

#include "IniFile.h"
#include "LocalHttpServer.h"
#include "NetworkAccessManager.h"
#include "SystemConfig.h"
#include "TestData.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class SupporterConfigurationTest : public QObject
{
    Q_OBJECT

    QTemporaryDir iDir;

    static QByteArray Feed(const char* name, const QByteArray& server = "http://127.0.0.1:9")
    {
        return ReadTestData(QStringLiteral("feeds/") + QLatin1String(name), {{"@SERVER@", server}});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(iDir.isValid());
        SystemConfig::SetTestPath(iDir.path());
    }

    void parsesTheEntries()
    {
        SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0.0.1"));
        QVERIFY(configuration.Parse(Feed("configuration.xml")));
        QCOMPARE(configuration.Items().size(), 11);

        const ConfigurationItem help = configuration.GetItem(QStringLiteral("menuitem:Help:"));
        QCOMPARE(help.title(), QStringLiteral("Help"));
        QCOMPARE(help.updated(), QStringLiteral("2026-11-01T09:00:00Z"));
        QCOMPARE(help.link(), QStringLiteral("https://help.invalid/general"));
        QCOMPARE(help.enclosure().url, QStringLiteral("http://127.0.0.1:9/icons/help.png"));
        QCOMPARE(help.enclosure().type, QStringLiteral("image/png"));
        QCOMPARE(help.enclosure().length, 1234);

        // Only a link without "rel" is the entry's link.
        QCOMPARE(configuration.GetItem(QStringLiteral("menuitem:News:")).link(),
                 QStringLiteral("https://news.invalid/"));
        QCOMPARE(configuration.GetService(QStringLiteral("devicestatus")).link(),
                 QStringLiteral("https://services.invalid/ods?a=1&b=2"));
        QCOMPARE(configuration.GetItem(QStringLiteral("no such id")), ConfigurationItem());

        const QString traffic = configuration.GetItem(QStringLiteral("info:traffic:summary")).content();
        QCOMPARE(
            traffic,
            QStringLiteral(
                "<content><traffic country=\"GB\" text=\"Jams: %1\" units=\"miles\"></traffic></content>"));
    }

    void rebuiltContentKeepsAttributeValuesIntact()
    {
        SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0.0.1"));
        QVERIFY(configuration.Parse(Feed("configuration.xml")));
        configuration.ProcessItems(QString());
        QCOMPARE(configuration.Translations().size(), 4);
        QCOMPARE(configuration.Translations().first().url,
                 QStringLiteral("https://files.invalid/de.qm?sig=a&v=\"3\""));
        QCOMPARE(configuration.Translations().first().version, QStringLiteral("1.3"));
        // Text holding "<" and "&" (the French entry's) must not end the table early.
        QCOMPARE(configuration.Translations().last().locale, QStringLiteral("../evil"));
    }

    void aBrokenFeedKeepsTheEntriesBeforeTheError()
    {
        SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0.0.1"));
        QVERIFY(!configuration.Parse(Feed("broken.xml")));
        QCOMPARE(configuration.Items().size(), 1);
        QCOMPARE(configuration.Items().first().id(), QStringLiteral("menuitem:Help:"));
    }

    void aDeeplyNestedFeedIsRefused()
    {
        // 137 KB that once held the program for seconds: nesting beyond 64 is an error.
        const QByteArray feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><content>" +
                                QByteArray("<x>").repeated(20000) + QByteArray("</x>").repeated(20000) +
                                "</content></entry></feed>";
        SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0.0.1"));
        QVERIFY(!configuration.Parse(feed));
        QVERIFY(configuration.Items().isEmpty());
    }

    void menuItemsAreChosenForTheDevice_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("muid");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QString>("helpLink");

        QTest::newRow("qualified entry later wins for its units")
            << "configuration.xml"
            << "en_GB"
            << "abc123" << QStringList{"menuitem:Help:ABC", "menuitem:Forum:", "menuitem:News:"}
            << "https://help.invalid/abc";
        QTest::newRow("other units get the general entry")
            << "configuration.xml"
            << "en_GB"
            << "XYZ999" << QStringList{"menuitem:Help:", "menuitem:Forum:", "menuitem:News:"}
            << "https://help.invalid/general";
        QTest::newRow("no device yet")
            << "configuration.xml"
            << "en_GB"
            << "" << QStringList{"menuitem:Help:", "menuitem:Forum:", "menuitem:News:"}
            << "https://help.invalid/general";
        QTest::newRow("locale qualifier applies to every unit")
            << "configuration.xml"
            << "fr_FR"
            << "XYZ999"
            << QStringList{"menuitem:Help:", "menuitem:Shop:fr_FR", "menuitem:Forum:", "menuitem:News:"}
            << "https://help.invalid/general";
        QTest::newRow("general entry later wins for all")
            << "qualified-first.xml"
            << "en_GB"
            << "ABC123" << QStringList{"menuitem:Help:"} << "https://help.invalid/general";
        QTest::newRow("general entry later, other units")
            << "qualified-first.xml"
            << "en_GB"
            << "XYZ999" << QStringList{"menuitem:Help:"} << "https://help.invalid/general";
    }

    void menuItemsAreChosenForTheDevice()
    {
        QFETCH(QString, feed);
        QFETCH(QString, locale);
        QFETCH(QString, muid);
        QFETCH(QStringList, menu);
        QFETCH(QString, helpLink);

        SupporterConfiguration configuration(locale, QStringLiteral("3.0.0.1"));
        QVERIFY(configuration.Parse(Feed(feed.toLatin1().constData())));
        configuration.ProcessItems(muid);
        QStringList ids;
        for (const ConfigurationItem& item : configuration.MenuItems())
            ids << item.id();
        QCOMPARE(ids, menu);
        QCOMPARE(configuration.GetMenuItem(QStringLiteral("Help")).link(), helpLink);
    }

    void servicesAreWrittenIntoThePreferences_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("muid");
        QTest::addColumn<QString>("newItemsPage"); // null: not written

        QTest::newRow("qualified only, matching unit") << "configuration.xml"
                                                       << "ab77"
                                                       << "https://pages.invalid/new-ab";
        QTest::newRow("qualified only, other unit") << "configuration.xml"
                                                    << "XY77" << QString();
        QTest::newRow("qualified only, no unit") << "configuration.xml"
                                                 << "" << QString();
        QTest::newRow("both, matching unit") << "qualified-first.xml"
                                             << "AB12"
                                             << "https://pages.invalid/new-ab";
        QTest::newRow("both, other unit") << "qualified-first.xml"
                                          << "CD12"
                                          << "https://pages.invalid/new";
    }

    void servicesAreWrittenIntoThePreferences()
    {
        QFETCH(QString, feed);
        QFETCH(QString, muid);
        QFETCH(QString, newItemsPage);

        SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0.0.1"));
        QVERIFY(configuration.Parse(Feed(feed.toLatin1().constData())));
        IniFile preferences;
        configuration.UpdateServices(preferences, muid);
        QString value;
        QCOMPARE(preferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("NewItemsPage"), value),
                 !newItemsPage.isNull());
        QCOMPARE(value, newItemsPage.isNull() ? QString() : newItemsPage);
        QVERIFY(!preferences.Keys(QStringLiteral("App")).contains(QStringLiteral("NewItemsPage:AB")));
        if (feed == QLatin1String("configuration.xml")) {
            QVERIFY(preferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("update"), value));
            QCOMPARE(value, QStringLiteral("https://services.invalid/update"));
        }
    }

    // The feed writes the service addresses it is there for and nothing else.
    void onlyKnownServiceAddressesAreWritten_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("written");
        QTest::newRow("a service") << "service:devicetype"
                                   << "https://s.test/dt"
                                   << "devicetype" << true;
        QTest::newRow("qualified new-items page") << "service:NewItemsPage:AB"
                                                  << "http://s.test/ab"
                                                  << "NewItemsPage" << true;
        QTest::newRow("the signing key") << "service:UpdatePublicKey"
                                         << "https://s.test/key"
                                         << "UpdatePublicKey" << false;
        QTest::newRow("the cache folder") << "service:CacheFolder"
                                          << "/tmp/elsewhere"
                                          << "CacheFolder" << false;
        QTest::newRow("caching") << "service:CacheEnabled"
                                 << "false"
                                 << "CacheEnabled" << false;
        QTest::newRow("the version") << "service:Version"
                                     << "https://s.test/1.0"
                                     << "Version" << false;
        QTest::newRow("a file address") << "service:devicestatus"
                                        << "file:///etc/passwd"
                                        << "devicestatus" << false;
        QTest::newRow("a script") << "service:update"
                                  << "javascript:alert(1)"
                                  << "update" << false;
        QTest::newRow("no host") << "service:errorlog"
                                 << "http:///x"
                                 << "errorlog" << false;
        QTest::newRow("new-items page not on the web") << "service:NewItemsPage"
                                                       << "ftp://s.test/"
                                                       << "NewItemsPage" << false;
        // 2048 bytes at most; "https://s.test/" is 15 of them.
        QTest::newRow("an address at the bound")
            << "service:traffic"
            << "https://s.test/" + QString(2048 - 15, u'a') << "traffic" << true;
        QTest::newRow("an address above the bound")
            << "service:traffic"
            << "https://s.test/" + QString(2049 - 15, u'a') << "traffic" << false;
        QTest::newRow("a ; in the address") << "service:devicetype"
                                            << "https://s.test/dt;jsessionid=1"
                                            << "devicetype" << true;
    }
    void onlyKnownServiceAddressesAreWritten()
    {
        QFETCH(QString, id);
        QFETCH(QString, link);
        QFETCH(QString, key);
        QFETCH(bool, written);
        const QByteArray feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>t</title><id>" +
                                id.toUtf8() + "</id><link href=\"" + link.toUtf8().toPercentEncoding(":/;=") +
                                "\"/></entry></feed>";
        SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0.0.1"));
        QVERIFY(configuration.Parse(feed));
        IniFile preferences;
        preferences.SetKeyValue(QStringLiteral("App"), key, QStringLiteral("as it was"));
        configuration.UpdateServices(preferences, QStringLiteral("AB12"));
        QCOMPARE(configuration.ServiceAddress(id.section(QLatin1Char(':'), 1, 1)).isEmpty(),
                 !written || id.count(QLatin1Char(':')) > 1);
        QString value;
        QVERIFY(preferences.GetKeyValue(QStringLiteral("App"), key, value));
        QCOMPARE(value, written ? QUrl::fromPercentEncoding(link.toUtf8()) : QStringLiteral("as it was"));
        QCOMPARE(preferences.Keys(QStringLiteral("App")).size(), 1);
        // What was written is what the preferences file gives back.
        const QString path = iDir.filePath(QStringLiteral("services.ini"));
        QVERIFY(preferences.WriteFile(path));
        IniFile back;
        QVERIFY(back.ReadFile(path));
        QString read;
        QVERIFY(back.GetKeyValue(QStringLiteral("App"), key, read));
        QCOMPARE(read, value);
    }

    // Service addresses may carry the run-time parameters that are filled in
    // when they are used (the locale, the unit's address): they are the
    // services' addresses all the same.
    void serviceAddressesMayCarryRunTimeParameters()
    {
        const QByteArray feed =
            "<feed xmlns=\"http://www.w3.org/2005/Atom\">"
            "<entry><title>t</title><id>service:devicestatus</id>"
            "<link href=\"https://ods.test/%LOCALE%/devices\"/></entry>"
            "<entry><title>t</title><id>service:NewItemsPage</id>"
            "<link href=\"https://shop.test/%LOCALE%/new?dwc_settings=x\"/></entry>"
            "<entry><title>t</title><id>service:DeviceLandingPage</id>"
            "<link href=\"http://%IPADDRESS%/start\"/></entry>"
            "</feed>";
        SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0.0.1"));
        QVERIFY(configuration.Parse(feed));
        IniFile preferences;
        configuration.UpdateServices(preferences, QStringLiteral("AB12"));
        QString value;
        QVERIFY(preferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("devicestatus"), value));
        QCOMPARE(value, QStringLiteral("https://ods.test/%LOCALE%/devices"));
        QVERIFY(preferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("NewItemsPage"), value));
        QCOMPARE(value, QStringLiteral("https://shop.test/%LOCALE%/new?dwc_settings=x"));
        QVERIFY(preferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("DeviceLandingPage"), value));
        QCOMPARE(value, QStringLiteral("http://%IPADDRESS%/start"));
    }

    void tablesAndTraffic()
    {
        SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0.0.1"));
        QVERIFY(configuration.Parse(Feed("configuration.xml")));
        configuration.ProcessItems(QStringLiteral("ABC1"));
        QCOMPARE(configuration.Countries().size(), 5);
        QCOMPARE(configuration.Countries().at(2).language, QStringLiteral("Français"));
        QCOMPARE(configuration.GetCountry(QStringLiteral("de_DE")), QStringLiteral("DE"));
        QCOMPARE(configuration.GetCountry(QStringLiteral("es_ES")), QString());
        QCOMPARE(configuration.Traffic().country, QStringLiteral("GB"));
        QCOMPARE(configuration.Traffic().factor, 1000);
        QCOMPARE(configuration.Traffic().units, QStringLiteral("miles"));

        SupporterConfiguration single(QStringLiteral("de_DE"), QStringLiteral("3.0.0.1"));
        QVERIFY(single.Parse(Feed("qualified-first.xml")));
        single.ProcessItems(QString());
        QCOMPARE(single.GetCountry(QStringLiteral("de_DE")), QStringLiteral("UK"));
        QCOMPARE(single.Traffic().factor, 1609);
        QVERIFY(single.Translations().isEmpty());

        SupporterConfiguration none(QStringLiteral("de_DE"), QStringLiteral("3.0.0.1"));
        QVERIFY(none.Parse(Feed("broken.xml")) == false);
        none.ProcessItems(QString());
        QCOMPARE(none.GetCountry(QStringLiteral("de_DE")), QStringLiteral("No countries set"));
    }

    void pathsOfTheParser()
    {
        QCOMPARE(SupporterConfiguration::GetPath({"feed", "entry", "title"}),
                 QStringLiteral("feed/entry/title/"));
    }

    void iconFileNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");

        QTest::newRow("plain") << "https://x.invalid/icons/help.png"
                               << "help.png" << true;
        QTest::newRow("encoded blank stays") << "https://x.invalid/a%20b.png"
                                             << "a%20b.png" << true;
        QTest::newRow("ends in a slash") << "https://x.invalid/icons/"
                                         << "" << false;
        QTest::newRow("dot dot") << "https://x.invalid/icons/.."
                                 << ".." << false;
        QTest::newRow("encoded slash") << "https://x.invalid/..%2F..%2Fprefs.ini"
                                       << "..%2F..%2Fprefs.ini" << false;
        QTest::newRow("double encoded slash") << "https://x.invalid/..%252Fprefs.ini"
                                              << "..%252Fprefs.ini" << false;
        QTest::newRow("encoded backslash") << "https://x.invalid/..%5Cprefs.ini"
                                           << "..%5Cprefs.ini" << false;
        QTest::newRow("encoded dot dot") << "https://x.invalid/%2E%2E"
                                         << "%2E%2E" << false;
    }

    void iconFileNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(bool, plain);

        ConfigurationItem item;
        item.SetEnclosure({url, QStringLiteral("image/png"), 1});
        QCOMPARE(item.IconFileName(), name);
        QCOMPARE(ConfigurationItem::IsPlainFileName(name), plain);
        QVERIFY(item.GetFilePath().endsWith(QDir::separator() + name));
    }

    void downloadsMissingMenuIcons()
    {
        LocalHttpServer server;
        server.SetAnswer("/icons/help.png", 200, "PNG-help");
        server.SetAnswer("/icons/help-abc.png", 200, "PNG-abc");
        NetworkAccessManager manager;

        const QString existing = QDir(iDir.path()).filePath(QStringLiteral("help-abc.png"));
        QFile::remove(QDir(iDir.path()).filePath(QStringLiteral("help.png")));
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old icon");
        }

        SupporterConfiguration configuration(QStringLiteral("fr_FR"), QStringLiteral("3.0.0.1"));
        QVERIFY(configuration.Parse(Feed("configuration.xml", server.Url("").toLatin1())));
        configuration.ProcessItems(QStringLiteral("XYZ1")); // Help (general), Shop, Forum, News
        QSignalSpy done(&configuration, &SupporterConfiguration::menuIconDone);
        configuration.RequestMenuIcons(manager);
        QTRY_COMPARE(done.size(), 2); // help.png and the missing one; Forum's name is refused

        QFile help(QDir(iDir.path()).filePath(QStringLiteral("help.png")));
        QVERIFY(help.open(QIODevice::ReadOnly));
        QCOMPARE(help.readAll(), QByteArray("PNG-help"));
        QVERIFY(!QFile::exists(QDir(iDir.path()).filePath(QStringLiteral("missing.png"))));
        QVERIFY(!QFile::exists(QDir(iDir.path()).filePath(QStringLiteral("../escaped.png"))));
        QVERIFY(!QFile::exists(QDir(iDir.path()).filePath(QStringLiteral("../../escaped.png"))));
        QStringList paths;
        for (const auto& request : server.iRequests)
            paths << QString::fromLatin1(request.path);
        paths.sort();
        QCOMPARE(paths, (QStringList{"/icons/help.png", "/icons/missing.png"}));
        QCOMPARE(server.iRequests.first().headers.value("accept"), QByteArray("image/*"));

        // Icons already on disk are not fetched again.
        configuration.ProcessItems(QStringLiteral("ABC1")); // Help for ABC, Shop, Forum, News
        server.iRequests.clear();
        done.clear();
        configuration.RequestMenuIcons(manager);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(server.iRequests.size(), 1);
        QCOMPARE(server.iRequests.first().path, QByteArray("/icons/missing.png"));
        QFile old(existing);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old icon"));
    }
};

QTEST_GUILESS_MAIN(SupporterConfigurationTest)
#include "SupporterConfigurationTest.moc"
