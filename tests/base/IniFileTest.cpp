#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

class IniFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void readsLines_data();
    void readsLines();
    void readsCrLfAndByteOrderMark();
    void keysBeforeTheFirstHeaderGoToTheEmptySection();
    void readingTwiceEqualsReadingOnce();
    void readOfAMissingFileKeepsTheStore();
    void writesSortedSectionsAndKeysWithCrLf();
    void emptySectionWritesItsHeaderOnly();
    void emptyStoreLeavesAnEmptyFileAndFails();
    void writeFailsWhereTheFolderIsMissing();
    void failedWriteKeepsThePreviousFile();
    void roundTripsUnicodeValues();
    void valuesReadBackAsWritten_data();
    void valuesReadBackAsWritten();
    void anEmptyKeyKeepsItsQuotedValue();
    void removeKeyKeepsTheSection();
    void copyAndAssignmentAreDeep();
    void merge_data();
    void merge();
    void toBoolAndToString();

private:
    QString Write(const QByteArray& content);
    static QByteArray ReadAll(const QString& path);

    std::unique_ptr<QTemporaryDir> iDir;
};

void IniFileTest::init()
{
    iDir = std::make_unique<QTemporaryDir>();
    QVERIFY(iDir->isValid());
}

QString IniFileTest::Write(const QByteArray& content)
{
    const QString path = iDir->filePath(QStringLiteral("in.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return path;
}

QByteArray IniFileTest::ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void IniFileTest::readsLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("value holds =") << QByteArray("[S]\na=b=c") << "S"
                                   << "a"
                                   << "b=c";
    QTest::newRow("comment cuts the value") << QByteArray("[S]\nq=a=1;b=2") << "S"
                                            << "q"
                                            << "a=1";
    QTest::newRow("blanks around = stay") << QByteArray("[S]\nKey = Value") << "S"
                                          << "Key "
                                          << " Value";
    QTest::newRow("line is trimmed") << QByteArray("[S]\n  k=v  ") << "S"
                                     << "k"
                                     << "v";
    QTest::newRow("header without ]") << QByteArray("[Ports\nk=v") << "Ports"
                                      << "k"
                                      << "v";
    QTest::newRow("] inside the header") << QByteArray("[A]B\nk=v") << "A]B"
                                         << "k"
                                         << "v";
    QTest::newRow("later line wins") << QByteArray("[S]\nk=1\nk=2") << "S"
                                     << "k"
                                     << "2";
    QTest::newRow("empty value") << QByteArray("[S]\nk=") << "S"
                                 << "k"
                                 << "";
    QTest::newRow("quoted value holds ;") << QByteArray("[S]\n u=\"http://h/z;x=1\" ; note") << "S"
                                          << "u"
                                          << "http://h/z;x=1";
    QTest::newRow("quote never closed: plain") << QByteArray("[S]\nk=\"a;b") << "S"
                                               << "k"
                                               << "\"a";
    QTest::newRow("text after the quote: plain") << QByteArray("[S]\nk=\"a\"b") << "S"
                                                 << "k"
                                                 << "\"a\"b";
}

void IniFileTest::readsLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    IniFile ini;
    QVERIFY(ini.ReadFile(Write(line)));
    QString read;
    QVERIFY(ini.GetKeyValue(section, key, read));
    QCOMPARE(read, value);
}

void IniFileTest::readsCrLfAndByteOrderMark()
{
    IniFile ini;
    QVERIFY(
        ini.ReadFile(Write("\xEF\xBB\xBF[Proxy]\r\nHostname=h\xC3\xA9\r\n; a comment\r\nnot a pair\r\n")));
    QString value;
    QVERIFY(ini.GetKeyValue(QStringLiteral("Proxy"), QStringLiteral("Hostname"), value));
    QCOMPARE(value, QStringLiteral("h\u00e9"));
    QCOMPARE(ini.Keys(QStringLiteral("Proxy")).size(), 1);
}

