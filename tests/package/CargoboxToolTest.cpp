#include "PackageBuilder.h"
#include "TarBuilder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

struct Run
{
    int status = -1;
    QStringList lines;
    QByteArray errors;
};

// fileSizeLimit > 0: no file of the tool may grow past it, as on a full disk.
Run Cargobox(const QStringList& arguments, rlim_t fileSizeLimit = 0)
{
    QProcess process;
    if (fileSizeLimit > 0) {
        process.setChildProcessModifier([fileSizeLimit] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    process.start(QStringLiteral(CARGOBOX_TOOL), arguments);
    process.waitForFinished(60000);
    Run run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.errors = process.readAllStandardError();
    return run;
}

} // namespace

class TestCargoboxTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void usageErrors_data();
    void usageErrors();
    void unpackThatCannotWrite_data();
    void unpackThatCannotWrite();

private:
    QTemporaryDir iDir;
    PackageBuilder iBuilder;
    QString iGood;
    QString iBad;
};

void TestCargoboxTool::initTestCase()
{
    iBuilder.unprotected = {"bs=2048"};
    iBuilder.blockSize = 2048;
    iBuilder.tar =
        TarBuilder().Directory("Pack/").File("Pack/data", TarBuilder::Pattern(9000, 3)).End().Bytes();
    const QByteArray good = iBuilder.Build();
    QByteArray bad = good;
    bad[iBuilder.BlockStart(3) + 40] = char(bad[iBuilder.BlockStart(3) + 40] ^ 1);
    iGood = iDir.filePath("good.pkg");
    iBad = iDir.filePath("bad.pkg");
    for (const auto& [path, bytes] : {std::pair{iGood, good}, std::pair{iBad, bad}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
}

void TestCargoboxTool::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("lastValid");
    QTest::addColumn<QString>("folder");

    const QString size = QString::number(QFileInfo(iGood).size());
    const QString out = iDir.filePath("out");
    QTest::newRow("verify valid") << QStringList{"verify", iGood} << 0 << "File is valid" << size
                                  << "_notset_";
    QTest::newRow("verify damaged") << QStringList{"verify", iBad} << 1 << "File is not valid"
                                    << QString::number(iBuilder.BlockStart(3)) << "_notset_";
    QTest::newRow("unpack") << QStringList{"unpack", iGood, out} << 0 << "File is valid" << size << "Pack/";
    QTest::newRow("tar") << QStringList{"tar", iGood, out} << 0 << "File is valid" << size << "_notset_";
    QTest::newRow("resume at block 3")
        << QStringList{"resume", iGood, QString::number(iBuilder.BlockStart(3))} << 0 << "File is valid"
        << size << "_notset_";
    QTest::newRow("resume before the damage")
        << QStringList{"resume", iBad, QString::number(iBuilder.BlockStart(3))} << 1 << "File is not valid"
        << QString::number(iBuilder.BlockStart(3)) << "_notset_";
    QTest::newRow("resume off a boundary")
        << QStringList{"resume", iGood, QString::number(iBuilder.BlockStart(3) + 5)} << 1
        << "Could not resume at position " + QString::number(iBuilder.BlockStart(3) + 5)
        << QString::number(iBuilder.BlockStart(3)) << "_notset_";
    QTest::newRow("missing package") << QStringList{"verify", iDir.filePath("none.pkg")} << 1
                                     << "File could not be opened: " + iDir.filePath("none.pkg") << "0"
                                     << "_notset_";
}

void TestCargoboxTool::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, verdict);
    QFETCH(QString, lastValid);
    QFETCH(QString, folder);

    const Run run = Cargobox(arguments);
    QCOMPARE(run.status, status);
    QVERIFY(run.lines.size() >= 3);
    QCOMPARE(run.lines.at(run.lines.size() - 3), verdict);
    QCOMPARE(run.lines.at(run.lines.size() - 2), "last-valid-block-position: " + lastValid);
    QCOMPARE(run.lines.at(run.lines.size() - 1), "installed-folder: " + folder);
    // Standard error is no terminal here, so no progress bar.
    QCOMPARE(run.errors, QByteArray());

    if (arguments.first() == QLatin1String("unpack")) {
        QCOMPARE(QFileInfo(iDir.filePath("out/Pack/data")).size(), 9000);
    }
    if (arguments.first() == QLatin1String("tar")) {
        QCOMPARE(QFileInfo(iDir.filePath("out/good.tar")).size(), iBuilder.tar.size());
    }
}

void TestCargoboxTool::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"explode", "x"};
    QTest::newRow("verify without package") << QStringList{"verify"};
    QTest::newRow("unpack without folder") << QStringList{"unpack", "p.pkg"};
    QTest::newRow("resume with a word") << QStringList{"resume", "p.pkg", "middle"};
    QTest::newRow("resume with a negative") << QStringList{"resume", "p.pkg", "-5"};
}

void TestCargoboxTool::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Run run = Cargobox(arguments);
    QCOMPARE(run.status, 2);
    QVERIFY(run.lines.isEmpty());
    QVERIFY(run.errors.contains("usage: cargobox"));
}

void TestCargoboxTool::unpackThatCannotWrite_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("file size limit") << "limit";
    QTest::newRow("full tmpfs") << "tmpfs";
    QTest::newRow("a folder where the file goes") << "folder";
}

// The package is valid, the unpacking is not: exit 3 and the entry named.
void TestCargoboxTool::unpackThatCannotWrite()
{
    QFETCH(QString, how);
    QTemporaryDir target;
    QVERIFY(target.isValid());
    const QString out = target.filePath("out");
    QVERIFY(QDir().mkpath(out));
    rlim_t limit = 0;
    bool mounted = false;
    if (how == QLatin1String("limit")) {
        limit = 4096;
    } else if (how == QLatin1String("tmpfs")) {
        // The smallest tmpfs there is: one page, where 9000 bytes never fit.
        if (mount("tmpfs", QFile::encodeName(out).constData(), "tmpfs", 0, "size=4k") != 0) {
            QSKIP("cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN); the size-limit row covers the "
                  "case");
        }
        mounted = true;
    } else {
        QVERIFY(QDir().mkpath(out + "/Pack/data"));
    }
    const Run run = Cargobox({"unpack", iGood, out}, limit);
    if (mounted) {
        umount(QFile::encodeName(out).constData());
    }
    QCOMPARE(run.status, 3);
    QVERIFY(run.lines.contains("File is valid"));
    QVERIFY2(run.lines.contains("unpack failed: could not write Pack/data"),
             qPrintable(run.lines.join('\n')));
    QCOMPARE(run.lines.constLast(), QStringLiteral("installed-folder: Pack/"));
}

QTEST_GUILESS_MAIN(TestCargoboxTool)
#include "CargoboxToolTest.moc"
