#include "Logger.h"

#include "IErrorReporter.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <vector>

namespace {

class RecordingReporter : public IErrorReporter
{
public:
    void ReportError(const QString& code, const QString& message) override
    {
        iReports << code + u'|' + message;
    }
    QStringList iReports;
};

} // namespace

class LoggerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void writesTheLineFormat();
    void levelMaskSelectsTheKinds_data();
    void levelMaskSelectsTheKinds();
    void errorsReachTheReporter();
    void maskZeroReportsNothing();
    void unknownExceptionHasItsText();
    void lineBreaksAreRemovedAndPercentSignsKept();
    void fileNameIsSetOnlyOnce();
    void concurrentWritersProduceWholeLines();
    void longMessagesAndALongLogAreBounded();

private:
    QStringList Lines() const;

    QTemporaryDir iDir;
    QString iLog;
};

void LoggerTest::initTestCase()
{
    QVERIFY(iDir.isValid());
    iLog = iDir.filePath(QStringLiteral("Log.txt"));
    Logger::SetLoggerFileName(iLog);
}

void LoggerTest::init()
{
    QFile::remove(iLog);
    QFile::remove(iLog + QStringLiteral(".1"));
    Logger::GetInstance().SetLevel(Logger::kDefaultLevel);
}

void LoggerTest::cleanup()
{
    Logger::SetErrorReporter(nullptr);
}

QStringList LoggerTest::Lines() const
{
    QFile file(iLog);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void LoggerTest::writesTheLineFormat()
{
    Logger::GetInstance().SetLevel(0xff);
    Logger::LogInformation("MainWindow::Start", QStringLiteral("Started"));
    Logger::LogError(0x6000028, "MainWindow::ReadProtocolPort", QStringLiteral("No port"));

    const QStringList lines = Lines();
    QCOMPARE(lines.size(), 2);
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\|"));
    QVERIFY2(stamp.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY(lines[0].endsWith(QLatin1String("|10|Information|MainWindow::Start|Started")));
    // The error code is written in decimal.
    QVERIFY(lines[1].endsWith(QLatin1String("|100663336|Error|MainWindow::ReadProtocolPort|No port")));
}

void LoggerTest::levelMaskSelectsTheKinds_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("expected");

    const QStringList all = {QStringLiteral("|10|Information|"), QStringLiteral("|20|Trace|"),
                             QStringLiteral("|30|Warning|"), QStringLiteral("|7|Error|"),
                             QStringLiteral("|8|Exception|")};
    QTest::newRow("default: errors and exceptions") << int(Logger::kDefaultLevel) << all.mid(3);
    QTest::newRow("nothing") << 0 << QStringList();
    QTest::newRow("everything") << 31 << all;
    QTest::newRow("warnings only") << int(Logger::Warning) << all.mid(2, 1);
}

void LoggerTest::levelMaskSelectsTheKinds()
{
    QFETCH(int, level);
    QFETCH(QStringList, expected);

    Logger::GetInstance().SetLevel(level);
    Logger::LogInformation("T::I", QStringLiteral("i"));
    Logger::LogTrace("T::T", QStringLiteral("t"));
    Logger::LogWarning("T::W", QStringLiteral("w"));
    Logger::LogError(7, "T::E", QStringLiteral("e"));
    Logger::LogException(8, "T::X", QStringLiteral("x"));

    const QStringList lines = Lines();
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].contains(expected[i]), qPrintable(lines[i]));
}

void LoggerTest::errorsReachTheReporter()
{
    RecordingReporter reporter;
    Logger::LogError(0x3000001, "T::E", QStringLiteral("before"));
    Logger::SetErrorReporter(&reporter);
    Logger::LogError(0x3000002, "T::E", QStringLiteral("error"));
    Logger::LogException(0x3000003, "T::X", QStringLiteral("exception"));
    Logger::LogWarning("T::W", QStringLiteral("not an error"));

    QCOMPARE(reporter.iReports,
             QStringList({QStringLiteral("50331650|error"), QStringLiteral("50331651|exception")}));
    QCOMPARE(Lines().size(), 3);
}