void IniFileTest::keysBeforeTheFirstHeaderGoToTheEmptySection()
{
    IniFile ini;
    QVERIFY(ini.ReadFile(Write("a=1\n[S]\nb=2\n")));
    QString value;
    QVERIFY(ini.GetKeyValue(QString(), QStringLiteral("a"), value));
    QCOMPARE(value, QStringLiteral("1"));

    const QString out = iDir->filePath(QStringLiteral("out.ini"));
    QVERIFY(ini.WriteFile(out));
    QCOMPARE(ReadAll(out), QByteArray("[]\r\na=1\r\n[S]\r\nb=2\r\n"));
}

void IniFileTest::readingTwiceEqualsReadingOnce()
{
    const QString path = Write("[B]\nx=1\n[A]\ny=2\n");
    IniFile once;
    IniFile twice;
    QVERIFY(once.ReadFile(path));
    QVERIFY(twice.ReadFile(path));
    QVERIFY(twice.ReadFile(path));

    const QString a = iDir->filePath(QStringLiteral("a.ini"));
    const QString b = iDir->filePath(QStringLiteral("b.ini"));
    QVERIFY(once.WriteFile(a));
    QVERIFY(twice.WriteFile(b));
    QCOMPARE(ReadAll(a), ReadAll(b));
}

void IniFileTest::readOfAMissingFileKeepsTheStore()
{
    IniFile ini;
    ini.SetKeyValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY(!ini.ReadFile(iDir->filePath(QStringLiteral("missing.ini"))));
    QString value;
    QVERIFY(ini.GetKeyValue(QStringLiteral("S"), QStringLiteral("k"), value));

    IniFile empty;
    QVERIFY(empty.ReadFile(Write(QByteArray())));
    QVERIFY(empty.Sections().isEmpty());
}

void IniFileTest::writesSortedSectionsAndKeysWithCrLf()
{
    IniFile ini;
    ini.SetKeyValue(QStringLiteral("Proxy"), QStringLiteral("alpha"), QStringLiteral("1"));
    ini.SetKeyValue(QStringLiteral("Proxy"), QStringLiteral("Zeta"), QStringLiteral("2"));
    ini.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LogLevel"), QStringLiteral("31"));

    const QString out = iDir->filePath(QStringLiteral("out.ini"));
    QVERIFY(ini.WriteFile(out));
    QCOMPARE(ReadAll(out), QByteArray("[Environment]\r\nLogLevel=31\r\n[Proxy]\r\nZeta=2\r\nalpha=1\r\n"));
}

void IniFileTest::emptySectionWritesItsHeaderOnly()
{
    IniFile ini;
    ini.SetKeyValue(QStringLiteral("Empty"), QStringLiteral("k"), QStringLiteral("v"));
    ini.RemoveKey(QStringLiteral("Empty"), QStringLiteral("k"));
    const QString out = iDir->filePath(QStringLiteral("out.ini"));
    QVERIFY(ini.WriteFile(out));
    QCOMPARE(ReadAll(out), QByteArray("[Empty]\r\n"));
}

void IniFileTest::emptyStoreLeavesAnEmptyFileAndFails()
{
    const QString out = Write("[Old]\nk=v\n");
    IniFile ini;
    QVERIFY(!ini.WriteFile(out));
    QVERIFY(QFile::exists(out));
    QCOMPARE(ReadAll(out), QByteArray());
}

void IniFileTest::writeFailsWhereTheFolderIsMissing()
{
    IniFile ini;
    ini.SetKeyValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY(!ini.WriteFile(iDir->filePath(QStringLiteral("no/such/folder/prefs.ini"))));
}

void IniFileTest::failedWriteKeepsThePreviousFile()
{
    // A disk that fills up while saving (here: a file size limit) must leave the
    // previous preferences as they were.
    const QString path = Write("[Old]\nk=v\n");
    IniFile ini;
    for (int i = 0; i < 2000; ++i)
        ini.SetKeyValue(QStringLiteral("New"), QStringLiteral("key%1").arg(i), QString(40, u'v'));

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = ini.WriteFile(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);

    QVERIFY(!written);
    QCOMPARE(ReadAll(path), QByteArray("[Old]\nk=v\n"));
    QCOMPARE(QDir(iDir->path()).entryList(QDir::Files), QStringList{QStringLiteral("in.ini")});
}

