#include "Road.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

// The road of an in-dash unit's memory card with the real program: the card
// is announced with its volume, the program checks and identifies it from
// its ext3 image, caches the maker's jobs and installs them into the image,
// through a backup on the PC or straight onto the card. e2fsprogs' own
// tools then read the image back and check it.
class RoadOfACardTest : public QObject
{
    Q_OBJECT

private slots:
    void aCardGetsItsContent_data();
    void aCardGetsItsContent();
    void aCardRefusesWhatAPackageMayNotBring_data();
    void aCardRefusesWhatAPackageMayNotBring();
    void aHardLinkIsASecondNameOnTheCard_data();
    void aHardLinkIsASecondNameOnTheCard();
    void aBackupGoesOnlyToItsOwnCard();
    void aJobTheMakerCannotServeFailsAloneAndLeavesTheCardsFile_data();
    void aJobTheMakerCannotServeFailsAloneAndLeavesTheCardsFile();
    void aListThatComesAfterItsCardWentIsNotTheNextCards();
    void aPeekThatComesAfterItsCardWentIsNotTheNextCards();
    void anUpToDateCardIsOnlyRead();
    void theBackupTextsAreShown();
    void aCardThatWouldFailItsCheckAfterWritingIsNotWritten();
    void aCardFailingItsCheckAfterTheWritesIsNotSuccess_data();
    void aCardFailingItsCheckAfterTheWritesIsNotSuccess();

private:
    // The maker's map package and the tar it was made of (for the card's check).
    static bool MakeMap(Road& road, QString& tar);
    // The first capture of the pattern in a line the program printed after
    // the first `from` characters of its output (empty after the timeout).
    static QString WaitAfter(Road& road, int from, const QString& pattern, int timeoutMs = 120000);
    static QByteArray Digest(const QString& path);
};

namespace {

const QString kMap = QStringLiteral("maps/europe.pkg");
const QString kVoice = QStringLiteral("voices/en_GB.voice");

QJsonObject DeviceWithJobs(const QStringList& files)
{
    QJsonArray jobs;
    for (const QString& file : files)
        jobs.append(QJsonObject{{"file", file}});
    return QJsonObject{
        {"devices", QJsonObject{{Road::kMuid, QJsonObject{{"newItems", 2}, {"peek", 200}, {"jobs", jobs}}}}}};
}

// The card's image inside its volume.
QString ImageOf(const QString& volume)
{
    const QStringList names{QStringLiteral("ZORVIK.000"), QStringLiteral("ZORVIK.001"),
                            QStringLiteral("loopdir/loopback.ex3"), QStringLiteral("loopdir/ext3_loopback")};
    for (const QString& name : names) {
        if (QFileInfo(QDir(volume).filePath(name)).isFile())
            return QDir(volume).filePath(name);
    }
    return QString();
}

} // namespace

bool RoadOfACardTest::MakeMap(Road& road, QString& tar)
{
    const QMap<QString, QByteArray> tree{{QStringLiteral("maps/europe/roads.dat"), Road::RandomBytes(300000)},
                                         {QStringLiteral("maps/readme.txt"), "Europe\n"}};
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!Road::WriteFile(road.Path(QStringLiteral("tree/") + it.key()), it.value()))
            return false;
    }
    tar = road.Path(QStringLiteral("europe.tar"));
    if (QProcess::execute(QStringLiteral("tar"),
                          {"-C", road.Path(QStringLiteral("tree")), "-cf", tar, "maps"}) != 0)
        return false;
    road.files.insert(kMap, Road::Package(tree));
    return !road.files.value(kMap).isEmpty();
}

QString RoadOfACardTest::WaitAfter(Road& road, int from, const QString& pattern, int timeoutMs)
{
    const QRegularExpression expression(QStringLiteral("^") + pattern + QStringLiteral("$"),
                                        QRegularExpression::MultilineOption);
    QRegularExpressionMatch match;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        match = expression.match(road.program->Output().mid(from));
        if (match.hasMatch())
            return match.lastCapturedIndex() > 0 ? match.captured(1) : match.captured(0);
        QTest::qWait(50);
    }
    return QString();
}

