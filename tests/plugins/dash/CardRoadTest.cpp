// The road of an in-dash unit's memory card with the support manager and the
// simulated maker services: the card is identified from its image, the jobs
// are cached, installed into the card's image (through a backup on the PC or
// straight onto the card) and the application state ends at InstallCompleted;
// e2fsprogs' own tools then find the packages' files in a clean image.
#include "CardRoad.h"

#include "ApplicationState.h"
#include "CardBackup.h"
#include "CardFixture.h"
#include "DeviceNavFactory.h"
#include "DeviceNavInDashV3.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "SingletonHook.h"
#include "SupporterManager.h"
#include "SystemConfig.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class CardRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cardEndsWithItsJobsInstalled_data();
    void cardEndsWithItsJobsInstalled();

private:
    QTemporaryDir iDir;
    SingletonHook iHook;
};

void CardRoadTest::initTestCase()
{
    QVERIFY(iDir.isValid());
    iDir.setAutoRemove(qEnvironmentVariableIsEmpty("KESTROVA_KEEP_TEST_FILES"));
    Road::SetUpProcess(iHook);
}

void CardRoadTest::cleanupTestCase()
{
    DeviceStatusInlineServer::GetInstance().Clear();
}

void CardRoadTest::cardEndsWithItsJobsInstalled_data()
{
    QTest::addColumn<bool>("throughBackup");
    QTest::addColumn<QString>("imageName");
    QTest::newRow("through a backup, ZVFS image") << true << "ZORVIK.000";
    QTest::newRow("straight onto the card, loop-back image") << false << "loopback.ex3";
}

void CardRoadTest::cardEndsWithItsJobsInstalled()
{
    QFETCH(bool, throughBackup);
    QFETCH(QString, imageName);
    const QString folder = iDir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    Road road(folder);
    CardFixture& card = road.card;
    // Old content that the prepare document takes off the card.
    const QString old = folder + QStringLiteral("/old");
    QVERIFY(CardFixture::Write(old + "/maps/old/region.dat", "old region"));
    QVERIFY(card.MakeCard({"--image", imageName, "--content", old}));
    QVERIFY(road.Start(throughBackup));
    SupporterManager& manager = *road.manager;
    const QList<DeviceState>& deviceStates = road.deviceStates;
    road.Arrive();

    QTRY_VERIFY2_WITH_TIMEOUT(road.Last() == InstallCompleted || road.Last() == InstallFailed,
                              qPrintable(ApplicationStateName(road.Last())), 60000);
    QCOMPARE(road.Last(), int(InstallCompleted));
    QCOMPARE(manager.Device().MUID(), CardFixture::kMuid.toStdWString());
    QCOMPARE(DeviceStatusInlineServer::GetInstance().GetRSID(CardFixture::kMuid), QStringLiteral("R7-2210"));
    QVERIFY(DeviceStatusInlineServer::GetInstance().IsPersonalContentEnabled(manager.Device()));

    // The backup steps come in their order, or not at all.
    const int prepare = deviceStates.indexOf(InstallingPrepareBackup);
    const int install = deviceStates.indexOf(Installing);
    const int restore = deviceStates.indexOf(InstallingRestoreBackup);
    QVERIFY(install >= 0);
    if (throughBackup) {
        QVERIFY2(prepare >= 0 && prepare < install && install < restore,
                 qPrintable(QString::number(restore)));
    } else {
        QCOMPARE(prepare, -1);
        QCOMPARE(restore, -1);
    }
    // The backup is gone once the card was written and verified.
    QVERIFY(!QFileInfo::exists(CardBackup::Folder(SystemConfig::GetUserDataPath(), CardFixture::kMuid)));

    QString verdict;
    QVERIFY2(card.Verify(&verdict), qPrintable(verdict));
    QVERIFY2(verdict.contains(QLatin1String("verified job europe.tar 3")), qPrintable(verdict));
    QVERIFY(verdict.contains(QLatin1String("verified job en_GB.voice 1")));
    QVERIFY(verdict.contains(QLatin1String("check clean")));
    // The prepare document was applied (only the file it may take), and is
    // not asked for again.
    QVERIFY(card.Cat(QStringLiteral("/maps/old/region.dat")).isEmpty());
    QVERIFY(!card.Cat(QStringLiteral("/system/identity.txt")).isEmpty());
    QCOMPARE(card.Requests("GET /ods/" + CardFixture::kMuid.toLatin1() + "/peek?api=1.0&prepare=true"), 2);
    QString processed;
    manager.Preferences().GetKeyValue(QStringLiteral("LastConnectedDevice"),
                                      QStringLiteral("CARD0001.ProcessedPrepareXML"), processed);
    QCOMPARE(processed, QStringLiteral("true"));
    // The maker sent each file once.
    QCOMPARE(card.Requests("GET /maps/europe.pkg"), 1);
    QCOMPARE(card.Requests("GET /voices/en_GB.voice"), 1);
}

QTEST_MAIN(CardRoadTest)
#include "CardRoadTest.moc"
