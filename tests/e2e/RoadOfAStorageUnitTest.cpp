#include "Road.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

// The road of a storage unit (a unit that shows up as a USB drive): the real
// program with a profile of its own, the maker's services, and the unit's
// volume made by kestrova-sim-disk (FAT32 on a loop device where allowed,
// else through FUSE, else a folder). The program itself is the installer: it identifies the
// unit from its volume, caches the maker's jobs, and on the trigger unpacks
// them onto the volume.
class RoadOfAStorageUnitTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { iRoad.reset(); }

    void aStorageUnitGetsItsContent();
    void pulledOutInTheMiddleOfAnUnpackKeepsTheOldContentAndFinishesOnceBack();
    void aFullVolumeGetsNoByte();
    void aReadOnlyVolumeFails();
    void aPackageDamagedInTheCacheInstallsNothing();
    void aDownloadThatNeverMatchesItsChecksumFailsAsDamaged();
    void aNameFatCannotHoldFailsTheJob();
    void anArchiveThatCannotBeWrittenWholeFailsAndLeavesTheUnitAsItWas_data();
    void anArchiveThatCannotBeWrittenWholeFailsAndLeavesTheUnitAsItWas();
    void aJobTheMakerWithdrewIsNotInstalled();
    void aListThatIsNoneWithdrawsNothing();

private:
    // Starts services, volume and program with the road's files.
    void Start(const QStringList& volumeArguments = QStringList());
    void SubscribePage();
    QString WaitForState(const QString& pattern, int timeoutMs = 120000);
    QMap<QString, QByteArray> VolumeTree() const;
    bool PageHeardError() const;
    // The storage manager's lines of the program's log.
    QString DiskLog() const;

    std::unique_ptr<Road> iRoad;
};

namespace {

const QString kMap = QStringLiteral("maps/europe.pkg");
const QString kVoice = QStringLiteral("voices/en_GB.voice");

} // namespace

void RoadOfAStorageUnitTest::init()
{
    iRoad = std::make_unique<Road>();
    QVERIFY(iRoad->IsValid());
    const QByteArray map =
        Road::Package({{QStringLiteral("maps/europe/roads.dat"), Road::RandomBytes(2 << 20)},
                       {QStringLiteral("maps/europe/names.idx"), Road::RandomBytes(90000)},
                       {QStringLiteral("maps/readme.txt"), "Europe\n"}});
    QVERIFY(!map.isEmpty());
    iRoad->files = {{kMap, map}, {kVoice, Road::RandomBytes(300 * 1024)}};
}

void RoadOfAStorageUnitTest::Start(const QStringList& volumeArguments)
{
    Road& road = *iRoad;
    QVERIFY(road.StartServices());
    QVERIFY(road.MakeVolume(volumeArguments));
    QVERIFY(road.StartProgram(QStringLiteral("\n[Environment]\nMassStorage=true\n")));
}

void RoadOfAStorageUnitTest::SubscribePage()
{
    Road& road = *iRoad;
    const QByteArray muid = Road::kMuid.toLatin1();
    QVERIFY(road.ConnectPage());
    road.page->Send("HAND", 1);
    road.page->Send("JOBS", 11, "<job-status interval=\"500\" muid=\"" + muid + "\"/>");
    road.page->Send("JOBP", 12, "<job-progress interval=\"500\" muid=\"" + muid + "\"/>");
    QTRY_VERIFY(!road.page->Frames("HAND").isEmpty());
}

QString RoadOfAStorageUnitTest::WaitForState(const QString& pattern, int timeoutMs)
{
    return iRoad->program->WaitFor(QStringLiteral("KestrovaDesk: state (%1)").arg(pattern), timeoutMs);
}

QMap<QString, QByteArray> RoadOfAStorageUnitTest::VolumeTree() const
{
    QMap<QString, QByteArray> tree;
    const QString root = iRoad->volumePath;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        tree.insert(QDir(root).relativeFilePath(it.filePath()),
                    it.fileInfo().isDir() ? QByteArray("<dir>") : Road::ReadFile(it.filePath()));
    }
    return tree;
}

