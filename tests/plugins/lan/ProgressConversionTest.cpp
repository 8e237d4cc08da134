// A unit's progress reports at API level 2, and what the rest of the program
// is shown of them: the job progress and the job status documents.
#include "ProgressDataParser.h"
#include "ProtocolAdapter.h"

#include <QTest>
#include <QXmlStreamReader>

Q_DECLARE_METATYPE(ProgressData::State)
Q_DECLARE_METATYPE(ProgressJob::Status)

namespace {

const QString kBase = QStringLiteral("http://www.zorvik.com/ns/device/");

QByteArray Progress(const QByteArray& rootAttributes, const QByteArray& jobs)
{
    return "<?xml version=\"1.0\"?><progress xmlns=\"" + kBase.toLatin1() + "2.0\" " + rootAttributes +
           "><jobs>" + jobs + "</jobs></progress>";
}

const QByteArray kRoot = "deviceid=\"SIM01\" devicestatuschanged=\"true\" triggerrequested=\"false\" "
                         "sessionid=\"18446744073709551615\" progress=\"5000\" result=\"\" eta=\"30\" "
                         "progressstate=\"busy\"";

// A job context that nests depth elements.
QByteArray DeepContext(int depth)
{
    return "<context>" + QByteArray("<c>").repeated(depth - 1) + QByteArray("</c>").repeated(depth - 1) +
           "</context>";
}

QByteArray Job(int id, const QByteArray& status, int code, const QByteArray& extra = QByteArray())
{
    return "<job id=\"" + QByteArray::number(id) + "\" jobstatus=\"" + status + "\" jobstatuscode=\"" +
           QByteArray::number(code) +
           "\" jobstatustext=\"t\" starttime=\"100\" endtime=\"0\" progress=\"10\" " + "eta=\"5\">" + extra +
           "</job>";
}

ProgressJob FinishedJob(quint32 code)
{
    ProgressJob job;
    job.iStatus = ProgressJob::Status::Finished;
    job.iStatusCode = code;
    return job;
}

} // namespace

class ProgressConversionTest : public QObject
{
    Q_OBJECT

private slots:
    void progressDocumentGivesDataAndJobs();
    void faultyProgressDocumentsAreRefused_data();
    void faultyProgressDocumentsAreRefused();
    void updateChangesOnlyWhatItCarries();
    void faultyUpdatesAreRefused_data();
    void faultyUpdatesAreRefused();
    void mergeReplacesKnownJobsAndAppendsNewOnes();

    void progressStateWords_data();
    void progressStateWords();
    void jobStatusWords_data();
    void jobStatusWords();
    void convertedDocumentsAreWellFormedAndKeepTheContext();
    void whatTheUnitSentStaysWellFormed_data();
    void whatTheUnitSentStaysWellFormed();
};

void ProgressConversionTest::progressDocumentGivesDataAndJobs()
{
    ProgressData data;
    QVERIFY(ProgressDataParser::Parse(
        Progress(kRoot, Job(1, "finished", 10000, "<context><url>http://h/a.bin</url></context>") +
                            Job(2, "started", 0)),
        kBase, data));
    QCOMPARE(data.iDeviceId, QStringLiteral("SIM01"));
    QCOMPARE(data.iDeviceStatusChanged, QStringLiteral("true"));
    QCOMPARE(data.iSessionId, Q_UINT64_C(18446744073709551615));
    QCOMPARE(data.iProgress, 5000);
    QCOMPARE(data.iEta, 30);
    QCOMPARE(data.iState, ProgressData::State::Busy);
    QCOMPARE(data.iJobs.size(), 2);
    QCOMPARE(data.iJobs[0].iId, 1u);
    QCOMPARE(data.iJobs[0].iStatus, ProgressJob::Status::Finished);
    QCOMPARE(data.iJobs[0].iStatusCode, 10000u);
    QCOMPARE(data.iJobs[0].iContext, QByteArray("<context><url>http://h/a.bin</url></context>"));
    QCOMPARE(data.iJobs[1].iStatus, ProgressJob::Status::Started);
    QVERIFY(data.iJobs[1].iContext.isEmpty());
}

