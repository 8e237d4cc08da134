#include "Road.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr int kCycles = 100;
const QString kMap = QStringLiteral("maps/europe.pkg");

// Short waits for the program, with room for a sanitizer build on a busy
// machine.
const char* const kTimeScale = "0.1";

} // namespace

// A unit plugged in and out many times, as a tray program that runs for weeks
// sees it. In every cycle the unit is taken up (its relay connected, its jobs
// asked for, the program finds it up to date, the page told) and let go
// again. Built with AddressSanitizer, the program looks for leaks when it
// ends, and a leak ends it with a non-zero code: so whatever a cycle leaves
// unreachable fails the test. After the cycles a new job for the unit still
// goes the whole road.
class RoadOfManyPlugCyclesTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        if (QTest::currentTestFailed() && iRoad) {
            for (const RoadProcess* process : {iRoad->program.get(), iRoad->unit.get()}) {
                if (process)
                    qInfo().noquote() << "--" << process->Name() << "\n" << process->Output().right(6000);
            }
        }
        iRoad.reset();
    }

    void aHundredPlugCyclesLeaveNothingBehind()
    {
        iRoad = std::make_unique<Road>();
        Road& road = *iRoad;
        QVERIFY(road.IsValid());
        road.files = {{kMap, Road::RandomBytes(256 * 1024)}};
        // Nothing waits for the unit while it is plugged in and out.
        const QJsonObject upToDate{{"newItems", 0}, {"peek", 204}, {"jobs", QJsonArray()}};
        QVERIFY(road.StartServices({{"devices", QJsonObject{{Road::kMuid, upToDate}}}}));
        QVERIFY(road.StartUnit({QStringLiteral("--install-ms"), QStringLiteral("300")}));
        QProcessEnvironment environment = Road::TimeScaled(QLatin1String(kTimeScale));
        // The leak check at the program's exit, whatever else the caller's
        // sanitizer options say.
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                               QStringLiteral("detect_leaks=1"));
        QVERIFY(road.StartProgram(QString(), environment));
        QVERIFY(road.ConnectPage());
        road.page->Send("HAND", 1);
        QTRY_VERIFY(!road.page->Frames("HAND").isEmpty());

        RoadProcess& unit = *road.unit;
        RoadProcess& program = *road.program;
        for (int cycle = 1; cycle <= kCycles; ++cycle) {
            const int connected = unit.Count(QStringLiteral("relay connected"));
            const int asked = unit.Count(QStringLiteral("jobs \\d+"));
            const int closed = unit.Count(QStringLiteral("relay closed"));
            const int upToDateSeen = program.Count(QStringLiteral("KestrovaDesk: state DeviceIsUpToDate"));
            const int pageDocuments = road.page->Frames("DEST").size();
            QVERIFY2(road.Announce(QStringLiteral("connect")), qPrintable(QString::number(cycle)));
            QVERIFY2(WaitUntil(
                         [&] {
                             return unit.Count(QStringLiteral("relay connected")) > connected &&
                                    unit.Count(QStringLiteral("jobs \\d+")) > asked &&
                                    program.Count(QStringLiteral("KestrovaDesk: state DeviceIsUpToDate")) >
                                        upToDateSeen &&
                                    road.page->Frames("DEST").size() > pageDocuments;
                         },
                         30000),
                     qPrintable(QStringLiteral("cycle %1: the unit was not taken up").arg(cycle)));
            QVERIFY2(road.Announce(QStringLiteral("disconnect")), qPrintable(QString::number(cycle)));
            QVERIFY2(WaitUntil([&] { return unit.Count(QStringLiteral("relay closed")) > closed; }, 30000),
                     qPrintable(QStringLiteral("cycle %1: the unit was not let go").arg(cycle)));
        }

        // A job for the unit after all that: cached, fetched, verified and
        // installed, the maker asked for the file once.
        QVERIFY(road.ControlServices(
            QStringLiteral("device/") + Road::kMuid,
            {{"newItems", 1}, {"peek", 200}, {"jobs", QJsonArray{QJsonObject{{"file", kMap}}}}}));
        // Every cycle ended a session of the unit: the one of this job is the next.
        const int sessionsEnded = unit.Count(QStringLiteral("finished \\S+ success"));
        QVERIFY(road.Announce(QStringLiteral("connect")));
        QVERIFY(!program.WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000).isEmpty());
        QVERIFY(WaitUntil([&] { return unit.Count(QStringLiteral("finished \\S+ success")) > sessionsEnded; },
                          30000));
        QCOMPARE(
            unit.Count(
                QStringLiteral("verified \\S+/%1 %2").arg(QRegularExpression::escape(kMap), road.Md5(kMap))),
            1);
        QCOMPARE(road.MakerGets(kMap), 1);

        int exitCode = -1;
        QVERIFY(program.Terminate(&exitCode));
        QVERIFY2(!program.Output().contains(QLatin1String("LeakSanitizer")),
                 qPrintable(program.Output().right(20000)));
        QCOMPARE(exitCode, 0);
    }

private:
    std::unique_ptr<Road> iRoad;
};

QTEST_GUILESS_MAIN(RoadOfManyPlugCyclesTest)
#include "RoadOfManyPlugCyclesTest.moc"
