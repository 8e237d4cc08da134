// An in-dash card's road when something goes wrong: a damaged or read-only
// image, no room on the PC for the backup, a package that fails its digest,
// and the card pulled out half-way, with the restore question that follows.
#include "ApplicationState.h"
#include "CardBackup.h"
#include "CardFixture.h"
#include "CardRoad.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "SingletonHook.h"
#include "SupporterManager.h"
#include "SystemConfig.h"

#include <QDateTime>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class CardFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void damagedImageIsNeverWritten_data();
    void damagedImageIsNeverWritten();
    void quotaCardIsRefusedBeforeAnyWrite();
    void readOnlyImageIsTold();
    void noRoomForTheBackup_data();
    void noRoomForTheBackup();
    void packageFailingItsDigestKeepsTheOldContent();
    void fullCardFailsCleanly();
    void pulledOutHalfWay_data();
    void pulledOutHalfWay();
    void pulledOutWhileTheBackupIsCopied_data();
    void pulledOutWhileTheBackupIsCopied();
    void pulledOutWithoutBackupFinishesLater();
    void anotherCardIsNotOfferedTheBackup();
    void ownBackupIsOfferedAfterAnotherUnit();

private:
    QString Folder() const
    {
        return iDir.filePath(
            QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') +
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    }

    QTemporaryDir iDir;
    SingletonHook iHook;
};

void CardFaultsTest::initTestCase()
{
    QVERIFY(iDir.isValid());
    iDir.setAutoRemove(qEnvironmentVariableIsEmpty("KESTROVA_KEEP_TEST_FILES"));
    Road::SetUpProcess(iHook);
}

void CardFaultsTest::cleanupTestCase()
{
    DeviceStatusInlineServer::GetInstance().Clear();
}

// A card whose file system keeps quota files (libext2fs would leave them
// stale): its install fails before anything is copied or written, and no
// backup is left to be offered.
void CardFaultsTest::quotaCardIsRefusedBeforeAnyWrite()
{
    Road road(Folder());
    QVERIFY(road.card.MakeCard());
    int code = -1;
    CardFixture::Run(QStringLiteral("tune2fs"),
                     {QStringLiteral("-O"), QStringLiteral("quota"), road.card.ImagePath()}, &code);
    QCOMPARE(code, 0);
    const QByteArray before = road.card.ImageDigest();
    QVERIFY(road.Start(true));
    road.Arrive();
    QTRY_VERIFY_WITH_TIMEOUT(road.Reached(InstallFailed), 60000);
    QCOMPARE(road.card.ImageDigest(), before);
    QVERIFY(!road.deviceStates.contains(InstallingPrepareBackup));
    QVERIFY(!CardBackup::Find(SystemConfig::GetUserDataPath(), CardFixture::kMuid).has_value());
}

void CardFaultsTest::damagedImageIsNeverWritten_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("superblock") << "superblock";
    QTest::newRow("inode table") << "inode-table";
}

void CardFaultsTest::damagedImageIsNeverWritten()
{
    QFETCH(QString, damage);
    Road road(Folder());
    QVERIFY(road.card.MakeCard({"--damage", damage}));
    const QByteArray before = road.card.ImageDigest();
    QVERIFY(road.Start(true));
    road.Arrive();
    QTRY_VERIFY_WITH_TIMEOUT(road.Last() == DeviceZVFSCorrupted, 30000);
    QTest::qWait(200); // nothing else may follow and write
    QCOMPARE(road.card.ImageDigest(), before);
    QVERIFY(!road.Reached(BusyInstalling));
    QCOMPARE(road.card.Requests("GET /maps/europe.pkg"), 0);
}

void CardFaultsTest::readOnlyImageIsTold()
{
    Road road(Folder());
    QVERIFY(road.card.MakeCard({"--read-only"}));
    const QByteArray before = road.card.ImageDigest();
    QVERIFY(road.Start(true));
    QSignalSpy message(road.manager.get(), &SupporterManager::showReadOnlyMessage);
    road.Arrive();
    QVERIFY(message.wait(30000));
    QVERIFY(!road.Reached(DeviceZVFSCorrupted));
    QCOMPARE(road.card.ImageDigest(), before);
}

void CardFaultsTest::noRoomForTheBackup_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("install on the card") << true;
    QTest::newRow("cancel") << false;
}

