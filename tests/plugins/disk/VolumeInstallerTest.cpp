// The storage unit's installer against real packages (made with GNU tar and
// kestrova-sim-package) on a real volume, judged by kestrova-sim-disk's check
// (tar -x of the package). The volume is a folder (read-only through a bind
// mount as root), or with KESTROVA_TEST_VOLUME=fat a FAT32 file system that
// kestrova-sim-disk makes (through a loop device or FUSE).

#include "VolumeInstaller.h"

#include "IThreadInterrupt.h"
#include "InstalledRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <unistd.h>

namespace {

class Interrupt : public IThreadInterrupt
{
public:
    bool IsInterrupted() override { return iSet; }
    bool iSet = false;
};

bool Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray Pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return bytes;
}

bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

// Every path below folder with its bytes, to tell that nothing changed.
QMap<QString, QByteArray> Tree(const QString& folder)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        tree.insert(QDir(folder).relativeFilePath(it.filePath()),
                    it.fileInfo().isDir() ? "<dir>" : Read(it.filePath()));
    }
    return tree;
}

} // namespace

class VolumeInstallerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void packageIsInstalledAsTarGivesIt();
    void plainFileIsCopiedAndChecked();
    void damagedPackageWritesNothing();
    void damagedArchiveInAWholePackageWritesNothing();
    void entriesFatCannotHoldFailTheJob_data();
    void entriesFatCannotHoldFailTheJob();
    void noRoomWritesNothing();
    void readOnlyVolumeFailsNamingTheEntry();
    void interruptedInstallLeavesTheOldContentAndIsRemovedOnArrival();
    void committedInstallIsFinishedOnArrival();
    void linkOnTheVolumeIsNotFollowed();
    void journalThroughALinkMovesNoFileOfThePc_data();
    void journalThroughALinkMovesNoFileOfThePc();
    void fileOf4GiBIsRefusedBeforeAByteIsWritten();
    void whatTheUnitHoldsInTheWayFailsTheJobBeforeAByteIsWritten_data();
    void whatTheUnitHoldsInTheWayFailsTheJobBeforeAByteIsWritten();
    void newVersionDifferingInLetterCaseReplacesTheOldFile();
    void fullFileSystemTheUnitDoesNotKnowOfFailsAndLeavesNoStaging();

private:
    // A package of files (path → bytes) as the maker makes it: GNU tar, then kestrova-sim-package.
    // tamper, when given, changes the archive before it is packed.
    QString Package(const QString& name, const QMap<QString, QByteArray>& files, int blockSize = 4096,
                    const std::function<void(QByteArray&)>& tamper = {});
    UnitJob Job(const QString& file) const;
    VolumeInstaller::Result Install(const UnitJob& job, qint64 unitFree = -1, Interrupt* interrupt = nullptr);
    QString Check(const QString& file) const;
    QString Content(const QString& relative = QString()) const
    {
        return OnVolume(QStringLiteral("ZORVIK/Content/") + relative);
    }
    QString OnVolume(const QString& relative) const { return iRoot + QLatin1Char('/') + relative; }
    // kestrova-sim-disk COMMAND on the FAT volume.
    bool Disk(const QStringList& command) const;

    std::unique_ptr<QTemporaryDir> iMaker;
    std::unique_ptr<QTemporaryDir> iVolume;
    QString iRoot; // the volume's mount path
    bool iFat = false;
    qint64 iUnitFree = -1; // what the unit's identity file says, as the broker reads it
};

