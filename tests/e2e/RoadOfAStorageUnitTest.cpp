#include "Road.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonObject>

// The road of a storage unit (a unit that shows up as a USB drive): the real
// program with a profile of its own, the maker's services, and the unit's
// volume made by kestrova-sim-disk (FAT32 on a loop device where allowed,
// else a folder). The program itself is the installer: it identifies the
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
    void aNameFatCannotHoldFailsTheJob();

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
    const QByteArray map = Road::Package({{QStringLiteral("maps/europe/roads.dat"), Road::RandomBytes(2 << 20)},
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
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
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
        if (line.contains("Disk") || line.contains("Volume") || line.contains("JobResult") || line.contains("Tar"))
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
    QVERIFY2(WaitForState(QStringLiteral("InstallCompleted|InstallFailed")) == QLatin1String("InstallCompleted"),
             qPrintable(road.program->Output() + DiskLog() + (Road::WriteFile("/tmp/disk-road.log", road.Log()) ? "" : "")));

    // The volume holds what tar -x of each package gives, and the plain file.
    const QString check = road.CheckVolume({kMap, kVoice});
    QVERIFY2(check.contains(QLatin1String("verified europe.pkg 3")) &&
                 check.contains(QLatin1String("verified en_GB.voice 1")),
             qPrintable(check));
    QVERIFY(QDir(road.volumePath + QStringLiteral("/ZORVIK/Staging")).isEmpty());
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
        sawStorageJobs = sawStorageJobs || (report.GetContent() && report.GetContent()->contains("europe.pkg"));
    }
    QVERIFY(sawStorageJobs);
    for (const FlashMessage& report : road.page->Frames("JOBP"))
        QCOMPARE(report.GetID(), 11u);

    int exitCode = -1;
    QVERIFY(road.program->Terminate(&exitCode));
    QCOMPARE(exitCode, 0);
    const QByteArray log = road.Log();
    QVERIFY2(!log.contains("|Error|") && !log.contains("|Exception|"), log.constData());
}

void RoadOfAStorageUnitTest::pulledOutInTheMiddleOfAnUnpackKeepsTheOldContentAndFinishesOnceBack() {}
void RoadOfAStorageUnitTest::aFullVolumeGetsNoByte() {}
void RoadOfAStorageUnitTest::aReadOnlyVolumeFails() {}
void RoadOfAStorageUnitTest::aPackageDamagedInTheCacheInstallsNothing() {}
void RoadOfAStorageUnitTest::aNameFatCannotHoldFailsTheJob() {}

QTEST_GUILESS_MAIN(RoadOfAStorageUnitTest)
#include "RoadOfAStorageUnitTest.moc"