void CardFaultsTest::noRoomForTheBackup()
{
    QFETCH(bool, restart);
    Road road(Folder());
    // An image file far larger than any PC's free space (sparse; the file
    // system inside is small).
    QVERIFY(road.card.MakeCard({"--file-size", "8T"}));
    QVERIFY(road.Start(true));
    QSignalSpy question(road.manager.get(), &SupporterManager::requestRestartInstallation);
    road.Arrive();
    QVERIFY(question.wait(30000));
    QVERIFY(road.card.Cat(QStringLiteral("/system/installed.txt")).isEmpty());
    QVERIFY(!QFileInfo::exists(CardBackup::ImagePath(SystemConfig::GetUserDataPath(), CardFixture::kMuid)));
    road.manager->HandleDeviceException(restart ? DeviceExceptionRestartInstallation : DeviceExceptionCancel);
    if (restart) {
        QTRY_VERIFY_WITH_TIMEOUT(road.Last() == InstallCompleted, 30000);
        QString verdict;
        QVERIFY2(road.card.Verify(&verdict), qPrintable(verdict));
        QVERIFY(!road.deviceStates.contains(InstallingPrepareBackup));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(road.Last() == InstallFailed, 30000);
        QVERIFY(road.card.Cat(QStringLiteral("/system/installed.txt")).isEmpty());
        QVERIFY(road.card.Cat(QStringLiteral("/maps/europe/index.txt")).isEmpty());
    }
}

void CardFaultsTest::packageFailingItsDigestKeepsTheOldContent()
{
    Road road(Folder());
    const QString old = Folder() + QStringLiteral("/old");
    QVERIFY(CardFixture::Write(old + "/maps/europe/index.txt", "europe 2026.4\n"));
    QVERIFY(road.card.MakeCard({"--content", old}));
    QVERIFY(road.Start(false, true));
    road.Arrive();
    QTRY_VERIFY_WITH_TIMEOUT(road.Last() == InstallFailed || road.Last() == InstallCompleted, 30000);
    QCOMPARE(road.Last(), int(InstallFailed));
    QString verdict;
    QVERIFY(!road.card.Verify(&verdict));
    QVERIFY2(verdict.contains(QLatin1String("check clean")), qPrintable(verdict));
    QVERIFY(verdict.contains(QLatin1String("verified job en_GB.voice 1")));
    QCOMPARE(road.card.Cat(QStringLiteral("/maps/europe/index.txt")), QByteArray("europe 2026.4\n"));
    QVERIFY(road.card.Cat(QStringLiteral("/maps/europe/roads.dat")).isEmpty());
}

// A card with too little room for the map: that job fails before any of its
// files is written, the smaller one goes on, and the image stays clean.
void CardFaultsTest::fullCardFailsCleanly()
{
    Road road(Folder());
    const QString old = Folder() + QStringLiteral("/old");
    QVERIFY(CardFixture::Write(old + "/maps/europe/index.txt", "europe 2026.4\n"));
    QVERIFY(road.card.MakeCard({"--free", "400000", "--content", old}));
    QVERIFY(road.Start(false));
    road.Arrive();
    QTRY_VERIFY_WITH_TIMEOUT(road.Reached(InstallFailed) || road.Reached(InstallCompleted), 30000);
    QVERIFY(road.Reached(InstallFailed));
    QString verdict;
    QVERIFY(!road.card.Verify(&verdict));
    QVERIFY2(verdict.contains(QLatin1String("check clean")), qPrintable(verdict));
    QVERIFY(verdict.contains(QLatin1String("verified job en_GB.voice 1")));
    // The status display is told which item lacked room, and how much.
    const DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    QCOMPARE(store.GetFailedItem(road.manager->Device()), QStringLiteral("europe.pkg"));
    QVERIFY2(store.GetRoomNeeded(road.manager->Device()) > 0,
             qPrintable(QString::number(store.GetRoomNeeded(road.manager->Device()))));
    QCOMPARE(road.manager->StatusErrorCode(), 20004u);
    QVERIFY(!road.card.Cat(QStringLiteral("/system/installed.txt")).contains("europe.pkg"));
    // Not half a package: the map's small files were not written either.
    QCOMPARE(road.card.Cat(QStringLiteral("/maps/europe/index.txt")), QByteArray("europe 2026.4\n"));
    QVERIFY(road.card.Cat(QStringLiteral("/maps/europe/poi/fuel.txt")).isEmpty());
}

void CardFaultsTest::pulledOutHalfWay_data()
{
    QTest::addColumn<QString>("at");
    QTest::addColumn<bool>("accept");
    QTest::newRow("installing into the backup, restored") << "install" << true;
    QTest::newRow("installing into the backup, declined") << "install" << false;
    QTest::newRow("writing back, restored") << "restore" << true;
    QTest::newRow("writing back, declined") << "restore" << false;
}

