#include "Road.h"

#include <QJsonObject>

// The road of a unit on a USB network link, as a person lives it: the real
// program with a profile of its own, the maker's services and the unit
// simulated on this computer, and the maker's page on the browser link. The
// unit arrives, the maker's jobs are cached, the unit fetches them through
// the relay and the local proxy, verifies and installs them.
class RoadOfADeviceTest : public QObject
{
    Q_OBJECT

    static constexpr qint64 kBreakAfter = 1000000;

private slots:
    void init()
    {
        iRoad = std::make_unique<Road>();
        QVERIFY(iRoad->IsValid());
        iRoad->files = {{QStringLiteral("maps/europe.pkg"), Road::RandomBytes(3 * 1024 * 1024)},
                        {QStringLiteral("voices/en_GB.voice"), Road::RandomBytes(700 * 1024)}};
        QVERIFY(iRoad->StartServices());
        // An install long enough to pull the unit out in the middle of it.
        const bool unplugged =
            QByteArray(QTest::currentTestFunction()) == "anUnpluggedUnitInstallsOnceItIsBack";
        QStringList unit{QStringLiteral("--install-ms"),
                         unplugged ? QStringLiteral("8000") : QStringLiteral("1500")};
        // A unit that asks with HEAD first and whose link drops in the middle
        // of a file (after the first chunk beyond kBreakAfter).
        if (QByteArray(QTest::currentTestFunction()) == "aUnitResumesAFileByItsRange")
            unit << QStringLiteral("--break-after") << QString::number(kBreakAfter);
        // A unit whose volume has no room for the map.
        if (QByteArray(QTest::currentTestFunction()) == "aFailedJobIsNamedWithItsReason")
            unit << QStringLiteral("--fail-job") << QStringLiteral("europe.pkg")
                 << QStringLiteral("--fail-code") << QStringLiteral("20004");
        QVERIFY(iRoad->StartUnit(unit));
        QVERIFY(iRoad->StartProgram());
    }

    void cleanup() { iRoad.reset(); }