QByteArray RoadOfACardTest::Digest(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

void RoadOfACardTest::aCardGetsItsContent_data()
{
    QTest::addColumn<bool>("throughBackup");
    QTest::addColumn<bool>("cacheOff");
    QTest::newRow("through a backup") << true << false;
    QTest::newRow("straight onto the card") << false << false;
    // A card gets its content only through the cache: the user's choice to
    // run without it does not leave the card empty.
    QTest::newRow("with caching turned off") << true << true;
}

void RoadOfACardTest::aCardGetsItsContent()
{
    QFETCH(bool, throughBackup);
    QFETCH(bool, cacheOff);
    Road road;
    QVERIFY(road.IsValid());
    const QMap<QString, QByteArray> tree{
        {QStringLiteral("maps/europe/roads.dat"), Road::RandomBytes(1 << 20)},
        {QStringLiteral("maps/europe/names.idx"), Road::RandomBytes(70000)},
        {QStringLiteral("maps/readme.txt"), "Europe\n"}};
    // The tar the package is made of, for the card's check.
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        QVERIFY(Road::WriteFile(road.Path(QStringLiteral("tree/") + it.key()), it.value()));
    const QString tar = road.Path(QStringLiteral("europe.tar"));
    QCOMPARE(QProcess::execute(QStringLiteral("tar"),
                               {"-C", road.Path(QStringLiteral("tree")), "-cf", tar, "maps"}),
             0);
    const QString map = QStringLiteral("maps/europe.pkg");
    const QString voice = QStringLiteral("voices/en_GB.voice");
    road.files = {{map, Road::Package(tree)}, {voice, Road::RandomBytes(200 * 1024)}};
    QVERIFY(!road.files.value(map).isEmpty());

    QVERIFY(road.StartServices());
    QVERIFY(road.MakeCard());
    if (cacheOff)
        QVERIFY(
            Road::WriteFile(road.ProfilePath(QStringLiteral("prefs.ini")), "[App]\nCacheEnabled=false\n"));
    QVERIFY(road.StartProgram(QStringLiteral("\n[App]\nUpdateThroughBackup=%1\n")
                                  .arg(throughBackup ? QStringLiteral("true") : QStringLiteral("false"))));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    const QString state = road.program->WaitFor(
        QStringLiteral("KestrovaDesk: state (InstallCompleted|InstallFailed|DeviceZVFSCorrupted)"), 120000);
    QCOMPARE(state, QStringLiteral("InstallCompleted"));

    const QString verdict = road.VerifyCard({tar}, {voice});
    QVERIFY2(verdict.contains(QLatin1String("verified job europe.tar 3")), qPrintable(verdict));
    QVERIFY2(verdict.contains(QLatin1String("verified job en_GB.voice 1")), qPrintable(verdict));
    QVERIFY2(verdict.contains(QLatin1String("check clean")), qPrintable(verdict));

    // The device states of the backup, in their order.
    const QByteArray log = road.Log();
    const qsizetype prepare = log.indexOf("Device state: InstallingPrepareBackup");
    const qsizetype install = log.indexOf("Device state: Installing,");
    const qsizetype restore = log.indexOf("Device state: InstallingRestoreBackup");
    QVERIFY(install >= 0);
    if (throughBackup)
        QVERIFY(prepare >= 0 && prepare < install && install < restore);
    else
        QVERIFY(prepare < 0 && restore < 0);

    // The user's choice stays as it was.
    if (cacheOff)
        QVERIFY(Road::ReadFile(road.ProfilePath(QStringLiteral("prefs.ini"))).contains("CacheEnabled=false"));

    // The maker sent each file once.
    QCOMPARE(road.MakerGets(map), 1);
    QCOMPARE(road.MakerGets(voice), 1);
}

void RoadOfACardTest::aCardRefusesWhatAPackageMayNotBring_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("a symbolic link") << "symlink"
                                     << "a symbolic link or a special file";
    QTest::newRow("a hard link to no earlier file") << "orphan link"
                                                    << "not an earlier file of the package";
    QTest::newRow("the card's identity") << "identity"
                                         << "belongs to the card or its user";
    QTest::newRow("more files than the card has inodes") << "inodes"
                                                         << "inodes are free";
}

