#include "JobStatus.h"
#include "TestPort.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

class SmallServicesTest : public QObject
{
    Q_OBJECT

private slots:
    void jobStatusTests_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("inProgress");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("success");

        QTest::newRow("single progress entry, SUCCESS")
            << "<jobprogress state=\"SUCCESS\"/>" << false << false << true;
        QTest::newRow("entries inside a root element")
            << "<jobstatus><job status=\"success\"/></jobstatus>" << false << false << false;
        QTest::newRow("pending job") << "<job status=\"pending\"/>" << true << false << false;
        QTest::newRow("processing progress")
            << "<jobprogress state=\"Processing\"/>" << true << false << false;
        QTest::newRow("in-progress among others")
            << "<jobstatus><job status=\"success\"/><job status=\"in-progress\"/><job "
               "status=\"error\"/></jobstatus>"
            << true << true << false;
        QTest::newRow("failed job") << "<jobstatus><job status=\"ERROR\"/></jobstatus>" << false << true
                                    << false;
        QTest::newRow("state is not read from a job")
            << "<job state=\"success\"/>" << false << false << false;
        QTest::newRow("broken document") << "<job status=\"success\"><" << false << false << false;
        QTest::newRow("empty") << "" << false << false << false;
    }

    void jobStatusTests()
    {
        QFETCH(QString, document);
        QFETCH(bool, inProgress);
        QFETCH(bool, error);
        QFETCH(bool, success);

        QCOMPARE(JobStatus::JobInProgress(document), inProgress);
        QCOMPARE(JobStatus::JobError(document), error);
        QCOMPARE(JobStatus::JobSuccess(document), success);
    }

    void portWithAListenerIsNotFree()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        TestPort test(server.serverPort());
        QSignalSpy done(&test, &TestPort::done);
        test.StartTest();
        QVERIFY(done.wait(5000));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toBool(), false);
        QCOMPARE(test.Port(), server.serverPort());
    }

    void closedPortIsFree()
    {
        quint16 port = 0;
        {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost, 0));
            port = server.serverPort();
        }
        TestPort test(QStringLiteral("127.0.0.1"), port);
        QSignalSpy done(&test, &TestPort::done);
        test.StartTest();
        QVERIFY(done.wait(5000));
        QCOMPARE(done.first().first().toBool(), true);
        QTest::qWait(20);
        QCOMPARE(done.size(), 1); // one answer per test
    }
};

QTEST_GUILESS_MAIN(SmallServicesTest)
#include "SmallServicesTest.moc"
