#include "Road.h"

#include <QRegularExpression>

#include <sys/resource.h>

// A unit that asks for data connections without end, at the usual limit of
// open files: the program keeps its browser link and its other units' work,
// and the unit's own road still completes.
class RoadOfAHostileUnitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As "ulimit -n 1024" leaves a desktop session; the program and the
        // peers inherit it.
        rlimit limit{1024, 1024};
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    }

    void aFloodOfDataConnectionsIsCapped()
    {
        Road road;
        QVERIFY(road.IsValid());
        road.files = {{QStringLiteral("maps/europe.pkg"), Road::RandomBytes(512 * 1024)}};
        QVERIFY(road.StartServices());
        QVERIFY(road.StartUnit({QStringLiteral("--install-ms"), QStringLiteral("500")}));
        QVERIFY(road.StartProgram());
        QVERIFY(road.Announce(QStringLiteral("connect")));
        QVERIFY(!road.unit->WaitFor(QStringLiteral("relay connected")).isEmpty());

        QVERIFY(road.unit->Command("flood 10000"));
        const QString opened =
            road.unit->WaitFor(QStringLiteral("relay flood opened (\\d+) of 10000"), 60000);
        QVERIFY2(!opened.isEmpty(), qPrintable(road.unit->Output()));
        // The cap of [LocalProxy] MaxRelayConnections, 32 by default.
        QVERIFY2(opened.toInt() > 0 && opened.toInt() <= 32, qPrintable(opened));

        // The program lives and its browser link answers.
        QVERIFY(road.ConnectPage());
        road.page->Send("HAND", 1);
        QTRY_VERIFY_WITH_TIMEOUT(!road.page->Frames("HAND").isEmpty(), 10000);
        QVERIFY(road.Log().contains("ignoring further requests for one"));

        // The road goes on to its end.
        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000)
                      .isEmpty(),
                 qPrintable(road.program->Output() + road.unit->Output()));
        QCOMPARE(road.unit->Count(
                     QStringLiteral("verified \\S+/maps/europe.pkg %1").arg(road.Md5("maps/europe.pkg"))),
                 1);
    }
};

QTEST_GUILESS_MAIN(RoadOfAHostileUnitTest)
#include "RoadOfAHostileUnitTest.moc"