void ProgressConversionTest::faultyProgressDocumentsAreRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not XML") << QByteArray("<progress");
    QTest::newRow("other namespace") << QByteArray("<progress xmlns=\"http://example.org/2.0\" " + kRoot +
                                                   "/>");
    QTest::newRow("no namespace") << QByteArray("<progress " + kRoot + "/>");
    QTest::newRow("attribute missing") << Progress("deviceid=\"X\" sessionid=\"1\"", QByteArray());
    QTest::newRow("unknown progress state")
        << Progress(QByteArray(kRoot).replace("\"busy\"", "\"sleepy\""), QByteArray());
    QTest::newRow("job without attributes") << Progress(kRoot, "<job id=\"1\"/>");
    QTest::newRow("unknown job status") << Progress(kRoot, Job(3, "lost", 0));
    QTest::newRow("a context 200 000 deep") << Progress(kRoot, Job(3, "pending", 0, DeepContext(200000)));
}

void ProgressConversionTest::faultyProgressDocumentsAreRefused()
{
    QFETCH(QByteArray, body);
    ProgressData data;
    data.iDeviceId = QStringLiteral("kept");
    QVERIFY(!ProgressDataParser::Parse(body, kBase, data));
    QCOMPARE(data.iDeviceId, QStringLiteral("kept"));
}

void ProgressConversionTest::updateChangesOnlyWhatItCarries()
{
    ProgressData data;
    QVERIFY(
        ProgressDataParser::Parse(Progress(kRoot, Job(1, "pending", 0) + Job(2, "pending", 0)), kBase, data));
    QVERIFY(ProgressDataParser::ParseUpdate(
        "<progressupdate progress=\"7000\" progressstate=\"idle\"><jobs>" +
            Job(2, "finished", 10001, "<context><url a=\"1\">u</url></context>") + "</jobs></progressupdate>",
        data));
    QCOMPARE(data.iProgress, 7000);
    QCOMPARE(data.iState, ProgressData::State::Idle);
    QCOMPARE(data.iDeviceId, QStringLiteral("SIM01"));
    QCOMPARE(data.iSessionId, Q_UINT64_C(18446744073709551615));
    QCOMPARE(data.iJobs.size(), 1);
    QCOMPARE(data.iJobs[0].iId, 2u);
    QCOMPARE(data.iJobs[0].iContext, QByteArray("<context><url a=\"1\">u</url></context>"));

    // Nesting up to 64 elements in all (root, jobs and job included) is read.
    QVERIFY(ProgressDataParser::ParseUpdate(
        "<progressupdate><jobs>" + Job(2, "pending", 0, DeepContext(61)) + "</jobs></progressupdate>", data));
    QCOMPARE(data.iJobs[0].iContext, DeepContext(61));
}

void ProgressConversionTest::faultyUpdatesAreRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("another root") << QByteArray("<progress/>");
    QTest::newRow("not closed") << QByteArray("<progressupdate><jobs>");
    QTest::newRow("something else among the jobs")
        << QByteArray("<progressupdate><jobs><task/></jobs></progressupdate>");
    QTest::newRow("unknown job status")
        << QByteArray("<progressupdate><jobs>" + Job(1, "lost", 0) + "</jobs></progressupdate>");
    QTest::newRow("a context 200 000 deep") << QByteArray(
        "<progressupdate><jobs>" + Job(1, "pending", 0, DeepContext(200000)) + "</jobs></progressupdate>");
    QTest::newRow("deeper than 64, never closed")
        << QByteArray("<progressupdate><jobs>" + QByteArray("<job>").repeated(100));
}

void ProgressConversionTest::faultyUpdatesAreRefused()
{
    QFETCH(QByteArray, body);
    ProgressData data;
    data.iProgress = 42;
    QVERIFY(!ProgressDataParser::ParseUpdate(body, data));
    QCOMPARE(data.iProgress, 42);
}