void VolumeInstallerTest::init()
{
    iMaker = std::make_unique<QTemporaryDir>();
    iVolume = std::make_unique<QTemporaryDir>();
    iFat = qgetenv("KESTROVA_TEST_VOLUME") == "fat";
    iUnitFree = -1;
    if (!iFat) {
        iRoot = iVolume->path();
        QVERIFY(Write(OnVolume("ZORVIK/UnitInfo.xml"), "<unitinfo><muid>DISK1</muid></unitinfo>"));
        return;
    }
    iRoot = iVolume->filePath("volume");
    QString output;
    QVERIFY2(Run(QStringLiteral(KESTROVA_SIM_DISK), {"make", iRoot, "--muid", "DISK1"}, &output),
             qPrintable(output));
    if (!output.startsWith(QLatin1String("volume fat32"))) {
        Disk({"remove"});
        QSKIP(qPrintable(QStringLiteral("no FAT volume can be made here (neither a loop mount nor FUSE): ") +
                         output.section(QLatin1Char('\n'), 0, 0)));
    }
    // A file system that gives no size (FUSE) leaves the room to the unit's word.
    UnitVolume::Identity identity;
    QString error;
    QCOMPARE(UnitVolume(iRoot).ReadIdentity(identity, error), UnitVolume::Verdict::Unit);
    iUnitFree = identity.iFreeSpace;
}

void VolumeInstallerTest::cleanup()
{
    if (iFat)
        QVERIFY(Disk({"remove"}));
}

bool VolumeInstallerTest::Disk(const QStringList& command) const
{
    QString output;
    const bool ok = Run(QStringLiteral(KESTROVA_SIM_DISK),
                        QStringList{command.value(0), iRoot} + command.mid(1), &output);
    if (!ok)
        qWarning("%s", qPrintable(output));
    return ok;
}

QString VolumeInstallerTest::Package(const QString& name, const QMap<QString, QByteArray>& files,
                                     int blockSize, const std::function<void(QByteArray&)>& tamper)
{
    const QString source = iMaker->filePath(name + ".src");
    QStringList tops;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!Write(source + QLatin1Char('/') + it.key(), it.value()))
            return QString();
        const QString top = it.key().section(QLatin1Char('/'), 0, 0);
        if (!tops.contains(top))
            tops << top;
    }
    const QString tar = iMaker->filePath(name + ".tar");
    const QString package = iMaker->filePath(name);
    QString output;
    if (!Run(QStringLiteral("tar"), QStringList{"--format=gnu", "-C", source, "-cf", tar} + tops, &output))
        return QString();
    if (tamper) {
        QByteArray bytes = Read(tar);
        tamper(bytes);
        if (!Write(tar, bytes))
            return QString();
    }
    if (!Run(QStringLiteral(KESTROVA_SIM_PACKAGE), {tar, package, QString::number(blockSize)}, &output)) {
        qWarning("%s", qPrintable(output));
        return QString();
    }
    return package;
}

UnitJob VolumeInstallerTest::Job(const QString& file) const
{
    UnitJob job;
    job.iId = 1;
    job.iName = QFileInfo(file).fileName();
    job.iUrl = QStringLiteral("http://maker.test/content/") + job.iName;
    job.iCachePath = file;
    job.iSize = QFileInfo(file).size();
    job.iMd5Hex = QCryptographicHash::hash(Read(file), QCryptographicHash::Md5).toHex();
    job.iValidated = true;
    return job;
}

VolumeInstaller::Result VolumeInstallerTest::Install(const UnitJob& job, qint64 unitFree,
                                                     Interrupt* interrupt)
{
    VolumeInstaller installer(UnitVolume(iRoot), unitFree < 0 ? iUnitFree : unitFree, interrupt);
    return installer.Install(job);
}

QString VolumeInstallerTest::Check(const QString& file) const
{
    QString output;
    Run(QStringLiteral(KESTROVA_SIM_DISK), {"check", iRoot, file}, &output);
    return output.trimmed();
}