void IniFileTest::roundTripsUnicodeValues()
{
    IniFile ini;
    ini.SetKeyValue(QStringLiteral("Locale"), QStringLiteral("Name"),
                    QStringLiteral("Fran\u00e7ais \u65e5\u672c"));
    const QString out = iDir->filePath(QStringLiteral("out.ini"));
    QVERIFY(ini.WriteFile(out));

    IniFile back;
    QVERIFY(back.ReadFile(out));
    QString value;
    QVERIFY(back.GetKeyValue(QStringLiteral("Locale"), QStringLiteral("Name"), value));
    QCOMPARE(value, QStringLiteral("Fran\u00e7ais \u65e5\u672c"));
}

void IniFileTest::valuesReadBackAsWritten_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line"); // as written; the plain ones as older readers know them

    QTest::newRow("plain") << "http://h/a?b=c" << QByteArray("k=http://h/a?b=c\r\n");
    QTest::newRow("a blank inside and in front") << " a b" << QByteArray("k= a b\r\n");
    QTest::newRow("backslash, plain") << "C:\\dir\\" << QByteArray("k=C:\\dir\\\r\n");
    QTest::newRow("; in a URL") << "http://h/z;jsessionid=1"
                                << QByteArray("k=\"http://h/z;jsessionid=1\"\r\n");
    QTest::newRow("line feed") << "a\n[App]\nb" << QByteArray("k=\"a\\n[App]\\nb\"\r\n");
    QTest::newRow("carriage return") << "a\rb" << QByteArray("k=\"a\\rb\"\r\n");
    QTest::newRow("blank at the end") << "a " << QByteArray("k=\"a \"\r\n");
    QTest::newRow("quotes and backslashes") << "\"q\" \\;" << QByteArray("k=\"\\\"q\\\" \\\\;\"\r\n");
}

void IniFileTest::valuesReadBackAsWritten()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    IniFile ini;
    ini.SetKeyValue(QStringLiteral("S"), QStringLiteral("k"), value);
    ini.SetKeyValue(QStringLiteral("S"), QStringLiteral("z"), QStringLiteral("after"));
    const QString out = iDir->filePath(QStringLiteral("out.ini"));
    QVERIFY(ini.WriteFile(out));
    QCOMPARE(ReadAll(out), "[S]\r\n" + line + "z=after\r\n");

    IniFile back;
    QVERIFY(back.ReadFile(out));
    QString read;
    QVERIFY(back.GetKeyValue(QStringLiteral("S"), QStringLiteral("k"), read));
    QCOMPARE(read, value);
    QCOMPARE(back.Keys(QStringLiteral("S")), (QStringList{QStringLiteral("k"), QStringLiteral("z")}));
}

// Found by fuzzing: a line "=..." is a key too (an empty one), and its
// value reads back as written when it had to be quoted.
void IniFileTest::anEmptyKeyKeepsItsQuotedValue()
{
    IniFile ini;
    ini.SetKeyValue(QStringLiteral("S"), QString(), QStringLiteral("\"]x"));
    const QString out = iDir->filePath(QStringLiteral("empty-key.ini"));
    QVERIFY(ini.WriteFile(out));
    IniFile back;
    QVERIFY(back.ReadFile(out));
    QString read;
    QVERIFY(back.GetKeyValue(QStringLiteral("S"), QString(), read));
    QCOMPARE(read, QStringLiteral("\"]x"));
}

void IniFileTest::removeKeyKeepsTheSection()
{
    IniFile ini;
    ini.SetKeyValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    ini.RemoveKey(QStringLiteral("S"), QStringLiteral("k"));
    ini.RemoveKey(QStringLiteral("Missing"), QStringLiteral("k"));
    QString value = QStringLiteral("untouched");
    QVERIFY(!ini.GetKeyValue(QStringLiteral("S"), QStringLiteral("k"), value));
    QCOMPARE(value, QStringLiteral("untouched"));
    QCOMPARE(ini.Sections(), QStringList{QStringLiteral("S")});
}

