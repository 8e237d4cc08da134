#include "Road.h"

#include <QDir>
#include <QProcess>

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
};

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

QTEST_GUILESS_MAIN(RoadOfACardTest)
#include "RoadOfACardTest.moc"