void CardFaultsTest::pulledOutHalfWay()
{
    QFETCH(QString, at);
    QFETCH(bool, accept);
    Road road(Folder());
    QVERIFY(road.card.MakeCard());
    const QByteArray original = road.card.ImageDigest();
    const QString pause = Folder() + QStringLiteral("/pause");
    QVERIFY(CardFixture::Write(pause, "hold"));
    qputenv("KESTROVA_CARD_PAUSE_AT", at.toLatin1());
    qputenv("KESTROVA_CARD_PAUSE_FILE", QFile::encodeName(pause));
    QVERIFY(road.Start(true));
    road.Arrive();
    const DeviceState stage = at == QLatin1String("install") ? Installing : InstallingRestoreBackup;
    QTRY_VERIFY_WITH_TIMEOUT(road.deviceStates.contains(stage), 30000);

    // Pulled out: the volume goes, then detection says so.
    QVERIFY(road.card.Pull());
    road.Leave();
    QFile::remove(pause);
    QTRY_VERIFY_WITH_TIMEOUT(road.Reached(InstallInterrupted), 30000);
    const auto backup = CardBackup::Find(SystemConfig::GetUserDataPath(), CardFixture::kMuid);
    QVERIFY(backup.has_value());
    qunsetenv("KESTROVA_CARD_PAUSE_AT");

    // Back again: the backup is offered with its date.
    QSignalSpy question(road.manager.get(), &SupporterManager::requestRestoreImage);
    QVERIFY(road.card.PutBack());
    road.states->clear();
    road.Arrive();
    QVERIFY(question.wait(30000));
    QCOMPARE(question.first().first().toString(), backup->DateText());
    if (at == QLatin1String("install"))
        QCOMPARE(road.card.ImageDigest(), original); // the card itself was never touched

    road.manager->HandleDeviceException(accept ? DeviceExceptionRestoreImage : DeviceExceptionCancel);
    if (accept) {
        QTRY_VERIFY_WITH_TIMEOUT(road.Reached(InstallCompleted), 60000);
        QString verdict;
        QVERIFY2(road.card.Verify(&verdict), qPrintable(verdict));
        QVERIFY(!CardBackup::Find(SystemConfig::GetUserDataPath(), CardFixture::kMuid));
        // Nothing was fetched twice.
        QCOMPARE(road.card.Requests("GET /maps/europe.pkg"), 1);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(road.Reached(InstallFailed), 30000);
        QVERIFY(!CardBackup::Find(SystemConfig::GetUserDataPath(), CardFixture::kMuid));
        if (at == QLatin1String("install"))
            QCOMPARE(road.card.ImageDigest(), original);
        else // the card half written back is damaged, and found so
            QTRY_VERIFY_WITH_TIMEOUT(road.Reached(DeviceZVFSCorrupted), 30000);
    }
}

void CardFaultsTest::pulledOutWhileTheBackupIsCopied_data()
{
    QTest::addColumn<bool>("olderBackup");
    QTest::newRow("first backup") << false;
    QTest::newRow("over an older backup") << true;
}

