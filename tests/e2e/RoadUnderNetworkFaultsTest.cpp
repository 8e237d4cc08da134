#include "Road.h"

#include <QJsonObject>

#include <csignal>

namespace {

const QString kMap = QStringLiteral("maps/europe.pkg");

// The waits of the program are made this much shorter, so that a minute's
// stall watch or a five-minute discovery retry fits into a test, while a
// device request still has 0.8 s to be answered on a busy machine.
const char* const kTimeScale = "0.08";

QProcessEnvironment ShortWaits()
{
    return Road::TimeScaled(QLatin1String(kTimeScale));
}

} // namespace

// The road of a unit when the network lets it down: the maker's services go
// away while the content is cached, the unit stops answering, a checksum does
// not match its file. Each fault ends in the state the user is shown, and
// once the fault is gone (where the program can get over it) the unit gets
// its content whole, without a byte fetched twice.
class RoadUnderNetworkFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        if (QTest::currentTestFailed() && iRoad && iRoad->program)
            qInfo().noquote() << Everything();
        iRoad.reset();
    }

    void theMakerGoneWhileCachingComesBackAndTheDownloadResumes();
    void aSilentUnitIsNotRespondingUntilItIsBack_data();
    void aSilentUnitIsNotRespondingUntilItIsBack();
    void aWrongChecksumFetchesTheFileAgain_data();
    void aWrongChecksumFetchesTheFileAgain();

private:
    // Services with the files (and the faults), the unit, the program with
    // short waits, the page subscribed to job status and progress, and the
    // unit plugged in.
    bool Begin(const QMap<QString, QByteArray>& files, const QJsonObject& faults = QJsonObject(),
               const QStringList& unitArguments = QStringList())
    {
        iRoad = std::make_unique<Road>();
        Road& road = *iRoad;
        road.files = files;
        if (!road.IsValid() ||
            !road.StartServices(faults.isEmpty() ? QJsonObject() : QJsonObject{{"faults", faults}}))
            return false;
        if (!road.StartUnit(QStringList{QStringLiteral("--install-ms"), QStringLiteral("500")} +
                            unitArguments))
            return false;
        if (!road.StartProgram(QString(), ShortWaits()) || !road.ConnectPage())
            return false;
        const QByteArray muid = Road::kMuid.toLatin1();
        road.page->Send("HAND", 1);
        road.page->Send("JOBS", 11, "<job-status interval=\"300\" muid=\"" + muid + "\"/>");
        road.page->Send("JOBP", 12, "<job-progress interval=\"300\" muid=\"" + muid + "\"/>");
        if (!WaitUntil([&] { return !road.page->Frames("HAND").isEmpty(); }, 10000))
            return false;
        return road.Announce(QStringLiteral("connect"));
    }

    // The application states the program went through, in order.
    QStringList States() const
    {
        QStringList states;
        const QRegularExpression line(QStringLiteral("^KestrovaDesk: state (\\w+)$"),
                                      QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(iRoad->program->Output()); it.hasNext();)
            states << it.next().captured(1);
        return states;
    }

    bool WaitForState(const QString& state, int timeoutMs = 60000)
    {
        return !iRoad->program->WaitFor(QStringLiteral("KestrovaDesk: state (%1)").arg(state), timeoutMs)
                    .isEmpty();
    }

    // Waits for the state to be entered as the state-th or a later change.
    bool WaitForStateSince(int mark, const QString& state, int timeoutMs = 60000)
    {
        return WaitUntil([&] { return States().mid(mark).contains(state); }, timeoutMs);
    }

    // The status of every job the page was told of that is about the file, in
    // order; an empty file name stands for the download cache's own whole job.
    QStringList PageJobStatuses(const QString& file) const
    {
        QStringList statuses;
        const QRegularExpression status(QStringLiteral("status=\"([a-z-]+)\""));
        for (const FlashMessage& report : iRoad->page->Frames("JOBS")) {
            const QString document =
                report.GetContent() ? QString::fromUtf8(*report.GetContent()) : QString();
            for (const QString& job : document.split(QStringLiteral("<job ")).mid(1)) {
                const bool cacheJob = job.startsWith(QLatin1String("id=\"0\""));
                if (file.isEmpty() ? cacheJob : job.section(QStringLiteral("</job>"), 0, 0).contains(file))
                    statuses << status.match(job).captured(1);
            }
        }
        return statuses;
    }

    // What every part of the road said, for a failed test.
    QString Everything() const
    {
        return iRoad->Outputs() + QStringLiteral("--- states: ") + States().join(QLatin1Char(' '));
    }

    // The unit verified the file against the maker's checksum: it holds it
    // byte for byte.
    bool UnitVerified(const QString& file) const
    {
        return iRoad->unit->Count(QStringLiteral("verified \\S+/%1 %2")
                                      .arg(QRegularExpression::escape(file), iRoad->Md5(file))) == 1;
    }

    // The request that found the maker back came from the connection check
    // ("Check internet connection"), not from a discovery retry.
    bool ReconnectedByTheCheck() const
    {
        const QList<QByteArray> lines = iRoad->Log().split('\n');
        qsizetype reconnected = -1;
        for (qsizetype i = 0; i < lines.size() && reconnected < 0; ++i) {
            if (lines.at(i).contains("New state: InternetReconnected"))
                reconnected = i;
        }
        for (qsizetype i = reconnected - 1; i > 0; --i) {
            if (lines.at(i).contains("|Requesting the configuration feed"))
                return lines.at(i - 1).contains("CheckApplicationStatus|Check internet connection");
        }
        return false;
    }

    std::unique_ptr<Road> iRoad;
};