// A package that holds a symbolic link, a hard link (GNU tar's link entry)
// to a file it did not bring before, that would write the card's own
// identity, or that needs more inodes than the card has free: the job fails
// before a byte is written, and the card stays as it was.
void RoadOfACardTest::aCardRefusesWhatAPackageMayNotBring()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    Road road;
    QVERIFY(road.IsValid());
    const QString tree = road.Path(QStringLiteral("tree"));
    QVERIFY(Road::WriteFile(tree + QStringLiteral("/maps/roads.dat"), Road::RandomBytes(50000)));
    const QString tar = road.Path(QStringLiteral("content.tar"));
    if (kind == QLatin1String("symlink")) {
        QVERIFY(QFile::link(QStringLiteral("roads.dat"), tree + QStringLiteral("/maps/roads-copy.dat")));
    } else if (kind == QLatin1String("orphan link")) {
        // GNU tar's link entry, left alone once its file is taken out.
        QCOMPARE(QProcess::execute(QStringLiteral("ln"), {tree + QStringLiteral("/maps/roads.dat"),
                                                          tree + QStringLiteral("/maps/roads-copy.dat")}),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("tar"),
                                   {"-C", tree, "-cf", tar, "maps/roads.dat", "maps/roads-copy.dat"}),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("tar"), {"--delete", "-f", tar, "maps/roads.dat"}), 0);
    } else if (kind == QLatin1String("identity")) {
        QVERIFY(Road::WriteFile(tree + QStringLiteral("/system/identity.txt"), "MUID=EVIL0001\n"));
    } else {
        // A 16 MiB card has 4096 inodes.
        for (int i = 0; i < 4200; ++i)
            QVERIFY(Road::WriteFile(tree + QStringLiteral("/maps/tiles/t%1").arg(i), QByteArray()));
    }
    if (!QFileInfo::exists(tar))
        QCOMPARE(QProcess::execute(QStringLiteral("tar"), {"-C", tree, "-cf", tar, "."}), 0);
    const QString map = QStringLiteral("maps/europe.pkg");
    road.files = {{map, Road::PackageOfTar(tar)}};
    QVERIFY(!road.files.value(map).isEmpty());

    QVERIFY(road.StartServices());
    QVERIFY(road.MakeCard());
    const QString image = ImageOf(road.cardPath);
    QVERIFY(!image.isEmpty());
    const QByteArray before = Digest(image);
    QVERIFY(road.StartProgram(QStringLiteral("\n[App]\nUpdateThroughBackup=false\n")));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    const QString state = road.program->WaitFor(
        QStringLiteral("KestrovaDesk: state (InstallCompleted|InstallFailed|DeviceZVFSCorrupted)"), 120000);
    QCOMPARE(state, QStringLiteral("InstallFailed"));
    QVERIFY2(road.Log().contains(why.toUtf8()), qPrintable(road.Outputs()));
    // Nothing was written: the card, its identity included, is byte for byte as it was.
    QCOMPARE(Digest(image), before);
}

// GNU tar keeps a file's second name as a link entry (no
// --hard-dereference); the card gets both names of one file, each with the
// file's bytes, through the backup and straight, and e2fsck passes the card.
void RoadOfACardTest::aHardLinkIsASecondNameOnTheCard_data()
{
    aCardGetsItsContent_data();
}