QString RoadOfAStorageUnitTest::DiskLog() const
{
    QStringList lines;
    for (const QByteArray& line : iRoad->Log().split('\n')) {
        if (line.contains("Disk") || line.contains("Volume") || line.contains("JobResult") ||
            line.contains("Tar"))
            lines << QString::fromUtf8(line);
    }
    return lines.join(QLatin1Char('\n'));
}

bool RoadOfAStorageUnitTest::PageHeardError() const
{
    for (const FlashMessage& report : iRoad->page->Frames("JOBS") + iRoad->page->Frames("JOBP")) {
        if (report.GetContent() && report.GetContent()->contains("\"error\""))
            return true;
    }
    return false;
}

void RoadOfAStorageUnitTest::aStorageUnitGetsItsContent()
{
    Start();
    Road& road = *iRoad;
    SubscribePage();
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed")) ==
                 QLatin1String("InstallCompleted"),
             qPrintable(road.program->Output() + DiskLog()));

    // The volume holds what tar -x of each package gives, and the plain file.
    const QString check = road.CheckVolume({kMap, kVoice});
    QVERIFY2(check.contains(QLatin1String("verified europe.pkg 3")) &&
                 check.contains(QLatin1String("verified en_GB.voice 1")),
             qPrintable(check));
    QVERIFY(QDir(road.volumePath + QStringLiteral("/ZORVIK/Staging")).isEmpty());
    // Flushed once complete (no disk service knows this volume).
    QTRY_VERIFY(
        road.Log().contains("install complete; Everything is written to the unit: it is safe to remove."));
    // The maker sent each file once and heard how each job ended.
    for (const QString& file : {kMap, kVoice}) {
        QCOMPARE(road.MakerGets(file), 1);
        QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ success 10000 \\S+/%2")
                                              .arg(Road::kMuid, QRegularExpression::escape(file))),
                     1);
    }
    // The page followed the storage unit's jobs, each report with the id of
    // its (first) subscription, as for a unit on a USB network link.
    QTRY_VERIFY(!road.page->Frames("JOBS").isEmpty());
    QTRY_VERIFY(!road.page->Frames("JOBP").isEmpty());
    bool sawStorageJobs = false;
    for (const FlashMessage& report : road.page->Frames("JOBS")) {
        QCOMPARE(report.GetID(), 11u);
        sawStorageJobs =
            sawStorageJobs || (report.GetContent() && report.GetContent()->contains("europe.pkg"));
    }
    QVERIFY(sawStorageJobs);
    for (const FlashMessage& report : road.page->Frames("JOBP"))
        QCOMPARE(report.GetID(), 11u);

    int exitCode = -1;
    QVERIFY(road.program->Terminate(&exitCode));
    QCOMPARE(exitCode, 0);
    const QByteArray log = road.Log();
    QVERIFY2(!log.contains("|Error|") && !log.contains("|Exception|"), log.constData());

    // Kept for a later run (as the demo's kept folder does) and plugged in
    // again, the volume still holds what was installed.
    QVERIFY(road.VolumeCommand({QStringLiteral("keep")}));
    QVERIFY(road.VolumeCommand({QStringLiteral("plug")}));
    QCOMPARE(road.CheckVolume({kMap, kVoice}), check);
}