void RoadUnderNetworkFaultsTest::theMakerGoneWhileCachingComesBackAndTheDownloadResumes()
{
    // A map on a slow line, so that it is still coming when the line goes.
    const int size = 2 * 1024 * 1024;
    QVERIFY(
        Begin({{kMap, Road::RandomBytes(size)}},
              QJsonObject{{"/" + kMap, QJsonObject{{"action", "slow"}, {"rate", 131072}, {"times", 1}}}}));
    Road& road = *iRoad;
    QVERIFY(WaitForState(QStringLiteral("BusyCaching")));
    QVERIFY(WaitUntil([&] { return iRoad->BytesReportedToPage() >= 256 * 1024; }, 60000));

    QVERIFY(road.services->Signal(SIGUSR1));
    QVERIFY(!road.services->WaitFor(QStringLiteral("offline")).isEmpty());
    // What the page was told the program holds, less the map's 32-byte
    // checksum companion that the figure counts in.
    const qint64 held = iRoad->BytesReportedToPage() - 32;
    QVERIFY(WaitForState(QStringLiteral("CheckInternetConnection")));
    QVERIFY(States().contains(QStringLiteral("DownLoadCacheInterrupted")));
    QVERIFY2(States().indexOf(QStringLiteral("DownLoadCacheInterrupted")) <
                 States().indexOf(QStringLiteral("CheckInternetConnection")),
             qPrintable(States().join(QLatin1Char(' '))));
    QCOMPARE(road.unit->Count(QStringLiteral("verified .*")), 0);

    QVERIFY(road.services->Signal(SIGUSR2));
    QVERIFY(!road.services->WaitFor(QStringLiteral("online")).isEmpty());
    QVERIFY(WaitForState(QStringLiteral("InternetReconnected")));
    QVERIFY(WaitForState(QStringLiteral("InstallCompleted"), 120000));
    // The maker's return was found by the program's own check while the
    // unit waited, not by the discovery retry minutes later: whatever the
    // unit last reported (installing, here or not) held nothing back.
    QVERIFY2(ReconnectedByTheCheck(), qPrintable(Everything()));

    // The map came whole to the unit; after the cut the maker was asked only
    // for what the program did not hold yet.
    QVERIFY2(UnitVerified(kMap), qPrintable(road.unit->Output()));
    const QList<qint64> ranges = iRoad->RangeStarts(kMap);
    QVERIFY2(ranges.size() == 1 && ranges.first() >= held && ranges.first() < size,
             qPrintable(QStringLiteral("held %1, ranges %2").arg(held).arg(ranges.size())));
    QCOMPARE(road.MakerGets(kMap), 2);
    QVERIFY(!road.unit->WaitFor(QStringLiteral("finished \\S+ success")).isEmpty());
}

