#include "CardImage.h"

#include "ImageCheck.h"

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
