// The storage unit's rules as tables: the identity file, what FAT can hold,
// the room check, and the report documents at each step of an install, read
// the way the support manager reads every unit's.

#include "CachedJobs.h"
#include "FatRules.h"
#include "InstallReport.h"
#include "InstalledRecord.h"
#include "JobResultPost.h"
#include "JobStatus.h"
#include "ProgressReport.h"
#include "RoomCheck.h"
#include "StatusRules.h"
#include "UnitVolume.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <sys/stat.h>

Q_DECLARE_METATYPE(UnitVolume::Verdict)
Q_DECLARE_METATYPE(CachedJobs::FileFacts)

class DiskRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void identity_data();
    void identity();
    void identityOnTheVolume();
    void fatNames_data();
    void fatNames();
    void fatSizes();
    void namesThatAreOneOnFat_data();
    void namesThatAreOneOnFat();
    void namesOfOneInstallAreBounded();
    void room_data();
    void room();
    void reportsAtEachStep();
    void refusalNamesWhoRefused_data();
    void refusalNamesWhoRefused();
    void jobResultDocument();
    void installedRecordReadsBackAndRefusesGarbage();
    void installedRecordAtItsBoundsStillReadsBack_data();
    void installedRecordAtItsBoundsStillReadsBack();
};

namespace {

QByteArray Identity(const QByteArray& muid, const QByteArray& extra = QByteArray())
{
    return "<?xml version=\"1.0\"?><unitinfo><muid>" + muid +
           "</muid><name>Go 500</name><model>go500</model><softwareversion>3.2</softwareversion>" + extra +
           "</unitinfo>";
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

void DiskRulesTest::identity_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<UnitVolume::Verdict>("verdict");
    QTest::addColumn<QString>("muid");
    QTest::addColumn<qint64>("free");
    using V = UnitVolume::Verdict;
    QTest::newRow("good") << Identity("abc123") << V::Unit << "ABC123" << qint64(-1);
    QTest::newRow("free space") << Identity("U1", "<freespace> 5000 </freespace>") << V::Unit << "U1"
                                << qint64(5000);
    QTest::newRow("unknown elements are passed over")
        << Identity("U1", "<colour><shade>red</shade></colour>") << V::Unit << "U1" << qint64(-1);
    QTest::newRow("not XML") << QByteArray("MUID=ABC") << V::Malformed << "" << qint64(-1);
    QTest::newRow("cut short") << Identity("U1").left(40) << V::Malformed << "" << qint64(-1);
    QTest::newRow("another root") << QByteArray("<unit><muid>U1</muid></unit>") << V::Malformed << ""
                                  << qint64(-1);
    QTest::newRow("negative free space")
        << Identity("U1", "<freespace>-1</freespace>") << V::Malformed << "" << qint64(-1);
    QTest::newRow("name too long") << Identity("U1", "<name>" + QByteArray(300, 'x') + "</name>")
                                   << V::Malformed << "" << qint64(-1);
    QTest::newRow("nested elements are passed over")
        << Identity("U1", "<a><b><c><d>x</d></c></b></a>") << V::Unit << "U1" << qint64(-1);
    QTest::newRow("no MUID") << QByteArray("<unitinfo><name>x</name></unitinfo>") << V::InvalidMuid << ""
                             << qint64(-1);
    QTest::newRow("MUID with a space") << Identity("AB 12") << V::InvalidMuid << "" << qint64(-1);
    QTest::newRow("MUID with a hyphen") << Identity("AB-12") << V::InvalidMuid << "" << qint64(-1);
    QTest::newRow("MUID with a slash") << Identity("../x") << V::InvalidMuid << "" << qint64(-1);
    QTest::newRow("MUID not ASCII") << Identity("AB\xc3\xa9") << V::InvalidMuid << "" << qint64(-1);
}

void DiskRulesTest::identity()
{
    QFETCH(QByteArray, document);
    QFETCH(UnitVolume::Verdict, verdict);
    UnitVolume::Identity identity;
    QString error;
    QCOMPARE(UnitVolume::ParseIdentity(document, identity, error), verdict);
    QCOMPARE(error.isEmpty(), verdict == UnitVolume::Verdict::Unit);
    if (verdict == UnitVolume::Verdict::Unit) {
        QTEST(identity.iMuid, "muid");
        QTEST(identity.iFreeSpace, "free");
        QCOMPARE(identity.iModel, QStringLiteral("go500"));
    }
}

void DiskRulesTest::identityOnTheVolume()
{
    QTemporaryDir dir;
    UnitVolume::Identity identity;
    QString error;
    const UnitVolume volume(dir.path());
    // No maker's folder, or one without the file: not the maker's unit.
    QCOMPARE(volume.ReadIdentity(identity, error), UnitVolume::Verdict::NoIdentity);
    QDir().mkpath(volume.MakerFolder());
    QCOMPARE(volume.ReadIdentity(identity, error), UnitVolume::Verdict::NoIdentity);

    QVERIFY(Write(volume.IdentityPath(), Identity("vol1")));
    QCOMPARE(volume.ReadIdentity(identity, error), UnitVolume::Verdict::Unit);
    QCOMPARE(identity.iMuid, QStringLiteral("VOL1"));

    // Larger than an identity file can be: not read as one.
    QVERIFY(Write(volume.IdentityPath(), Identity("vol1", QByteArray(20000, ' '))));
    QCOMPARE(volume.ReadIdentity(identity, error), UnitVolume::Verdict::Malformed);

    // Read through a link (to a file elsewhere on the computer): refused.
    QVERIFY(Write(dir.filePath("elsewhere.xml"), Identity("vol1")));
    QFile::remove(volume.IdentityPath());
    QVERIFY(QFile::link(dir.filePath("elsewhere.xml"), volume.IdentityPath()));
    QCOMPARE(volume.ReadIdentity(identity, error), UnitVolume::Verdict::Malformed);

    // A pipe in its place (a reader would wait for ever) or a folder: refused at once.
    QFile::remove(volume.IdentityPath());
    QCOMPARE(::mkfifo(QFile::encodeName(volume.IdentityPath()).constData(), 0600), 0);
    QCOMPARE(volume.ReadIdentity(identity, error), UnitVolume::Verdict::Malformed);
    QFile::remove(volume.IdentityPath());
    QVERIFY(QDir().mkpath(volume.IdentityPath()));
    QCOMPARE(volume.ReadIdentity(identity, error), UnitVolume::Verdict::Malformed);
    QVERIFY(QDir().rmdir(volume.IdentityPath()));

    // The maker's folder itself a link.
    QTemporaryDir second;
    QDir().mkpath(dir.filePath("real"));
    QVERIFY(Write(dir.filePath("real/UnitInfo.xml"), Identity("vol2")));
    QVERIFY(QFile::link(dir.filePath("real"), second.filePath("ZORVIK")));
    QCOMPARE(UnitVolume(second.path()).ReadIdentity(identity, error), UnitVolume::Verdict::Malformed);
}

void DiskRulesTest::fatNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("fits");
    QTest::newRow("plain") << "maps/europe/roads.dat" << true;
    QTest::newRow("spaces inside and dots") << "My Maps/v1.2 final.dat" << true;
    QTest::newRow("folder with slash") << "maps/" << true;
    QTest::newRow("not ASCII") << QString::fromUtf8("voices/Français.voice") << true;
    QTest::newRow("colon") << "maps/a:b.dat" << false;
    QTest::newRow("question mark") << "what?.dat" << false;
    QTest::newRow("star") << "a*.dat" << false;
    QTest::newRow("angle bracket") << "a<b" << false;
    QTest::newRow("pipe") << "a|b" << false;
    QTest::newRow("quote") << "a\"b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("control character") << QStringLiteral("a\x01"
                                                         "b")
                                       << false;
    QTest::newRow("trailing dot") << "maps/readme." << false;
    QTest::newRow("trailing space") << "maps /x" << false;
    QTest::newRow("device name") << "CON" << false;
    QTest::newRow("device name with extension") << "maps/aux.txt" << false;
    QTest::newRow("device name in lower case") << "lpt1" << false;
    QTest::newRow("name of 255") << QString(255, QLatin1Char('n')) << true;
    QTest::newRow("name of 256") << QString(256, QLatin1Char('n')) << false;
    QTest::newRow("path of 261") << QString(130, QLatin1Char('a')) + "/" + QString(130, QLatin1Char('b'))
                                 << false;
    QTest::newRow("empty part") << "maps//x" << false;
    QTest::newRow("up a folder") << "maps/../x" << false;
}