void RoadOfACardTest::aHardLinkIsASecondNameOnTheCard()
{
    QFETCH(bool, throughBackup);
    Road road;
    QVERIFY(road.IsValid());
    const QString tree = road.Path(QStringLiteral("tree"));
    QVERIFY(Road::WriteFile(tree + QStringLiteral("/maps/roads.dat"), Road::RandomBytes(50000)));
    QVERIFY(Road::WriteFile(tree + QStringLiteral("/maps/names.idx"), Road::RandomBytes(3000)));
    QCOMPARE(QProcess::execute(QStringLiteral("ln"), {tree + QStringLiteral("/maps/roads.dat"),
                                                      tree + QStringLiteral("/maps/roads-copy.dat")}),
             0);
    const QString tar = road.Path(QStringLiteral("content.tar"));
    QCOMPARE(QProcess::execute(QStringLiteral("tar"), {"-C", tree, "-cf", tar, "."}), 0);
    QProcess listing;
    listing.start(QStringLiteral("tar"), {"-tvf", tar});
    QVERIFY(listing.waitForFinished(30000));
    QVERIFY(listing.readAllStandardOutput().contains(" link to ./maps/roads"));
    const QString map = QStringLiteral("maps/europe.pkg");
    road.files = {{map, Road::PackageOfTar(tar)}};
    QVERIFY(!road.files.value(map).isEmpty());

    QVERIFY(road.StartServices());
    QVERIFY(road.MakeCard());
    QVERIFY(road.StartProgram(QStringLiteral("\n[App]\nUpdateThroughBackup=%1\n")
                                  .arg(throughBackup ? QStringLiteral("true") : QStringLiteral("false"))));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    const QString state = road.program->WaitFor(
        QStringLiteral("KestrovaDesk: state (InstallCompleted|InstallFailed|DeviceZVFSCorrupted)"), 120000);
    QCOMPARE(state, QStringLiteral("InstallCompleted"));
    const QString verdict = road.VerifyCard({tar}, {});
    QVERIFY2(verdict.contains(QLatin1String("verified job content.tar 3")), qPrintable(verdict));
    QVERIFY2(verdict.contains(QLatin1String("check clean")), qPrintable(verdict));
    // One file with two names, as e2fsprogs reads the card.
    QProcess debugfs;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DEBUGFS_PAGER"), QStringLiteral("__none__"));
    debugfs.setProcessEnvironment(environment);
    debugfs.start(QStringLiteral("debugfs"), {"-R", "stat /maps/roads-copy.dat", ImageOf(road.cardPath)});
    QVERIFY(debugfs.waitForFinished(30000));
    QVERIFY(debugfs.readAllStandardOutput().contains("Links: 2"));
}

// A card cut off in its install leaves its backup on the PC. Another card
// that comes in at the same place is not offered it, nor is a clean card of
// the same size without an identity; the first card, back after those, is.
void RoadOfACardTest::aBackupGoesOnlyToItsOwnCard()
{
    Road road;
    QVERIFY(road.IsValid());
    const QString map = QStringLiteral("maps/europe.pkg");
    road.files = {{map, Road::Package({{QStringLiteral("maps/roads.dat"), Road::RandomBytes(300000)}})}};
    QVERIFY(!road.files.value(map).isEmpty());
    QVERIFY(road.StartServices());
    QVERIFY(road.MakeCard());
    const QString pause = road.Path(QStringLiteral("pause"));
    QVERIFY(Road::WriteFile(pause, "hold"));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("KESTROVA_CARD_PAUSE_AT"), QStringLiteral("install"));
    environment.insert(QStringLiteral("KESTROVA_CARD_PAUSE_FILE"), pause);
    QVERIFY(road.StartProgram(QStringLiteral("\n[App]\nUpdateThroughBackup=true\n"), environment));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().contains("Paused at install"), 120000);

    // Pulled out while the jobs go into the backup.
    const QString volume = road.cardPath;
    QVERIFY(QDir().rename(volume, road.Path(QStringLiteral("card-a"))));
    QVERIFY(road.AnnounceCard(QStringLiteral("disconnect")));
    QFile::remove(pause);
    QVERIFY(
        !road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallInterrupted)"), 60000).isEmpty());

    // Another card at the same place, of the same size.
    QVERIFY(road.MakeCard({"--muid", "OTHER0002"}));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().contains("Card OTHER0002"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(road.program->Count(QStringLiteral("KestrovaDesk: state (InstallCompleted|"
                                                                "InstallFailed|DeviceIsUpToDate)")) > 0,
                             120000);
    QVERIFY2(!road.Log().contains("Offering the backup of"), qPrintable(road.Outputs()));
    QVERIFY(road.AnnounceCard(QStringLiteral("disconnect")));
    QVERIFY(QDir().rename(volume, road.Path(QStringLiteral("card-b"))));

    // A clean card of the same size with no identity is not that card either.
    QVERIFY(road.MakeCard({"--muid", "OTHER0003"}));
    QProcess debugfs;
    debugfs.start(QStringLiteral("debugfs"), {"-w", "-R", "rm /system/identity.txt", ImageOf(volume)});
    QVERIFY(debugfs.waitForFinished(30000));
    QCOMPARE(QProcess::execute(QStringLiteral("e2fsck"), {"-fn", ImageOf(volume)}), 0);
    const int unidentified = road.Log().count("Card not identified");
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().count("Card not identified") > unidentified, 60000);
    QVERIFY2(!road.Log().contains("Offering the backup of"), qPrintable(road.Outputs()));
    QVERIFY(road.AnnounceCard(QStringLiteral("disconnect")));
    QVERIFY(QDir().rename(volume, road.Path(QStringLiteral("card-c"))));

    // The first card is back after that other unit: its own backup is offered.
    QVERIFY(QDir().rename(road.Path(QStringLiteral("card-a")), volume));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().contains("Offering the backup of " + Road::kMuid.toUtf8()), 60000);
}

