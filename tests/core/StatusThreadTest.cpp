#include "StatusThread.h"

#include <QSignalSpy>
#include <QTest>

class StatusThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void intervalIsClamped_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("used");
        QTest::newRow("0 means the default") << 0 << 1000;
        QTest::newRow("negative") << -5 << 1000;
        QTest::newRow("too fast") << 5 << 10;
        QTest::newRow("in range") << 250 << 250;
        QTest::newRow("too slow") << 5000 << 1000;
    }

    void intervalIsClamped()
    {
        QFETCH(int, requested);
        QFETCH(int, used);
        StatusThread poller;
        poller.Start(requested);
        QVERIFY(poller.IsRunning());
        QCOMPARE(poller.Interval(), used);
    }

    void aSecondStartChangesNothing()
    {
        StatusThread poller;
        poller.Start(200);
        poller.Start(50);
        QCOMPARE(poller.Interval(), 200);
    }

    void resetIntervalStartsOrRetimes()
    {
        StatusThread poller;
        poller.ResetInterval(300, true);
        QVERIFY(poller.IsRunning());
        QCOMPARE(poller.Interval(), 300);
        QVERIFY(poller.IsJobs());
        poller.ResetInterval(5000, false);
        QCOMPARE(poller.Interval(), 1000);
        QVERIFY(!poller.IsJobs());
        poller.Stop();
        QVERIFY(!poller.IsRunning());
        QVERIFY(poller.MUID().isEmpty());
    }

    void ticksAskForStatusOnlyWhenItMakesSense_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("whileDisconnected");
        QTest::addColumn<bool>("rescue");
        QTest::addColumn<bool>("installMode");
        QTest::addColumn<bool>("statusPing");
        QTest::addColumn<bool>("cachePing");

        QTest::newRow("connected") << true << false << false << false << false << true << true;
        QTest::newRow("disconnected") << false << false << false << false << false << false << true;
        QTest::newRow("disconnected, reporting anyway")
            << false << false << true << false << false << true << true;
        QTest::newRow("blocked") << true << true << false << false << false << false << true;
        QTest::newRow("rescue overrides block") << false << true << false << true << false << true << true;
        QTest::newRow("install mode: no cache pings")
            << true << false << false << false << true << true << false;
    }

    void ticksAskForStatusOnlyWhenItMakesSense()
    {
        QFETCH(bool, connected);
        QFETCH(bool, blocked);
        QFETCH(bool, whileDisconnected);
        QFETCH(bool, rescue);
        QFETCH(bool, installMode);
        QFETCH(bool, statusPing);
        QFETCH(bool, cachePing);

        StatusThread poller;
        poller.Reset(connected);
        poller.SetBlocked(blocked);
        poller.SetReportWhileDisconnected(whileDisconnected);
        poller.SetRescueMode(rescue);
        poller.SetMUID(QStringLiteral("ABC123"));
        poller.SetCachePolling(true);
        poller.SetInstallMode(installMode);
        QSignalSpy status(&poller, &StatusThread::deviceStatusPing);
        QSignalSpy cache(&poller, &StatusThread::cacheStatusPing);

        poller.onTimer();
        QCOMPARE(status.size(), statusPing ? 1 : 0);
        QCOMPARE(cache.size(), cachePing ? 1 : 0);
        if (cachePing)
            QCOMPARE(cache.first().first().toString(), QStringLiteral("ABC123"));
    }

    void theTimerDrivesTheTicks()
    {
        StatusThread poller;
        poller.Reset(true);
        QSignalSpy status(&poller, &StatusThread::deviceStatusPing);
        poller.Start(10);
        QTRY_VERIFY(status.size() >= 3);
    }

    void forwardsDocumentsByKind()
    {
        StatusThread poller;
        poller.Reset(true);
        QSignalSpy jobstatus(&poller, &StatusThread::jobstatus);
        QSignalSpy progress(&poller, &StatusThread::progress);

        poller.onStatus("<jobstatus><job status=\"success\"/></jobstatus>");
        poller.onStatus("<jobstatus><job status=\"success\"/><proxystatus percentage=\"1\"/></jobstatus>");
        poller.onStatus("<jobprogress state=\"processing\"/>");
        poller.onStatus("<proxystatus percentage=\"1\"/>");
        poller.onStatus("");
        QCOMPARE(jobstatus.size(), 2);
        QCOMPARE(progress.size(), 2);

        poller.SetBlocked(true);
        poller.onStatus("<jobstatus><job status=\"success\"/></jobstatus>");
        QCOMPARE(jobstatus.size(), 2);

        poller.Reset(false);
        poller.onStatus("<jobstatus><job status=\"success\"/></jobstatus>");
        QCOMPARE(jobstatus.size(), 2);
    }

    void reportsChangesOfTheDeviceValues()
    {
        StatusThread poller;
        poller.Reset(true);
        QSignalSpy changed(&poller, &StatusThread::deviceStatusChanged);
        QSignalSpy trigger(&poller, &StatusThread::deviceRequestedTrigger);

        // The first report only records the values.
        poller.onStatus(
            "<jobprogress state=\"waiting\" devicestatuschanged=\"t1\" triggerrequested=\"r1\"/>");
        QCOMPARE(changed.size(), 0);
        QCOMPARE(trigger.size(), 0);
        poller.onStatus(
            "<jobprogress state=\"waiting\" devicestatuschanged=\"t1\" triggerrequested=\"r1\"/>");
        QCOMPARE(changed.size(), 0);
        poller.onStatus(
            "<jobprogress state=\"waiting\" devicestatuschanged=\"t2\" triggerrequested=\"r2\"/>");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("t2"));
        QCOMPARE(trigger.size(), 1);
        // An emptied trigger value is no request.
        poller.onStatus("<jobprogress state=\"waiting\" devicestatuschanged=\"t2\"/>");
        QCOMPARE(trigger.size(), 1);

        // Blocked: still watched, not forwarded.
        QSignalSpy progress(&poller, &StatusThread::progress);
        poller.SetBlocked(true);
        poller.onStatus(
            "<jobprogress state=\"waiting\" devicestatuschanged=\"t3\" triggerrequested=\"r3\"/>");
        QCOMPARE(changed.size(), 2);
        QCOMPARE(trigger.size(), 2);
        QCOMPARE(progress.size(), 0);

        // After a reset the next report is a first one again.
        poller.Reset(true);
        poller.onStatus(
            "<jobprogress state=\"waiting\" devicestatuschanged=\"t9\" triggerrequested=\"r9\"/>");
        QCOMPARE(changed.size(), 2);
        QCOMPARE(trigger.size(), 2);
    }

    void installModeTurnsCachePollingOffAndAllowsImmediateRequests()
    {
        StatusThread poller;
        QSignalSpy status(&poller, &StatusThread::deviceStatusPing);
        poller.SetCachePolling(true);
        poller.RequestStatusNow();
        QCOMPARE(status.size(), 0);
        poller.SetInstallMode(true);
        QVERIFY(!poller.IsCachePolling());
        poller.RequestStatusNow();
        QCOMPARE(status.size(), 1);
    }
};

QTEST_GUILESS_MAIN(StatusThreadTest)
#include "StatusThreadTest.moc"