void DiskRulesTest::fatNames()
{
    QFETCH(QString, path);
    QFETCH(bool, fits);
    const QString refusal = FatRules::NameRefusal(path);
    QVERIFY2(refusal.isEmpty() == fits, qPrintable(refusal));
}

void DiskRulesTest::fatSizes()
{
    QVERIFY(FatRules::SizeRefusal(0).isEmpty());
    QVERIFY(FatRules::SizeRefusal((quint64(1) << 32) - 1).isEmpty());
    QVERIFY(!FatRules::SizeRefusal(quint64(1) << 32).isEmpty());
    QVERIFY(!FatRules::SizeRefusal(quint64(5) << 30).isEmpty());
}

void DiskRulesTest::namesThatAreOneOnFat_data()
{
    QTest::addColumn<QStringList>("entries"); // a trailing "/" marks a folder
    QTest::addColumn<int>("clash");           // index of the entry that clashes, -1 none
    QTest::newRow("distinct") << QStringList{"maps/", "maps/a", "maps/b"} << -1;
    QTest::newRow("folder listed twice") << QStringList{"maps/", "maps/a", "maps/"} << -1;
    QTest::newRow("file repeated as the archive may") << QStringList{"a", "a"} << -1;
    QTest::newRow("letter case of a file") << QStringList{"maps/Roads.dat", "maps/roads.DAT"} << 1;
    QTest::newRow("letter case of a folder") << QStringList{"Maps/a", "maps/b"} << 1;
    QTest::newRow("file where a folder is") << QStringList{"maps/a", "maps"} << 1;
    QTest::newRow("folder where a file is") << QStringList{"maps", "maps/"} << 1;
    QTest::newRow("path through a file") << QStringList{"maps", "maps/a"} << 1;
}

