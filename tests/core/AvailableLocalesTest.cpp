#include "AvailableLocales.h"

#include "LocalHttpServer.h"
#include "NetworkAccessManager.h"
#include "SupporterConfiguration.h"
#include "SystemConfig.h"
#include "TestData.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class AvailableLocalesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir iDir;
    NetworkAccessManager iManager;

    static QStringList Codes(const AvailableLocales& locales)
    {
        QStringList codes;
        for (const LocalePair& pair : locales.GetVector())
            codes << pair.code;
        return codes;
    }

    static void InstallHandOver(const char* name, const QByteArray& server = "http://127.0.0.1:9")
    {
        QFile file(AvailableLocales::HandOverFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ReadTestData(QStringLiteral("locales/") + QLatin1String(name), {{"@SERVER@", server}}));
    }

    static void Write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(iDir.isValid());
        SystemConfig::SetTestPath(iDir.path());
    }

    void cleanup()
    {
        for (const QString& name : QDir(iDir.path()).entryList(QDir::Files))
            QFile::remove(QDir(iDir.path()).filePath(name));
    }

    void offersTheCountriesThatHaveATranslation()
    {
        SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0"));
        QVERIFY(configuration.Parse(ReadTestData(QStringLiteral("feeds/configuration.xml"))));
        configuration.ProcessItems(QString());

        AvailableLocales locales(iManager);
        locales.CreateVector(configuration);
        // nl_NL has no translation; the locale "../evil" can't name a file.
        QCOMPARE(Codes(locales), (QStringList{"en_GB", "de_DE", "fr_FR"}));
        const LocalePair& german = locales.GetVector().at(1);
        QCOMPARE(german.version, QStringLiteral("1.3"));
        QCOMPARE(german.country, QStringLiteral("Deutschland"));
        QCOMPARE(german.language, QStringLiteral("Deutsch"));
        QCOMPARE(locales.IndexofLocale(QStringLiteral("fr_FR")), 2);
        QCOMPARE(locales.IndexofLocale(QStringLiteral("fr_fr")), -1);
    }

    void theListSurvivesARestart()
    {
        SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0"));
        QVERIFY(configuration.Parse(ReadTestData(QStringLiteral("feeds/configuration.xml"))));
        configuration.ProcessItems(QString());
        AvailableLocales before(iManager);
        before.CreateVector(configuration);
        QVERIFY(before.SaveLocalesToXml());
        QVERIFY(QFile::exists(AvailableLocales::HandOverFilePath()));
        QVERIFY(
            Read(AvailableLocales::HandOverFilePath())
                .contains(
                    "<locale code=\"de_DE\" url=\"https://files.invalid/de.qm?sig=a&amp;v=&quot;3&quot;\" "
                    "version=\"1.3\" country=\"Deutschland\" language=\"Deutsch\"/>"));

        AvailableLocales after(iManager);
        after.ReadLocalesFromXml();
        QCOMPARE(Codes(after), Codes(before));
        QCOMPARE(after.GetVector().at(1).url, before.GetVector().at(1).url);
        QCOMPARE(after.GetVector().at(2).language, QStringLiteral("Français"));
        QVERIFY(!QFile::exists(AvailableLocales::HandOverFilePath()));
    }

    void aBrokenHandOverFileIsReadUpToTheErrorAndRemoved()
    {
        InstallHandOver("broken-locales.xml");
        AvailableLocales locales(iManager);
        locales.ReadLocalesFromXml();
        QCOMPARE(Codes(locales), QStringList{"de_DE"});
        QVERIFY(!QFile::exists(AvailableLocales::HandOverFilePath()));
        locales.ReadLocalesFromXml(); // no file: nothing happens
        QCOMPARE(Codes(locales), QStringList{"de_DE"});
    }

    void getTranslationFile_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("onDisk"); // null: no file
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("ready");
        QTest::addColumn<QByteArray>("afterwards"); // null: no file
        QTest::addColumn<QString>("versionOut");

        QTest::newRow("built-in language")
            << "en_GB" << QByteArray() << "" << false << 1 << QByteArray() << "";
        QTest::newRow("not offered") << "es_ES" << QByteArray() << "" << false << 0 << QByteArray() << "";
        QTest::newRow("mapped to the built-in language")
            << "en_US" << QByteArray() << "" << false << 1 << QByteArray() << "";
        QTest::newRow("file up to date")
            << "fr_FR" << QByteArray("fr 1.2") << "1.2" << false << 1 << QByteArray("fr 1.2") << "1.2";
        QTest::newRow("newer version listed")
            << "de_DE" << QByteArray("de 1.2") << "1.2" << true << 1 << QByteArray("de 1.3") << "1.3";
        QTest::newRow("file missing")
            << "de_DE" << QByteArray() << "1.3" << true << 1 << QByteArray("de 1.3") << "1.3";
        QTest::newRow("download fails")
            << "nl_NL" << QByteArray("nl 3.0") << "3.0" << true << 1 << QByteArray() << "4.0";
        QTest::newRow("locale that is no plain file name")
            << "..%2Fevil" << QByteArray() << "" << false << 0 << QByteArray() << "";
    }

    void getTranslationFile()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, onDisk);
        QFETCH(QString, version);
        QFETCH(bool, started);
        QFETCH(int, ready);
        QFETCH(QByteArray, afterwards);
        QFETCH(QString, versionOut);

        LocalHttpServer server;
        server.SetAnswer("/files/de.qm", 200, "de 1.3");
        server.SetAnswer("/files/fr.qm", 200, "fr 1.2");
        InstallHandOver("locales.xml", server.Url("").toLatin1());
        AvailableLocales locales(iManager);
        locales.ReadLocalesFromXml();
        QCOMPARE(locales.GetVector().size(), 6);

        const QString path = SystemConfig::GetUserLocalePath(locale, true, true);
        if (!onDisk.isNull() && AvailableLocales::IsUsableLocale(locale))
            Write(path, onDisk);
        QSignalSpy readySpy(&locales, &AvailableLocales::localeReady);
        QString inOut = version;
        QCOMPARE(locales.GetTranslationFile(locale, inOut), started);
        QCOMPARE(inOut, versionOut);
        if (started) {
            QVERIFY(!locales.CanRestart());
            QTRY_VERIFY(locales.CanRestart());
            QTest::qWait(10);
        } else {
            QVERIFY(server.iRequests.isEmpty());
        }
        QCOMPARE(readySpy.size(), ready);
        QCOMPARE(locales.LastDownloadFailed(), started && afterwards.isNull());
        if (AvailableLocales::IsUsableLocale(locale)) {
            QCOMPARE(QFile::exists(path), !afterwards.isNull());
            QCOMPARE(Read(path), afterwards);
        }
        QVERIFY(!QFile::exists(QDir(iDir.path()).filePath(QStringLiteral("../evil.qm"))));
    }

    void anAbandonedDownloadLeavesNoFile()
    {
        LocalHttpServer server;
        server.SetAnswer("/files/slow.qm", LocalHttpServer::kNoAnswer, QByteArray());
        InstallHandOver("locales.xml", server.Url("").toLatin1());
        AvailableLocales locales(iManager);
        locales.ReadLocalesFromXml();
        const QString path = SystemConfig::GetUserLocalePath(QStringLiteral("it_IT"), true, true);
        Write(path, "it 0.9");

        QSignalSpy ready(&locales, &AvailableLocales::localeReady);
        QString version = QStringLiteral("0.9");
        QVERIFY(locales.GetTranslationFile(QStringLiteral("it_IT"), version));
        QCOMPARE(version, QStringLiteral("1.0"));
        QTRY_COMPARE(server.iRequests.size(), 1);

        // Asked again while the file is on its way: nothing new happens.
        QVERIFY(!locales.GetTranslationFile(QStringLiteral("it_IT"), version));
        QCOMPARE(ready.size(), 0);
        QCOMPARE(server.iRequests.size(), 1);

        locales.DisconnectDownload(QStringLiteral("it_IT"));
        QVERIFY(!QFile::exists(path));
        QTest::qWait(20);
        QCOMPARE(ready.size(), 0);
        locales.DisconnectDownload(QStringLiteral("it_IT")); // nothing left to do
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(AvailableLocalesTest)
#include "AvailableLocalesTest.moc"