void RoadOfACardTest::aJobTheMakerCannotServeFailsAloneAndLeavesTheCardsFile_data()
{
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<QString>("why");
    // The maker lists the voice but answers 404 for it (and for its ".md5").
    QTest::newRow("404") << false << "en_GB.voice could not be fetched: the server answered 404";
    // Every download of the voice breaks off: it runs out of resumes while
    // the map is whole, and the map still gets its check.
    QTest::newRow("every download dropped")
        << true << "en_GB.voice could not be fetched: the download broke off 5 times";
}

void RoadOfACardTest::aJobTheMakerCannotServeFailsAloneAndLeavesTheCardsFile()
{
    QFETCH(bool, dropped);
    QFETCH(QString, why);
    Road road;
    QVERIFY(road.IsValid());
    QString tar;
    QVERIFY(MakeMap(road, tar));
    QJsonObject services = DeviceWithJobs({kMap, kVoice});
    if (dropped) {
        road.files.insert(kVoice, Road::RandomBytes(200 * 1024));
        services.insert("faults", QJsonObject{{"/" + kVoice, QJsonObject{{"action", "drop"}}}});
    }
    QVERIFY(road.StartServices(services));
    // The card holds an older voice under the same name.
    const QByteArray oldVoice = "the voice the card had\n";
    QVERIFY(Road::WriteFile(road.Path(QStringLiteral("extra/content/en_GB.voice")), oldVoice));
    QVERIFY(road.MakeCard({QStringLiteral("--content"), road.Path(QStringLiteral("extra"))}));
    QVERIFY(road.StartProgram(QString(), Road::TimeScaled(QStringLiteral("0.1"))));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    const QString state = road.program->WaitFor(
        QStringLiteral("KestrovaDesk: state (InstallCompleted|InstallFailed|DeviceZVFSCorrupted)"), 120000);
    QCOMPARE(state, QStringLiteral("InstallFailed"));
    QVERIFY2(road.Log().contains(why.toUtf8()), qPrintable(why));

    // The voice failed alone, with its code; the map went in.
    QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ error 20003 \\S+/%2")
                                          .arg(Road::kMuid, QRegularExpression::escape(kVoice))),
                 1);
    QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ success 10000 \\S+/%2")
                                          .arg(Road::kMuid, QRegularExpression::escape(kMap))),
                 1);
    // The card's voice is the one it had, and its file system is sound.
    QProcess read;
    read.start(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("cat /content/en_GB.voice"),
                                           road.cardPath + QStringLiteral("/ZORVIK.000")});
    QVERIFY(read.waitForFinished(30000));
    QCOMPARE(read.readAllStandardOutput(), oldVoice);
    const QString verdict = road.VerifyCard({tar}, {});
    QVERIFY2(verdict.contains(QLatin1String("verified job europe.tar 2")), qPrintable(verdict));
    QVERIFY2(verdict.contains(QLatin1String("check clean")), qPrintable(verdict));
}