void DiskRulesTest::namesThatAreOneOnFat()
{
    QFETCH(QStringList, entries);
    QFETCH(int, clash);
    FatRules::NameSet names;
    for (int i = 0; i < entries.size(); ++i) {
        const QString refusal = names.Add(entries.at(i), entries.at(i).endsWith(QLatin1Char('/')));
        QVERIFY2(refusal.isEmpty() == (i != clash), qPrintable(QStringLiteral("%1: %2").arg(i).arg(refusal)));
        if (i == clash)
            return;
    }
}

// The set keeps a bounded number of names, however long: one name more is
// refused, one seen before still passes, and a clash is still found at the bound.
void DiskRulesTest::namesOfOneInstallAreBounded()
{
    FatRules::NameSet names;
    const QString folder = QString(200, QLatin1Char('f'));
    QVERIFY(names.Add(folder + QLatin1Char('/'), true).isEmpty());
    for (int i = 1; i < FatRules::NameSet::kMaxNames; ++i)
        QVERIFY(
            names.Add(QStringLiteral("%1/%2").arg(folder).arg(i, 50, 10, QLatin1Char('0')), false).isEmpty());
    QCOMPARE(names.Size(), FatRules::NameSet::kMaxNames);
    QVERIFY(names.Add(QStringLiteral("%1/x").arg(folder), false)
                .contains(QLatin1String("more files and folders")));
    QVERIFY(names.Add(QStringLiteral("%1/%2").arg(folder).arg(7, 50, 10, QLatin1Char('0')), false).isEmpty());
    QVERIFY(!names.Add(QStringLiteral("%1/%2").arg(folder.toUpper()).arg(7, 50, 10, QLatin1Char('0')), false)
                 .isEmpty());
    QVERIFY(
        !names.Add(QStringLiteral("%1/%2/").arg(folder).arg(9, 50, 10, QLatin1Char('0')), true).isEmpty());
}

