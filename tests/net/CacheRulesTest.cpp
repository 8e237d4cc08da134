#include "CacheRules.h"

#include <QTest>

#include <limits>

using namespace CacheRules;

Q_DECLARE_METATYPE(CacheRules::Request)

// The cache's pure rules, case by case.
class TestCacheRules : public QObject
{
    Q_OBJECT

private slots:
    void report_data()
    {
        QTest::addColumn<QList<ReportEntry>>("entries");
        QTest::addColumn<qint64>("content");
        QTest::addColumn<qint64>("cached");
        QTest::addColumn<qint32>("progress");
        QTest::addColumn<qint32>("pending");

        const ReportEntry half{false, false, true, false, 1000, 500, 100};
        const ReportEntry whole{false, true, false, false, 1000, 1000, 0};
        const ReportEntry old{false, true, false, true, 5000, 5000, 0};
        const ReportEntry update{true, false, true, false, 9000, 0, 0};
        const ReportEntry unknownLength{false, false, true, false, 0, 300, 0};
        const ReportEntry missingChecksum{false, true, false, false, 162, 0, 0, true};
        QTest::newRow("nothing") << QList<ReportEntry>{} << 0LL << 0LL << 10000 << 0;
        QTest::newRow("half of one") << QList<ReportEntry>{half} << 1000LL << 500LL << 5000 << 1;
        QTest::newRow("one whole, one half")
            << QList<ReportEntry>{whole, half} << 2000LL << 1500LL << 7500 << 1;
        QTest::newRow("cached before the job counts for nothing")
            << QList<ReportEntry>{old, half} << 1000LL << 500LL << 5000 << 1;
        QTest::newRow("all whole") << QList<ReportEntry>{whole, old} << 1000LL << 1000LL << 10000 << 0;
        QTest::newRow("application update left out")
            << QList<ReportEntry>{update, half} << 1000LL << 500LL << 5000 << 1;
        QTest::newRow("a refused checksum's error page counts for nothing")
            << QList<ReportEntry>{whole, missingChecksum} << 1000LL << 1000LL << 10000 << 0;
        QTest::newRow("length not known yet") << QList<ReportEntry>{unknownLength} << 0LL << 0LL << 0 << 1;
    }

    void report()
    {
        QFETCH(QList<ReportEntry>, entries);
        QFETCH(qint64, content);
        QFETCH(qint64, cached);
        QFETCH(qint32, progress);
        QFETCH(qint32, pending);
        const CacheReport report = SumReport(entries);
        QCOMPARE(report.contentLength, content);
        QCOMPARE(report.cacheLength, cached);
        QCOMPARE(report.progress, progress);
        QCOMPARE(report.pending, pending);
    }

    void outcome_data()
    {
        QTest::addColumn<qint32>("status");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("validated");
        QTest::addColumn<bool>("checksum");
        QTest::addColumn<bool>("resumesUsedUp");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("obtained");
        QTest::addColumn<bool>("failed");
        QTest::newRow("whole and checked") << 200 << true << true << true << false << false << true << false;
        QTest::newRow("whole, no checksum")
            << 200 << true << false << false << false << false << true << false;
        QTest::newRow("whole, check to come")
            << 200 << true << false << true << false << false << false << false;
        QTest::newRow("404") << 404 << true << false << true << false << false << false << true;
        QTest::newRow("403") << 403 << true << false << true << false << false << false << true;
        QTest::newRow("given up after the checks")
            << 500 << true << true << true << false << false << false << true;
        QTest::newRow("half, resumable") << 206 << false << false << true << false << false << false << false;
        QTest::newRow("resumes used up") << 206 << false << false << true << true << false << false << true;
        QTest::newRow("resumes used up, still busy")
            << 206 << false << false << true << true << true << false << false;
    }

