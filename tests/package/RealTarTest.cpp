// Packages wrapping archives made at test time by real tools (GNU tar in its
// three formats, Python's tarfile) unpack to the same tree as "tar -x" makes.

#include "Cargobox.h"
#include "PackageBuilder.h"
#include "TarArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

const QString kLongFolder1 = QStringLiteral("a-folder-whose-name-is-rather-long-for-an-old-tar-header-1234");
const QString kLongFolder2 =
    QStringLiteral("and-another-one-below-it-that-makes-the-whole-path-far-too-long");

void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Every path below root with its content ("<folder>" for a folder).
QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        tree.insert(relative, it.fileInfo().isDir() ? QByteArray("<folder>") : ReadFile(path));
    }
    return tree;
}

bool Run(const QString& program, const QStringList& arguments, const QString& folder,
         QByteArray* output = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

} // namespace

class TestRealTar : public QObject
{
    Q_OBJECT

private slots:
    void unpacksAsTarDoes_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("blockSize");
        QTest::newRow("GNU tar, ustar") << "tar"
                                        << "ustar" << 4096;
        QTest::newRow("GNU tar, gnu") << "tar"
                                      << "gnu" << 4096;
        QTest::newRow("GNU tar, posix") << "tar"
                                        << "posix" << 4096;
        QTest::newRow("GNU tar, posix, blocks smaller than a header") << "tar"
                                                                      << "posix" << 300;
        QTest::newRow("Python tarfile, pax") << "python3"
                                             << "PAX_FORMAT" << 4096;
        QTest::newRow("Python tarfile, gnu") << "python3"
                                             << "GNU_FORMAT" << 4096;
    }

    void unpacksAsTarDoes()
    {
        QFETCH(QString, tool);
        QFETCH(QString, format);
        QFETCH(int, blockSize);
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed (scripts/setup.sh installs it)")));

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString source = root.filePath(QStringLiteral("source"));
        MakeSourceTree(source);

        const QString archive = root.filePath(QStringLiteral("archive.tar"));
        if (tool == QLatin1String("tar")) {
            QVERIFY(Run(QStringLiteral("tar"),
                        {QStringLiteral("--format=") + format, QStringLiteral("--sort=name"),
                         QStringLiteral("-cf"), archive, QStringLiteral("top")},
                        source));
        } else {
            const QString script =
                QStringLiteral("import sys, tarfile\n"
                               "with tarfile.open(sys.argv[1], 'w', format=tarfile.%1) as t:\n"
                               "    t.add('top')\n")
                    .arg(format);
            QVERIFY(Run(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive}, source));
        }

        // What tar itself makes of it, and the opening directory entries.
        const QString expected = root.filePath(QStringLiteral("expected"));
        QVERIFY(QDir().mkpath(expected));
        QVERIFY(Run(QStringLiteral("tar"), {QStringLiteral("-xf"), archive}, expected));
        QByteArray listing;
        QVERIFY(Run(QStringLiteral("tar"), {QStringLiteral("-tf"), archive}, root.path(), &listing));
        QString installFolder;
        for (const QByteArray& line : listing.split('\n')) {
            if (!line.endsWith('/'))
                break;
            installFolder = QString::fromUtf8(line);
        }
        QVERIFY(!installFolder.isEmpty());

        PackageBuilder builder;
        builder.blockSize = blockSize;
        builder.unprotected = {"bs=" + QByteArray::number(blockSize)};
        builder.tar = ReadFile(archive);
        const QString package = root.filePath(QStringLiteral("content.pkg"));
        WriteFile(package, builder.Build());
        const QString unpacked = root.filePath(QStringLiteral("unpacked"));
        Cargobox box(unpacked, true, false, true);
        QVERIFY2(box.ParsePackage(package, 1000), qPrintable(box.Messages().join(QLatin1Char('\n'))));
        QVERIFY(box.Messages().contains(QStringLiteral("File is valid")));
        QVERIFY2(!box.UnpackFailed(), qPrintable(box.FirstUnwrittenEntry()));

        QCOMPARE(Tree(unpacked), Tree(expected));
        QCOMPARE(box.GetInstalledFolder(), installFolder);
    }

    // What GNU tar writes and cargobox can't unpack byte for byte: the
    // package fails to verify and to unpack, naming the entry.
    void refusesWhatItCannotWriteWhole_data()
    {
        QTest::addColumn<QStringList>("tarArguments");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("why");
        const QStringList gnu{QStringLiteral("--format=gnu")};
        QTest::newRow("hard link") << gnu << QString() << QStringLiteral("top/second-name")
                                   << QStringLiteral("hard link");
        QTest::newRow("symbolic link") << gnu << QStringLiteral("symlink") << QStringLiteral("top/pointer")
                                       << QStringLiteral("symbolic link");
        QTest::newRow("sparse, old GNU")
            << QStringList{QStringLiteral("--format=gnu"), QStringLiteral("--sparse")}
            << QStringLiteral("sparse") << QStringLiteral("top/holes.bin") << QStringLiteral("sparse file");
        QTest::newRow("sparse, pax 1.0")
            << QStringList{QStringLiteral("--format=posix"), QStringLiteral("--sparse"),
                           QStringLiteral("--sparse-version=1.0")}
            << QStringLiteral("sparse") << QStringLiteral("top/holes.bin") << QStringLiteral("sparse file");
        QTest::newRow("cut off") << gnu << QStringLiteral("cut") << QStringLiteral("top/big.bin")
                                 << QStringLiteral("holds 1000000 of its 4000000 bytes");
        QTest::newRow("unknown type flag") << gnu << QStringLiteral("flag") << QStringLiteral("top/big.bin")
                                           << QStringLiteral("unknown type 'Z'");
        QTest::newRow("damaged header")
            << gnu << QStringLiteral("damage") << QStringLiteral("the entry at byte 0")
            << QStringLiteral("Tar header damaged");
        // cat one.tar two.tar: tar -x unpacks the first archive only.
        QTest::newRow("a second archive behind the first")
            << gnu << QStringLiteral("appended") << QStringLiteral("more/other.bin")
            << QStringLiteral("after its closing zero blocks");
        // A link whose name ends with "/" is still a link, not a folder.
        QTest::newRow("symbolic link named like a folder")
            << gnu << QStringLiteral("symlink-slash") << QStringLiteral("top/pointer/")
            << QStringLiteral("symbolic link");
    }

    void refusesWhatItCannotWriteWhole()
    {
        QFETCH(QStringList, tarArguments);
        QFETCH(QString, change);
        QFETCH(QString, entry);
        QFETCH(QString, why);
        if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty())
            QSKIP("GNU tar is not installed (scripts/setup.sh installs it)");

        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("source"));
        const QString top = source + QStringLiteral("/top/");
        if (change == QLatin1String("sparse")) {
            QFile holes(top + QStringLiteral("holes.bin"));
            QVERIFY(QDir().mkpath(top) && holes.open(QIODevice::WriteOnly));
            holes.write("start");
            QVERIFY(holes.resize(4 * 1024 * 1024));
            holes.seek(4 * 1024 * 1024 - 3);
            holes.write("end");
        } else {
            WriteFile(top + QStringLiteral("big.bin"), TarPattern(4000000));
        }
        // GNU tar keeps a second name of a file as a link entry unless told
        // --hard-dereference.
        if (change.isEmpty())
            QCOMPARE(::link(QFile::encodeName(top + QStringLiteral("big.bin")).constData(),
                            QFile::encodeName(top + QStringLiteral("second-name")).constData()),
                     0);
        if (change == QLatin1String("symlink") || change == QLatin1String("symlink-slash"))
            QVERIFY(QFile::link(QStringLiteral("big.bin"), top + QStringLiteral("pointer")));
        if (change == QLatin1String("appended"))
            WriteFile(source + QStringLiteral("/more/other.bin"), "the second archive's");

        const QString archive = root.filePath(QStringLiteral("archive.tar"));
        QVERIFY(Run(QStringLiteral("tar"),
                    tarArguments + QStringList{QStringLiteral("--sort=name"), QStringLiteral("-cf"), archive,
                                               QStringLiteral("top")},
                    source));
        QByteArray tar = ReadFile(archive);
        if (change == QLatin1String("appended")) {
            const QString second = root.filePath(QStringLiteral("second.tar"));
            QVERIFY(Run(QStringLiteral("tar"),
                        tarArguments + QStringList{QStringLiteral("-cf"), second, QStringLiteral("more/other.bin")},
                        source));
            tar += ReadFile(second);
        }
        if (change == QLatin1String("symlink-slash")) {
            const qsizetype link = tar.indexOf("top/pointer");
            QVERIFY(link >= 0 && link % 512 == 0);
            tar[link + 11] = '/';
            quint32 sum = 0;
            for (int i = 0; i < 512; ++i)
                sum += (i >= 148 && i < 156) ? ' ' : quint8(tar.at(link + i));
            tar.replace(link + 148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0' + ' ');
        }
        // The entry of big.bin, the first after the folder's.
        const qsizetype header = tar.indexOf("top/big.bin");
        if (change == QLatin1String("cut")) {
            QVERIFY(header >= 0);
            tar.truncate(header + 512 + 1000000);
        } else if (change == QLatin1String("flag") || change == QLatin1String("damage")) {
            QVERIFY(header >= 0);
            if (change == QLatin1String("flag")) {
                tar[header + 156] = 'Z';
                quint32 sum = 0;
                for (int i = 0; i < 512; ++i)
                    sum += (i >= 148 && i < 156) ? ' ' : quint8(tar.at(header + i));
                const QByteArray field = QByteArray::number(sum, 8).rightJustified(6, '0') + '\0' + ' ';
                tar.replace(header + 148, 8, field);
            } else {
                tar[0] = char(tar.at(0) ^ 0x40); // the folder's header
            }
        }
        // tar itself refuses a cut-off archive too.
        if (change == QLatin1String("cut")) {
            const QString judged = root.filePath(QStringLiteral("judged.tar"));
            WriteFile(judged, tar);
            const QString out = root.filePath(QStringLiteral("by-tar"));
            QDir().mkpath(out);
            QProcess process;
            process.setWorkingDirectory(out);
            process.start(QStringLiteral("tar"), {QStringLiteral("-xf"), judged});
            QVERIFY(process.waitForFinished(60000));
            QVERIFY(process.exitCode() != 0);
        }

        PackageBuilder builder;
        builder.tar = tar;
        const QString package = root.filePath(QStringLiteral("content.pkg"));
        WriteFile(package, builder.Build());

        QProcess verify;
        verify.start(QStringLiteral(CARGOBOX_TOOL), {QStringLiteral("verify"), package});
        QVERIFY(verify.waitForFinished(60000));
        const QStringList lines = QString::fromUtf8(verify.readAllStandardOutput()).split(QLatin1Char('\n'));
        QCOMPARE(verify.exitCode(), 1);
        QVERIFY2(lines.contains(QStringLiteral("File is not valid")), qPrintable(lines.join('\n')));
        bool named = false;
        for (const QString& line : lines)
            named = named || (line.contains(entry) && line.contains(why));
        QVERIFY2(named, qPrintable(lines.join('\n')));

        // Unpacked, the same verdict.
        Cargobox box(root.filePath(QStringLiteral("unpacked")), true, false, true);
        QVERIFY(!box.ParsePackage(package));
        QCOMPARE(box.ArchiveFaultEntry(), entry);
        QVERIFY2(box.ArchiveFaultText().contains(why), qPrintable(box.ArchiveFaultText()));
    }

    // A pax record that is none (its length wrong): the records after it,
    // the entry's path among them, are lost, so the entry would be written
    // under another name. tar -x refuses it; so does cargobox, naming where.
    void aDamagedExtendedRecordIsADamagedHeader()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty())
            QSKIP("GNU tar is not installed (scripts/setup.sh installs it)");
        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("source"));
        const QString name = QStringLiteral("top/") + QString(150, QLatin1Char('n')) + QStringLiteral(".map");
        WriteFile(source + QLatin1Char('/') + name, "content\n");
        const QString archive = root.filePath(QStringLiteral("archive.tar"));
        QVERIFY(Run(QStringLiteral("tar"),
                    {QStringLiteral("--format=posix"), QStringLiteral("-cf"), archive, name}, source));
        QByteArray tar = ReadFile(archive);
        const qsizetype record = tar.indexOf(" path=");
        QVERIFY(record > 512);
        qsizetype start = record;
        while (start > 0 && tar.at(start - 1) >= '0' && tar.at(start - 1) <= '9')
            --start;
        const QByteArray length = tar.mid(start, record - start);
        const QByteArray wrong = QByteArray::number(length.toInt() + 7);
        QCOMPARE(wrong.size(), length.size());
        tar.replace(start, length.size(), wrong);
        const QString judged = root.filePath(QStringLiteral("judged.tar"));
        WriteFile(judged, tar);
        QDir().mkpath(root.filePath(QStringLiteral("by-tar")));
        QVERIFY(!Run(QStringLiteral("tar"), {QStringLiteral("-xf"), judged},
                     root.filePath(QStringLiteral("by-tar"))));

        PackageBuilder builder;
        builder.tar = tar;
        const QString package = root.filePath(QStringLiteral("content.pkg"));
        WriteFile(package, builder.Build());
        QProcess verify;
        verify.start(QStringLiteral(CARGOBOX_TOOL), {QStringLiteral("verify"), package});
        QVERIFY(verify.waitForFinished(60000));
        const QString output = QString::fromUtf8(verify.readAllStandardOutput());
        QCOMPARE(verify.exitCode(), 1);
        QVERIFY2(output.contains(QStringLiteral("\nFile is not valid\n")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("an extended header with a damaged record")),
                 qPrintable(output));

        Cargobox box(root.filePath(QStringLiteral("unpacked")), true, false, true);
        QVERIFY(!box.ParsePackage(package));
        QCOMPARE(TarArchive::Fault(box.ArchiveFault()), TarArchive::Fault::DamagedHeader);
        QVERIFY(box.ArchiveFaultEntry().startsWith(QStringLiteral("the entry at byte ")));
    }

    // An archive that lacks its closing blocks and ends with an entry of no
    // data (a folder, an empty file) is whole: tar -x takes it, and so does
    // cargobox, which makes that entry too.
    void anArchiveWithoutItsClosingBlocksEndingInAnEmptyEntryIsWhole_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("folder");
        QTest::newRow("a folder") << "top/sub" << true;
        QTest::newRow("an empty file") << "top/empty" << false;
    }

    void anArchiveWithoutItsClosingBlocksEndingInAnEmptyEntryIsWhole()
    {
        QFETCH(QString, last);
        QFETCH(bool, folder);
        if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty())
            QSKIP("GNU tar is not installed (scripts/setup.sh installs it)");
        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("source"));
        WriteFile(source + QStringLiteral("/top/a.map"), "a map\n");
        if (folder)
            QVERIFY(QDir().mkpath(source + QLatin1Char('/') + last));
        else
            WriteFile(source + QLatin1Char('/') + last, QByteArray());
        const QString archive = root.filePath(QStringLiteral("archive.tar"));
        QVERIFY(Run(QStringLiteral("tar"),
                    {QStringLiteral("--format=gnu"), QStringLiteral("-cf"), archive,
                     QStringLiteral("top/a.map"), last},
                    source));
        QByteArray tar = ReadFile(archive);
        tar.truncate(3 * 512); // the file's header and data, the last header; no closing blocks
        const QString judged = root.filePath(QStringLiteral("judged.tar"));
        WriteFile(judged, tar);
        QDir().mkpath(root.filePath(QStringLiteral("by-tar")));
        QVERIFY(Run(QStringLiteral("tar"), {QStringLiteral("-xf"), judged},
                    root.filePath(QStringLiteral("by-tar"))));

        PackageBuilder builder;
        builder.tar = tar;
        const QString package = root.filePath(QStringLiteral("content.pkg"));
        WriteFile(package, builder.Build());
        const QString unpacked = root.filePath(QStringLiteral("unpacked"));
        Cargobox box(unpacked, true, false, true);
        QVERIFY2(box.ParsePackage(package), qPrintable(box.Messages().join(QLatin1Char('\n'))));
        QCOMPARE(Tree(unpacked), Tree(root.filePath(QStringLiteral("by-tar"))));
    }

