// kestrova-sim-card make VOLUME --muid MUID [options]
// kestrova-sim-card verify VOLUME [--tar TAR]... [--file FILE]...
//
// make: writes an in-dash unit's memory card volume into the folder VOLUME: an
// ext3 image made by "mke2fs -t ext3 -d" under one of the unit's four image
// names, with the card's identity file "system/identity.txt" inside.
//   --image NAME     ZORVIK.000 (default), ZORVIK.001, loopback.ex3 or ext3_loopback
//                    (the last two in VOLUME/loopdir)
//   --size SIZE      the image's size as mke2fs takes it (default 32M)
//   --version V      the identity's Version (default 3.2); --rsid R its RSID
//   --content DIR    more files to put into the image
//   --free BYTES     fills the image until about BYTES stay free
//   --damage WHAT    superblock or inode-table: overwrites that part of the image
//   --read-only      the image file loses its write permission
//   --file-size SIZE the image file is made SIZE bytes long (sparse, "8T" and the like),
//                    beyond its file system: a card larger than the PC's room for a backup
// Prints "image PATH" and "free BYTES".
//
// verify: reads the image back with debugfs (rdump), compares every file of
// each TAR (as "tar -x" unpacks it) and each plain FILE (found as
// content/<name>) with what the image holds, then runs "e2fsck -fn". One line
// per job: "verified job NAME FILES" or "mismatch job NAME: PATH", then
// "check clean" or "check damaged EXIT". Exit 0 when everything matched and
// the check is clean, 1 otherwise, 2 on a usage error.
#include "CardTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QStringList kImageNames = {QStringLiteral("ZORVIK.000"), QStringLiteral("ZORVIK.001"),
                                 QStringLiteral("loopdir/loopback.ex3"),
                                 QStringLiteral("loopdir/ext3_loopback")};

void Say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int Usage()
{
    std::fprintf(stderr, "usage: kestrova-sim-card make VOLUME --muid MUID [--image NAME] [--size SIZE] "
                         "[--version V] [--rsid R] [--content DIR] [--free BYTES] "
                         "[--damage superblock|inode-table] [--read-only] [--file-size SIZE]\n"
                         "       kestrova-sim-card verify VOLUME [--tar TAR]... [--file FILE]...\n");
    return 2;
}

int Fail(const QString& message)
{
    std::fprintf(stderr, "kestrova-sim-card: %s\n", qPrintable(message));
    return 1;
}

bool CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(it.filePath()));
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else {
            QDir().mkpath(QFileInfo(target).path());
            if (!QFile::copy(it.filePath(), target))
                return false;
        }
    }
    return true;
}

int Make(const QString& volume, const QMap<QString, QString>& options, bool readOnly)
{
    const QString muid = options.value(QStringLiteral("muid"));
    const QString name = options.value(QStringLiteral("image"), kImageNames.first());
    const QString imageName =
        name.startsWith(QLatin1String("loop")) ? QStringLiteral("loopdir/") + name : name;
    if (muid.isEmpty() || !kImageNames.contains(imageName))
        return Usage();
    QTemporaryDir source;
    if (!source.isValid())
        return Fail(QStringLiteral("no temporary folder"));
    if (options.contains(QStringLiteral("content")) &&
        !CopyTree(options.value(QStringLiteral("content")), source.path()))
        return Fail(QStringLiteral("cannot copy the content"));
    QDir().mkpath(source.filePath(QStringLiteral("system")));
    QFile identity(source.filePath(QStringLiteral("system/identity.txt")));
    if (!identity.open(QIODevice::WriteOnly))
        return Fail(QStringLiteral("cannot write the identity file"));
    identity.write("MUID=" + muid.toUtf8() + "\nVersion=" +
                   options.value(QStringLiteral("version"), QStringLiteral("3.2")).toUtf8() + "\n");
    if (options.contains(QStringLiteral("rsid")))
        identity.write("RSID=" + options.value(QStringLiteral("rsid")).toUtf8() + "\n");
    identity.close();

    const QString image = QDir(volume).filePath(imageName);
    QDir().mkpath(QFileInfo(image).path());
    QFile::remove(image);
    const auto made = CardTools::Execute(QStringLiteral("mke2fs"),
                                         {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"),
                                          QStringLiteral("ext3"), QStringLiteral("-L"),
                                          QStringLiteral("CARD"), QStringLiteral("-d"), source.path(), image,
                                          options.value(QStringLiteral("size"), QStringLiteral("32M"))});
    if (made.exitCode != 0)
        return Fail(QStringLiteral("mke2fs failed: %1").arg(QString::fromLocal8Bit(made.output)));

    if (options.contains(QStringLiteral("free"))) {
        const qint64 wanted = options.value(QStringLiteral("free")).toLongLong();
        const qint64 block = CardTools::SuperblockValue(image, QStringLiteral("Block size"));
        const qint64 free = CardTools::SuperblockValue(image, QStringLiteral("Free blocks")) * block;
        const qint64 reserved =
            CardTools::SuperblockValue(image, QStringLiteral("Reserved block count")) * block;
        // The filler's own block-map blocks take a little more; close enough for a test.
        const qint64 filler = free - reserved - wanted - (free / (block * block / 4) + 4) * block;
        if (filler > 0) {
            QTemporaryDir fill;
            QFile file(fill.filePath(QStringLiteral("filler")));
            if (!file.open(QIODevice::WriteOnly))
                return Fail(QStringLiteral("cannot make the filler"));
            // Real bytes: a sparse file would take no blocks in the image.
            const QByteArray piece(1 << 20, char(0xff));
            for (qint64 left = filler; left > 0; left -= piece.size())
                file.write(piece.constData(), qMin<qint64>(left, piece.size()));
            file.close();
            const auto wrote = CardTools::Execute(
                QStringLiteral("debugfs"), {QStringLiteral("-w"), QStringLiteral("-R"),
                                            QStringLiteral("write %1 filler").arg(file.fileName()), image});
            if (wrote.exitCode != 0)
                return Fail(QStringLiteral("debugfs could not write the filler"));
        }
    }
    const qint64 block = CardTools::SuperblockValue(image, QStringLiteral("Block size"));
    const qint64 freeBytes = (CardTools::SuperblockValue(image, QStringLiteral("Free blocks")) -
                              CardTools::SuperblockValue(image, QStringLiteral("Reserved block count"))) *
                             block;

    const QString damage = options.value(QStringLiteral("damage"));
    if (damage == QLatin1String("superblock")) {
        if (!CardTools::Overwrite(image, 1024, 1024))
            return Fail(QStringLiteral("cannot damage the superblock"));
    } else if (damage == QLatin1String("inode-table")) {
        if (!CardTools::Overwrite(image, CardTools::RootInodeTableOffset(image), block > 0 ? block : 1024))
            return Fail(QStringLiteral("cannot damage the inode table"));
    } else if (!damage.isEmpty()) {
        return Usage();
    }
    if (options.contains(QStringLiteral("file-size"))) {
        const auto sized =
            CardTools::Execute(QStringLiteral("truncate"),
                               {QStringLiteral("-s"), options.value(QStringLiteral("file-size")), image});
        if (sized.exitCode != 0)
            return Fail(
                QStringLiteral("cannot size the image: %1").arg(QString::fromLocal8Bit(sized.output)));
    }
    if (readOnly)
        QFile::setPermissions(image,
                              QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    Say(QStringLiteral("image %1").arg(image));
    Say(QStringLiteral("free %1").arg(freeBytes));
    return 0;
}

bool SameFile(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 20) != second.read(1 << 20))
            return false;
    }
    return true;
}