void RoadOfAStorageUnitTest::pulledOutInTheMiddleOfAnUnpackKeepsTheOldContentAndFinishesOnceBack()
{
    // A package large enough to pull the unit out while it is unpacked.
    QMap<QString, QByteArray> tree;
    for (int i = 0; i < 48; ++i)
        tree.insert(QStringLiteral("maps/europe/tile%1.dat").arg(i, 2, 10, QLatin1Char('0')),
                    Road::RandomBytes(1024 * 1024 + i));
    iRoad->files = {{kMap, Road::Package(tree)}};
    QVERIFY(!iRoad->files.value(kMap).isEmpty());
    Road& road = *iRoad;
    QVERIFY(road.StartServices());
    QVERIFY(road.MakeVolume());
    // What an earlier install left on the unit.
    const QString content = road.volumePath + QStringLiteral("/ZORVIK/Content/");
    QVERIFY(Road::WriteFile(content + QStringLiteral("maps/europe/tile00.dat"), "old tile"));
    QVERIFY(road.StartProgram(
        QStringLiteral("\n[Environment]\nMassStorage=true\n[Config]\nValidationPacing=false\n")));
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));

    // Pulled out once the unpacking has begun: the unit goes, and its volume
    // with it (unmounted, or the folder taken away).
    const QString staging = road.volumePath + QStringLiteral("/ZORVIK/Staging");
    QVERIFY2(WaitUntil(
                 [&] {
                     QDirIterator it(staging, QDir::Files, QDirIterator::Subdirectories);
                     return it.hasNext();
                 },
                 120000),
             qPrintable(road.program->Output() + DiskLog()));
    QVERIFY(road.AnnounceStorage(QStringLiteral("disconnect")));
    QVERIFY(road.VolumeCommand({QStringLiteral("pull")}));
    QVERIFY2(!WaitForState(QStringLiteral("InstallInterrupted"), 30000).isEmpty(),
             qPrintable(road.program->Output() + DiskLog()));

    // Back in the computer's hands: the old content is intact and no file of
    // the new one is in place.
    QVERIFY(road.VolumeCommand({QStringLiteral("plug")}));
    QCOMPARE(Road::ReadFile(content + QStringLiteral("maps/europe/tile00.dat")), QByteArray("old tile"));
    QCOMPARE(QDir(content + QStringLiteral("maps/europe")).entryList(QDir::Files),
             QStringList{QStringLiteral("tile00.dat")});
    QVERIFY(!QFileInfo::exists(road.volumePath + QStringLiteral("/ZORVIK/Installed.xml")));

    // Plugged in again: the abandoned staging folder goes, the install ends,
    // and nothing is fetched from the maker again.
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed")) ==
                 QLatin1String("InstallCompleted"),
             qPrintable(road.program->Output() + DiskLog()));
    const QString check = road.CheckVolume({kMap});
    QVERIFY2(check.contains(QLatin1String("verified europe.pkg 48")), qPrintable(check));
    QVERIFY(QDir(staging).isEmpty());
    QVERIFY(road.Log().contains("removed the abandoned staging folder"));
    QCOMPARE(road.MakerGets(kMap), 1);
}

void RoadOfAStorageUnitTest::aFullVolumeGetsNoByte()
{
    // The unit lets content use less than the map needs.
    Start({QStringLiteral("--free"), QStringLiteral("1500000")});
    Road& road = *iRoad;
    const QMap<QString, QByteArray> before = VolumeTree();
    SubscribePage();
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed")) == QLatin1String("InstallFailed"),
             qPrintable(road.program->Output() + DiskLog()));
    QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ error 20004 \\S+/%2")
                                          .arg(Road::kMuid, QRegularExpression::escape(kMap))),
                 1);
    // The status display names the item and how much more room it needs:
    // the unit lets content use 1.5 MB of the map's 3.3 MB (margin included).
    const QString told = road.program->WaitFor(
        QStringLiteral("KestrovaDesk: message (There is not enough room on your device for europe\\.pkg: it "
                       "needs (\\d+(\\.\\d)? MB) more\\. Free up room on it, then try again\\.) / Try again"),
        30000);
    QVERIFY2(!told.isEmpty(), qPrintable(road.program->Output()));
    QVERIFY2(told.contains(QLatin1String("needs 1.7 MB")), qPrintable(told));
    // The voice fits and is installed; of the map not one byte is on the unit.
    QTRY_COMPARE(
        road.services->Count(QStringLiteral("job-result %1 \\d+ success 10000 \\S+").arg(Road::kMuid)), 1);
    QMap<QString, QByteArray> after = VolumeTree();
    for (const QString& path : after.keys()) {
        if (path.startsWith(QLatin1String("ZORVIK/Content")) && !path.contains(QLatin1String("maps")))
            after.remove(path);
    }
    after.remove(QStringLiteral("ZORVIK/Installed.xml"));
    after.remove(QStringLiteral("ZORVIK/Staging"));
    QCOMPARE(after, before);
    QTRY_VERIFY(PageHeardError());
}

