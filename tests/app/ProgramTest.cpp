#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The real program as real processes, each run with a profile of its own on
// the offscreen platform.
class ProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void secondStartEndsAndWakesTheFirst();
    void sigtermStopsLikeExitAndWritesThePreferences();
    void brokenInstallationIsReported();
    void theUsersCachingChoiceHolds();

private:
    std::unique_ptr<QProcess> Start(const QString& profile);
    bool WaitForLine(QProcess& process, const QByteArray& text);
    QString ReadFile(const QString& path) const;

    std::unique_ptr<QTemporaryDir> iFolder;
    QString iProfile;
    QByteArray iOutput;
};

void ProgramTest::init()
{
    iFolder = std::make_unique<QTemporaryDir>();
    iProfile = iFolder->filePath("profile");
    QDir().mkpath(iProfile);
    QDir().mkpath(iFolder->filePath("runtime"));
    QFile::setPermissions(iFolder->filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile prefs(QDir(iProfile).filePath("prefs.ini"));
    QVERIFY(prefs.open(QIODevice::WriteOnly));
    // Nothing to talk to: the feed address is a closed port on this machine.
    prefs.write(
        "[Config]\nConfigurationFeedURL=http://127.0.0.1:9/config/feed.xml\nHomePageURL=http://127.0.0.1:9/\n"
        "[Environment]\nLocale=en_GB\nLogLevel=31\n[Ports]\nFlashConnection=0\n");
    iOutput.clear();
}

void ProgramTest::cleanup()
{
    iFolder.reset();
}

std::unique_ptr<QProcess> ProgramTest::Start(const QString& profile)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTROVA_PROFILE", profile);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", iFolder->filePath("runtime"));
    environment.insert("XDG_CONFIG_HOME", iFolder->filePath("config"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(QStringLiteral(KESTROVA_DESK), QStringList());
    return process;
}

bool ProgramTest::WaitForLine(QProcess& process, const QByteArray& text)
{
    QElapsedTimer timer;
    timer.start();
    while (!iOutput.contains(text) && timer.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(500);
        iOutput += process.readAllStandardOutput();
    }
    return iOutput.contains(text);
}

QString ProgramTest::ReadFile(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void ProgramTest::secondStartEndsAndWakesTheFirst()
{
    auto first = Start(iProfile);
    QVERIFY(first->waitForStarted());
    QVERIFY2(WaitForLine(*first, "KestrovaDesk: state "), iOutput.constData());
    // No tray here (offscreen): the main dialog opens at the start, as a
    // window of its own; a second start brings it to the front.
    QVERIFY2(WaitForLine(*first, "KestrovaDesk: main dialog shown\n"), iOutput.constData());

    auto second = Start(iProfile);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QVERIFY(second->exitCode() != 0);

    const QString log = QDir(iProfile).filePath("Log.txt");
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(log).contains("The program was started again"), 10000);
    QElapsedTimer waited;
    waited.start();
    while (iOutput.count("KestrovaDesk: main dialog shown\n") < 2 && waited.elapsed() < 10000) {
        first->waitForReadyRead(500);
        iOutput += first->readAllStandardOutput();
    }
    QVERIFY2(iOutput.count("KestrovaDesk: main dialog shown\n") >= 2, iOutput.constData());

    // Another profile is another program: it runs alongside.
    const QString other = iFolder->filePath("other");
    QDir().mkpath(other);
    QFile::copy(QDir(iProfile).filePath("prefs.ini"), QDir(other).filePath("prefs.ini"));
    auto third = Start(other);
    QVERIFY(third->waitForStarted());
    QVERIFY(!third->waitForFinished(1500));
    third->terminate();
    QVERIFY(third->waitForFinished(20000));

    first->terminate();
    QVERIFY(first->waitForFinished(20000));
    QCOMPARE(first->exitCode(), 0);
}

void ProgramTest::sigtermStopsLikeExitAndWritesThePreferences()
{
    auto program = Start(iProfile);
    QVERIFY(program->waitForStarted());
    QVERIFY2(WaitForLine(*program, "KestrovaDesk: state "), iOutput.constData());
    // Start-up says when it has put up the tray icon, even with no tray host.
    QVERIFY2(WaitForLine(*program, "KestrovaDesk: tray shown\n"), iOutput.constData());
    const QString prefs = QDir(iProfile).filePath("prefs.ini");
    QVERIFY(QFile::remove(prefs));

    ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
    QVERIFY(program->waitForFinished(20000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    const QString written = ReadFile(prefs);
    QVERIFY2(written.contains("FlashConnection=0"), qPrintable(written));
    QVERIFY(written.contains("Version="));
    QVERIFY(ReadFile(QDir(iProfile).filePath("Log.txt")).contains("Signal 15: exiting"));
}

void ProgramTest::brokenInstallationIsReported()
{
    // A profile whose resources name no version.
    QDir(iProfile).mkpath("Resources");
    QFile application(QDir(iProfile).filePath("Resources/application.ini"));
    QVERIFY(application.open(QIODevice::WriteOnly));
    application.write("[App]\nVersion=\n");
    application.close();
    auto program = Start(iProfile);
    QVERIFY(program->waitForFinished(20000));
    QCOMPARE(program->exitCode(), 1);
    QVERIFY(program->readAllStandardError().contains("no application version"));
}

// The shipped settings say CacheEnabled=true; the user's file says false,
// and that holds over the start: no cache folder is used.
void ProgramTest::theUsersCachingChoiceHolds()
{
    const QString prefs = QDir(iProfile).filePath("prefs.ini");
    {
        QFile file(prefs);
        QVERIFY(file.open(QIODevice::Append));
        file.write("[App]\nCacheEnabled=false\n");
    }
    auto program = Start(iProfile);
    QVERIFY(program->waitForStarted());
    QVERIFY2(WaitForLine(*program, "KestrovaDesk: tray shown\n"), iOutput.constData());
    QVERIFY(ReadFile(QDir(iProfile).filePath("Resources/application.ini")).contains("CacheEnabled=true"));
    QVERIFY(ReadFile(prefs).contains("CacheEnabled=false"));
    ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
    QVERIFY(program->waitForFinished(20000));
    QCOMPARE(program->exitCode(), 0);
    const QString written = ReadFile(prefs);
    QVERIFY2(written.contains("CacheEnabled=false"), qPrintable(written));
    QVERIFY(!QFileInfo::exists(QDir(iProfile).filePath("Cache")));
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