void ProgressConversionTest::mergeReplacesKnownJobsAndAppendsNewOnes()
{
    QList<ProgressJob> kept(2);
    kept[0].iId = 1;
    kept[1].iId = 2;
    QList<ProgressJob> update(2);
    update[0].iId = 2;
    update[0].iProgress = 9000;
    update[1].iId = 3;
    ProgressDataParser::MergeJobs(kept, update);
    QCOMPARE(kept.size(), 3);
    QCOMPARE(kept[1].iId, 2u);
    QCOMPARE(kept[1].iProgress, 9000);
    QCOMPARE(kept[2].iId, 3u);
}

void ProgressConversionTest::progressStateWords_data()
{
    QTest::addColumn<ProgressData::State>("state");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("expected");
    QTest::newRow("idle") << ProgressData::State::Idle << ""
                          << "waiting";
    QTest::newRow("idle with a result") << ProgressData::State::Idle << "success"
                                        << "success";
    QTest::newRow("busy") << ProgressData::State::Busy << "success"
                          << "processing";
    QTest::newRow("rebooting") << ProgressData::State::Rebooting << ""
                               << "waiting";
    QTest::newRow("unknown") << ProgressData::State::Unknown << ""
                             << "error";
}

void ProgressConversionTest::progressStateWords()
{
    QFETCH(ProgressData::State, state);
    QFETCH(QString, result);
    QTEST(ProtocolAdapter::StateWord(state, result), "expected");
}

void ProgressConversionTest::jobStatusWords_data()
{
    QTest::addColumn<ProgressJob::Status>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pending") << ProgressJob::Status::Pending << 0 << "pending";
    QTest::newRow("started") << ProgressJob::Status::Started << 0 << "in-progress";
    QTest::newRow("finished 10000") << ProgressJob::Status::Finished << 10000 << "success";
    QTest::newRow("finished 10099") << ProgressJob::Status::Finished << 10099 << "success";
    QTest::newRow("finished 10100") << ProgressJob::Status::Finished << 10100 << "error";
    QTest::newRow("finished 9999") << ProgressJob::Status::Finished << 9999 << "error";
    QTest::newRow("unknown") << ProgressJob::Status::Unknown << 10000 << "error";
}

void ProgressConversionTest::jobStatusWords()
{
    QFETCH(ProgressJob::Status, status);
    QFETCH(int, code);
    ProgressJob job = FinishedJob(static_cast<quint32>(code));
    job.iStatus = status;
    QTEST(ProtocolAdapter::JobStatusWord(job), "expected");
}