void RoadOfAStorageUnitTest::aReadOnlyVolumeFails()
{
    Start({QStringLiteral("--read-only")});
    Road& road = *iRoad;
    const QMap<QString, QByteArray> before = VolumeTree();
    SubscribePage();
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed")) == QLatin1String("InstallFailed"),
             qPrintable(road.program->Output() + DiskLog()));
    QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ error 20005 \\S+").arg(Road::kMuid)),
                 2);
    QCOMPARE(VolumeTree(), before);
    // The failure names the first entry it could not write.
    QVERIFY(road.Log().contains("read-only: entry maps/"));
    QTRY_VERIFY(PageHeardError());
}

void RoadOfAStorageUnitTest::aPackageDamagedInTheCacheInstallsNothing()
{
    // One byte of block 3 changed at the maker: its ".md5" is the damaged
    // file's, so the cache takes it; the package's own digests do not.
    QByteArray map = iRoad->files.value(kMap);
    const int header = 8 + 4 + 4 + int(qstrlen("bs=102400")) + 1 + 8;
    const int offset = header + 2 * (102400 + 20) + 20 + 100;
    map[offset] = char(map[offset] ^ 0x5a);
    iRoad->files.insert(kMap, map);
    Start();
    Road& road = *iRoad;
    SubscribePage();
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed")) == QLatin1String("InstallFailed"),
             qPrintable(road.program->Output() + DiskLog()));
    QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ error 20002 \\S+/%2")
                                          .arg(Road::kMuid, QRegularExpression::escape(kMap))),
                 1);
    // Nothing of the package is in place, nor on its way.
    QVERIFY(!QFileInfo::exists(road.volumePath + QStringLiteral("/ZORVIK/Content/maps")));
    QVERIFY(QDir(road.volumePath + QStringLiteral("/ZORVIK/Staging")).isEmpty());
    QVERIFY(road.Log().contains("Hash value mismatch"));
    QCOMPARE(road.MakerGets(kMap), 1);
    QTRY_VERIFY(PageHeardError());
}

void RoadOfAStorageUnitTest::aDownloadThatNeverMatchesItsChecksumFailsAsDamaged()
{
    // The maker's ".md5" never matches: the cache gives the file up after its
    // downloads. The job says it arrived damaged, not that it is still on
    // its way, so the person is told to fetch it again rather than to wait.
    Road& road = *iRoad;
    const QJsonObject wrong{{"action", "body"}, {"body", QString(32, QLatin1Char('0'))}};
    QVERIFY(road.StartServices(QJsonObject{{"faults", QJsonObject{{"/" + kMap + ".md5", wrong}}}}));
    QVERIFY(road.MakeVolume());
    QVERIFY(road.StartProgram(QStringLiteral("\n[Environment]\nMassStorage=true\n")));
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed"), 120000) ==
                 QLatin1String("InstallFailed"),
             qPrintable(road.program->Output() + DiskLog()));
    const QString map = QRegularExpression::escape(kMap);
    QTRY_COMPARE(
        road.services->Count(QStringLiteral("job-result %1 \\d+ error 20002 \\S+/%2").arg(Road::kMuid, map)),
        1);
    QCOMPARE(
        road.services->Count(QStringLiteral("job-result %1 \\d+ error 20003 \\S+/%2").arg(Road::kMuid, map)),
        0);
    QVERIFY(!QFileInfo::exists(road.volumePath + QStringLiteral("/ZORVIK/Content/maps")));
}

