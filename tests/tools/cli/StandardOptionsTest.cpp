// Every command the package ships answers --help and --version on standard
// output with exit 0, before it touches a display, the user's folders or a
// running instance: run here without DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM, with a home folder of the test's own that must stay empty.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class StandardOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void eachCommandAnswersWithoutADisplay_data();
    void eachCommandAnswersWithoutADisplay();
    void kestrovaInfoTakesTheProfileAndRefusesOtherArguments();
    void theScreenGrabSaysThereIsNoDisplay();

private:
    // Runs the program without a display, with a home folder of its own.
    static int Run(const QString& program, const QStringList& arguments, const QString& home, QString& out,
                   QString& err, const QString& profile = QString());
};

int StandardOptionsTest::Run(const QString& program, const QStringList& arguments, const QString& home,
                             QString& out, QString& err, const QString& profile)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KESTROVA_PROFILE"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    if (!profile.isEmpty())
        environment.insert(QStringLiteral("KESTROVA_PROFILE"), profile);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    out = QString::fromLocal8Bit(process.readAllStandardOutput());
    err = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitCode();
}

// kestrova-info's page promised both; the program read no KESTROVA_PROFILE
// and took any argument without a word.
void StandardOptionsTest::kestrovaInfoTakesTheProfileAndRefusesOtherArguments()
{
    QString info;
    for (const QString& program : QStringLiteral(KESTROVA_COMMANDS).split(QLatin1Char(':'))) {
        if (QFileInfo(program).fileName() == QLatin1String("kestrova-info"))
            info = program;
    }
    QVERIFY(!info.isEmpty());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QString out, err;
    QCOMPARE(Run(info, {"extra"}, home.path(), out, err), 2);
    QVERIFY2(err.contains(QLatin1String("Usage: kestrova-info")), qPrintable(err));
    QVERIFY(out.isEmpty());

    const QString profile = home.filePath(QStringLiteral("profile"));
    QCOMPARE(Run(info, {}, home.path(), out, err, profile), 0);
    QVERIFY2(out.contains(QStringLiteral("user data:    %1\n").arg(profile)), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("cache:        %1/Cache\n").arg(profile)), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("log:          %1/Log.txt\n").arg(profile)), qPrintable(out));
    QVERIFY(QFileInfo::exists(profile + QStringLiteral("/Log.txt")));
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("data"))));
}

// It used to abort in Qt's platform plug-in (exit 134), saying nothing useful.
void StandardOptionsTest::theScreenGrabSaysThereIsNoDisplay()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QString out, err;
    QCOMPARE(Run(QStringLiteral(KESTROVA_SCREEN_GRAB), {home.filePath(QStringLiteral("shot.png"))},
                 home.path(), out, err),
             1);
    QVERIFY2(err.contains(QLatin1String("no display")), qPrintable(err));
    QCOMPARE(Run(QStringLiteral(KESTROVA_SCREEN_GRAB), {"--help"}, home.path(), out, err), 0);
    QVERIFY(out.startsWith(QLatin1String("usage: kestrova-screen-grab")));
}

void StandardOptionsTest::eachCommandAnswersWithoutADisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // what standard output begins with; %1 the command's name
    for (const QString& program : QStringLiteral(KESTROVA_COMMANDS).split(QLatin1Char(':'))) {
        const QString name = QFileInfo(program).fileName();
        const QString version = QStringLiteral("%1 " KESTROVA_VERSION "\n");
        QTest::newRow(qPrintable(name + " --help")) << program << QStringList{"--help"} << "Usage: %1";
        QTest::newRow(qPrintable(name + " -h")) << program << QStringList{"-h"} << "Usage: %1";
        QTest::newRow(qPrintable(name + " --version")) << program << QStringList{"--version"} << version;
        // Wherever it stands among other arguments; the first of the two counts.
        QTest::newRow(qPrintable(name + " x --version --help"))
            << program << QStringList{"--folder", "/nonexistent", "--version", "--help"} << version;
    }
}

void StandardOptionsTest::eachCommandAnswersWithoutADisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS", "KESTROVA_PROFILE"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY2(process.waitForFinished(30000), qPrintable(program));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    const QString name = QFileInfo(program).fileName();
    QVERIFY2(out.startsWith(expected.arg(name)), qPrintable(out));
    if (arguments.contains(QLatin1String("--help")) && !arguments.contains(QLatin1String("--version")))
        QVERIFY2(out.contains(QLatin1String("--version")) && out.endsWith(QLatin1Char('\n')),
                 qPrintable(out));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // Nothing was set up for the user: no profile, log or lock.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

QTEST_GUILESS_MAIN(StandardOptionsTest)
#include "StandardOptionsTest.moc"