// The download list asked for one card comes after that card went and
// another came in its place: it is not the new card's job set, and the new
// card's own files stay claimed.
void RoadOfACardTest::aListThatComesAfterItsCardWentIsNotTheNextCards()
{
    Road road;
    QVERIFY(road.IsValid());
    QString tar;
    QVERIFY(MakeMap(road, tar));
    road.files.insert(kVoice, Road::RandomBytes(200 * 1024));
    const auto device = [](const QString& file) {
        return QJsonObject{{"newItems", 1}, {"peek", 200}, {"jobs", QJsonArray{QJsonObject{{"file", file}}}}};
    };
    const QString firstList = "/ods/" + Road::kMuid + "/downloads.xml";
    QVERIFY(road.StartServices(
        QJsonObject{{"devices", QJsonObject{{Road::kMuid, device(kMap)}, {"OTHER0002", device(kVoice)}}},
                    {"faults", QJsonObject{{firstList, QJsonObject{{"action", "hold"}}}}}}));
    QVERIFY(road.MakeCard());
    QVERIFY(road.StartProgram(QStringLiteral("\n[App]\nUpdateThroughBackup=false\n")));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.services->Output().contains("fault " + firstList + " hold"), 60000);

    // The card goes while its list is on the way; another one comes.
    QVERIFY(QDir().rename(road.cardPath, road.Path(QStringLiteral("card-a"))));
    QVERIFY(road.AnnounceCard(QStringLiteral("disconnect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().contains("SupporterManager::onDeviceRemoval"), 20000);
    QVERIFY(road.MakeCard({"--muid", "OTHER0002"}));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    QTRY_COMPARE_WITH_TIMEOUT(
        road.services->Count(QStringLiteral("job-result OTHER0002 \\d+ success 10000 \\S+/%1")
                                 .arg(QRegularExpression::escape(kVoice))),
        1, 120000);

    // The first card's list arrives now.
    QVERIFY(road.ControlServices(QStringLiteral("release"), QJsonObject{{"path", firstList}}));
    QTRY_VERIFY_WITH_TIMEOUT(road.services->Output().contains(QLatin1String("released 1")), 30000);
    // Long enough for a list to start the cache and its first request.
    QTest::qWait(3000);
    // The second card's claims stay.
    QVERIFY(!road.Log().contains("No longer listed"));
    // The first card's map is not fetched for the second card.
    QCOMPARE(road.MakerGets(kMap), 0);
    QCOMPARE(road.services->Count(QStringLiteral("job-result OTHER0002 \\d+ \\S+ \\d+ \\S+/%1")
                                      .arg(QRegularExpression::escape(kMap))),
             0);
}

// The same for the peek: the first card's "jobs wait" does not make the
// second card, for which none wait, fetch and install its jobs.
void RoadOfACardTest::aPeekThatComesAfterItsCardWentIsNotTheNextCards()
{
    Road road;
    QVERIFY(road.IsValid());
    QString tar;
    QVERIFY(MakeMap(road, tar));
    road.files.insert(kVoice, Road::RandomBytes(200 * 1024));
    const QString firstPeek = "/ods/" + Road::kMuid + "/peek";
    const QJsonObject first{
        {"newItems", 1}, {"peek", 200}, {"jobs", QJsonArray{QJsonObject{{"file", kMap}}}}};
    const QJsonObject second{
        {"newItems", 0}, {"peek", 204}, {"jobs", QJsonArray{QJsonObject{{"file", kVoice}}}}};
    QVERIFY(road.StartServices(
        QJsonObject{{"devices", QJsonObject{{Road::kMuid, first}, {"OTHER0002", second}}},
                    {"faults", QJsonObject{{firstPeek, QJsonObject{{"action", "hold"}}}}}}));
    QVERIFY(road.MakeCard());
    QVERIFY(road.StartProgram(QStringLiteral("\n[App]\nUpdateThroughBackup=false\n")));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.services->Output().contains("fault " + firstPeek + " hold"), 60000);

    // The card goes while its peek is on the way; another one comes.
    QVERIFY(QDir().rename(road.cardPath, road.Path(QStringLiteral("card-a"))));
    QVERIFY(road.AnnounceCard(QStringLiteral("disconnect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().contains("SupporterManager::onDeviceRemoval"), 20000);
    QVERIFY(road.MakeCard({"--muid", "OTHER0002"}));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().contains("Card OTHER0002"), 60000);

    // The first card's peek arrives now.
    QVERIFY(road.ControlServices(QStringLiteral("release"), QJsonObject{{"path", firstPeek}}));
    const QString secondList = QStringLiteral("GET /ods/OTHER0002/downloads.xml");
    QTRY_VERIFY_WITH_TIMEOUT(
        road.Log().contains("The peek of " + Road::kMuid.toUtf8() + " came while OTHER0002") ||
            road.services->Output().contains(secondList),
        60000);
    // The second card asks for itself and is told nothing waits: no list,
    // no job.
    QTRY_VERIFY_WITH_TIMEOUT(road.services->Output().contains(QLatin1String("GET /ods/OTHER0002/peek")),
                             60000);
    QCOMPARE(road.services->Output().count(secondList), 0);
    QCOMPARE(road.services->Count(QStringLiteral("job-result OTHER0002 .*")), 0);
}

void RoadOfACardTest::anUpToDateCardIsOnlyRead()
{
    Road road;
    QVERIFY(road.IsValid());
    QString tar;
    QVERIFY(MakeMap(road, tar));
    QVERIFY(road.StartServices(DeviceWithJobs({kMap})));
    QVERIFY(road.MakeCard());
    QVERIFY(road.StartProgram(QStringLiteral("\n[App]\nUpdateThroughBackup=true\n")));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    QCOMPARE(
        road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted|InstallFailed)"), 120000),
        QStringLiteral("InstallCompleted"));
    const QString image = road.cardPath + QStringLiteral("/ZORVIK.000");
    QVERIFY(QFileInfo::exists(image));

    // Taken out and put back: the maker has nothing new for it.
    QVERIFY(road.AnnounceCard(QStringLiteral("disconnect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().contains("SupporterManager::onDeviceRemoval"), 20000);
    const QByteArray digest = Digest(image);
    const QDateTime modified = QFileInfo(image).lastModified();
    const int from = int(road.program->Output().size());
    const qsizetype logFrom = road.Log().size();
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    // Identified and asked for its jobs again: none wait, so nothing is
    // copied or written.
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().mid(logFrom).contains("no jobs wait: the unit is left as it is"),
                             60000);
    QVERIFY(
        WaitAfter(road, from, QStringLiteral("KestrovaDesk: state (InstallCompleted|InstallFailed)"), 3000)
            .isEmpty());
    const QByteArray later = road.Log().mid(logFrom);
    QVERIFY2(!later.contains("Device state: InstallingPrepareBackup") &&
                 !later.contains("Device state: Installing,"),
             later.constData());
    QCOMPARE(Digest(image), digest);
    QCOMPARE(QFileInfo(image).lastModified(), modified);
    QCOMPARE(road.MakerGets(kMap), 1);
}

void RoadOfACardTest::theBackupTextsAreShown()
{
    Road road;
    QVERIFY(road.IsValid());
    QString tar;
    QVERIFY(MakeMap(road, tar));
    QVERIFY(road.StartServices(DeviceWithJobs({kMap})));
    QVERIFY(road.MakeCard());
    // The copy is held after its first piece until the pause file goes.
    const QString pause = road.Path(QStringLiteral("pause"));
    QVERIFY(Road::WriteFile(pause, "hold"));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("KESTROVA_CARD_PAUSE_AT"), QStringLiteral("backup"));
    environment.insert(QStringLiteral("KESTROVA_CARD_PAUSE_FILE"), pause);
    QVERIFY(road.StartProgram(QStringLiteral("\n[App]\nUpdateThroughBackup=true\n"), environment));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    // What the status area says while the backup is made.
    const QString message = road.program->WaitFor(
        QStringLiteral("KestrovaDesk: message (Busy preparing backup copy\\.\\.\\. / Updating content to the "
                       "local backup)"),
        120000);
    QVERIFY2(!message.isEmpty(), qPrintable(road.program->Output()));
    QVERIFY(QFile::remove(pause));
    QCOMPARE(
        road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted|InstallFailed)"), 120000),
        QStringLiteral("InstallCompleted"));
    // ... and while it is written back.
    QVERIFY(road.program->Output().contains(
        QLatin1String("KestrovaDesk: message Busy restoring the backup copy...")));
    // In that order, as the program's state says installing.
    const QString output = road.program->Output();
    const qsizetype busy = output.indexOf(QLatin1String("KestrovaDesk: state BusyInstalling"));
    QVERIFY(busy >= 0 && busy < output.indexOf(QLatin1String("Busy preparing backup copy...")));
}

void RoadOfACardTest::aCardThatWouldFailItsCheckAfterWritingIsNotWritten()
{
    Road road;
    QVERIFY(road.IsValid());
    QString tar;
    QVERIFY(MakeMap(road, tar));
    QVERIFY(road.StartServices(DeviceWithJobs({kMap})));
    QVERIFY(road.MakeCard());
    // A card whose file system keeps quota files: libext2fs does not keep
    // them up to date, so every write would leave it failing its check.
    const QString image = road.cardPath + QStringLiteral("/ZORVIK.000");
    QCOMPARE(
        QProcess::execute(QStringLiteral("tune2fs"), {QStringLiteral("-O"), QStringLiteral("quota"), image}),
        0);
    QCOMPARE(QProcess::execute(QStringLiteral("e2fsck"), {QStringLiteral("-fn"), image}), 0);
    const QByteArray digest = Digest(image);
    for (const bool throughBackup : {false, true}) {
        QVERIFY(
            road.StartProgram(QStringLiteral("\n[App]\nUpdateThroughBackup=%1\n")
                                  .arg(throughBackup ? QStringLiteral("true") : QStringLiteral("false"))));
        QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
        QCOMPARE(
            road.program->WaitFor(
                QStringLiteral("KestrovaDesk: state (InstallCompleted|InstallFailed|DeviceZVFSCorrupted)"),
                120000),
            QStringLiteral("InstallFailed"));
        QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ error \\d+ \\S+/%2")
                                              .arg(Road::kMuid, QRegularExpression::escape(kMap))),
                     throughBackup ? 2 : 1);
        QCOMPARE(road.services->Count(QStringLiteral("job-result .* success .*")), 0);
        QVERIFY(road.Log().contains("keeps quota files"));
        // Not a byte was written, and the card still passes its check.
        QCOMPARE(Digest(image), digest);
        QCOMPARE(QProcess::execute(QStringLiteral("e2fsck"), {QStringLiteral("-fn"), image}), 0);
        int exitCode = -1;
        QVERIFY(road.program->Terminate(&exitCode));
    }
}