int Verify(const QString& volume, const QStringList& tars, const QStringList& files)
{
    QString image;
    for (const QString& name : kImageNames) {
        if (QFileInfo(QDir(volume).filePath(name)).isFile()) {
            image = QDir(volume).filePath(name);
            break;
        }
    }
    if (image.isEmpty())
        return Fail(QStringLiteral("no card image in %1").arg(volume));
    QTemporaryDir dump;
    const auto dumped =
        CardTools::Execute(QStringLiteral("debugfs"),
                           {QStringLiteral("-R"), QStringLiteral("rdump / %1").arg(dump.path()), image});
    bool ok = dumped.exitCode == 0;
    if (!ok)
        Say(QStringLiteral("mismatch image: debugfs could not read it"));
    for (const QString& tar : tars) {
        QTemporaryDir unpacked;
        const auto run =
            CardTools::Execute(QStringLiteral("tar"), {QStringLiteral("-x"), QStringLiteral("-f"), tar,
                                                       QStringLiteral("-C"), unpacked.path()});
        if (run.exitCode != 0) {
            Say(QStringLiteral("mismatch job %1: tar -x failed").arg(QFileInfo(tar).fileName()));
            ok = false;
            continue;
        }
        int count = 0;
        QString mismatch;
        QDirIterator it(unpacked.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext() && mismatch.isEmpty()) {
            it.next();
            const QString relative = QDir(unpacked.path()).relativeFilePath(it.filePath());
            if (!SameFile(it.filePath(), QDir(dump.path()).filePath(relative)))
                mismatch = relative;
            ++count;
        }
        if (!mismatch.isEmpty()) {
            Say(QStringLiteral("mismatch job %1: %2").arg(QFileInfo(tar).fileName(), mismatch));
            ok = false;
        } else {
            Say(QStringLiteral("verified job %1 %2").arg(QFileInfo(tar).fileName()).arg(count));
        }
    }
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        if (SameFile(file, QDir(dump.path()).filePath(QStringLiteral("content/") + name))) {
            Say(QStringLiteral("verified job %1 1").arg(name));
        } else {
            Say(QStringLiteral("mismatch job %1: content/%1").arg(name));
            ok = false;
        }
    }
    const auto check =
        CardTools::Execute(QStringLiteral("e2fsck"), {QStringLiteral("-f"), QStringLiteral("-n"), image});
    if (check.exitCode == 0) {
        Say(QStringLiteral("check clean"));
    } else {
        Say(QStringLiteral("check damaged %1").arg(check.exitCode));
        ok = false;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return Usage();
    const QString command = args.takeFirst();
    const QString volume = args.takeFirst();
    QMap<QString, QString> options;
    QStringList tars;
    QStringList files;
    bool readOnly = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i);
        if (arg == QLatin1String("--read-only")) {
            readOnly = true;
            continue;
        }
        if (!arg.startsWith(QLatin1String("--")) || i + 1 >= args.size())
            return Usage();
        const QString value = args.at(++i);
        if (arg == QLatin1String("--tar"))
            tars << value;
        else if (arg == QLatin1String("--file"))
            files << value;
        else
            options.insert(arg.mid(2), value);
    }
    if (command == QLatin1String("make"))
        return Make(volume, options, readOnly);
    if (command == QLatin1String("verify"))
        return Verify(volume, tars, files);
    return Usage();
}
