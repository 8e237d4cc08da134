#include "ProgressReport.h"

#include <QTest>

namespace {

ProgressReport Expect(int kind, int jobs, int finished, bool busy, int eta = 0, int percentage = 0)
{
    ProgressReport report;
    report.kind = kind;
    report.jobs = jobs;
    report.finished = finished;
    report.busy = busy;
    report.eta = eta;
    report.percentage = percentage;
    return report;
}

} // namespace

class ProgressReportTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("pendingCounts");
        QTest::addColumn<ProgressReport>("expected");

        const QByteArray status = "<jobstatus deviceid=\"A1\" rescue=\"false\">"
                                  "<job id=\"1\" status=\"success\" progress=\"10000\" eta=\"0\"/>"
                                  "<job id=\"2\" status=\"In-Progress\" progress=\"2500\" eta=\"30\"/>"
                                  "<job id=\"3\" status=\"pending\" progress=\"0\" eta=\"60\"/>"
                                  "<job id=\"4\" status=\"error\" progress=\"0\" eta=\"5\"/>"
                                  "</jobstatus>";
        QTest::newRow("job status, pending not busy") << status << false << Expect(1, 4, 2, true, 30000, 25);
        QTest::newRow("job status, pending busy") << status << true << Expect(1, 4, 2, true, 90000, 0);

        QTest::newRow("job status with proxy status")
            << QByteArray("<jobstatus deviceid=\"A1\"><job status=\"success\"/>"
                          "<proxystatus percentage=\"5000\" bytesToDownload=\"8000000000\" "
                          "bytesDownloaded=\"4000000000\"/>"
                          "</jobstatus>")
            << false << [] {
                   ProgressReport r = Expect(3, 1, 1, false, 0, 50);
                   r.bytesToDownload = 8000000000ull;
                   r.bytesDownloaded = 4000000000ull;
                   return r;
               }();

        QTest::newRow("job progress processing")
            << QByteArray("<jobprogress deviceid=\"A1\" state=\"PROCESSING\" progress=\"4200\" eta=\"12\" "
                          "devicestatuschanged=\"t5\" triggerrequested=\"t6\"/>")
            << false << [] {
                   ProgressReport r = Expect(2, 1, 0, true, 12000, 42);
                   r.deviceStatusChanged = QStringLiteral("t5");
                   r.triggerRequested = QStringLiteral("t6");
                   return r;
               }();
        QTest::newRow("job progress waiting")
            << QByteArray("<jobprogress state=\"waiting\" progress=\"0\" eta=\"9\"/>") << true
            << Expect(2, 1, 0, false);
        QTest::newRow("processing is no work in a job status")
            << QByteArray("<jobstatus><job status=\"processing\" eta=\"9\"/></jobstatus>") << false
            << Expect(1, 1, 0, false);

        QTest::newRow("proxy status alone, busy")
            << QByteArray("<?xml version=\"1.0\"?><proxystatus percentage=\"10000\" bytesToDownload=\"10\" "
                          "bytesDownloaded=\"9\"/>")
            << false << [] {
                   ProgressReport r = Expect(4, 1, 0, true, 0, 100);
                   r.bytesToDownload = 10;
                   r.bytesDownloaded = 9;
                   return r;
               }();
        QTest::newRow("proxy status alone, done")
            << QByteArray("<proxystatus percentage=\"10000\" bytesToDownload=\"10\" bytesDownloaded=\"10\"/>")
            << false << [] {
                   ProgressReport r = Expect(4, 1, 0, false, 0, 100);
                   r.bytesToDownload = 10;
                   r.bytesDownloaded = 10;
                   return r;
               }();

        QTest::newRow("no known document")
            << QByteArray("<device muid=\"A1\"/>") << false << Expect(0, 0, 0, false);
        QTest::newRow("parse stops at the first error")
            << QByteArray("<jobstatus><job status=\"success\"/><job status=\"in-progress\" eta=\"1\"<job "
                          "status=\"error\"/></jobstatus>")
            << false << Expect(1, 1, 1, false);
    }

    void parse()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, pendingCounts);
        QFETCH(ProgressReport, expected);

        const ProgressReport report = ProgressReport::Parse(document, pendingCounts);
        QCOMPARE(report.kind, expected.kind);
        QCOMPARE(report.jobs, expected.jobs);
        QCOMPARE(report.finished, expected.finished);
        QCOMPARE(report.busy, expected.busy);
        QCOMPARE(report.eta, expected.eta);
        QCOMPARE(report.percentage, expected.percentage);
        QCOMPARE(report.bytesToDownload, expected.bytesToDownload);
        QCOMPARE(report.bytesDownloaded, expected.bytesDownloaded);
        QCOMPARE(report.deviceStatusChanged, expected.deviceStatusChanged);
        QCOMPARE(report.triggerRequested, expected.triggerRequested);
    }

    void lastCarrierOfTheDeviceValuesWins()
    {
        // Entries are separate documents in practice; within one, the values
        // of the last entry that carries them stand.
        const ProgressReport report = ProgressReport::Parse(
            "<jobprogress state=\"success\" devicestatuschanged=\"a\" triggerrequested=\"b\"/>", false);
        QCOMPARE(report.deviceStatusChanged, QStringLiteral("a"));
        QCOMPARE(report.finished, 1);
        QVERIFY(
            ProgressReport::Parse("<jobprogress state=\"success\"/>", false).deviceStatusChanged.isNull());
    }
};

QTEST_GUILESS_MAIN(ProgressReportTest)
#include "ProgressReportTest.moc"