    void aUnitGetsItsContent()
    {
        Road& road = *iRoad;
        const QByteArray muid = Road::kMuid.toLatin1();
        QVERIFY(road.ConnectPage());
        road.page->Send("HAND", 1);
        road.page->Send("JOBS", 11, "<job-status interval=\"500\" muid=\"" + muid + "\"/>");
        road.page->Send("JOBP", 12, "<job-progress interval=\"500\" muid=\"" + muid + "\"/>");
        QTRY_VERIFY(!road.page->Frames("HAND").isEmpty());

        QVERIFY(road.Announce(QStringLiteral("connect")));
        QVERIFY2(!road.unit->WaitFor(QStringLiteral("hello.*")).isEmpty(), qPrintable(road.unit->Output()));
        QVERIFY(!road.unit->WaitFor(QStringLiteral("relay connected")).isEmpty());
        // The page learns the device.
        QTRY_VERIFY_WITH_TIMEOUT(road.PageKnowsUnit(), 20000);

        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000)
                      .isEmpty(),
                 qPrintable(road.program->Output() + road.unit->Output()));

        // Every file reached the unit whole: its MD5 is the maker's, and the
        // maker was asked for each file once.
        for (auto it = road.files.cbegin(); it != road.files.cend(); ++it) {
            QVERIFY2(road.unit->Count(QStringLiteral("verified \\S+/%1 %2")
                                          .arg(QRegularExpression::escape(it.key()), road.Md5(it.key()))) ==
                         1,
                     qPrintable(road.unit->Output()));
            QCOMPARE(road.MakerGets(it.key()), 1);
        }
        QVERIFY(!road.unit->WaitFor(QStringLiteral("finished \\S+ success")).isEmpty());

        // The page got job status and progress, each with the id of its
        // (first) subscription.
        QTRY_VERIFY(!road.page->Frames("JOBS").isEmpty());
        QTRY_VERIFY(!road.page->Frames("JOBP").isEmpty());
        for (const FlashMessage& report : road.page->Frames("JOBS") + road.page->Frames("JOBP"))
            QCOMPARE(report.GetID(), 11u);

        // Association and login token go to the unit and back to the page.
        road.page->Send("ASSO", 21, "<association-check userid=\"road-user\" muid=\"" + muid + "\"/>");
        QTRY_VERIFY_WITH_TIMEOUT(!road.page->Frames("ASSA").isEmpty(), 20000);
        QVERIFY(road.page->Frames("ASSA").first().GetContent()->contains(muid));
        QVERIFY(!road.unit->WaitFor(QStringLiteral("association road-user")).isEmpty());
        road.page->Send("TOKN", 22,
                        "<login-token muid=\"" + muid +
                            "\" level=\"2\" lifetime=\"60\" token=\"road-secret\"/>");
        QTRY_VERIFY_WITH_TIMEOUT(!road.page->Frames("TOKR").isEmpty(), 20000);
        QVERIFY(!road.unit->WaitFor(QStringLiteral("logintoken \\d+")).isEmpty());
        const QByteArray tokenAnswer = *road.page->Frames("TOKR").first().GetContent();
        const QRegularExpressionMatch issued = QRegularExpression(QStringLiteral("token=\"(sim-[0-9a-f]+)\""))
                                                   .match(QString::fromUtf8(tokenAnswer));
        QVERIFY2(issued.hasMatch() && tokenAnswer.contains("code=\"200\""), tokenAnswer.constData());

        int exitCode = -1;
        QVERIFY(road.program->Terminate(&exitCode));
        QCOMPARE(exitCode, 0);
        // Nothing went wrong on the way, and no token reached the log.
        const QByteArray log = road.Log();
        QVERIFY2(!log.contains("|Error|") && !log.contains("|Exception|"), log.constData());
        QVERIFY(!log.contains("road-secret"));
        QVERIFY(!log.contains(issued.captured(1).toLatin1()));
    }

    void aUnitResumesAFileByItsRange()
    {
        Road& road = *iRoad;
        QVERIFY(road.Announce(QStringLiteral("connect")));
        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000)
                      .isEmpty(),
                 qPrintable(road.program->Output() + road.unit->Output()));
        const QString output = road.unit->Output();
        for (auto it = road.files.cbegin(); it != road.files.cend(); ++it) {
            const QString name = QRegularExpression::escape(it.key());
            // HEAD told the whole length before the unit asked for the file.
            QVERIFY2(road.unit->Count(QStringLiteral("head \\S+/%1 %2").arg(name).arg(it.value().size())) >=
                         1,
                     qPrintable(output));
            QVERIFY2(road.unit->Count(QStringLiteral("verified \\S+/%1 %2").arg(name, road.Md5(it.key()))) ==
                         1,
                     qPrintable(output));
        }
        // The large file was cut and its rest came as 206 with its Content-Range
        // (the unit checks both); the small one came whole.
        QVERIFY2(road.unit->Count(QStringLiteral("resumed \\S+/maps/europe.pkg \\d+ 206")) >= 1,
                 qPrintable(output));
        QCOMPARE(road.unit->Count(QStringLiteral("bad resume")), 0);
        QCOMPARE(road.unit->Count(QStringLiteral("broke \\S+/voices/")), 0);
    }

    void anUnpluggedUnitInstallsOnceItIsBack()
    {
        Road& road = *iRoad;
        QVERIFY(road.Announce(QStringLiteral("connect")));
        QVERIFY2(
            !road.program->WaitFor(QStringLiteral("KestrovaDesk: state (BusyInstalling)"), 60000).isEmpty(),
            qPrintable(road.program->Output()));
        QVERIFY(!road.unit->WaitFor(QStringLiteral("install \\S+ \\d+")).isEmpty());

        QVERIFY(road.Announce(QStringLiteral("disconnect")));
        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallInterrupted)"), 30000)
                      .isEmpty(),
                 qPrintable(road.program->Output()));

        // Plugged in again, the unit is taken up anew and its install ends.
        QVERIFY(road.Announce(QStringLiteral("connect")));
        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000)
                      .isEmpty(),
                 qPrintable(road.program->Output() + road.unit->Output()));
        QVERIFY(!road.unit->WaitFor(QStringLiteral("finished \\S+ success")).isEmpty());
        for (auto it = road.files.cbegin(); it != road.files.cend(); ++it)
            QCOMPARE(road.MakerGets(it.key()), 1);
        int exitCode = -1;
        QVERIFY(road.program->Terminate(&exitCode));
        QCOMPARE(exitCode, 0);
    }

    void aFailedJobIsNamedWithItsReason()
    {
        // The unit's own result code and the job's file reach the status
        // display, as a storage unit's do (a network unit tells no size).
        Road& road = *iRoad;
        QVERIFY(road.Announce(QStringLiteral("connect")));
        QVERIFY2(
            !road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallFailed)"), 120000).isEmpty(),
            qPrintable(road.program->Output() + road.unit->Output()));
        QVERIFY(!road.unit->WaitFor(QStringLiteral("job \\d+ error 20004")).isEmpty());
        QVERIFY2(!road.program
                      ->WaitFor(
                          QStringLiteral("KestrovaDesk: message There is not enough room on your device for "
                                         "europe\\.pkg\\. Free up room on it, then try again\\. / Try again"),
                          30000)
                      .isEmpty(),
                 qPrintable(road.program->Output()));
    }

private:
    std::unique_ptr<Road> iRoad;
};

QTEST_GUILESS_MAIN(RoadOfADeviceTest)
#include "RoadOfADeviceTest.moc"