void VolumeInstallerTest::packageIsInstalledAsTarGivesIt()
{
    const QString package = Package("europe.pkg", {{"maps/europe/roads.dat", Pattern(50000, 1)},
                                                   {"maps/europe/names.idx", Pattern(3000, 2)},
                                                   {"maps/readme.txt", "Europe\n"},
                                                   {"voices/en.voice", Pattern(9000, 3)}});
    QVERIFY(!package.isEmpty());
    const VolumeInstaller::Result result = Install(Job(package));
    QVERIFY2(result.iCode == UnitJob::kInstalled, qPrintable(result.iText));
    QCOMPARE(Check(package), QStringLiteral("verified europe.pkg 4"));
    // Nothing of the way in is left, and the record names every file.
    QVERIFY(QDir(OnVolume("ZORVIK/Staging")).isEmpty());
    InstalledRecord record;
    QVERIFY(record.Read(OnVolume("ZORVIK/Installed.xml")));
    QCOMPARE(record.Entries().size(), 1);
    QCOMPARE(record.Entries().first().iFiles.size(), 4);
    QCOMPARE(record.Entries().first().iMd5Hex, QString::fromLatin1(Job(package).iMd5Hex));

    // Once there, the same job is not installed again; a new version is.
    QCOMPARE(Install(Job(package)).iCode, UnitJob::kAlreadyInstalled);
    const QString newer = Package("europe.pkg", {{"maps/europe/roads.dat", Pattern(60000, 4)}});
    QCOMPARE(Install(Job(newer)).iCode, UnitJob::kInstalled);
    QCOMPARE(Read(Content("maps/europe/roads.dat")), Pattern(60000, 4));
}

void VolumeInstallerTest::plainFileIsCopiedAndChecked()
{
    const QString file = iMaker->filePath("en_GB.voice");
    QVERIFY(Write(file, Pattern(70000, 5)));
    QCOMPARE(Install(Job(file)).iCode, UnitJob::kInstalled);
    QCOMPARE(Check(file), QStringLiteral("verified en_GB.voice 1"));

    // A digest that is not the file's: nothing goes into place.
    QVERIFY(Write(file, Pattern(70000, 6)));
    UnitJob wrong = Job(file);
    wrong.iMd5Hex = QByteArray(32, '0');
    QCOMPARE(Install(wrong).iCode, UnitJob::kInvalid);
    QCOMPARE(Read(Content("en_GB.voice")), Pattern(70000, 5));
    // Not validated by the cache: not installed at all.
    UnitJob unvalidated = Job(file);
    unvalidated.iValidated = false;
    QCOMPARE(Install(unvalidated).iCode, UnitJob::kNotCached);
    QVERIFY(QDir(OnVolume("ZORVIK/Staging")).isEmpty());
}

void VolumeInstallerTest::damagedPackageWritesNothing()
{
    QVERIFY(Write(Content("maps/roads.dat"), "old roads"));
    const QString package = Package("damaged.pkg", {{"maps/roads.dat", Pattern(40000, 7)}}, 4096);
    QVERIFY(!package.isEmpty());
    // One byte of block 3: the header and two blocks of 4096 + 20 lie before it.
    QByteArray bytes = Read(package);
    const int header = 8 + 4 + 4 + int(qstrlen("bs=4096")) + 1 + 8;
    const int offset = header + 2 * (4096 + 20) + 20 + 100;
    bytes[offset] = char(bytes[offset] ^ 0x55);
    QVERIFY(Write(package, bytes));

    const QMap<QString, QByteArray> before = Tree(iRoot);
    const VolumeInstaller::Result result = Install(Job(package));
    QCOMPARE(result.iCode, UnitJob::kInvalid);
    QVERIFY2(result.iText.contains(QLatin1String("Hash value mismatch")), qPrintable(result.iText));
    // Not one byte reached the volume: the package was read through first.
    QCOMPARE(Tree(iRoot), before);
}

void VolumeInstallerTest::damagedArchiveInAWholePackageWritesNothing()
{
    QVERIFY(Write(Content("maps/roads.dat"), "old roads"));
    // The maker packed a damaged archive: every digest holds, but one
    // entry's header is no header, and that entry would be lost.
    qsizetype at = -1;
    const QString package = Package("lossy.pkg", {{"maps/a.dat", "a"}, {"maps/roads.dat", Pattern(4000, 13)}},
                                    4096, [&at](QByteArray& tar) {
                                        at = tar.indexOf("maps/roads.dat");
                                        tar[at + 2] = char(tar[at + 2] ^ 0x20);
                                    });
    QVERIFY(!package.isEmpty());
    QVERIFY(at > 0 && at % 512 == 0);

    const QMap<QString, QByteArray> before = Tree(iRoot);
    const VolumeInstaller::Result result = Install(Job(package));
    QCOMPARE(result.iCode, UnitJob::kInvalid);
    QVERIFY2(result.iText.contains(QStringLiteral("the entry at byte %1 has no readable header").arg(at)),
             qPrintable(result.iText));
    QCOMPARE(Tree(iRoot), before);
}