void RoadOfACardTest::aCardFailingItsCheckAfterTheWritesIsNotSuccess_data()
{
    QTest::addColumn<bool>("throughBackup");
    QTest::newRow("through a backup") << true;
    QTest::newRow("straight onto the card") << false;
}

void RoadOfACardTest::aCardFailingItsCheckAfterTheWritesIsNotSuccess()
{
    QFETCH(bool, throughBackup);
    Road road;
    QVERIFY(road.IsValid());
    QString tar;
    QVERIFY(MakeMap(road, tar));
    QVERIFY(road.StartServices(DeviceWithJobs({kMap})));
    QVERIFY(road.MakeCard());
    // The machine's e2fsck, except that an image holding the map's files is
    // judged damaged: whatever our writes did, the check after them fails.
    const QString tools = road.Path(QStringLiteral("tools"));
    QVERIFY(
        Road::WriteFile(tools + QStringLiteral("/e2fsck"),
                        "#!/bin/sh\n"
                        "for image; do :; done\n"
                        "if debugfs -R 'stat /maps/readme.txt' \"$image\" 2>/dev/null | grep -q Inode; then\n"
                        "  echo \"$image: the test says damaged\"; exit 4\n"
                        "fi\n"
                        "exec /usr/sbin/e2fsck \"$@\"\n"));
    QVERIFY(QFile::setPermissions(tools + QStringLiteral("/e2fsck"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"),
                       tools + QStringLiteral(":/usr/sbin:/sbin:") + qEnvironmentVariable("PATH"));
    const QString image = road.cardPath + QStringLiteral("/ZORVIK.000");
    const QByteArray digest = Digest(image);
    QVERIFY(road.StartProgram(QStringLiteral("\n[App]\nUpdateThroughBackup=%1\n")
                                  .arg(throughBackup ? QStringLiteral("true") : QStringLiteral("false")),
                              environment));
    QVERIFY(road.AnnounceCard(QStringLiteral("connect")));
    QCOMPARE(road.program->WaitFor(
                 QStringLiteral("KestrovaDesk: state (InstallCompleted|InstallFailed|DeviceZVFSCorrupted)"),
                 120000),
             QStringLiteral("InstallFailed"));
    QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ error 20007 \\S+/%2")
                                          .arg(Road::kMuid, QRegularExpression::escape(kMap))),
                 1);
    QCOMPARE(road.services->Count(QStringLiteral("job-result .* success .*")), 0);
    if (throughBackup) {
        // The card was never written, and the damaged copy is gone.
        QVERIFY(road.Log().contains("the backup copy failed its check after the install"));
        QCOMPARE(Digest(image), digest);
        QVERIFY(!QFileInfo::exists(road.ProfilePath(QStringLiteral("CardBackups/") + Road::kMuid)));
    } else {
        // No backup to go back to: said so, and the card left as the check found it.
        QVERIFY(road.Log().contains("no backup was taken: the card is left as the check found it"));
        QVERIFY(Digest(image) != digest);
    }
}

QTEST_GUILESS_MAIN(RoadOfACardTest)
#include "RoadOfACardTest.moc"