void DiskRulesTest::room_data()
{
    QTest::addColumn<QList<qint64>>("files");
    QTest::addColumn<int>("folders");
    QTest::addColumn<qint64>("cluster");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<qint64>("unitFree");
    QTest::addColumn<bool>("fits");
    const qint64 m = RoomCheck::kMargin;
    QTest::newRow("plenty") << QList<qint64>{1000, 2000} << 1 << qint64(4096) << qint64(100 << 20)
                            << qint64(-1) << true;
    // 3 files of 1 byte take 3 clusters of 32 KiB, the folder one more.
    QTest::newRow("exactly enough") << QList<qint64>{1, 1, 1} << 1 << qint64(32768) << m + 4 * 32768
                                    << qint64(-1) << true;
    QTest::newRow("one byte short") << QList<qint64>{1, 1, 1} << 1 << qint64(32768) << m + 4 * 32768 - 1
                                    << qint64(-1) << false;
    QTest::newRow("the margin counts")
        << QList<qint64>{4096} << 0 << qint64(4096) << qint64(8192) << qint64(-1) << false;
    QTest::newRow("the unit says less")
        << QList<qint64>{1000} << 0 << qint64(4096) << qint64(100 << 20) << qint64(1000) << false;
    QTest::newRow("the unit says more")
        << QList<qint64>{1000} << 0 << qint64(4096) << qint64(1000) << qint64(100 << 20) << false;
    QTest::newRow("free space unknown")
        << QList<qint64>{1} << 0 << qint64(4096) << qint64(-1) << qint64(-1) << false;
    QTest::newRow("only the unit tells")
        << QList<qint64>{1} << 0 << qint64(4096) << qint64(-1) << qint64(10 << 20) << true;
    QTest::newRow("empty package") << QList<qint64>{} << 0 << qint64(4096) << m << qint64(-1) << true;
}

void DiskRulesTest::room()
{
    QFETCH(QList<qint64>, files);
    QFETCH(int, folders);
    QFETCH(qint64, cluster);
    QFETCH(qint64, free);
    QFETCH(qint64, unitFree);
    QFETCH(bool, fits);
    RoomCheck::Need need;
    for (qint64 size : files)
        RoomCheck::Add(need, size, false, cluster);
    for (int i = 0; i < folders; ++i)
        RoomCheck::Add(need, 0, true, cluster);
    const QString refusal = RoomCheck::Refusal(need, free, unitFree);
    QVERIFY2(refusal.isEmpty() == fits, qPrintable(refusal));
    if (!fits)
        QVERIFY(refusal.startsWith(QLatin1String("Not enough room on the unit")));
}

void DiskRulesTest::reportsAtEachStep()
{
    UnitJob map;
    map.iId = 3;
    map.iUrl = QStringLiteral("http://maker/maps/europe.pkg");
    map.iName = QStringLiteral("europe.pkg");
    UnitJob voice = map;
    voice.iId = 4;
    voice.iUrl = QStringLiteral("http://maker/voices/en_GB.voice");
    voice.iName = QStringLiteral("en_GB.voice");

    InstallReport report(QStringLiteral("unit1"));
    auto decide = [&](ApplicationState state, const QByteArray& document) {
        StatusRules::Inputs in;
        in.state = state;
        in.report = ProgressReport::Parse(document, state == BusyInstalling);
        in.allSucceeded = JobStatus::JobSuccess(QString::fromUtf8(document));
        in.someFailed = JobStatus::JobError(QString::fromUtf8(document));
        return StatusRules::Decide(in);
    };

    // Triggered while the cache still works: pending jobs, a waiting unit,
    // nothing that starts or ends an install.
    report.Begin({map, voice}, InstallReport::Session::Waiting);
    QByteArray status = report.JobStatusDocument();
    QByteArray progress = report.ProgressDocument();
    QVERIFY(status.contains("deviceid=\"UNIT1\""));
    QCOMPARE(ProgressReport::Parse(status, false).kind, int(ProgressReport::JobStatus));
    QCOMPARE(ProgressReport::Parse(status, false).jobs, 2);
    QVERIFY(progress.contains("state=\"waiting\""));
    QCOMPARE(decide(WaitOnStartInstall, status), StatusRules::Nothing);
    QCOMPARE(decide(WaitOnStartInstall, progress), StatusRules::Nothing);

    // Installing: a job in progress starts the install, with its figure.
    report.SetSession(InstallReport::Session::Running);
    report.Jobs()[0].iStatus = UnitJob::Status::Started;
    report.Jobs()[0].iProgress = 5000;
    status = report.JobStatusDocument();
    progress = report.ProgressDocument();
    QCOMPARE(decide(WaitOnStartInstall, status), StatusRules::Started);
    const ProgressReport running = ProgressReport::Parse(progress, true);
    QVERIFY(running.busy);
    QCOMPARE(running.percentage, 25); // half of one job of two
    QCOMPARE(decide(BusyInstalling, status), StatusRules::Nothing);
    QCOMPARE(decide(BusyInstalling, progress), StatusRules::Nothing);

    // One job done, the next pending: still busy.
    report.Jobs()[0].iStatus = UnitJob::Status::Finished;
    report.Jobs()[0].iStatusCode = UnitJob::kInstalled;
    QCOMPARE(decide(BusyInstalling, report.JobStatusDocument()), StatusRules::Nothing);

    // Both done: success, and the install is complete.
    report.Jobs()[1].iStatus = UnitJob::Status::Finished;
    report.Jobs()[1].iStatusCode = UnitJob::kAlreadyInstalled;
    report.SetSession(InstallReport::Session::Done);
    progress = report.ProgressDocument();
    status = report.JobStatusDocument();
    QVERIFY(progress.contains("state=\"success\""));
    QVERIFY(JobStatus::JobSuccess(QString::fromUtf8(progress)));
    QVERIFY(!status.contains("status=\"error\""));
    QCOMPARE(decide(BusyInstalling, progress), StatusRules::Completed);

    // A job that failed: error with its code and text, and the install failed.
    report.Jobs()[1].iStatusCode = UnitJob::kNoRoom;
    report.Jobs()[1].iStatusText = QStringLiteral("Not enough room on the unit: <\"x\"> & more");
    progress = report.ProgressDocument();
    status = report.JobStatusDocument();
    QVERIFY(progress.contains("state=\"error\""));
    QCOMPARE(decide(BusyInstalling, progress), StatusRules::Failed);
    QVERIFY(status.contains("status=\"error\" statuscode=\"20004\""));
    // The text reads back as the unit wrote it: the document stays XML.
    QXmlStreamReader reader(status);
    QString text;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("text"))
            text += reader.readElementText();
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(text, report.Jobs()[1].iStatusText);
}