private:
    static QByteArray TarPattern(qint64 size)
    {
        QByteArray data(size, '\0');
        for (qint64 i = 0; i < size; ++i)
            data[i] = char('a' + (i * 7 + i / 4096) % 26);
        return data;
    }

    static void MakeSourceTree(const QString& source)
    {
        const QString top = source + QStringLiteral("/top/");
        WriteFile(top + kLongFolder1 + QLatin1Char('/') + kLongFolder2 + QStringLiteral("/deep-file.bin"),
                  QByteArray(70000, 'd'));
        // A path of exactly 100 characters fills the name field with no NUL.
        const QString hundred =
            QStringLiteral("top/") + QString(92, QLatin1Char('h')) + QStringLiteral(".txt");
        QCOMPARE(hundred.size(), 100);
        WriteFile(source + QLatin1Char('/') + hundred, "one hundred");
        WriteFile(top + QString::fromUtf8("Kart\xc3\xa9-\xe5\x9c\xb0\xe5\x9b\xb3.txt"), "not ASCII");
        WriteFile(top + QStringLiteral("maps/europe.img"), QByteArray(5000, 'e'));
        QVERIFY(QDir().mkpath(top + QStringLiteral("empty")));
    }
};

QTEST_GUILESS_MAIN(TestRealTar)
#include "RealTarTest.moc"