void VolumeInstallerTest::entriesFatCannotHoldFailTheJob_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("refused"); // a pattern
    QTest::newRow("question mark") << QStringList{"maps/a.dat", "maps/what?.dat"} << "maps/what\\?\\.dat";
    QTest::newRow("colon") << QStringList{"maps/10:30.dat"} << "maps/10:30\\.dat";
    QTest::newRow("trailing dot") << QStringList{"maps/a.dat", "maps/readme."} << "maps/readme\\. ";
    QTest::newRow("device name") << QStringList{"maps/aux.dat"} << "maps/aux\\.dat";
    // Whichever of the two the archive lists second.
    QTest::newRow("letter case") << QStringList{"maps/Roads.dat", "maps/roads.dat"} << "maps/(R|r)oads\\.dat";
}

void VolumeInstallerTest::entriesFatCannotHoldFailTheJob()
{
    QFETCH(QStringList, names);
    QFETCH(QString, refused);
    QMap<QString, QByteArray> files;
    for (const QString& name : names)
        files.insert(name, Pattern(2000, int(files.size())));
    const QString package = Package("names.pkg", files);
    QVERIFY(!package.isEmpty());
    const QMap<QString, QByteArray> before = Tree(iRoot);
    const VolumeInstaller::Result result = Install(Job(package));
    QCOMPARE(result.iCode, UnitJob::kEntryRefused);
    QVERIFY2(result.iText.contains(QRegularExpression(QStringLiteral("entry ") + refused)),
             qPrintable(result.iText));
    QCOMPARE(Tree(iRoot), before);
}

void VolumeInstallerTest::noRoomWritesNothing()
{
    const QString package = Package("big.pkg", {{"maps/big.dat", Pattern(300000, 8)}});
    const QMap<QString, QByteArray> before = Tree(iRoot);
    // The unit lets content use 200 000 bytes.
    const VolumeInstaller::Result result = Install(Job(package), 200000);
    QCOMPARE(result.iCode, UnitJob::kNoRoom);
    QVERIFY2(result.iText.startsWith(QLatin1String("Not enough room on the unit")), qPrintable(result.iText));
    QCOMPARE(Tree(iRoot), before);
    QCOMPARE(Install(Job(package), 4 << 20).iCode, UnitJob::kInstalled);
}

void VolumeInstallerTest::readOnlyVolumeFailsNamingTheEntry()
{
    const QString package = Package("ro.pkg", {{"maps/first.dat", Pattern(1000, 9)}});
    const QString volume = iRoot;
    bool bound = false;
    if (iFat) {
        QVERIFY(Disk({"read-only", "on"}));
    } else if (::geteuid() == 0) {
        bound = Run("mount", {"--bind", volume, volume}) && Run("mount", {"-o", "remount,ro,bind", volume});
        if (!bound)
            QSKIP("a read-only bind mount is not allowed here");
    } else {
        QVERIFY(Run("chmod", {"-R", "a-w", volume}));
    }
    const VolumeInstaller::Result result = Install(Job(package));
    if (iFat)
        QVERIFY(Disk({"read-only", "off"}));
    else if (bound)
        Run("umount", {volume});
    else
        Run("chmod", {"-R", "u+w", volume});
    QCOMPARE(result.iCode, UnitJob::kReadOnly);
    QVERIFY2(result.iText.contains(QLatin1String("maps/first.dat")), qPrintable(result.iText));
    QVERIFY(!QFileInfo::exists(OnVolume("ZORVIK/Staging")));
}