void ProgressConversionTest::convertedDocumentsAreWellFormedAndKeepTheContext()
{
    ProgressData data;
    data.iDeviceId = QStringLiteral("SIM01");
    data.iProgress = 2500;
    data.iEta = 12;
    data.iState = ProgressData::State::Busy;
    ProgressJob job = FinishedJob(10100);
    job.iId = 7;
    job.iStartTime = QStringLiteral("1\" evil=\"1"); // the unit's text can't add attributes
    job.iContext = "<context><url>http://h/a.bin</url></context>";
    data.iJobs = {job, FinishedJob(10000)};

    const ProtocolAdapter adapter(data);
    QXmlStreamReader progress(adapter.ProgressDocument());
    QVERIFY(progress.readNextStartElement());
    QCOMPARE(progress.name().toString(), QStringLiteral("jobprogress"));
    QCOMPARE(progress.namespaceUri().toString(), kBase + "1.0");
    const QXmlStreamAttributes p = progress.attributes();
    QCOMPARE(p.value(QLatin1String("deviceid")).toString(), QStringLiteral("SIM01"));
    QCOMPARE(p.value(QLatin1String("progress")).toString(), QStringLiteral("2500"));
    QCOMPARE(p.value(QLatin1String("state")).toString(), QStringLiteral("processing"));
    QCOMPARE(p.value(QLatin1String("eta")).toString(), QStringLiteral("12"));

    QXmlStreamReader status(adapter.JobStatusDocument());
    QVERIFY(status.readNextStartElement());
    QCOMPARE(status.name().toString(), QStringLiteral("jobstatus"));
    QCOMPARE(status.attributes().value(QLatin1String("rescue")).toString(), QStringLiteral("false"));
    QStringList words;
    QString url;
    while (!status.atEnd()) {
        if (status.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (status.name() == QLatin1String("job")) {
            words << status.attributes().value(QLatin1String("status")).toString();
            QVERIFY(!status.attributes().hasAttribute(QLatin1String("evil")));
        } else if (status.name() == QLatin1String("url")) {
            url = status.readElementText();
        }
    }
    QVERIFY2(!status.hasError(), qPrintable(status.errorString()));
    QCOMPARE(words, (QStringList{"error", "success"}));
    QCOMPARE(url, QStringLiteral("http://h/a.bin"));
}

void ProgressConversionTest::whatTheUnitSentStaysWellFormed_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArrayList>("contextHolds"); // the order of attributes is the reader's
    QTest::newRow("device id that looks like the jobs' place")
        << QByteArray("<progressupdate deviceid=\"[JOBS]\"><jobs>" + Job(1, "started", 0) +
                      "</jobs></progressupdate>")
        << QByteArrayList();
    QTest::newRow("start time that looks like the context's place")
        << QByteArray("<progressupdate><jobs>" +
                      Job(1, "started", 0, "<context><a/></context>").replace("\"100\"", "\"[CONTEXT]\"") +
                      "</jobs></progressupdate>")
        << QByteArrayList{"<context><a></a></context>"};
    QTest::newRow("prefix declared in the context of an update")
        << QByteArray("<progressupdate><jobs>" +
                      Job(1, "started", 0, "<context><p:a xmlns:p=\"u\"/></context>") +
                      "</jobs></progressupdate>")
        << QByteArrayList{"<context><p:a xmlns:p=\"u\"></p:a></context>"};
    QTest::newRow("prefix declared above the context of an update")
        << QByteArray("<progressupdate xmlns:p=\"u\"><jobs>" +
                      Job(1, "started", 0, "<p:context p:n=\"1\"><a/></p:context>") +
                      "</jobs></progressupdate>")
        << QByteArrayList{"<p:context xmlns:p=\"u\" p:n=\"1\"><a></a></p:context>"};
    QTest::newRow("prefixes in the context of a report")
        << Progress(kRoot, Job(1, "started", 0,
                               "<context><p:a xmlns:p=\"u\" p:x=\"1\" xmlns:q=\"v\" q:x=\"2\"/></context>"))
        << QByteArrayList{"<context><p:a ", " xmlns:p=\"u\"", " xmlns:q=\"v\"",
                          " p:x=\"1\"",     " q:x=\"2\"",     "></p:a></context>"};
}

void ProgressConversionTest::whatTheUnitSentStaysWellFormed()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArrayList, contextHolds);
    ProgressData data;
    QVERIFY(body.startsWith("<progressupdate") ? ProgressDataParser::ParseUpdate(body, data)
                                               : ProgressDataParser::Parse(body, kBase, data));
    QCOMPARE(data.iJobs.size(), 1);
    const QByteArray context = data.iJobs[0].iContext;
    for (const QByteArray& part : contextHolds)
        QVERIFY2(context.contains(part), context.constData());

    // The context read on its own, and the job status document it goes into.
    for (const QByteArray& document : {context, ProtocolAdapter(data).JobStatusDocument()}) {
        QXmlStreamReader reader(document);
        int jobs = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("job"))
                ++jobs;
        }
        if (document.isEmpty())
            continue;
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString() + QLatin1Char('\n') + document));
        if (document != context)
            QCOMPARE(jobs, 1);
    }
}

QTEST_GUILESS_MAIN(ProgressConversionTest)
#include "ProgressConversionTest.moc"
