#include "Autostart.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Platform;

class AutostartTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void entryFollowsTheConfigurationFolder();
    void enableWritesAnEntryThatStartsTheProgram_data();
    void enableWritesAnEntryThatStartsTheProgram();
    void disableRemovesTheEntry();
    void anEntrySwitchedOffByTheDesktopIsNotEnabled_data();
    void anEntrySwitchedOffByTheDesktopIsNotEnabled();
    void unusablePathsAreRefused();

private:
    QByteArray ReadEntry() const;

    std::unique_ptr<QTemporaryDir> iConfig;
};

void AutostartTest::init()
{
    iConfig = std::make_unique<QTemporaryDir>();
    QVERIFY(iConfig->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(iConfig->path()));
}

QByteArray AutostartTest::ReadEntry() const
{
    QFile entry(Autostart::EntryLocation());
    return entry.open(QIODevice::ReadOnly) ? entry.readAll() : QByteArray();
}

void AutostartTest::entryFollowsTheConfigurationFolder()
{
    QCOMPARE(Autostart::EntryLocation(), iConfig->filePath(QStringLiteral("autostart/KestrovaDesk.desktop")));
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(Autostart::EntryLocation(),
             QDir::homePath() + QStringLiteral("/.config/autostart/KestrovaDesk.desktop"));
}

void AutostartTest::enableWritesAnEntryThatStartsTheProgram_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("exec");
    QTest::addColumn<QByteArray>("tryExec");

    QTest::newRow("plain") << QStringLiteral("/usr/bin/KestrovaDesk")
                           << QByteArray(R"(Exec="/usr/bin/KestrovaDesk")")
                           << QByteArray("TryExec=/usr/bin/KestrovaDesk");
    QTest::newRow("spaces") << QStringLiteral("/opt/Kestrova Desk/KestrovaDesk")
                            << QByteArray(R"(Exec="/opt/Kestrova Desk/KestrovaDesk")")
                            << QByteArray("TryExec=/opt/Kestrova Desk/KestrovaDesk");
    // Inside quotes: \" \` \$ \\ ; then the string value doubles each backslash.
    // TryExec is a plain string value: only the backslash is doubled.
    QTest::newRow("shell characters") << QStringLiteral(R"(/opt/a"b`c$d\e/KestrovaDesk)")
                                      << QByteArray(R"(Exec="/opt/a\\"b\\`c\\$d\\\\e/KestrovaDesk")")
                                      << QByteArray(R"(TryExec=/opt/a"b`c$d\\e/KestrovaDesk)");
    QTest::newRow("percent") << QStringLiteral("/opt/100%/KestrovaDesk")
                             << QByteArray(R"(Exec="/opt/100%%/KestrovaDesk")")
                             << QByteArray("TryExec=/opt/100%/KestrovaDesk");
    QTest::newRow("non-ASCII") << QStringLiteral("/home/jörg/KestrovaDesk")
                               << QStringLiteral("Exec=\"/home/jörg/KestrovaDesk\"").toUtf8()
                               << QStringLiteral("TryExec=/home/jörg/KestrovaDesk").toUtf8();
}

void AutostartTest::enableWritesAnEntryThatStartsTheProgram()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, exec);
    QFETCH(QByteArray, tryExec);

    QVERIFY(!Autostart::IsEnabled());
    QVERIFY(Autostart::Enable(path));
    QVERIFY(Autostart::IsEnabled());
    const QByteArrayList lines = ReadEntry().split('\n');
    QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));
    QVERIFY(lines.contains("Type=Application"));
    QByteArrayList execLines;
    QByteArrayList tryExecLines;
    for (const QByteArray& line : lines) {
        if (line.startsWith("Exec="))
            execLines << line;
        if (line.startsWith("TryExec="))
            tryExecLines << line;
    }
    QCOMPARE(execLines, QByteArrayList{exec});
    // A removed program leaves an entry the session skips, with the menu
    // entry's icon and names meanwhile.
    QCOMPARE(tryExecLines, QByteArrayList{tryExec});
    QVERIFY(lines.contains("Icon=kestrova-desk"));
    QVERIFY(lines.contains("Name=Kestrova Desk"));
    QVERIFY(lines.contains("Name[de]=Kestrova Desk"));
    QVERIFY(lines.contains(QStringLiteral("Comment[de]=Begleiter für Ihr Navigationsgerät").toUtf8()));

    // The desktop's own checker judges the whole entry.
    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validate.isEmpty())
        QSKIP("desktop-file-validate is not installed (desktop-file-utils)");
    QProcess checker;
    checker.setProcessChannelMode(QProcess::MergedChannels);
    checker.start(validate, {Autostart::EntryLocation()});
    QVERIFY(checker.waitForFinished(20000));
    const QByteArray verdict = checker.readAll();
    QVERIFY2(checker.exitCode() == 0 && verdict.trimmed().isEmpty(), verdict.constData());
}

void AutostartTest::disableRemovesTheEntry()
{
    QVERIFY(Autostart::Disable()); // nothing there: nothing to do
    QVERIFY(Autostart::Enable(QStringLiteral("/usr/bin/KestrovaDesk")));
    QVERIFY(Autostart::Enable(QStringLiteral("/usr/local/bin/KestrovaDesk"))); // rewritten, not added
    QCOMPARE(ReadEntry().count("\nExec="), 1);
    QVERIFY(ReadEntry().contains("/usr/local/bin/KestrovaDesk"));
    QVERIFY(Autostart::Disable());
    QVERIFY(!Autostart::IsEnabled());
    QVERIFY(!QFile::exists(Autostart::EntryLocation()));
    QVERIFY(Autostart::Disable());
}

void AutostartTest::anEntrySwitchedOffByTheDesktopIsNotEnabled_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("hidden") << QByteArray("Hidden=true") << false;
    QTest::newRow("switched off") << QByteArray("X-GNOME-Autostart-enabled=false") << false;
    QTest::newRow("not hidden") << QByteArray("Hidden=false") << true;
}

void AutostartTest::anEntrySwitchedOffByTheDesktopIsNotEnabled()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, enabled);
    QVERIFY(Autostart::Enable(QStringLiteral("/usr/bin/KestrovaDesk")));
    QByteArray text = ReadEntry();
    text.replace("X-GNOME-Autostart-enabled=true\n", line + '\n');
    QFile entry(Autostart::EntryLocation());
    QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    entry.write(text);
    entry.close();
    QCOMPARE(Autostart::IsEnabled(), enabled);
}

void AutostartTest::unusablePathsAreRefused()
{
    QVERIFY(!Autostart::Enable(QString()));
    QVERIFY(!Autostart::Enable(QStringLiteral("KestrovaDesk")));
    QVERIFY(!Autostart::Enable(QStringLiteral("/usr/bin/Kestrova\nHidden=true")));
    QVERIFY(!QFile::exists(Autostart::EntryLocation()));
}

QTEST_GUILESS_MAIN(AutostartTest)
#include "AutostartTest.moc"