// Pulled out while its image is copied to the PC: the card was only read, the
// half copy goes, and back again the card takes its road from the start.
void CardFaultsTest::pulledOutWhileTheBackupIsCopied()
{
    QFETCH(bool, olderBackup);
    Road road(Folder());
    QVERIFY(road.card.MakeCard());
    const QByteArray original = road.card.ImageDigest();
    const QString userData = SystemConfig::GetUserDataPath();
    const QString copy = CardBackup::ImagePath(userData, CardFixture::kMuid);
    const qint64 imageSize = QFileInfo(road.card.ImagePath()).size();
    if (olderBackup) {
        // An unfinished backup under this card's MUID that is not the card's
        // own any more (the card was made anew, at another size), so it is not
        // offered. A fresh backup takes its place.
        QVERIFY(QDir().mkpath(CardBackup::Folder(userData, CardFixture::kMuid)));
        QVERIFY(QFile::copy(road.card.ImagePath(), copy));
        CardBackup older;
        older.muid = CardFixture::kMuid;
        older.imageName = QFileInfo(road.card.ImagePath()).fileName();
        older.created = QDateTime::currentDateTimeUtc().addDays(-3);
        older.stage = CardBackup::Stage::Installing;
        older.digest = road.card.ImageDigest();
        older.imageSize = imageSize * 2;
        QVERIFY(older.Save(userData));
        QVERIFY(CardBackup::Find(userData, CardFixture::kMuid).has_value());
    }
    const QString pause = Folder() + QStringLiteral("/pause");
    QVERIFY(CardFixture::Write(pause, "hold"));
    qputenv("KESTROVA_CARD_PAUSE_AT", "backup");
    qputenv("KESTROVA_CARD_PAUSE_FILE", QFile::encodeName(pause));
    QVERIFY(road.Start(true));
    QSignalSpy question(road.manager.get(), &SupporterManager::requestRestoreImage);
    road.Arrive();
    // Held after the first piece: the copy on the PC is part-way.
    QTRY_VERIFY_WITH_TIMEOUT(road.deviceStates.contains(InstallingPrepareBackup) &&
                                 QFileInfo(copy).size() > 0 && QFileInfo(copy).size() < imageSize,
                             30000);
    QVERIFY(question.isEmpty());
    // Whatever happens now (a pull, a crash), no record calls the half copy a backup.
    QVERIFY(!CardBackup::Find(userData, CardFixture::kMuid).has_value());

    QVERIFY(road.card.Pull());
    road.Leave();
    QFile::remove(pause);
    qunsetenv("KESTROVA_CARD_PAUSE_AT");
    // The work ends with the copy, and nothing of it is left on the PC.
    QTRY_VERIFY_WITH_TIMEOUT(
        !road.manager->DeviceManager() || !road.manager->DeviceManager()->IsManagerBusy(), 30000);
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(!CardBackup::Find(userData, CardFixture::kMuid).has_value());
    // The backup is part of the install (its texts were shown): pulled out
    // then, the install was interrupted, though no job had begun and the
    // card was only read.
    QCOMPARE(road.Last(), int(InstallInterrupted));
    QCOMPARE(road.manager->Device().State(), Disconnected);
    QVERIFY(!road.deviceStates.contains(Installing));
    QVERIFY(road.card.PutBack());
    QCOMPARE(road.card.ImageDigest(), original);

    // Back again: nothing to restore; a new backup is made and the install goes through.
    road.states->clear();
    road.deviceStates.clear();
    road.Arrive();
    QTRY_VERIFY2_WITH_TIMEOUT(road.Reached(InstallCompleted) || road.Reached(InstallFailed),
                              qPrintable(ApplicationStateName(road.Last())), 60000);
    QVERIFY(road.Reached(InstallCompleted));
    QVERIFY(question.isEmpty());
    const int prepare = road.deviceStates.indexOf(InstallingPrepareBackup);
    const int install = road.deviceStates.indexOf(Installing);
    const int restore = road.deviceStates.indexOf(InstallingRestoreBackup);
    QVERIFY2(prepare >= 0 && prepare < install && install < restore, qPrintable(QString::number(prepare)));
    QString verdict;
    QVERIFY2(road.card.Verify(&verdict), qPrintable(verdict));
    QVERIFY(!QFileInfo::exists(CardBackup::Folder(userData, CardFixture::kMuid)));
    QCOMPARE(road.card.Requests("GET /maps/europe.pkg"), 1);
    QCOMPARE(road.card.Requests("GET /voices/en_GB.voice"), 1);
}

// Without a backup: cut off after the first job, the card is consistent;
// back again it gets the rest, nothing fetched again and nothing asked.
void CardFaultsTest::pulledOutWithoutBackupFinishesLater()
{
    Road road(Folder());
    QVERIFY(road.card.MakeCard());
    const QString pause = Folder() + QStringLiteral("/pause");
    QVERIFY(CardFixture::Write(pause, "hold"));
    qputenv("KESTROVA_CARD_PAUSE_AT", "job");
    qputenv("KESTROVA_CARD_PAUSE_FILE", QFile::encodeName(pause));
    QVERIFY(road.Start(false));
    road.Arrive();
    QTRY_VERIFY_WITH_TIMEOUT(!road.card.Cat(QStringLiteral("/system/installed.txt")).isEmpty(), 30000);
    QVERIFY(road.card.Pull());
    road.Leave();
    QFile::remove(pause);
    qunsetenv("KESTROVA_CARD_PAUSE_AT");
    QTRY_VERIFY_WITH_TIMEOUT(road.Reached(InstallInterrupted), 30000);
    QVERIFY(road.card.PutBack());
    QString verdict;
    road.card.Verify(&verdict);
    QVERIFY2(verdict.contains(QLatin1String("check clean")), qPrintable(verdict)); // consistent after the cut
    QVERIFY(!verdict.contains(QLatin1String("verified job en_GB.voice"))); // the second job is still to come

    QSignalSpy question(road.manager.get(), &SupporterManager::requestRestoreImage);
    road.states->clear();
    road.Arrive();
    QTRY_VERIFY_WITH_TIMEOUT(road.Reached(InstallCompleted), 60000);
    QVERIFY(question.isEmpty());
    QVERIFY2(road.card.Verify(&verdict), qPrintable(verdict));
    QCOMPARE(road.card.Requests("GET /maps/europe.pkg"), 1);
    QCOMPARE(road.card.Requests("GET /voices/en_GB.voice"), 1);
}