void VolumeInstallerTest::interruptedInstallLeavesTheOldContentAndIsRemovedOnArrival()
{
    QVERIFY(Write(Content("maps/a.dat"), "old a"));
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 20; ++i)
        files.insert(QStringLiteral("maps/%1.dat").arg(QChar('a' + i)), Pattern(200000, i));
    const QString package = Package("many.pkg", files, 65536);
    Interrupt interrupt;
    VolumeInstaller installer(UnitVolume(iRoot), iUnitFree, &interrupt);
    // Pulled out half way through the unpacking (past the first reading).
    const VolumeInstaller::Result result = installer.Install(
        Job(package), [&](int progress) { interrupt.iSet = interrupt.iSet || progress > 6000; });
    QCOMPARE(result.iCode, UnitJob::kInterrupted);
    // Some of it reached the staging folder; nothing of it is in place.
    QVERIFY(!QDir(OnVolume("ZORVIK/Staging")).isEmpty());
    QCOMPARE(Read(Content("maps/a.dat")), QByteArray("old a"));
    QCOMPARE(Tree(Content()).size(), 2); // maps and maps/a.dat

    // Plugged in again: what was left is removed, and the install goes on from the cache.
    VolumeInstaller again(UnitVolume(iRoot), iUnitFree, nullptr);
    QStringList done;
    again.Recover(&done);
    QCOMPARE(done.size(), 1);
    QVERIFY(done.first().startsWith(QLatin1String("removed the abandoned staging folder")));
    QVERIFY(QDir(OnVolume("ZORVIK/Staging")).isEmpty());
    QCOMPARE(again.Install(Job(package)).iCode, UnitJob::kInstalled);
    QCOMPARE(Check(package), QStringLiteral("verified many.pkg 20"));
}

void VolumeInstallerTest::committedInstallIsFinishedOnArrival()
{
    // An install whose journal was written, pulled out while its files moved:
    // one is in place, the other still staged.
    const QString package = Package("two.pkg", {{"maps/x.dat", "new x"}, {"maps/y.dat", "new y"}});
    const UnitJob job = Job(package);
    VolumeInstaller installer(UnitVolume(iRoot), iUnitFree, nullptr);
    const QString staging = installer.StagingFor(job);
    QVERIFY(Write(staging + "/files/maps/y.dat", "new y"));
    QVERIFY(Write(Content("maps/x.dat"), "new x"));
    QVERIFY(Write(Content("maps/y.dat"), "old y"));
    InstalledRecord journal;
    journal.Put(
        {job.iUrl, QString::fromLatin1(job.iMd5Hex), job.iName, QString(), {"maps/x.dat", "maps/y.dat"}});
    QVERIFY(InstalledRecord::WriteAtomically(staging + "/commit.xml", journal.Document(), nullptr));

    QStringList done;
    installer.Recover(&done);
    QCOMPARE(done, QStringList{QStringLiteral("finished the install of two.pkg")});
    QCOMPARE(Read(Content("maps/y.dat")), QByteArray("new y"));
    QVERIFY(!QFileInfo::exists(staging));
    // And it counts as installed.
    QCOMPARE(installer.Install(job).iCode, UnitJob::kAlreadyInstalled);

    // A record that names a file outside the content folder (one that is
    // there: the identity file) does not make the job count as installed.
    QVERIFY(Write(OnVolume("ZORVIK/UnitInfo.xml"), "<unitinfo/>"));
    InstalledRecord record;
    record.Put({job.iUrl, QString::fromLatin1(job.iMd5Hex), job.iName, QString(), {"../UnitInfo.xml"}});
    QVERIFY(InstalledRecord::WriteAtomically(OnVolume("ZORVIK/Installed.xml"), record.Document(), nullptr));
    QCOMPARE(installer.Install(job).iCode, UnitJob::kInstalled);
}

void VolumeInstallerTest::linkOnTheVolumeIsNotFollowed()
{
    // A unit's volume with its content folder pointing elsewhere on the computer.
    QTemporaryDir elsewhere;
    QDir().mkpath(OnVolume("ZORVIK"));
    if (!QFile::link(elsewhere.path(), Content().chopped(1)) && iFat)
        QSKIP("FAT holds no symbolic link");
    QVERIFY(QFileInfo(Content().chopped(1)).isSymLink());
    const QString package = Package("link.pkg", {{"maps/a.dat", "a"}});
    const VolumeInstaller::Result result = Install(Job(package));
    QCOMPARE(result.iCode, UnitJob::kNotWritten);
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

void VolumeInstallerTest::journalThroughALinkMovesNoFileOfThePc_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("its files folder") << QStringLiteral("files");
    QTest::newRow("a staged file") << QStringLiteral("files/maps/x.dat");
}