    void outcome()
    {
        QFETCH(qint32, status);
        QFETCH(bool, complete);
        QFETCH(bool, validated);
        QFETCH(bool, checksum);
        QFETCH(bool, resumesUsedUp);
        QFETCH(bool, busy);
        QFETCH(bool, obtained);
        QFETCH(bool, failed);
        const Outcome item{status, complete, validated, checksum, resumesUsedUp};
        QCOMPARE(Obtained(item), obtained);
        QCOMPARE(Failed(item, busy), failed);
    }

    void jobStatus_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("running");
        QTest::addColumn<qint32>("progress");
        QTest::addColumn<QString>("word");
        QTest::newRow("all obtained") << true << false << false << true << 10000 << "success";
        QTest::newRow("a file failed") << false << false << true << true << 0 << "error";
        QTest::newRow("failed, others still running")
            << false << true << true << true << 4000 << "in-progress";
        QTest::newRow("downloading") << false << true << false << true << 4000 << "in-progress";
        QTest::newRow("checking the last file") << false << true << false << true << 10000 << "in-progress";
        QTest::newRow("no byte yet") << false << true << false << true << 0 << "pending";
        QTest::newRow("stopped half way") << false << false << false << true << 5000 << "pending";
        QTest::newRow("not started") << false << false << false << false << 0 << "pending";
    }

    void jobStatus()
    {
        QFETCH(bool, complete);
        QFETCH(bool, busy);
        QFETCH(bool, failed);
        QFETCH(bool, running);
        QFETCH(qint32, progress);
        QFETCH(QString, word);
        QCOMPARE(JobStatusWord({complete, busy, failed, running, progress}), word);
    }

    void nextRequest_data()
    {
        QTest::addColumn<int>("busyGets");
        QTest::addColumn<bool>("md5");
        QTest::addColumn<bool>("headDone");
        QTest::addColumn<CacheRules::Request>("request");
        QTest::newRow("a body free") << 1 << false << false << Request::Get;
        QTest::newRow("checksum, a body free") << 0 << true << false << Request::Get;
        QTest::newRow("bodies busy: length first") << 2 << false << false << Request::Head;
        QTest::newRow("bodies busy, length known") << 2 << false << true << Request::None;
        QTest::newRow("bodies busy, checksum waits") << 2 << true << false << Request::None;
    }

    void nextRequest()
    {
        QFETCH(int, busyGets);
        QFETCH(bool, md5);
        QFETCH(bool, headDone);
        QFETCH(CacheRules::Request, request);
        QCOMPARE(RequestFor(busyGets, 2, md5, headDone), request);
    }

    void freeSpace_data()
    {
        QTest::addColumn<qint64>("required");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<bool>("enough");
        const qint64 mib = 1048576;
        QTest::newRow("margin not left") << 10 * mib << 11 * mib << false;
        QTest::newRow("one byte beyond the margin") << 10 * mib << 11 * mib + 1 << true;
        QTest::newRow("a full disk") << 0LL << 0LL << false;
        QTest::newRow("a full disk, bytes to come") << 10 * mib << 0LL << false;
        QTest::newRow("free space unknown") << 10 * mib << -1LL << true;
        const qint64 most = std::numeric_limits<qint64>::max();
        QTest::newRow("the largest length, nothing wraps") << most << 100 * mib << false;
        QTest::newRow("a length that came out negative") << -5LL << 100 * mib << false;
        QTest::newRow("the largest length, the most room") << most << most << false;
    }

    void freeSpace()
    {
        QFETCH(qint64, required);
        QFETCH(qint64, available);
        QFETCH(bool, enough);
        QCOMPARE(EnoughFreeSpace(required, available, 1048576), enough);
    }

    void lengthsAddWithoutWrapping()
    {
        const qint64 most = std::numeric_limits<qint64>::max();
        QCOMPARE(AddLengths(2, 3), qint64(5));
        QCOMPARE(AddLengths(most, 1), most);
        QCOMPARE(AddLengths(most - 1, most - 1), most);
        QCOMPARE(AddLengths(-7, 3), qint64(3));
    }
};

QTEST_GUILESS_MAIN(TestCacheRules)
#include "CacheRulesTest.moc"