void DiskRulesTest::jobResultDocument()
{
    UnitJob job;
    job.iId = 7;
    job.iUrl = QStringLiteral("http://maker/a.pkg?x=1&y=2");
    job.iStatusCode = UnitJob::kEntryRefused;
    job.iStatusText = QStringLiteral("entry what?.dat");
    const QByteArray document = JobResultPost::Document(QStringLiteral("abc"), job);
    QXmlStreamReader reader(document);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    QCOMPARE(reader.name(), QLatin1String("jobresult"));
    QCOMPARE(reader.attributes().value(QLatin1String("deviceid")), QLatin1String("ABC"));
    QCOMPARE(reader.attributes().value(QLatin1String("url")), job.iUrl);
    QCOMPARE(reader.attributes().value(QLatin1String("status")), QLatin1String("error"));
    QCOMPARE(reader.attributes().value(QLatin1String("statuscode")), QLatin1String("20006"));
    QCOMPARE(reader.readElementText(), job.iStatusText);
    QCOMPARE(JobResultPost::Url(QStringLiteral("http://h/ods"), QStringLiteral("abc")).toString(),
             QStringLiteral("http://h/ods/ABC/jobresult?api=1.0"));
}

void DiskRulesTest::installedRecordReadsBackAndRefusesGarbage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Installed.xml");
    InstalledRecord record;
    QVERIFY(record.Read(path)); // none yet: empty
    record.Put({QStringLiteral("http://m/a.pkg"),
                QStringLiteral("aa"),
                QStringLiteral("a.pkg"),
                QStringLiteral("2027-01-02T10:00:00Z"),
                {"maps/x", "maps/y"}});
    record.Put({QStringLiteral("http://m/b.voice"),
                QStringLiteral("bb"),
                QStringLiteral("b.voice"),
                QString(),
                {"b.voice"}});
    record.Put({QStringLiteral("http://m/a.pkg"),
                QStringLiteral("cc"),
                QStringLiteral("a.pkg"),
                QString(),
                {"maps/z"}});
    QString error;
    QVERIFY2(InstalledRecord::WriteAtomically(path, record.Document(), &error), qPrintable(error));
    QVERIFY(!QFile::exists(path + ".tmp"));

    InstalledRecord back;
    QVERIFY(back.Read(path));
    QCOMPARE(back.Entries().size(), 2);
    QCOMPARE(back.Find(QStringLiteral("http://m/a.pkg"))->iMd5Hex, QStringLiteral("cc"));
    QCOMPARE(back.Find(QStringLiteral("http://m/a.pkg"))->iFiles, QByteArrayList{"maps/z"});

    for (const QByteArray& garbage :
         {QByteArray("<installed><job url=\"x\">"), QByteArray("<other/>"),
          QByteArray("<installed><job><file><deeper/></file></job></installed>"),
          // Each job costs far more in memory than its bytes in the file.
          "<installed>" + QByteArray("<job/>").repeated(InstalledRecord::kMaxEntries + 1) + "</installed>"}) {
        QVERIFY(Write(path, garbage));
        QVERIFY2(!back.Read(path), garbage.left(80).constData());
        QVERIFY(back.Entries().isEmpty());
    }
    // Larger than a record may be, or a pipe: not read.
    QVERIFY(Write(path, QByteArray(int(InstalledRecord::kMaxSize) + 1, ' ')));
    QVERIFY(!back.Read(path));
    QVERIFY(QFile::remove(path));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QVERIFY(!back.Read(path));
    QVERIFY(QFile::remove(path));
    QVERIFY(Write(path, "<installed>" + QByteArray("<job/>").repeated(InstalledRecord::kMaxEntries) +
                            "</installed>"));
    QVERIFY(back.Read(path));
    QCOMPARE(back.Entries().size(), InstalledRecord::kMaxEntries);
    // One more job keeps the record one that reads back.
    back.Put({QStringLiteral("http://m/new.pkg"), QStringLiteral("dd"), QStringLiteral("new.pkg"), {}, {}});
    QCOMPARE(back.Entries().size(), InstalledRecord::kMaxEntries);
    QVERIFY(InstalledRecord::WriteAtomically(path, back.Document(), &error));
    QVERIFY(back.Read(path));
    QVERIFY(back.Find(QStringLiteral("http://m/new.pkg")));
}