void RoadOfAStorageUnitTest::aNameFatCannotHoldFailsTheJob()
{
    iRoad->files.insert(kMap, Road::Package({{QStringLiteral("maps/ok.dat"), "fine"},
                                             {QStringLiteral("maps/what?.dat"), "no FAT name"}}));
    Start();
    Road& road = *iRoad;
    SubscribePage();
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed")) == QLatin1String("InstallFailed"),
             qPrintable(road.program->Output() + DiskLog()));
    QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ error 20006 \\S+/%2")
                                          .arg(Road::kMuid, QRegularExpression::escape(kMap))),
                 1);
    QVERIFY(!QFileInfo::exists(road.volumePath + QStringLiteral("/ZORVIK/Content/maps")));
    // The page is told which entry, as the job's text.
    QTRY_VERIFY(PageHeardError());
    bool named = false;
    for (const FlashMessage& report : road.page->Frames("JOBS"))
        named = named || (report.GetContent() && report.GetContent()->contains("entry maps/what?.dat"));
    QVERIFY(named);
}

void RoadOfAStorageUnitTest::aJobTheMakerWithdrewIsNotInstalled()
{
    // The first list names a third job whose file the maker can't serve.
    const QString withdrawn = QStringLiteral("maps/withdrawn.pkg");
    const auto jobs = [](const QStringList& files) {
        QJsonArray list;
        for (const QString& file : files)
            list.append(QJsonObject{{"file", file}});
        return QJsonObject{{"jobs", list}};
    };
    Road& road = *iRoad;
    QVERIFY(road.StartServices(
        QJsonObject{{"devices", QJsonObject{{Road::kMuid, QJsonObject{{"newItems", 2}, {"peek", 200}}}}}}));
    QVERIFY(road.ControlServices(QStringLiteral("device/") + Road::kMuid, jobs({kMap, kVoice, withdrawn})));
    QVERIFY(road.MakeVolume());
    QVERIFY(road.StartProgram(QStringLiteral("\n[Environment]\nMassStorage=true\n")));
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed")) == QLatin1String("InstallFailed"),
             qPrintable(road.program->Output() + DiskLog()));
    QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ error 20003 \\S+/%2")
                                          .arg(Road::kMuid, QRegularExpression::escape(withdrawn))),
                 1);

    // The maker withdraws it; the unit comes again.
    QVERIFY(road.ControlServices(QStringLiteral("device/") + Road::kMuid, jobs({kMap, kVoice})));
    QVERIFY(road.AnnounceStorage(QStringLiteral("disconnect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().contains("SupporterManager::onDeviceRemoval"), 20000);
    const qsizetype from = road.program->Output().size();
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QTRY_VERIFY_WITH_TIMEOUT(
        road.program->Output().mid(from).contains(QLatin1String("state InstallCompleted")) ||
            road.program->Output().mid(from).contains(QLatin1String("state InstallFailed")),
        120000);
    QVERIFY2(road.program->Output().mid(from).contains(QLatin1String("state InstallCompleted")),
             qPrintable(road.program->Output() + DiskLog()));
    // Its job is not the unit's any more: no second result for it, and the
    // session ran the two listed jobs only.
    QCOMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ \\S+ \\d+ \\S+/%2")
                                      .arg(Road::kMuid, QRegularExpression::escape(withdrawn))),
             1);
    QVERIFY(road.Log().contains("No longer listed: ") && road.Log().contains("withdrawn.pkg"));
    QVERIFY2(road.Log().contains("2 jobs for " + Road::kMuid.toUpper().toLatin1()), qPrintable(DiskLog()));
    QVERIFY(!QFileInfo::exists(road.volumePath + QStringLiteral("/ZORVIK/Content/maps/withdrawn")));
}