void RoadUnderNetworkFaultsTest::aSilentUnitIsNotRespondingUntilItIsBack_data()
{
    QTest::addColumn<bool>("fromArrival");
    QTest::addColumn<QString>("retry");
    QTest::addColumn<int>("retries");
    // Silent from the start: the greeting is sent ten times more, then the
    // program gives up on the unit until it is plugged in again.
    QTest::newRow("silent on arrival")
        << true << QStringLiteral("Schedule timer to restart communication") << 10;
    // Silent once known, while the content is cached: its status requests and
    // the trigger go unanswered, and once it answers again the road goes on by
    // itself.
    QTest::newRow("silent while caching")
        << false << QStringLiteral("Schedule timer to check unresponsiveness") << 1;
}

void RoadUnderNetworkFaultsTest::aSilentUnitIsNotRespondingUntilItIsBack()
{
    QFETCH(bool, fromArrival);
    QFETCH(QString, retry);
    QFETCH(int, retries);
    // While caching, the map is held back until the unit is silent: the
    // trigger that follows the download then goes unanswered.
    const QJsonObject hold{{"/" + kMap, QJsonObject{{"action", "hold"}}}};
    QVERIFY(Begin({{kMap, Road::RandomBytes(1024 * 1024)}}, fromArrival ? QJsonObject() : hold,
                  fromArrival ? QStringList{QStringLiteral("--silent")} : QStringList()));
    Road& road = *iRoad;
    if (!fromArrival) {
        QVERIFY(WaitForState(QStringLiteral("BusyCaching")));
        QVERIFY(!road.services->WaitFor(QStringLiteral("fault /%1 hold").arg(kMap)).isEmpty());
        QVERIFY(road.unit->Command("silent"));
        QVERIFY(!road.unit->WaitFor(QStringLiteral("silent on")).isEmpty());
        QVERIFY(road.ControlServices(QStringLiteral("release"), QJsonObject{{"path", "/maps/"}}));
    }
    QVERIFY(WaitForState(QStringLiteral("DeviceNotResponsing")));
    const QByteArray log = road.Log();
    // Given up at the limit on arrival; while caching, another unanswered
    // ping may already have scheduled the next check.
    const int scheduled = int(log.count(retry.toUtf8()));
    QVERIFY2(fromArrival ? scheduled == retries : scheduled >= retries,
             qPrintable(QString::number(scheduled)));
    QVERIFY(log.contains("No response for request"));
    // A silent web service does not stop a session the unit had begun: only
    // the unit that never answered has nothing yet.
    if (fromArrival)
        QCOMPARE(road.unit->Count(QStringLiteral("verified .*")), 0);

    QVERIFY(road.unit->Command("answer"));
    QVERIFY(!road.unit->WaitFor(QStringLiteral("silent off")).isEmpty());
    if (fromArrival) {
        const int mark = States().size();
        QVERIFY(road.Announce(QStringLiteral("disconnect")));
        QVERIFY(WaitForStateSince(mark, QStringLiteral("UnknownState")));
        QVERIFY(road.Announce(QStringLiteral("connect")));
    }
    QVERIFY(WaitForState(QStringLiteral("InstallCompleted"), 120000));
    QVERIFY2(UnitVerified(kMap), qPrintable(road.unit->Output()));
    QCOMPARE(road.MakerGets(kMap), 1);
}