void DiskRulesTest::installedRecordAtItsBoundsStillReadsBack_data()
{
    QTest::addColumn<int>("filesPerJob");
    QTest::addColumn<int>("nameLength");
    // 62 000 files of long names are more bytes than the reader takes; many
    // short ones are more files than it takes.
    QTest::newRow("bytes") << 31000 << 240;
    QTest::newRow("files") << 70000 << 8;
}

void DiskRulesTest::installedRecordAtItsBoundsStillReadsBack()
{
    QFETCH(int, filesPerJob);
    QFETCH(int, nameLength);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Installed.xml"));
    InstalledRecord record;
    for (int job = 0; job < 4; ++job) {
        InstalledRecord::Entry entry{QStringLiteral("http://m/%1.pkg").arg(job),
                                     QStringLiteral("aa"),
                                     QStringLiteral("%1.pkg").arg(job),
                                     QStringLiteral("2027-01-05T00:00:00Z"),
                                     {}};
        for (int i = 0; i < filesPerJob; ++i)
            entry.iFiles
                << QStringLiteral("maps/%1/%2").arg(job).arg(i, nameLength, 10, QLatin1Char('0')).toUtf8();
        QVERIFY(InstalledRecord::Fits(entry));
        record.Put(entry);
        const QByteArray document = record.Document();
        QVERIFY2(document.size() <= InstalledRecord::kMaxSize, qPrintable(QString::number(document.size())));
        QString error;
        QVERIFY(InstalledRecord::WriteAtomically(path, document, &error));
        InstalledRecord back;
        QVERIFY2(back.Read(path),
                 qPrintable(QStringLiteral("job %1, %2 bytes").arg(job).arg(document.size())));
        // The newest job is always named; the oldest made room for it.
        QVERIFY(back.Find(entry.iUrl));
        QCOMPARE(back.Find(entry.iUrl)->iFiles.size(), filesPerJob);
    }
    QVERIFY(record.Entries().size() < 4);
    // What the installer counts while it reads a package is no less than
    // what the record takes, whatever the names hold.
    InstalledRecord::Entry names{QStringLiteral("u"), {}, {}, {}, {}};
    qint64 counted = 0;
    for (const QString& name : {QStringLiteral("maps/a&b\"c<d>.dat"),
                                QStringLiteral("Karte-\u00e9\u5730.txt"), QStringLiteral("tab\there")}) {
        names.iFiles << name.toUtf8();
        counted += InstalledRecord::FileBytes(name);
    }
    InstalledRecord one;
    one.Put(names);
    InstalledRecord none;
    none.Put({QStringLiteral("u"), {}, {}, {}, {}});
    QVERIFY(one.Document().size() - none.Document().size() <= counted);
    // A job that alone is more than a record may hold is refused before it is written.
    InstalledRecord::Entry huge{QStringLiteral("http://m/huge.pkg"), {}, {}, {}, {}};
    for (int i = 0; i <= InstalledRecord::kMaxFiles; ++i)
        huge.iFiles << QByteArray::number(i);
    QString why;
    QVERIFY(!InstalledRecord::Fits(huge, &why));
    QVERIFY(why.contains(QString::number(InstalledRecord::kMaxFiles)));
}