void RoadOfAStorageUnitTest::aListThatIsNoneWithdrawsNothing()
{
    // A portal's page (a hotel's Wi-Fi) answered with 200 for the download
    // list names no job: it must not release what the cache holds for them.
    Road& road = *iRoad;
    QVERIFY(road.StartServices(
        QJsonObject{{"devices", QJsonObject{{Road::kMuid, QJsonObject{{"newItems", 2}, {"peek", 200}}}}}}));
    QVERIFY(road.ControlServices(
        QStringLiteral("device/") + Road::kMuid,
        QJsonObject{{"jobs", QJsonArray{QJsonObject{{"file", kMap}}, QJsonObject{{"file", kVoice}}}},
                    {"etag", "\"first\""}}));
    QVERIFY(road.MakeVolume());
    QVERIFY(road.StartProgram(QStringLiteral("\n[Environment]\nMassStorage=true\n")));
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed")) ==
                 QLatin1String("InstallCompleted"),
             qPrintable(road.program->Output() + DiskLog()));
    const QString status = road.ProfilePath(QStringLiteral("Cache/cache-status.xml"));
    QVERIFY(Road::ReadFile(status).contains(kMap.toUtf8()));

    const QString list = "/ods/" + Road::kMuid + "/downloads.xml";
    QVERIFY(road.ControlServices(
        QStringLiteral("fault"),
        QJsonObject{{"path", list},
                    {"action", "body"},
                    {"body", "<html><body><p>Log in to use the Wi-Fi</p></body></html>"}}));
    QVERIFY(
        road.ControlServices(QStringLiteral("device/") + Road::kMuid, QJsonObject{{"etag", "\"second\""}}));
    QVERIFY(road.AnnounceStorage(QStringLiteral("disconnect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.Log().contains("SupporterManager::onDeviceRemoval"), 20000);
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QTRY_VERIFY_WITH_TIMEOUT(road.services->Output().contains("fault " + list), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(
        road.Log().contains("no whole download list") || road.Log().contains("No longer listed: "), 60000);
    QVERIFY2(!road.Log().contains("No longer listed: "), qPrintable(road.Log()));
    QTest::qWait(1000);
    QVERIFY2(Road::ReadFile(status).contains(kMap.toUtf8()), Road::ReadFile(status).constData());
    QVERIFY2(Road::ReadFile(status).contains(kVoice.toUtf8()), Road::ReadFile(status).constData());
}

void RoadOfAStorageUnitTest::anArchiveThatCannotBeWrittenWholeFailsAndLeavesTheUnitAsItWas_data()
{
    QTest::addColumn<QStringList>("tarArguments");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("named");
    QTest::newRow("cut off") << QStringList{QStringLiteral("--format=gnu")} << QStringLiteral("cut") << 20002
                             << QStringLiteral("maps/europe/roads.dat holds 1000000 of its 4000000 bytes");
    QTest::newRow("hard link") << QStringList{QStringLiteral("--format=gnu")} << QStringLiteral("link")
                               << 20006 << QStringLiteral("entry maps/europe/second.dat");
    QTest::newRow("sparse, old GNU")
        << QStringList{QStringLiteral("--format=gnu"), QStringLiteral("--sparse")} << QStringLiteral("sparse")
        << 20006 << QStringLiteral("sparse file, which is not unpacked: maps/europe/roads.dat");
    QTest::newRow("sparse, pax 1.0") << QStringList{QStringLiteral("--format=posix"),
                                                    QStringLiteral("--sparse"),
                                                    QStringLiteral("--sparse-version=1.0")}
                                     << QStringLiteral("sparse") << 20006
                                     << QStringLiteral(
                                            "sparse file, which is not unpacked: maps/europe/roads.dat");
    QTest::newRow("unknown type flag")
        << QStringList{QStringLiteral("--format=gnu")} << QStringLiteral("flag") << 20006
        << QStringLiteral("unknown type 'Z' not unpacked: maps/europe/roads.dat");
}

void RoadOfAStorageUnitTest::anArchiveThatCannotBeWrittenWholeFailsAndLeavesTheUnitAsItWas()
{
    // The maker's archive is made by GNU tar; its digests are sound.
    QFETCH(QStringList, tarArguments);
    QFETCH(QString, change);
    QFETCH(int, code);
    QFETCH(QString, named);
    QTemporaryDir maker;
    const QString tree = maker.filePath(QStringLiteral("tree/maps/europe/"));
    QVERIFY(QDir().mkpath(tree));
    QFile roads(tree + QStringLiteral("roads.dat"));
    QVERIFY(roads.open(QIODevice::WriteOnly));
    if (change == QLatin1String("sparse")) {
        roads.write("start");
        QVERIFY(roads.resize(4 * 1024 * 1024));
        roads.seek(4 * 1024 * 1024 - 3);
        roads.write("end");
    } else {
        roads.write(Road::RandomBytes(4000000));
    }
    roads.close();
    QVERIFY(Road::WriteFile(tree + QStringLiteral("readme.txt"), "Europe\n"));
    if (change == QLatin1String("link"))
        QVERIFY(::link(QFile::encodeName(tree + QStringLiteral("roads.dat")).constData(),
                       QFile::encodeName(tree + QStringLiteral("second.dat")).constData()) == 0);
    const QString tarPath = maker.filePath(QStringLiteral("content.tar"));
    QCOMPARE(
        QProcess::execute(QStringLiteral("tar"),
                          tarArguments + QStringList{QStringLiteral("--sort=name"), QStringLiteral("-C"),
                                                     maker.filePath(QStringLiteral("tree")),
                                                     QStringLiteral("-cf"), tarPath, QStringLiteral("maps")}),
        0);
    QByteArray tar = Road::ReadFile(tarPath);
    const qsizetype header = tar.indexOf("maps/europe/roads.dat");
    QVERIFY(header >= 0);
    if (change == QLatin1String("cut")) {
        tar.truncate(header + 512 + 1000000);
    } else if (change == QLatin1String("flag")) {
        tar[header + 156] = 'Z';
        quint32 sum = 0;
        for (int i = 0; i < 512; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : quint8(tar.at(header + i));
        tar.replace(header + 148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0' + ' ');
    }
    QVERIFY(Road::WriteFile(tarPath, tar));
    const QString packagePath = maker.filePath(QStringLiteral("content.pkg"));
    QCOMPARE(QProcess::execute(QStringLiteral(KESTROVA_SIM_PACKAGE),
                               {tarPath, packagePath, QStringLiteral("102400")}),
             0);
    iRoad->files = {{kMap, Road::ReadFile(packagePath)}};

    Road& road = *iRoad;
    QVERIFY(road.StartServices());
    QVERIFY(road.MakeVolume());
    // What an earlier install left on the unit.
    const QString content = road.volumePath + QStringLiteral("/ZORVIK/Content/");
    QVERIFY(Road::WriteFile(content + QStringLiteral("maps/europe/roads.dat"), "old roads"));
    QVERIFY(road.StartProgram(QStringLiteral("\n[Environment]\nMassStorage=true\n")));
    SubscribePage();
    QVERIFY(road.AnnounceStorage(QStringLiteral("connect")));
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed")) == QLatin1String("InstallFailed"),
             qPrintable(road.program->Output() + DiskLog()));
    QTRY_COMPARE(road.services->Count(QStringLiteral("job-result %1 \\d+ error %2 \\S+/%3")
                                          .arg(Road::kMuid)
                                          .arg(code)
                                          .arg(QRegularExpression::escape(kMap))),
                 1);
    // The unit holds what it held, and nothing is on its way.
    QCOMPARE(Road::ReadFile(content + QStringLiteral("maps/europe/roads.dat")), QByteArray("old roads"));
    QCOMPARE(QDir(content + QStringLiteral("maps/europe")).entryList(QDir::Files),
             QStringList{QStringLiteral("roads.dat")});
    QVERIFY(QDir(road.volumePath + QStringLiteral("/ZORVIK/Staging")).isEmpty());
    QVERIFY(!QFileInfo::exists(road.volumePath + QStringLiteral("/ZORVIK/Installed.xml")));
    // The page is told which entry, and why.
    QTRY_VERIFY(PageHeardError());
    bool told = false;
    for (const FlashMessage& report : road.page->Frames("JOBS"))
        told = told || (report.GetContent() && report.GetContent()->contains(named.toUtf8()));
    QVERIFY2(told, qPrintable(DiskLog()));
}

QTEST_GUILESS_MAIN(RoadOfAStorageUnitTest)
#include "RoadOfAStorageUnitTest.moc"