void LoggerTest::maskZeroReportsNothing()
{
    RecordingReporter reporter;
    Logger::SetErrorReporter(&reporter);
    Logger::GetInstance().SetLevel(0);
    Logger::LogError(1, "T::E", QStringLiteral("e"));
    Logger::LogException(2, "T::X", QStringLiteral("x"));
    QVERIFY(reporter.iReports.isEmpty());
    QVERIFY(Lines().isEmpty());
}

void LoggerTest::unknownExceptionHasItsText()
{
    Logger::LogUnknownException(5, "T::U");
    const QStringList lines = Lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].endsWith(QLatin1String("|5|Exception|T::U|Unknown exception has been caught.")));
}

void LoggerTest::lineBreaksAreRemovedAndPercentSignsKept()
{
    Logger::LogError(1, "T::E", QStringLiteral("first\r\nsecond\n100%1 %2"));
    const QStringList lines = Lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(QLatin1String("|1|Error|T::E|firstsecond100%1 %2")), qPrintable(lines[0]));
}

void LoggerTest::fileNameIsSetOnlyOnce()
{
    const QString other = iDir.filePath(QStringLiteral("Other.txt"));
    Logger::SetLoggerFileName(other);
    Logger::LogError(1, "T::E", QStringLiteral("still here"));
    QCOMPARE(Logger::LoggerFileName(), iLog);
    QCOMPARE(Lines().size(), 1);
    QVERIFY(!QFile::exists(other));
}

void LoggerTest::concurrentWritersProduceWholeLines()
{
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    const QString payload(300, u'x');

    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([t, &payload] {
            for (int i = 0; i < kLinesEach; ++i)
                Logger::LogError(quint32(t), "T::Concurrent",
                                 QStringLiteral("%1:%2:").arg(t).arg(i) + payload);
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        QVERIFY(thread->wait(60000));

    const QStringList lines = Lines();
    QCOMPARE(lines.size(), kThreads * kLinesEach);
    static const QRegularExpression whole(
        QStringLiteral("^[^|]+\\|(\\d)\\|Error\\|T::Concurrent\\|\\1:\\d+:x{300}$"));
    for (const QString& line : lines)
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line.left(80)));
}

// A peer's answer logged whole, or a peer that makes the program log without
// end, costs a bounded part of the disk: a line keeps the start of its
// message, and the log moves aside once (and only once) it is full.
void LoggerTest::longMessagesAndALongLogAreBounded()
{
    Logger::GetInstance().SetLevel(0xff);
    Logger::LogInformation("T::Long", QString(Logger::kMaxMessageChars + 500, u'x'));
    QStringList lines = Lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].endsWith(QLatin1String("... (500 more characters)")));
    QVERIFY(lines[0].size() < Logger::kMaxMessageChars + 200);

    const QString piece(Logger::kMaxMessageChars, u'y');
    const int count = int(2 * Logger::kMaxFileBytes / Logger::kMaxMessageChars) + 4;
    for (int i = 0; i < count; ++i)
        Logger::LogInformation("T::Flood", piece);
    Logger::LogInformation("T::Last", QStringLiteral("the last line"));
    QVERIFY(QFileInfo(iLog).size() <= Logger::kMaxFileBytes);
    QVERIFY(QFileInfo(iLog + QStringLiteral(".1")).size() <= Logger::kMaxFileBytes);
    QVERIFY(QFileInfo(iLog + QStringLiteral(".1")).size() > Logger::kMaxFileBytes / 2);
    QVERIFY(!QFileInfo::exists(iLog + QStringLiteral(".2")));
    lines = Lines();
    QVERIFY(lines.last().endsWith(QLatin1String("|T::Last|the last line")));
}

QTEST_GUILESS_MAIN(LoggerTest)
#include "LoggerTest.moc"