void VolumeInstallerTest::journalThroughALinkMovesNoFileOfThePc()
{
    // A volume given as a plain folder, with a committed journal whose staged
    // files are a folder (or a file) of the PC.
    QFETCH(QString, link);
    QTemporaryDir pc;
    QVERIFY(Write(pc.filePath("maps/x.dat"), "the user's own file"));
    QVERIFY(Write(pc.filePath("x.dat"), "the user's own file"));
    const QString package = Package("two.pkg", {{"maps/x.dat", "new x"}});
    const UnitJob job = Job(package);
    VolumeInstaller installer(UnitVolume(iRoot), iUnitFree, nullptr);
    const QString staging = installer.StagingFor(job);
    QVERIFY(QDir().mkpath(staging + "/files/maps"));
    const QString pcSide = link == QLatin1String("files") ? pc.path() : pc.filePath("x.dat");
    if (link == QLatin1String("files"))
        QVERIFY(QDir(staging + "/files").removeRecursively());
    if (!QFile::link(pcSide, staging + QLatin1Char('/') + link)) {
        QVERIFY(iFat);
        QSKIP("FAT holds no symbolic link");
    }
    InstalledRecord journal;
    journal.Put({job.iUrl, QString::fromLatin1(job.iMd5Hex), job.iName, QString(), {"maps/x.dat"}});
    QVERIFY(InstalledRecord::WriteAtomically(staging + "/commit.xml", journal.Document(), nullptr));

    QStringList done;
    installer.Recover(&done);
    QCOMPARE(done.size(), 1);
    QVERIFY2(done.first().startsWith(QLatin1String("could not finish")), qPrintable(done.first()));
    QCOMPARE(Read(pc.filePath("maps/x.dat")), QByteArray("the user's own file"));
    QCOMPARE(Read(pc.filePath("x.dat")), QByteArray("the user's own file"));
    QVERIFY(!QFileInfo::exists(Content("maps/x.dat")) && !QFileInfo(Content("maps/x.dat")).isSymLink());
}

void VolumeInstallerTest::fileOf4GiBIsRefusedBeforeAByteIsWritten()
{
    // Sparse in the cache: it takes no room there.
    const QString file = iMaker->filePath("huge.img");
    QFile huge(file);
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 32));
    huge.close();
    UnitJob job;
    job.iId = 1;
    job.iName = QStringLiteral("huge.img");
    job.iUrl = QStringLiteral("http://maker.test/content/huge.img");
    job.iCachePath = file;
    job.iSize = qint64(1) << 32;
    job.iMd5Hex = QByteArray(32, 'a');
    job.iValidated = true;
    const QMap<QString, QByteArray> before = Tree(iRoot);
    const VolumeInstaller::Result result = Install(job, qint64(1) << 40);
    QCOMPARE(result.iCode, UnitJob::kEntryRefused);
    QVERIFY2(result.iText.contains(QLatin1String("huge.img")), qPrintable(result.iText));
    QCOMPARE(Tree(iRoot), before);
}

void VolumeInstallerTest::whatTheUnitHoldsInTheWayFailsTheJobBeforeAByteIsWritten_data()
{
    QTest::addColumn<QString>("held");  // on the unit already; a trailing "/" makes a folder
    QTest::addColumn<QString>("entry"); // in the package, or the plain file's name
    QTest::addColumn<bool>("onFatOnly");
    QTest::newRow("file where a folder goes") << "maps/europe"
                                              << "maps/europe/roads.dat" << false;
    QTest::newRow("folder where a file goes") << "maps/roads.dat/"
                                              << "maps/roads.dat" << false;
    QTest::newRow("folder where a plain file goes") << "en_GB.voice/"
                                                    << "en_GB.voice" << false;
    QTest::newRow("file in another letter case") << "Maps/Europe"
                                                 << "maps/europe/roads.dat" << true;
}