void RoadUnderNetworkFaultsTest::aWrongChecksumFetchesTheFileAgain_data()
{
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<int>("times"); // 0: every time
    QTest::addColumn<int>("fetches");
    QTest::addColumn<QString>("unitSays");
    const QString wrong(32, QLatin1Char('0'));
    // Wrong twice, then right: the third copy is the one.
    QTest::newRow("right at the third") << wrong << 2 << 3 << QStringLiteral("verified");
    // Never right: five copies, then the file is given up.
    QTest::newRow("never right") << wrong << 0 << 5 << QString();
    // No checksum at all: nothing to check the file against, it is taken as it came.
    QTest::newRow("not a checksum") << QStringLiteral("not a checksum") << 0 << 1
                                    << QStringLiteral("unverified");
}

void RoadUnderNetworkFaultsTest::aWrongChecksumFetchesTheFileAgain()
{
    QFETCH(QString, checksum);
    QFETCH(int, times);
    QFETCH(int, fetches);
    QFETCH(QString, unitSays);
    const QString voice = QStringLiteral("voices/en_GB.voice");
    QJsonObject fault{{"action", "body"}, {"body", checksum}};
    if (times > 0)
        fault.insert(QStringLiteral("times"), times);
    QVERIFY(Begin({{kMap, Road::RandomBytes(600 * 1024)}, {voice, Road::RandomBytes(300 * 1024)}},
                  QJsonObject{{"/" + kMap + ".md5", fault}}));
    Road& road = *iRoad;
    const bool givenUp = unitSays.isEmpty();
    QVERIFY(
        WaitForState(givenUp ? QStringLiteral("InstallFailed") : QStringLiteral("InstallCompleted"), 120000));

    // Each copy was fetched whole: a file that failed its check is not resumed.
    QCOMPARE(road.MakerGets(kMap), fetches);
    QVERIFY(iRoad->RangeStarts(kMap).isEmpty());
    // The other file went its way undisturbed.
    QVERIFY2(UnitVerified(voice), qPrintable(road.unit->Output()));
    QCOMPARE(road.MakerGets(voice), 1);
    // The unit was answered at once, never told to come back later for a
    // file (or a checksum) that the program had given up.
    const QString map = QRegularExpression::escape(kMap);
    QVERIFY(road.unit->Count(QStringLiteral("retry \\S+/%1(\\.md5)? .*").arg(map)) < 10);
    if (!givenUp) {
        const QString pattern = unitSays == QLatin1String("verified") ? QStringLiteral("verified \\S+/%1 %2")
                                                                      : QStringLiteral("unverified \\S+/%1");
        QVERIFY2(road.unit->Count(pattern.arg(map, road.Md5(kMap))) == 1, qPrintable(road.unit->Output()));
        QVERIFY(!road.unit->WaitFor(QStringLiteral("finished \\S+ success")).isEmpty());
        QTRY_VERIFY(!PageJobStatuses(kMap).isEmpty() &&
                    PageJobStatuses(kMap).constLast() == QLatin1String("success"));
        return;
    }
    // Given up: the unit learnt that the map failed, and the page never
    // heard of a success for it.
    QVERIFY2(!road.unit->WaitFor(QStringLiteral("fetched \\S+/%1 0 500").arg(map)).isEmpty(),
             qPrintable(road.unit->Output()));
    QVERIFY(!road.unit->WaitFor(QStringLiteral("finished \\S+ error")).isEmpty());
    QTRY_VERIFY(!PageJobStatuses(kMap).isEmpty() &&
                PageJobStatuses(kMap).constLast() == QLatin1String("error"));
    QVERIFY2(!PageJobStatuses(kMap).contains(QStringLiteral("success")),
             qPrintable(PageJobStatuses(kMap).join(QLatin1Char(' '))));
    QVERIFY(!PageJobStatuses(QString()).contains(QStringLiteral("success")));
    QTRY_VERIFY(!road.page->Frames("JOBP").isEmpty() &&
                road.page->Frames("JOBP").constLast().GetContent()->contains("state=\"error\""));
    QVERIFY(road.Log().contains("Validation failed. Downloaded 5 times."));
}

QTEST_GUILESS_MAIN(RoadUnderNetworkFaultsTest)
#include "RoadUnderNetworkFaultsTest.moc"