void DiskRulesTest::refusalNamesWhoRefused_data()
{
    QTest::addColumn<CachedJobs::FileFacts>("facts");
    QTest::addColumn<QString>("text");
    CachedJobs::FileFacts whole;
    whole.statusCode = whole.serverStatusCode = 200;
    whole.complete = whole.readable = whole.validated = whole.hasMd5 = true;
    QTest::newRow("whole and checked") << whole << QString();

    CachedJobs::FileFacts missing;
    missing.statusCode = missing.serverStatusCode = 404;
    missing.refused = missing.complete = true;
    QTest::newRow("server 404") << missing << "v.voice could not be fetched: the server answered 404";
    CachedJobs::FileFacts readBack = missing;
    readBack.serverStatusCode = 0; // read back from the status file
    QTest::newRow("404 read back") << readBack << "v.voice could not be fetched: the server answered 404";

    // The server said 200; the cache stopped taking the answer.
    CachedJobs::FileFacts large = missing;
    large.statusCode = 413;
    large.serverStatusCode = 200;
    QTest::newRow("too large")
        << large
        << "v.voice could not be fetched: it came larger than the file may be, and the download cache took "
           "no more of it";
    large.serverStatusCode = 0;
    QTest::newRow("too large, read back")
        << large
        << "v.voice could not be fetched: it came larger than the file may be, and the download cache took "
           "no more of it";

    CachedJobs::FileFacts damaged = missing;
    damaged.statusCode = 500;
    damaged.serverStatusCode = 200;
    damaged.validated = true;
    damaged.restarts = 5;
    QTest::newRow("checksum failed too often")
        << damaged << "v.voice could not be fetched: it failed its checksum on each of 5 downloads";
    CachedJobs::FileFacts serverError = missing;
    serverError.statusCode = serverError.serverStatusCode = 500;
    QTest::newRow("server 500") << serverError << "v.voice could not be fetched: the server answered 500";

    CachedJobs::FileFacts brokenOff;
    brokenOff.statusCode = 206;
    brokenOff.givenUp = true;
    brokenOff.resumes = 5;
    QTest::newRow("too many resumes")
        << brokenOff << "v.voice could not be fetched: the download broke off 5 times";
    CachedJobs::FileFacts partial = brokenOff;
    partial.givenUp = false;
    QTest::newRow("still partial") << partial << "v.voice is not whole in the download cache";

    CachedJobs::FileFacts unchecked = whole;
    unchecked.validated = false;
    QTest::newRow("not checked") << unchecked << "v.voice has no checksum it was validated against";
    CachedJobs::FileFacts noMd5 = whole;
    noMd5.hasMd5 = false;
    QTest::newRow("checked against nothing") << noMd5 << "v.voice has no checksum it was validated against";
}

void DiskRulesTest::refusalNamesWhoRefused()
{
    QFETCH(CachedJobs::FileFacts, facts);
    QFETCH(QString, text);
    QCOMPARE(CachedJobs::Refusal(QStringLiteral("v.voice"), facts), text);
    // Only a file that kept failing its checksum fails as damaged.
    QCOMPARE(CachedJobs::RefusalCode(facts),
             text.contains(QLatin1String("failed its checksum")) ? UnitJob::kInvalid : UnitJob::kNotCached);
}

QTEST_GUILESS_MAIN(DiskRulesTest)
#include "DiskRulesTest.moc"
