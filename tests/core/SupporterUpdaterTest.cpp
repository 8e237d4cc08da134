#include "SupporterUpdater.h"

#include "TestData.h"

#include <QTest>

class SupporterUpdaterTest : public QObject
{
    Q_OBJECT

private slots:
    void versionComparison_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("newer");

        QTest::newRow("equal") << "2.0.1"
                               << "2.0.1" << false;
        QTest::newRow("numeric, not textual") << "2.0.9"
                                              << "2.0.10" << true;
        QTest::newRow("older minor") << "2.1"
                                     << "2.0.99" << false;
        QTest::newRow("non-number counts as 0") << "2.x"
                                                << "2.1" << true;
        QTest::newRow("more parts is newer") << "1.2"
                                             << "1.2.0" << true;
        QTest::newRow("fewer parts is not") << "1.2.0"
                                            << "1.2" << false;
        QTest::newRow("empty parts kept") << "1..2"
                                          << "1.0.3" << true;
        QTest::newRow("build number") << "3.0.0.99"
                                      << "3.0.0.100" << true;
        QTest::newRow("downgrade") << "3.0.0.100"
                                   << "3.0.0.99" << false;
    }

    void versionComparison()
    {
        QFETCH(QString, current);
        QFETCH(QString, candidate);
        QFETCH(bool, newer);
        QCOMPARE(SupporterUpdater::IsLatestVersionNewer(current, candidate), newer);
    }

    void choosesTheOffer_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<bool>("betaUser");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("url");

        QTest::newRow("regular; old critical, beta and other systems ignored")
            << "mixed.xml" << false << "regular"
            << "3.1.0.100"
            << "https://downloads.invalid/regular-3.1.0.100";
        QTest::newRow("beta user gets the newer beta") << "mixed.xml" << true << "beta"
                                                       << "3.2.0.5"
                                                       << "https://downloads.invalid/beta-3.2.0.5";
        QTest::newRow("critical wins over regular") << "critical.xml" << false << "critical"
                                                    << "3.0.1.1"
                                                    << "https://downloads.invalid/critical-3.0.1.1";
        QTest::newRow("beta behind regular") << "beta-behind.xml" << true << "regular"
                                             << "3.1.0.100"
                                             << "https://downloads.invalid/regular-3.1.0.100";
        QTest::newRow("nothing newer") << "nothing-newer.xml" << true << "none"
                                       << "3.0.0.0"
                                       << "";
        QTest::newRow("broken feed gives no result") << "broken.xml" << false << "none"
                                                     << "3.0.0.0"
                                                     << "";
    }

    void choosesTheOffer()
    {
        QFETCH(QString, feed);
        QFETCH(bool, betaUser);
        QFETCH(QString, kind);
        QFETCH(QString, latest);
        QFETCH(QString, url);

        SupporterUpdater updater(QStringLiteral("updates"), QStringLiteral("3.0.0.0"));
        updater.SetBetaUser(betaUser);
        updater.Parse(QString::fromUtf8(ReadTestData(QStringLiteral("updates/") + feed)));

        QCOMPARE(updater.IsUpdateAvailable(), kind != QLatin1String("none"));
        QCOMPARE(updater.IsRegularUpdate(), kind == QLatin1String("regular"));
        QCOMPARE(updater.IsCriticalUpdate(), kind == QLatin1String("critical"));
        QCOMPARE(updater.IsBetaUpdate(), kind == QLatin1String("beta"));
        QCOMPARE(updater.GetLatestVersion(), latest);
        QCOMPARE(updater.GetInstallerURL(), url);
        QCOMPARE(updater.GetCurrentVersion(), QStringLiteral("3.0.0.0"));
    }

    void parsingAgainForgetsTheEarlierAnswer()
    {
        SupporterUpdater updater(QStringLiteral("updates"), QStringLiteral("3.0.0.0"));
        updater.Parse(QString::fromUtf8(ReadTestData(QStringLiteral("updates/critical.xml"))));
        QVERIFY(updater.IsCriticalUpdate());
        updater.Parse(QString::fromUtf8(ReadTestData(QStringLiteral("updates/nothing-newer.xml"))));
        QVERIFY(!updater.IsUpdateAvailable());
        QVERIFY(!updater.IsCriticalUpdate());
        QVERIFY(updater.GetInstallerURL().isEmpty());
        QCOMPARE(updater.GetLatestVersion(), QStringLiteral("3.0.0.0"));
    }
};

QTEST_GUILESS_MAIN(SupporterUpdaterTest)
#include "SupporterUpdaterTest.moc"
