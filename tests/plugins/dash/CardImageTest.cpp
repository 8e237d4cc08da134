#include "CardImage.h"

#include "CardInstaller.h"
#include "ImageCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An ext3 image made by e2fsprogs from a folder, as a unit's card would hold it.
QString MakeImage(const QTemporaryDir& dir, const QString& name, const QMap<QString, QByteArray>& files,
                  const QString& size = QStringLiteral("8M"))
{
    const QString source = dir.filePath(name + QStringLiteral(".src"));
    QDir().mkpath(source);
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = source + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(it.value());
    }
    const QString image = dir.filePath(name);
    QProcess mke2fs;
    mke2fs.start(QStringLiteral("mke2fs"),
                 {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QStringLiteral("ext3"),
                  QStringLiteral("-d"), source, image, size});
    if (!mke2fs.waitForFinished(30000) || mke2fs.exitCode() != 0)
        return QString();
    return image;
}

QByteArray Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// A content package of a folder made by GNU tar (hard links kept as link
// entries), then packed by kestrova-sim-package.
QString MakePackage(const QTemporaryDir& dir, const QString& name, const QString& tree,
                    const QStringList& tarOptions = {})
{
    const QString tar = dir.filePath(name + QStringLiteral(".tar"));
    const QString package = dir.filePath(name + QStringLiteral(".pkg"));
    if (QProcess::execute(QStringLiteral("tar"),
                          tarOptions + QStringList{QStringLiteral("-C"), tree, QStringLiteral("-cf"), tar,
                                                   QStringLiteral(".")}) != 0 ||
        QProcess::execute(QStringLiteral(KESTROVA_SIM_PACKAGE), {tar, package, QStringLiteral("102400")}) !=
            0)
        return QString();
    return package;
}

bool Clean(const QString& image)
{
    return ImageCheck::Run(image).verdict == ImageCheck::Verdict::Clean;
}

} // namespace

class CardImageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mke2fs")).isEmpty() &&
            QStandardPaths::findExecutable(QStringLiteral("mke2fs"),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty())
            QSKIP("mke2fs (e2fsprogs) is not installed");
        qputenv("PATH", qgetenv("PATH") + ":/usr/sbin:/sbin");
    }

    // Read, replace, add, make folders and remove, each leaving a clean image
    // that e2fsprogs reads back the same way.
    void writesKeepTheImageClean()
    {
        QTemporaryDir dir;
        const QString image = MakeImage(dir, QStringLiteral("card.img"),
                                        {{QStringLiteral("maps/europe.map"), QByteArray(70000, 'e')},
                                         {QStringLiteral("system/identity.txt"), "MUID=ABC123\n"}});
        QVERIFY(!image.isEmpty());
        CardImage card;
        QVERIFY2(card.Open(image, CardImage::Mode::ReadWrite), qPrintable(card.LastError()));
        QCOMPARE(card.ReadFile(QStringLiteral("/maps/europe.map"), 1 << 20).value(), QByteArray(70000, 'e'));
        QVERIFY(!card.ReadFile(QStringLiteral("maps/europe.map"), 1000).has_value()); // over the cap
        const qint64 freeBefore = card.FreeBytes();

        QByteArray big(300000, 'n');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7);
        QVERIFY2(card.WriteFile(QStringLiteral("maps/europe.map"), big), qPrintable(card.LastError()));
        QVERIFY(card.WriteFile(QStringLiteral("new/deep/folder/poi.txt"), "points"));
        QVERIFY(card.WriteFile(QStringLiteral("empty.txt"), QByteArray()));
        QVERIFY(card.MakeFolders(QStringLiteral("a/b/c")));
        QVERIFY(card.RemoveFile(QStringLiteral("system/identity.txt")));
        QVERIFY(card.RemoveFile(QStringLiteral("system/never-there")));
        QVERIFY(!card.RemoveFile(QStringLiteral("a/b"))); // a folder is not a file
        QVERIFY(card.FreeBytes() < freeBefore);
        QVERIFY(card.Close());
        QVERIFY(Clean(image));

        QVERIFY(card.Open(image, CardImage::Mode::ReadOnly));
        QCOMPARE(card.ReadFile(QStringLiteral("maps/europe.map"), 1 << 20).value(), big);
        QCOMPARE(card.ReadFile(QStringLiteral("new/deep/folder/poi.txt"), 100).value(), QByteArray("points"));
        QCOMPARE(card.ReadFile(QStringLiteral("empty.txt"), 100).value(), QByteArray());
        QVERIFY(!card.Exists(QStringLiteral("system/identity.txt")));
        QVERIFY(card.IsFolder(QStringLiteral("a/b/c")));
        QVERIFY(!card.WriteFile(QStringLiteral("x"), "read-only"));
        QList<CardImage::Entry> entries;
        QVERIFY(card.List(QString(), entries));
        QStringList names;
        for (const auto& entry : entries)
            names << entry.path;
        QVERIFY(names.contains(QStringLiteral("new/deep/folder/poi.txt")));
        QVERIFY(names.contains(QStringLiteral("a/b/c")));
        card.Close();

        // e2fsprogs' own reader sees the replaced content.
        QProcess debugfs;
        debugfs.start(QStringLiteral("debugfs"),
                      {QStringLiteral("-R"), QStringLiteral("cat /maps/europe.map"), image});
        QVERIFY(debugfs.waitForFinished(30000));
        QCOMPARE(debugfs.readAllStandardOutput(), big);
    }

    // A write that does not fit is refused before anything changes, and the
    // old content stays.
    void fullCardKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString image = MakeImage(dir, QStringLiteral("full.img"),
                                        {{QStringLiteral("maps/a.map"), "old"}}, QStringLiteral("2M"));
        CardImage card;
        QVERIFY(card.Open(image, CardImage::Mode::ReadWrite));
        QVERIFY(!card.WriteFile(QStringLiteral("maps/a.map"), QByteArray(4 << 20, 'x')));
        QVERIFY(card.LastError().contains(QLatin1String("no room")));
        QCOMPARE(card.ReadFile(QStringLiteral("maps/a.map"), 100).value(), QByteArray("old"));
        card.Close();
        QVERIFY(Clean(image));
    }

    // Cards as mke2fs makes them today: written clean, or, with quota files
    // that libext2fs does not keep, refused before a byte is written.
    void todaysFeatures_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("writable");
        QTest::newRow("ext3") << QStringList{"-t", "ext3"} << true;
        QTest::newRow("ext4 defaults") << QStringList{"-t", "ext4"} << true;
        QTest::newRow("ext3 with metadata_csum, huge_file")
            << QStringList{"-t", "ext3", "-O", "metadata_csum,huge_file"} << true;
        // 64bit needs extents.
        QTest::newRow("ext3 with metadata_csum, 64bit, huge_file, extent")
            << QStringList{"-t", "ext3", "-O", "metadata_csum,64bit,huge_file,extent"} << true;
        QTest::newRow("ext3 with quota") << QStringList{"-t", "ext3", "-O", "quota"} << false;
        QTest::newRow("ext4 with quota") << QStringList{"-t", "ext4", "-O", "quota"} << false;
    }

    void todaysFeatures()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, writable);
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("card.img"));
        QCOMPARE(QProcess::execute(QStringLiteral("mke2fs"),
                                   QStringList{"-q", "-F"} + options + QStringList{image, "64M"}),
                 0);
        QVERIFY(Clean(image));
        const QByteArray before = Digest(image);
        CardImage card;
        QCOMPARE(card.Open(image, CardImage::Mode::ReadWrite), writable);
        if (!writable) {
            QVERIFY(card.LastError().contains(QLatin1String("quota")));
            QCOMPARE(Digest(image), before);
            return;
        }
        for (int i = 0; i < 50; ++i)
            QVERIFY2(card.WriteFile(QStringLiteral("maps/f%1.dat").arg(i), QByteArray(5000 + i, char(i))),
                     qPrintable(card.LastError()));
        QVERIFY(card.Commit());
        QVERIFY(card.WriteFile(QStringLiteral("maps/f1.dat"), "again"));
        QVERIFY(card.RemoveFile(QStringLiteral("maps/f2.dat")));
        QVERIFY(card.Close());
        QVERIFY(Clean(image));
        QVERIFY(card.Open(image, CardImage::Mode::ReadOnly));
        QCOMPARE(card.ReadFile(QStringLiteral("maps/f1.dat"), 100).value(), QByteArray("again"));
        QVERIFY(!card.Exists(QStringLiteral("maps/f2.dat")));
    }

    // The free room comes from the bitmaps, not from the superblock's counts
    // (which e2fsck lets pass), in blocks and in inodes.
    void roomIsCountedFromTheBitmaps()
    {
        QTemporaryDir dir;
        const QString image = MakeImage(dir, QStringLiteral("room.img"), {{QStringLiteral("a"), "a"}});
        CardImage card;
        QVERIFY(card.Open(image, CardImage::Mode::ReadOnly));
        const qint64 bytes = card.FreeBytes();
        const qint64 inodes = card.FreeInodes();
        QVERIFY(bytes > 0 && inodes > 0);
        card.Close();
        QCOMPARE(
            QProcess::execute(QStringLiteral("debugfs"), {"-w", "-R", "ssv free_blocks_count 7900", image}),
            0);
        QCOMPARE(
            QProcess::execute(QStringLiteral("debugfs"), {"-w", "-R", "ssv free_inodes_count 2000", image}),
            0);
        QVERIFY(Clean(image));
        QVERIFY(card.Open(image, CardImage::Mode::ReadOnly));
        QCOMPARE(card.FreeBytes(), bytes);
        QCOMPARE(card.FreeInodes(), inodes);
    }

    // A job that fails half-way is taken back: the old names mean the old
    // content again, and the image stays clean.
    void aFailedJobIsTakenBack()
    {
        QTemporaryDir dir;
        const QString image =
            MakeImage(dir, QStringLiteral("undo.img"),
                      {{QStringLiteral("maps/a.map"), "old a"}, {QStringLiteral("maps/b.map"), "old b"}});
        CardImage card;
        QVERIFY(card.Open(image, CardImage::Mode::ReadWrite));
        QVERIFY(card.WriteFile(QStringLiteral("maps/a.map"), "new a"));
        QVERIFY(card.WriteFile(QStringLiteral("maps/c.map"), "new c"));
        QVERIFY(card.AddLink(QStringLiteral("maps/d.map"), QStringLiteral("maps/c.map")));
        QVERIFY(card.RemoveFile(QStringLiteral("maps/b.map")));
        QVERIFY(card.AddLink(QStringLiteral("maps/b.map"), QStringLiteral("maps/a.map")));
        QVERIFY(card.Rollback());
        QVERIFY(card.Close());
        QVERIFY(Clean(image));
        QVERIFY(card.Open(image, CardImage::Mode::ReadOnly));
        QCOMPARE(card.ReadFile(QStringLiteral("maps/a.map"), 100).value(), QByteArray("old a"));
        QCOMPARE(card.ReadFile(QStringLiteral("maps/b.map"), 100).value(), QByteArray("old b"));
        QVERIFY(!card.Exists(QStringLiteral("maps/c.map")));
        QVERIFY(!card.Exists(QStringLiteral("maps/d.map")));
    }

    // A cut in the middle of a job (the image file as it is before the
    // commit) leaves the card of before the job or one e2fsck finds damaged,
    // never a clean card with other content.
    void aCutBeforeTheCommitIsFound()
    {
        QTemporaryDir dir;
        const QString image = MakeImage(dir, QStringLiteral("cut.img"),
                                        {{QStringLiteral("maps/a.map"), QByteArray(9000, 'a')}});
        CardImage card;
        QVERIFY(card.Open(image, CardImage::Mode::ReadWrite));
        QVERIFY(card.WriteFile(QStringLiteral("maps/a.map"), QByteArray(9000, 'b')));
        for (int i = 0; i < 40; ++i)
            QVERIFY(
                card.WriteFile(QStringLiteral("maps/n%1.map").arg(i), QByteArray(3000, char('c' + i % 20))));
        const QString cut = dir.filePath(QStringLiteral("cut-copy.img"));
        QVERIFY(QFile::copy(image, cut));
        QVERIFY(card.Close());
        QVERIFY(Clean(image));
        if (Clean(cut)) {
            CardImage before;
            QVERIFY(before.Open(cut, CardImage::Mode::ReadOnly));
            QCOMPARE(before.ReadFile(QStringLiteral("maps/a.map"), 1 << 20).value(), QByteArray(9000, 'a'));
            QVERIFY(!before.Exists(QStringLiteral("maps/n0.map")));
        }
    }

    // libext2fs's codes read as their text.
    void errorsReadAsText()
    {
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("zeros.img"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1 << 20, '\0'));
        file.close();
        CardImage card;
        QVERIFY(!card.Open(image, CardImage::Mode::ReadOnly));
        QVERIFY2(!card.LastError().contains(QLatin1String("Unknown code")), qPrintable(card.LastError()));
        QVERIFY2(card.LastError().contains(QLatin1String("magic number")), qPrintable(card.LastError()));
    }

    // What a package may not bring onto a card: hard links (tar's link
    // entries), the card's own files, the user's, more files than inodes.
    // Each is refused before a byte is written.
    void packagesTheCardRefuses_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("result");
        QTest::newRow("identity") << "system" << int(CardInstaller::Result::EntryRefused);
        QTest::newRow("favourites") << "personal" << int(CardInstaller::Result::EntryRefused);
        QTest::newRow("more files than inodes") << "inodes" << int(CardInstaller::Result::NoRoom);
        // Never written, and so the job can't end in success (as on a storage unit).
        QTest::newRow("a name that climbs out") << "climb" << int(CardInstaller::Result::EntryRefused);
        // The job's line in installed.txt takes an inode as well.
        QTest::newRow("as many files as free inodes") << "all inodes" << int(CardInstaller::Result::NoRoom);
        QTest::newRow("an absolute name") << "absolute" << int(CardInstaller::Result::EntryRefused);
    }

    void packagesTheCardRefuses()
    {
        QFETCH(QString, kind);
        QFETCH(int, result);
        QTemporaryDir dir;
        const QString image = MakeImage(dir, QStringLiteral("card.img"),
                                        {{QStringLiteral("system/identity.txt"), "MUID=ABC123\n"},
                                         {QStringLiteral("maps/a.map"), "old"}});
        const QString tree = dir.filePath(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/maps")));
        QFile a(tree + QStringLiteral("/maps/a.map"));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("new");
        a.close();
        if (kind == QLatin1String("system") || kind == QLatin1String("personal")) {
            const QString path = kind == QLatin1String("system")
                                     ? QStringLiteral("/system/identity.txt")
                                     : QStringLiteral("/personal/favourites/home");
            QVERIFY(QDir().mkpath(QFileInfo(tree + path).path()));
            QFile file(tree + path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("MUID=EVIL0001\n");
        } else if (kind.contains(QLatin1String("inodes"))) {
            CardImage card;
            QVERIFY(card.Open(image, CardImage::Mode::ReadOnly));
            const qint64 inodes = card.FreeInodes();
            card.Close();
            // maps/a.map takes a new inode too (written anew, then swapped).
            const qint64 files = kind == QLatin1String("all inodes") ? inodes - 1 : inodes + 1;
            for (qint64 i = 0; i < files; ++i) {
                QFile file(tree + QStringLiteral("/maps/n%1").arg(i));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        QStringList tarOptions;
        if (kind == QLatin1String("climb") || kind == QLatin1String("absolute")) {
            QFile extra(tree + QStringLiteral("/maps/z.map"));
            QVERIFY(extra.open(QIODevice::WriteOnly));
            extra.write("out");
            // GNU tar keeps such names only when told -P.
            tarOptions << QStringLiteral("-P")
                       << (kind == QLatin1String("climb")
                               ? QStringLiteral("--transform=s,^\\./maps/z,../../z,")
                               : QStringLiteral("--transform=s,^\\./maps/z,/tmp/z,"));
        }
        const QString package = MakePackage(dir, QStringLiteral("p"), tree, tarOptions);
        QVERIFY(!package.isEmpty());
        const QByteArray before = Digest(image);
        CardImage card;
        QVERIFY(card.Open(image, CardImage::Mode::ReadWrite));
        CardInstaller installer(card, dir.filePath(QStringLiteral("staging")), nullptr);
        CardItem item;
        item.url = QStringLiteral("http://127.0.0.1/p.pkg");
        item.file = package;
        item.name = QStringLiteral("p.pkg");
        QCOMPARE(int(installer.Install(item, nullptr)), result);
        QVERIFY(card.Close());
        QCOMPARE(Digest(image), before);
    }

    // A plain file goes onto the card only held against the checksum the
    // cache validated it with; without one, or with another, nothing is
    // written.
    void plainFilesTheCardRefuses_data()
    {
        QTest::addColumn<QByteArray>("md5");
        QTest::newRow("no checksum") << QByteArray();
        QTest::newRow("another checksum") << QByteArray("0123456789abcdef0123456789abcdef");
    }

    void plainFilesTheCardRefuses()
    {
        QFETCH(QByteArray, md5);
        QTemporaryDir dir;
        const QString image = MakeImage(dir, QStringLiteral("card.img"),
                                        {{QStringLiteral("system/identity.txt"), "MUID=ABC123\n"},
                                         {QStringLiteral("content/en_GB.voice"), "old"}});
        QFile voice(dir.filePath(QStringLiteral("en_GB.voice")));
        QVERIFY(voice.open(QIODevice::WriteOnly));
        voice.write("new voice");
        voice.close();
        const QByteArray before = Digest(image);
        CardImage card;
        QVERIFY(card.Open(image, CardImage::Mode::ReadWrite));
        CardInstaller installer(card, dir.filePath(QStringLiteral("staging")), nullptr);
        CardItem item;
        item.url = QStringLiteral("http://127.0.0.1/voices/en_GB.voice");
        item.file = voice.fileName();
        item.name = QStringLiteral("en_GB.voice");
        item.md5 = md5;
        QCOMPARE(int(installer.Install(item, nullptr)), int(CardInstaller::Result::DigestMismatch));
        QVERIFY(card.Close());
        QCOMPARE(Digest(image), before);
    }

    // GNU tar's hard links (the second name of a file is a link entry)
    // become second names of one file on the card; a link the card can't
    // make as the archive has it, a symbolic link or a name out of the
    // package fails the job before a byte is written.
    void linksAndNamesOfAPackage_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("names"); // the names of a.map's file on the card, a.map first
        QTest::addColumn<QByteArray>("bytes");  // or, for a refused package, why

        const QString link = QStringLiteral("ln t/maps/a.map t/maps/b.map && ");
        const int installed = int(CardInstaller::Result::Installed);
        const int refused = int(CardInstaller::Result::EntryRefused);
        QTest::newRow("a second name") << link + "tar -C t -cf p.tar maps/a.map maps/b.map" << installed
                                       << QStringList{"maps/a.map", "maps/b.map"} << QByteArray("AAAA");
        QTest::newRow("three names, one in another folder")
            << link + "mkdir t/other && ln t/maps/a.map t/other/c.map && tar -C t -cf p.tar ." << installed
            << QStringList{"maps/a.map", "maps/b.map", "other/c.map"} << QByteArray("AAAA");
        QTest::newRow("a later entry writes over the target")
            << link + "tar -C t -cf p.tar maps/a.map maps/b.map && mkdir -p u/maps && echo -n BBBB > "
                      "u/maps/a.map && tar -C u -rf p.tar maps/a.map"
            << installed << QStringList{"maps/a.map"} << QByteArray("BBBB");
        QTest::newRow("to no earlier file")
            << link + "tar -C t -cf p.tar maps/a.map maps/b.map && tar --delete -f p.tar maps/a.map"
            << refused << QStringList() << QByteArray("not an earlier file of the package");
        QTest::newRow("to the card's identity")
            << link + "tar -C t -cf p.tar --transform='flags=h;s,^maps/a\\.map$,system/identity.txt,' "
                      "maps/a.map maps/b.map"
            << refused << QStringList() << QByteArray("not an earlier file of the package");
        QTest::newRow("two links whose target is written over")
            << link +
                   "ln t/maps/a.map t/maps/c.map && tar -C t -cf p.tar maps/a.map maps/b.map maps/c.map && "
                   "mkdir -p u/maps && echo -n BBBB > u/maps/a.map && tar -C u -rf p.tar maps/a.map"
            << refused << QStringList() << QByteArray("written over a name that a hard link shares");
        QTest::newRow("a name out of the package")
            << "tar -C t -cf p.tar maps/a.map && tar -C t -rPf p.tar "
               "--transform='s,^maps/a\\.map$,../evil.map,' "
               "maps/a.map"
            << refused << QStringList() << QByteArray("a path outside the content folder");
        QTest::newRow("a symbolic link") << "ln -s a.map t/maps/s.map && tar -C t -cf p.tar ." << refused
                                         << QStringList() << QByteArray("a symbolic link");
    }

    void linksAndNamesOfAPackage()
    {
        QFETCH(QString, script);
        QFETCH(int, result);
        QFETCH(QStringList, names);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString image = MakeImage(dir, QStringLiteral("card.img"),
                                        {{QStringLiteral("system/identity.txt"), "MUID=ABC123\n"},
                                         {QStringLiteral("maps/a.map"), "old"},
                                         {QStringLiteral("maps/b.map"), "old b"}});
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("t/maps"))));
        QFile a(dir.filePath(QStringLiteral("t/maps/a.map")));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("AAAA");
        a.close();
        QProcess shell;
        shell.setWorkingDirectory(dir.path());
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        QVERIFY(shell.waitForFinished(30000));
        QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
        const QString package = dir.filePath(QStringLiteral("p.pkg"));
        QCOMPARE(
            QProcess::execute(QStringLiteral(KESTROVA_SIM_PACKAGE),
                              {dir.filePath(QStringLiteral("p.tar")), package, QStringLiteral("102400")}),
            0);
        const QByteArray before = Digest(image);
        // Twice: the second time every name replaces one that shares its file.
        for (int round = 0; round < (result == int(CardInstaller::Result::Installed) ? 2 : 1); ++round) {
            CardImage card;
            QVERIFY(card.Open(image, CardImage::Mode::ReadWrite));
            CardInstaller installer(card, dir.filePath(QStringLiteral("staging")), nullptr);
            CardItem item;
            item.url = QStringLiteral("http://127.0.0.1/p.pkg");
            item.file = package;
            item.name = QStringLiteral("p.pkg");
            QCOMPARE(int(installer.Install(item, nullptr)), result);
            if (result != int(CardInstaller::Result::Installed))
                QVERIFY2(installer.Message().contains(QString::fromUtf8(bytes)),
                         qPrintable(installer.Message()));
            if (result == int(CardInstaller::Result::Installed))
                QVERIFY(card.Commit());
            QVERIFY(card.Close());
        }
        if (result != int(CardInstaller::Result::Installed)) {
            QCOMPARE(Digest(image), before);
            return;
        }
        QVERIFY(Clean(image));
        CardImage card;
        QVERIFY(card.Open(image, CardImage::Mode::ReadOnly));
        for (const QString& name : std::as_const(names))
            QCOMPARE(card.ReadFile(name, 100).value(), bytes);
        QCOMPARE(card.ReadFile(QStringLiteral("maps/b.map"), 100).value(), QByteArray("AAAA"));
        card.Close();
        // One file with as many names, as e2fsprogs reads the image.
        for (const QString& name : std::as_const(names)) {
            QProcess debugfs;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DEBUGFS_PAGER"), QStringLiteral("__none__"));
            debugfs.setProcessEnvironment(environment);
            debugfs.start(QStringLiteral("debugfs"),
                          {QStringLiteral("-R"), QStringLiteral("stat /") + name, image});
            QVERIFY(debugfs.waitForFinished(30000));
            QVERIFY2(debugfs.readAllStandardOutput().contains(
                         QStringLiteral("Links: %1").arg(names.size()).toUtf8()),
                     qPrintable(name));
        }
    }

    // Paths never climb out, and a link inside the image is never followed.
    void hostilePaths()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("links.src"));
        QDir().mkpath(source + QStringLiteral("/real"));
        QVERIFY(QFile::link(QStringLiteral("real"), source + QStringLiteral("/link")));
        QVERIFY(QFile::link(QStringLiteral("/etc"), source + QStringLiteral("/out")));
        const QString image = dir.filePath(QStringLiteral("links.img"));
        QCOMPARE(QProcess::execute(QStringLiteral("mke2fs"),
                                   {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ext3"),
                                    QStringLiteral("-d"), source, image, QStringLiteral("4M")}),
                 0);
        CardImage card;
        QVERIFY(card.Open(image, CardImage::Mode::ReadWrite));
        for (const char* path : {"link/x", "out/passwd", "../x", "real/../x", "./x", ""})
            QVERIFY2(!card.WriteFile(QString::fromLatin1(path), "x"), path);
        QVERIFY(!card.ReadFile(QStringLiteral("out/passwd"), 1 << 20).has_value());
        QVERIFY(!card.WriteFile(QStringLiteral("link"), "x")); // a link is not a plain file to replace
        QVERIFY(!card.WriteFile(QString(300, QLatin1Char('n')), "x"));
        QStringList deep;
        for (int i = 0; i <= CardImage::kMaxDepth; ++i)
            deep << QStringLiteral("d");
        QVERIFY(!card.MakeFolders(deep.join(QLatin1Char('/'))));
        card.Close();
        QVERIFY(Clean(image));
    }

    // What the checker says of a sound, a damaged and a missing image; a
    // damaged one is never opened for writing.
    void checkVerdicts()
    {
        QTemporaryDir dir;
        const QString image = MakeImage(dir, QStringLiteral("c.img"), {{QStringLiteral("f"), "x"}});
        QCOMPARE(ImageCheck::Run(image).verdict, ImageCheck::Verdict::Clean);
        // A check that is called off (the card went away) passes nothing.
        QCOMPARE(ImageCheck::Run(image, ImageCheck::kDefaultTimeLimitMs, [] { return true; }).verdict,
                 ImageCheck::Verdict::Unchecked);

        // The primary superblock, and the block of the inode table that holds the root folder.
        QProcess imap;
        imap.start(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("imap <2>"), image});
        QVERIFY(imap.waitForFinished(30000));
        const QRegularExpression located(QStringLiteral("located at block (\\d+)"));
        const auto match = located.match(QString::fromLatin1(imap.readAllStandardOutput()));
        QVERIFY(match.hasMatch());
        const qint64 inodeTable = match.captured(1).toLongLong() * 1024; // mke2fs picks 1 KiB blocks at 8 MiB
        for (qint64 offset : {qint64(1024), inodeTable}) {
            QFile copy(image);
            const QString damaged = dir.filePath(QStringLiteral("d%1.img").arg(offset));
            QVERIFY(copy.copy(damaged));
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(offset);
            file.write(QByteArray(1024, char(0x5a)));
            file.close();
            QCOMPARE(ImageCheck::Run(damaged).verdict, ImageCheck::Verdict::Damaged);
        }
        QCOMPARE(ImageCheck::Run(dir.filePath(QStringLiteral("missing.img"))).verdict,
                 ImageCheck::Verdict::Damaged);
        QFile garbage(dir.filePath(QStringLiteral("garbage.img")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(65536, char(0xff)));
        garbage.close();
        CardImage card;
        QVERIFY(!card.Open(garbage.fileName(), CardImage::Mode::ReadWrite));
        QVERIFY(!card.LastError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(CardImageTest)
#include "CardImageTest.moc"