void IniFileTest::copyAndAssignmentAreDeep()
{
    IniFile original;
    original.SetKeyValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("1"));

    IniFile copy(original);
    IniFile assigned;
    assigned.SetKeyValue(QStringLiteral("Gone"), QStringLiteral("x"), QStringLiteral("y"));
    assigned = original;
    assigned = assigned;
    original.SetKeyValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2"));

    QString value;
    QVERIFY(copy.GetKeyValue(QStringLiteral("S"), QStringLiteral("k"), value));
    QCOMPARE(value, QStringLiteral("1"));
    QVERIFY(assigned.GetKeyValue(QStringLiteral("S"), QStringLiteral("k"), value));
    QCOMPARE(value, QStringLiteral("1"));
    QCOMPARE(assigned.Sections(), QStringList{QStringLiteral("S")});
}

void IniFileTest::merge_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("mine"); // empty: key missing here
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("mergeSection");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("changed");

    QTest::newRow("missing key is added") << "Ports"
                                          << "Browser"
                                          << ""
                                          << "4000"
                                          << "Other"
                                          << "4000" << true;
    QTest::newRow("existing value kept") << "Ports"
                                         << "Browser"
                                         << "4001"
                                         << "4000"
                                         << "Other"
                                         << "4001" << false;
    QTest::newRow("named section wins") << "Ports"
                                        << "Browser"
                                        << "4001"
                                        << "4000"
                                        << "Ports"
                                        << "4000" << true;
    QTest::newRow("same value is no change") << "Ports"
                                             << "Browser"
                                             << "4000"
                                             << "4000"
                                             << "Ports"
                                             << "4000" << false;
    QTest::newRow("section name is exact") << "Ports"
                                           << "Browser"
                                           << "4001"
                                           << "4000"
                                           << "ports"
                                           << "4001" << false;
    QTest::newRow("marker in Config wins silently") << "Config"
                                                    << "Url"
                                                    << "http://old"
                                                    << "http://SOLARIS.example"
                                                    << "Other"
                                                    << "http://SOLARIS.example" << false;
    QTest::newRow("no marker in Config") << "Config"
                                         << "Url"
                                         << "http://old"
                                         << "http://new"
                                         << "Other"
                                         << "http://old" << false;
    QTest::newRow("marker outside Config") << "Other"
                                           << "Url"
                                           << "http://old"
                                           << "http://solaris"
                                           << "None"
                                           << "http://old" << false;
}

void IniFileTest::merge()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    QFETCH(QString, mergeSection);
    QFETCH(QString, result);
    QFETCH(bool, changed);

    IniFile prefs;
    prefs.SetKeyValue(QStringLiteral("Mine"), QStringLiteral("Only"), QStringLiteral("kept"));
    if (!mine.isEmpty())
        prefs.SetKeyValue(section, key, mine);
    IniFile shipped;
    shipped.SetKeyValue(section, key, theirs);

    QCOMPARE(prefs.Merge(shipped, mergeSection), changed);
    QString value;
    QVERIFY(prefs.GetKeyValue(section, key, value));
    QCOMPARE(value, result);
    QVERIFY(prefs.GetKeyValue(QStringLiteral("Mine"), QStringLiteral("Only"), value));
}

void IniFileTest::toBoolAndToString()
{
    QVERIFY(IniFile::ToBool(QStringLiteral("true")));
    QVERIFY(IniFile::ToBool(QStringLiteral("TRUE")));
    QVERIFY(IniFile::ToBool(QStringLiteral("True")));
    QVERIFY(!IniFile::ToBool(QStringLiteral("1")));
    QVERIFY(!IniFile::ToBool(QStringLiteral("yes")));
    QVERIFY(!IniFile::ToBool(QString()));
    QVERIFY(!IniFile::ToBool(QStringLiteral(" true")));
    QCOMPARE(IniFile::ToString(true), QStringLiteral("true"));
    QCOMPARE(IniFile::ToString(false), QStringLiteral("false"));
}

QTEST_GUILESS_MAIN(IniFileTest)
#include "IniFileTest.moc"