void VolumeInstallerTest::whatTheUnitHoldsInTheWayFailsTheJobBeforeAByteIsWritten()
{
    QFETCH(QString, held);
    QFETCH(QString, entry);
    QFETCH(bool, onFatOnly);
    if (onFatOnly && !iFat)
        QSKIP("letter case makes two names only on a folder");
    if (held.endsWith(QLatin1Char('/')))
        QVERIFY(QDir().mkpath(Content(held)));
    else
        QVERIFY(Write(Content(held), "held"));
    QString file;
    if (entry.contains(QLatin1Char('/'))) {
        file = Package("way.pkg", {{entry, Pattern(3000, 12)}});
    } else {
        file = iMaker->filePath(entry);
        QVERIFY(Write(file, Pattern(3000, 12)));
    }
    QVERIFY(!file.isEmpty());
    const QMap<QString, QByteArray> before = Tree(iRoot);
    const VolumeInstaller::Result result = Install(Job(file));
    QCOMPARE(result.iCode, UnitJob::kEntryRefused);
    // Named as the package spells it: the first entry that meets what is held.
    QString named = held;
    if (named.endsWith(QLatin1Char('/')))
        named.chop(1);
    QVERIFY2(result.iText.contains(QLatin1String("the unit holds")) &&
                 result.iText.contains(named, Qt::CaseInsensitive),
             qPrintable(result.iText));
    QCOMPARE(Tree(iRoot), before);
}

void VolumeInstallerTest::newVersionDifferingInLetterCaseReplacesTheOldFile()
{
    if (!iFat)
        QSKIP("letter case makes two names only on a folder");
    const QString old = Package("case.pkg", {{"Maps/Roads.dat", Pattern(5000, 10)}});
    QCOMPARE(Install(Job(old)).iCode, UnitJob::kInstalled);
    // The maker spells the folder and the file otherwise in its next version.
    const QString newer = Package("case.pkg", {{"maps/roads.dat", Pattern(6000, 11)}});
    const VolumeInstaller::Result result = Install(Job(newer));
    QVERIFY2(result.iCode == UnitJob::kInstalled, qPrintable(result.iText));
    // One file, the new one, under either spelling; nothing left behind.
    QCOMPARE(QDir(Content()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    QCOMPARE(QDir(Content("maps")).entryList(QDir::Files).size(), 1);
    QCOMPARE(Read(Content("Maps/Roads.dat")), Pattern(6000, 11));
    QCOMPARE(Check(newer), QStringLiteral("verified case.pkg 1"));
    QVERIFY(QDir(OnVolume("ZORVIK/Staging")).isEmpty());
}

void VolumeInstallerTest::fullFileSystemTheUnitDoesNotKnowOfFailsAndLeavesNoStaging()
{
    if (!iFat)
        QSKIP("a folder can't be made full here");
    // A volume whose file system has 100 000 bytes left, on a unit that says
    // it has room to spare.
    QVERIFY(Disk({"remove"}));
    QString output;
    QVERIFY2(
        Run(QStringLiteral(KESTROVA_SIM_DISK), {"make", iRoot, "--size", "33", "--free", "100000"}, &output),
        qPrintable(output));
    QVERIFY(Write(Content("maps/a.dat"), "old a"));
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 4; ++i)
        files.insert(QStringLiteral("maps/%1.dat").arg(QChar('a' + i)), Pattern(100000, i));
    const QString package = Package("full.pkg", files);
    const VolumeInstaller::Result result = Install(Job(package), qint64(1) << 30);
    // Refused where the file system tells its room; failed on the first
    // write it can't take where it does not.
    QVERIFY2(result.iCode == UnitJob::kNoRoom || result.iCode == UnitJob::kNotWritten,
             qPrintable(result.iText));
    QCOMPARE(Read(Content("maps/a.dat")), QByteArray("old a"));
    QCOMPARE(QDir(Content("maps")).entryList(QDir::Files), QStringList{"a.dat"});
    QVERIFY(!QFileInfo::exists(OnVolume("ZORVIK/Staging")) || QDir(OnVolume("ZORVIK/Staging")).isEmpty());
}

QTEST_GUILESS_MAIN(VolumeInstallerTest)
#include "VolumeInstallerTest.moc"
