// Runs the real programs, copied into an installation layout in a temporary
// folder, against a driver store in that folder. No display: every message
// goes to standard error.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
    QString errors;
};

} // namespace

class TestDriverPrograms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void stageThenPurge();
    void stageWithoutPackage();
    void cancelledPurgeLeavesTheStore();

private:
    QString Install(const QString& source, const QString& folder);
    Run Start(const QString& program, const QByteArray& input = QByteArray());

    std::unique_ptr<QTemporaryDir> iDir;
    QString iStore;
};

void TestDriverPrograms::init()
{
    iDir = std::make_unique<QTemporaryDir>();
    iStore = iDir->filePath("store");
}

QString TestDriverPrograms::Install(const QString& source, const QString& folder)
{
    QDir().mkpath(iDir->filePath(folder));
    const QString target = iDir->filePath(folder + "/" + QFileInfo(source).fileName());
    QFile::copy(source, target);
    return target;
}

Run TestDriverPrograms::Start(const QString& program, const QByteArray& input)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("KESTROVA_DRIVER_STORE", iStore);
    process.setProcessEnvironment(environment);
    process.start(program, {});
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

void TestDriverPrograms::stageThenPurge()
{
    QFile inf(iDir->filePath("INF/zorvik.inf"));
    QDir().mkpath(iDir->filePath("INF"));
    QVERIFY(inf.open(QIODevice::WriteOnly));
    inf.write("[Version]\n");
    inf.close();
    const QString stage = Install(DRV_STAGE, "tools");
    const QString stage64 = Install(DRV_STAGE64, "x64");
    const QString purge = Install(DRV_PURGE64, "x64");

    // Success shows nothing; staging again finds it there, which is success too.
    for (const QString& program : {stage, stage64}) {
        const Run run = Start(program);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.errors, QString());
        QVERIFY(QFile::exists(iStore + "/zorvik/zorvik.inf"));
    }

    const Run purged = Start(purge, "ok\n");
    QCOMPARE(purged.exitCode, 0);
    QCOMPARE(purged.errors.trimmed(), "Note: This application will uninstall the Zorvik RNDIS device driver");
    QVERIFY(!QFileInfo::exists(iStore + "/zorvik"));

    const Run again = Start(purge, "ok\n");
    QCOMPARE(again.exitCode, 0);
    QVERIFY(again.errors.contains("Nothing to remove: Driver not found - was it already removed?"));
}

void TestDriverPrograms::stageWithoutPackage()
{
    const Run run = Start(Install(DRV_STAGE, "tools"));
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.errors.trimmed(),
             "Install problem: The Zorvik driver could not be installed (source files missing).");
}

void TestDriverPrograms::cancelledPurgeLeavesTheStore()
{
    QDir().mkpath(iStore + "/zorvik");
    QFile staged(iStore + "/zorvik/zorvik.inf");
    QVERIFY(staged.open(QIODevice::WriteOnly));
    staged.close();
    QFile inf(iDir->filePath("INF/zorvik.inf"));
    QDir().mkpath(iDir->filePath("INF"));
    QVERIFY(inf.open(QIODevice::WriteOnly));
    inf.close();

    const QString purge = Install(DRV_PURGE64, "x64");
    // No answer at all takes the default button, Cancel.
    for (const QByteArray& input : {QByteArray(), QByteArray("cancel\n")}) {
        const Run run = Start(purge, input);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFile::exists(iStore + "/zorvik/zorvik.inf"));
    }
}

QTEST_GUILESS_MAIN(TestDriverPrograms)
#include "DriverProgramsTest.moc"
