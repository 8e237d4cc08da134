// Packages wrapping archives made at test time by real tools (GNU tar in its
// three formats, Python's tarfile) unpack to the same tree as "tar -x" makes.

#include "Cargobox.h"
#include "PackageBuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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

private:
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
