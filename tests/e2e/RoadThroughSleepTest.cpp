#include "Road.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QFileInfo>
#include <QJsonObject>

#include <csignal>

namespace {

const QString kMap = QStringLiteral("maps/europe.pkg");

QProcessEnvironment ShortWaits()
{
    return Road::TimeScaled(QStringLiteral("0.08"));
}

} // namespace

// The computer sleeps in the middle of a download: logind announces it, the
// line goes down while the computer is away, and comes back before logind
// announces the wake-up. The program takes up the file where its bytes on
// disk end, and the unit gets it whole.
class RoadThroughSleepTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program and this test meet the fake logind on a private bus
        // that stands in for the system bus (with-private-system-bus.sh).
        if (!QDBusConnection::systemBus().isConnected())
            QSKIP("no private system bus: run inside with-private-system-bus.sh");
        iLogind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        iLogind.start(QStringLiteral(KESTROVA_FAKE_LOGIN1), {});
        QVERIFY(iLogind.waitForStarted());
        QTRY_VERIFY(QDBusConnection::systemBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.login1")));
    }

    void cleanupTestCase()
    {
        if (iLogind.state() != QProcess::NotRunning) {
            iLogind.kill();
            iLogind.waitForFinished();
        }
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && iRoad && iRoad->program)
            qInfo().noquote() << iRoad->Outputs();
        iRoad.reset();
    }

    void sleepInTheMiddleOfADownloadResumesFromTheBytesHeld()
    {
        // A map on a slow line, so that it is still coming when the lid closes.
        const int size = 2 * 1024 * 1024;
        iRoad = std::make_unique<Road>();
        Road& road = *iRoad;
        road.files = {{kMap, Road::RandomBytes(size)}};
        QVERIFY(road.IsValid());
        QVERIFY(road.StartServices(QJsonObject{
            {"faults",
             QJsonObject{{"/" + kMap, QJsonObject{{"action", "slow"}, {"rate", 131072}, {"times", 1}}}}}}));
        QVERIFY(road.StartUnit({QStringLiteral("--install-ms"), QStringLiteral("500")}));
        QVERIFY(road.StartProgram(QString(), ShortWaits()));
        QVERIFY(road.ConnectPage());
        const QByteArray muid = Road::kMuid.toLatin1();
        road.page->Send("HAND", 1);
        road.page->Send("JOBS", 11, "<job-status interval=\"300\" muid=\"" + muid + "\"/>");
        QVERIFY(WaitUntil([&] { return !road.page->Frames("HAND").isEmpty(); }, 10000));
        QVERIFY(road.Announce(QStringLiteral("connect")));

        QVERIFY(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (BusyCaching)"), 60000).isEmpty());
        QVERIFY(WaitUntil([&] { return road.BytesReportedToPage() >= 256 * 1024; }, 60000));

        QVERIFY(EmitPrepareForSleep(true));
        // The downloads stop before the computer goes: what came is on disk
        // and in the status file.
        QVERIFY(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (PausedDownloads)")).isEmpty());
        const qint64 held = StoredCacheLength(kMap);
        QVERIFY2(held > 0 && held < size, qPrintable(QString::number(held)));
        QCOMPARE(QFileInfo(road.ProfilePath(QStringLiteral("Cache/content1"))).size(), held);

        // Asleep the program runs no more; meanwhile the line goes down and
        // comes back.
        QVERIFY(road.program->Signal(SIGSTOP));
        QVERIFY(road.services->Signal(SIGUSR1));
        QVERIFY(!road.services->WaitFor(QStringLiteral("offline")).isEmpty());
        QVERIFY(road.services->Signal(SIGUSR2));
        QVERIFY(!road.services->WaitFor(QStringLiteral("online")).isEmpty());
        QVERIFY(road.program->Signal(SIGCONT));
        QVERIFY(EmitPrepareForSleep(false));
        QVERIFY(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000)
                     .isEmpty());

        // The unit verified the map against the maker's checksum, and after
        // the sleep the maker was asked once, for what the program did not
        // hold yet.
        QVERIFY2(road.unit->Count(QStringLiteral("verified \\S+/%1 %2")
                                      .arg(QRegularExpression::escape(kMap), road.Md5(kMap))) == 1,
                 qPrintable(road.unit->Output()));
        const QList<qint64> ranges = road.RangeStarts(kMap);
        QVERIFY2(ranges.size() == 1 && ranges.first() == held,
                 qPrintable(QStringLiteral("held %1, ranges %2").arg(held).arg(ranges.size())));
        QCOMPARE(road.MakerGets(kMap), 2);
        QVERIFY(!road.unit->WaitFor(QStringLiteral("finished \\S+ success")).isEmpty());
    }

private:
    bool EmitPrepareForSleep(bool sleeping)
    {
        QDBusInterface control(QStringLiteral("org.freedesktop.login1"),
                               QStringLiteral("/org/kestrova/FakeLogin1"),
                               QStringLiteral("org.kestrova.FakeLogin1"), QDBusConnection::systemBus());
        return control.call(QStringLiteral("EmitPrepareForSleep"), sleeping).type() !=
               QDBusMessage::ErrorMessage;
    }

    // The bytes of the file that the cache's status file says are on disk.
    qint64 StoredCacheLength(const QString& file) const
    {
        const QString status =
            QString::fromUtf8(Road::ReadFile(iRoad->ProfilePath(QStringLiteral("Cache/cache-status.xml"))));
        const QRegularExpression entry(QStringLiteral("href=\"[^\"]*/%1\"[^>]* cacheLength=\"(\\d+)\"")
                                           .arg(QRegularExpression::escape(file)));
        const QRegularExpressionMatch match = entry.match(status);
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }

    QProcess iLogind;
    std::unique_ptr<Road> iRoad;
};

QTEST_GUILESS_MAIN(RoadThroughSleepTest)
#include "RoadThroughSleepTest.moc"