// A backup is only ever offered to its own card: another card with an image of
// the same name and size is identified as itself, and the backup stays.
void CardFaultsTest::anotherCardIsNotOfferedTheBackup()
{
    Road road(Folder());
    QVERIFY(road.card.MakeCard());
    const QString pause = Folder() + QStringLiteral("/pause");
    QVERIFY(CardFixture::Write(pause, "hold"));
    qputenv("KESTROVA_CARD_PAUSE_AT", "install");
    qputenv("KESTROVA_CARD_PAUSE_FILE", QFile::encodeName(pause));
    QVERIFY(road.Start(true));
    road.Arrive();
    QTRY_VERIFY_WITH_TIMEOUT(road.deviceStates.contains(Installing), 30000);
    QVERIFY(road.card.Pull());
    road.Leave();
    QFile::remove(pause);
    qunsetenv("KESTROVA_CARD_PAUSE_AT");
    QTRY_VERIFY_WITH_TIMEOUT(road.Reached(InstallInterrupted), 30000);

    QVERIFY(road.card.MakeCard({"--muid", "OTHER0002"}));
    QSignalSpy question(road.manager.get(), &SupporterManager::requestRestoreImage);
    road.Arrive();
    QTRY_VERIFY_WITH_TIMEOUT(road.manager->Device().MUID() == L"OTHER0002", 30000);
    QVERIFY(question.isEmpty());
    QVERIFY(CardBackup::Find(SystemConfig::GetUserDataPath(), CardFixture::kMuid).has_value());
}

// The card's own backup is found by the card, not by the unit that came in
// last: another card in between, and the first one is still offered its own,
// with the card named in the question.
void CardFaultsTest::ownBackupIsOfferedAfterAnotherUnit()
{
    Road road(Folder());
    QVERIFY(road.card.MakeCard());
    const QString pause = Folder() + QStringLiteral("/pause");
    QVERIFY(CardFixture::Write(pause, "hold"));
    qputenv("KESTROVA_CARD_PAUSE_AT", "install");
    qputenv("KESTROVA_CARD_PAUSE_FILE", QFile::encodeName(pause));
    QVERIFY(road.Start(true));
    road.Arrive();
    QTRY_VERIFY_WITH_TIMEOUT(road.deviceStates.contains(Installing), 30000);
    QVERIFY(road.card.Pull());
    road.Leave();
    QFile::remove(pause);
    qunsetenv("KESTROVA_CARD_PAUSE_AT");
    QTRY_VERIFY_WITH_TIMEOUT(road.Reached(InstallInterrupted), 30000);
    const auto backup = CardBackup::Find(SystemConfig::GetUserDataPath(), CardFixture::kMuid);
    QVERIFY(backup.has_value());

    // Another card comes and goes at the same place.
    QSignalSpy question(road.manager.get(), &SupporterManager::requestRestoreImage);
    QVERIFY(road.card.MakeCard({"--muid", "OTHER0002"}));
    road.Arrive();
    QTRY_VERIFY_WITH_TIMEOUT(road.manager->Device().MUID() == L"OTHER0002", 30000);
    road.Leave();
    QTRY_VERIFY_WITH_TIMEOUT(
        !road.manager->DeviceManager() || !road.manager->DeviceManager()->IsManagerBusy(), 30000);
    QVERIFY(question.isEmpty());
    QVERIFY(QDir(road.card.Volume()).removeRecursively());

    // The first card is back: its own backup is offered, naming the card.
    QVERIFY(road.card.PutBack());
    road.Arrive();
    QVERIFY(question.wait(30000));
    QCOMPARE(question.first().at(0).toString(), backup->DateText());
    QCOMPARE(question.first().at(1).toString(), CardFixture::kMuid);
}

QTEST_MAIN(CardFaultsTest)
#include "CardFaultsTest.moc"
