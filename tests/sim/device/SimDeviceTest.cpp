// kestrova-sim-device against the PC's own relay agent and local proxy: the
// unit's requests go through the relay, are answered from a download cache
// folder or forwarded to an origin server of the test.

#include "AppendMuidToRescuePackUrlFilter.h"
#include "DownloadFileCache.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "RelayAgent.h"
#include "SimDeviceProcess.h"
#include "SystemConfig.h"
#include "proxysupport/CacheFixture.h"
#include "proxysupport/TestOriginServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <memory>

namespace {

const QString kMuid = QStringLiteral("UNIT42");
const QByteArray kTrigger = "<?xml version=\"1.0\"?><trigger xmlns=\"http://www.zorvik.com/ns/device/2.0\" "
                            "deviceid=\"UNIT42\"><timestamp>1798070400</timestamp></trigger>";

QByteArray Md5Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// The attributes of every element with the given name, in document order.
QList<QXmlStreamAttributes> Elements(const QByteArray& document, const QString& name)
{
    QList<QXmlStreamAttributes> found;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            found.append(reader.attributes());
    }
    return found;
}

QString Attribute(const QXmlStreamAttributes& attributes, const char* name)
{
    return attributes.value(QLatin1String(name)).toString();
}

} // namespace

class TestSimDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sessionFetchesVerifiesAndInstalls_data();
    void sessionFetchesVerifiesAndInstalls();
    void failingJobsEndTheSessionInError_data();
    void failingJobsEndTheSessionInError();
    void laterTriggerSkipsWhatWasInstalled_data();
    void laterTriggerSkipsWhatWasInstalled();
    void unitWaitsWhileThePcIsStillCaching();
    void settingsCarryTheDateHeader_data();
    void settingsCarryTheDateHeader();
    void rescueUnitFetchesThroughThePcsFilters();
    void relayDropsAndComesBack();
    void controlConnectionTakesHeartbeatsAndIsReplaced();
    void silentUnitAnswersNothingUntilToldTo();
    void webServiceAnswers_data();
    void webServiceAnswers();
    void commandLineAndExitCodes_data();
    void commandLineAndExitCodes();

private:
    QByteArray DownloadList(const QList<QByteArray>& urls) const;
    bool ConnectAgent(SimDeviceProcess& unit);

    QTemporaryDir iFolder;
    QTemporaryDir iSettings;
    QByteArray iCachedFile;
    QByteArray iOriginFile;
    std::unique_ptr<TestOriginServer> iOrigin;
    std::unique_ptr<NetworkAccessManager> iNetwork;
    std::unique_ptr<DownloadFileCache> iCache;
    std::unique_ptr<RelayAgent> iAgent;
};

void TestSimDevice::initTestCase()
{
    QVERIFY(iFolder.isValid());
    // The origin on loopback plays the maker's services.
    QVERIFY(iSettings.isValid());
    SystemConfig::SetTestPath(iSettings.path());
    QVERIFY(WriteProxySettings(iSettings.path(), {443}, {QStringLiteral("127.0.0.1")}));
    iCachedFile = PatternBytes(300000);
    iOriginFile = PatternBytes(120000).mid(7) + "origin";
}

void TestSimDevice::init()
{
    PerfInfo::Cleanup();
    iOrigin = std::make_unique<TestOriginServer>();
    QVERIFY(iOrigin->Listen());
    // One file waits in the PC's cache, with its checksum; the other comes
    // from the origin through the proxy, as does the job service.
    const QByteArray cached = iOrigin->Url("/content/europe.img");
    QVERIFY(
        WriteCacheFolder(iFolder.path(), {{QString::fromLatin1(cached), 200, iCachedFile},
                                          {QString::fromLatin1(cached + ".md5"), 200, Md5Hex(iCachedFile)}}));
    iOrigin->SetReply("/ods/UNIT42/peek", {200, {}, QByteArray(), true, false, -1});
    iOrigin->SetReply("/ods/UNIT42/downloads.xml",
                      {200, {}, DownloadList({cached, iOrigin->Url("/content/poi.bin")}), true, false, -1});
    iOrigin->SetReply("/content/poi.bin", {200, {}, iOriginFile, true, false, -1});
    iOrigin->SetReply("/content/poi.bin.md5", {200, {}, Md5Hex(iOriginFile) + "\n", true, false, -1});
    iNetwork = std::make_unique<NetworkAccessManager>();
    iCache = std::make_unique<DownloadFileCache>(*iNetwork, iFolder.path());
    iAgent = std::make_unique<RelayAgent>();
}

void TestSimDevice::cleanup()
{
    iAgent.reset();
    iCache.reset();
    iNetwork.reset();
    iOrigin.reset();
    PerfInfo::Cleanup();
}

QByteArray TestSimDevice::DownloadList(const QList<QByteArray>& urls) const
{
    // As the job service lists them; the ids are the unit's job ids.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<downloads muid=\"UNIT42\">\n";
    int id = 11;
    for (const QByteArray& url : urls)
        xml += "  <download id=\"" + QByteArray::number(id++) + "\"><url>\n    " + url +
               "\n  </url></download>\n";
    return xml + "</downloads>\n";
}

bool TestSimDevice::ConnectAgent(SimDeviceProcess& unit)
{
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), unit.RelayPort(), iCache.get(), ProxyChain());
    return (up.count() > 0 || up.wait(10000)) &&
           !unit.WaitForLine(QStringLiteral("relay connected")).isEmpty();
}

void TestSimDevice::sessionFetchesVerifiesAndInstalls_data()
{
    QTest::addColumn<int>("api");
    QTest::newRow("API 1") << 1;
    QTest::newRow("API 2") << 2;
}

void TestSimDevice::sessionFetchesVerifiesAndInstalls()
{
    QFETCH(int, api);
    SimDeviceProcess unit;
    QVERIFY(unit.Start({QStringLiteral("--muid"), kMuid, QStringLiteral("--api"), QString::number(api),
                        QStringLiteral("--jobs"), QString::fromLatin1(iOrigin->Url("/ods")),
                        QStringLiteral("--install-ms"), QStringLiteral("100")}));
    QVERIFY(ConnectAgent(unit));

    const SimDeviceProcess::Reply hello = unit.Request("GET", "/sa/hello");
    QCOMPARE(hello.status, 200);
    const QList<QXmlStreamAttributes> root = Elements(hello.body, QStringLiteral("hello"));
    QCOMPARE(root.size(), 1);
    QCOMPARE(Attribute(root[0], "deviceid"), kMuid);
    QCOMPARE(Attribute(root[0], "rescue"), QStringLiteral("false"));
    QVERIFY(
        hello.body.contains("xmlns=\"http://www.zorvik.com/ns/device/" + QByteArray::number(api) + ".0\""));
    QCOMPARE(Elements(hello.body, QStringLiteral("vehicle")).size(), 1);
    QVERIFY(!unit.WaitForLine(QStringLiteral("hello UNIT42 api=%1 rescue=0").arg(api)).isEmpty());

    const QByteArray query = api >= 2 ? "?api=2.0" : "";
    const SimDeviceProcess::Reply trigger = unit.Request("POST", "/mpnd/trigger" + query, kTrigger);
    QCOMPARE(trigger.status, 200);
    QCOMPARE(Attribute(Elements(trigger.body, QStringLiteral("trigger")).value(0), "rescue"),
             QStringLiteral("false"));

    const QString cached = iOrigin->Url("/content/europe.img");
    const QString origin = iOrigin->Url("/content/poi.bin");
    QCOMPARE(unit.WaitForLine(QStringLiteral("jobs ")), QStringLiteral("jobs 2"));
    QCOMPARE(unit.WaitForLine(QStringLiteral("verified ") + cached),
             QStringLiteral("verified %1 %2").arg(cached, QString::fromLatin1(Md5Hex(iCachedFile))));
    QCOMPARE(unit.WaitForLine(QStringLiteral("fetched ") + origin + ' '),
             QStringLiteral("fetched %1 %2 200").arg(origin).arg(iOriginFile.size()));
    QVERIFY(!unit.WaitForLine(QStringLiteral("verified ") + origin).isEmpty());
    QCOMPARE(unit.WaitForLine(QStringLiteral("job 12 ")), QStringLiteral("job 12 success 10000"));
    QVERIFY(unit.WaitForLine(QStringLiteral("finished ")).endsWith(QLatin1String(" success")));

    // The job service saw the unit's questions through the relay, in absolute form made
    // relative by the proxy; the cached file never reached the origin.
    const QByteArray seen = iOrigin->Requests().join();
    QVERIFY(seen.contains("GET /ods/UNIT42/peek?api=1.0 HTTP/1.1"));
    QVERIFY(seen.contains("GET /ods/UNIT42/downloads.xml?api=1.0 HTTP/1.1"));
    QVERIFY(seen.contains("GET /content/poi.bin.md5 HTTP/1.1"));
    QVERIFY(!seen.contains("europe.img"));

    const SimDeviceProcess::Reply status = unit.Request("GET", "/mpnd/status");
    const QList<QXmlStreamAttributes> jobs = Elements(status.body, QStringLiteral("job"));
    QCOMPARE(jobs.size(), 2);
    for (const QXmlStreamAttributes& job : jobs) {
        QCOMPARE(Attribute(job, "status"), QStringLiteral("success"));
        QCOMPARE(Attribute(job, "statuscode"), QStringLiteral("10000"));
        QCOMPARE(Attribute(job, "progress"), QStringLiteral("10000"));
        QVERIFY(Attribute(job, "endtime").toLongLong() >= Attribute(job, "starttime").toLongLong());
    }

    const SimDeviceProcess::Reply progress = unit.Request("GET", "/mpnd/progress" + query);
    QCOMPARE(progress.status, 200);
    if (api == 1) {
        const QXmlStreamAttributes report = Elements(progress.body, QStringLiteral("jobprogress")).value(0);
        QCOMPARE(Attribute(report, "state"), QStringLiteral("success"));
        QCOMPARE(Attribute(report, "progress"), QStringLiteral("10000"));
        QCOMPARE(unit.Request("GET", "/mpnd/progressupdate").status, 404);
    } else {
        const QXmlStreamAttributes report = Elements(progress.body, QStringLiteral("progress")).value(0);
        QCOMPARE(Attribute(report, "progressstate"), QStringLiteral("idle"));
        QCOMPARE(Attribute(report, "result"), QStringLiteral("success"));
        QCOMPARE(Attribute(report, "devicestatuschanged"), QStringLiteral("true"));
        const QList<QXmlStreamAttributes> reported = Elements(progress.body, QStringLiteral("job"));
        QCOMPARE(reported.size(), 2);
        QCOMPARE(Attribute(reported[1], "jobstatus"), QStringLiteral("finished"));
        QCOMPARE(Attribute(reported[1], "jobstatuscode"), QStringLiteral("10000"));
        // Nothing changed since: the update says so, with the same session.
        const SimDeviceProcess::Reply update = unit.Request("GET", "/mpnd/progressupdate?api=2.0");
        const QXmlStreamAttributes again = Elements(update.body, QStringLiteral("progressupdate")).value(0);
        QCOMPARE(Attribute(again, "devicestatuschanged"), QStringLiteral("false"));
        QCOMPARE(Attribute(again, "sessionid"), Attribute(report, "sessionid"));
    }

    QCOMPARE(unit.Request("GET", "/sa/goodbye").status, 200);
    QVERIFY(!unit.WaitForLine(QStringLiteral("goodbye")).isEmpty());
}

void TestSimDevice::failingJobsEndTheSessionInError_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("originMd5");
    QTest::addColumn<QString>("firstJob");
    QTest::addColumn<QString>("secondJob");

    const QByteArray good = Md5Hex(PatternBytes(120000).mid(7) + "origin");
    QTest::newRow("second job by id")
        << QStringList{QStringLiteral("--fail-job"), QStringLiteral("12")} << good << "job 11 success 10000"
        << "job 12 error 20001";
    QTest::newRow("first job by name, own code")
        << QStringList{QStringLiteral("--fail-job"), QStringLiteral("europe.img"),
                       QStringLiteral("--fail-code"), QStringLiteral("20500")}
        << good << "job 11 error 20500"
        << "job 12 success 10000";
    QTest::newRow("checksum mismatch") << QStringList() << QByteArray(32, 'a') << "job 11 success 10000"
                                       << "job 12 error 20002";
}

void TestSimDevice::failingJobsEndTheSessionInError()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, originMd5);
    QFETCH(QString, firstJob);
    QFETCH(QString, secondJob);
    iOrigin->SetReply("/content/poi.bin.md5", {200, {}, originMd5, true, false, -1});

    SimDeviceProcess unit;
    QVERIFY(unit.Start(QStringList{QStringLiteral("--muid"), kMuid, QStringLiteral("--jobs"),
                                   QString::fromLatin1(iOrigin->Url("/ods")), QStringLiteral("--install-ms"),
                                   QStringLiteral("50")} +
                       options));
    QVERIFY(ConnectAgent(unit));
    QCOMPARE(unit.Request("POST", "/mpnd/trigger?api=2.0", kTrigger).status, 200);

    QCOMPARE(unit.WaitForLine(QStringLiteral("job 11 ")), firstJob);
    QCOMPARE(unit.WaitForLine(QStringLiteral("job 12 ")), secondJob);
    QVERIFY(unit.WaitForLine(QStringLiteral("finished ")).endsWith(QLatin1String(" error")));

    const QList<QXmlStreamAttributes> jobs =
        Elements(unit.Request("GET", "/mpnd/status").body, QStringLiteral("job"));
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(Attribute(jobs[0], "status"), firstJob.section(' ', 2, 2));
    QCOMPARE(Attribute(jobs[1], "statuscode"), secondJob.section(' ', 3, 3));
    const QXmlStreamAttributes report =
        Elements(unit.Request("GET", "/mpnd/progress").body, QStringLiteral("jobprogress")).value(0);
    QCOMPARE(Attribute(report, "state"), QStringLiteral("error"));
}

void TestSimDevice::laterTriggerSkipsWhatWasInstalled_data()
{
    QTest::addColumn<bool>("reinstall");
    QTest::newRow("remembered") << false;
    QTest::newRow("--reinstall") << true;
}

void TestSimDevice::laterTriggerSkipsWhatWasInstalled()
{
    QFETCH(bool, reinstall);
    SimDeviceProcess unit;
    QStringList arguments{QStringLiteral("--muid"),       kMuid,
                          QStringLiteral("--jobs"),       QString::fromLatin1(iOrigin->Url("/ods")),
                          QStringLiteral("--install-ms"), QStringLiteral("20")};
    if (reinstall)
        arguments << QStringLiteral("--reinstall");
    QVERIFY(unit.Start(arguments));
    QVERIFY(ConnectAgent(unit));
    QCOMPARE(unit.Request("POST", "/mpnd/trigger?api=2.0", kTrigger).status, 200);
    QVERIFY(unit.WaitForLine(QStringLiteral("finished ")).endsWith(QLatin1String(" success")));

    // The job service still lists both files; the unit asks it again.
    const int from = int(unit.Lines().size());
    QCOMPARE(unit.Request("POST", "/mpnd/trigger?api=2.0", kTrigger).status, 200);
    QVERIFY(unit.WaitForLine(QStringLiteral("finished "), from).endsWith(QLatin1String(" success")));
    const QStringList second = unit.Lines().mid(from);
    QCOMPARE(second.filter(QRegularExpression(QStringLiteral("^fetching .*downloads.xml"))).size(), 1);
    QCOMPARE(second.filter(QRegularExpression(QStringLiteral("^skipped .* installed$"))).size(),
             reinstall ? 0 : 2);
    QCOMPARE(second.filter(QRegularExpression(QStringLiteral("^verified "))).size(), reinstall ? 2 : 0);

    const QList<QXmlStreamAttributes> jobs =
        Elements(unit.Request("GET", "/mpnd/status").body, QStringLiteral("job"));
    QCOMPARE(jobs.size(), 2);
    for (const QXmlStreamAttributes& job : jobs)
        QCOMPARE(Attribute(job, "status"), QStringLiteral("success"));
}

void TestSimDevice::unitWaitsWhileThePcIsStillCaching()
{
    // Half of the file is in the cache: the PC answers 503 and the unit asks again.
    const QByteArray url = iOrigin->Url("/content/europe.img");
    const QList<CacheFixtureItem> complete = {{QString::fromLatin1(url), 200, iCachedFile},
                                              {QString::fromLatin1(url + ".md5"), 200, Md5Hex(iCachedFile)}};
    QList<CacheFixtureItem> partial = complete;
    partial[0].content = iCachedFile.left(1000);
    partial[0].contentLength = iCachedFile.size();
    iCache.reset();
    QVERIFY(WriteCacheFolder(iFolder.path(), partial));
    iCache = std::make_unique<DownloadFileCache>(*iNetwork, iFolder.path());

    SimDeviceProcess unit;
    QVERIFY(unit.Start({QStringLiteral("--muid"), kMuid, QStringLiteral("--jobs"),
                        QString::fromLatin1(iOrigin->Url("/ods")), QStringLiteral("--install-ms"),
                        QStringLiteral("20")}));
    QVERIFY(ConnectAgent(unit));
    QCOMPARE(unit.Request("POST", "/mpnd/trigger?api=2.0", kTrigger).status, 200);
    QCOMPARE(unit.WaitForLine(QStringLiteral("retry ")), QStringLiteral("retry %1 503").arg(url));
    // A trigger meanwhile does not start another session.
    QCOMPARE(unit.Request("POST", "/mpnd/trigger?api=2.0", kTrigger).status, 200);
    const QString session = unit.WaitForLine(QStringLiteral("trigger ")).section(' ', 1);
    QCOMPARE(unit.WaitForLine(QStringLiteral("trigger busy ")), QStringLiteral("trigger busy ") + session);
    const QXmlStreamAttributes waiting =
        Elements(unit.Request("GET", "/mpnd/status").body, QStringLiteral("job")).value(0);
    QCOMPARE(Attribute(waiting, "status"), QStringLiteral("in-progress"));
    const QXmlStreamAttributes next =
        Elements(unit.Request("GET", "/mpnd/progress?api=2.0").body, QStringLiteral("job")).value(1);
    QCOMPARE(Attribute(next, "jobstatus"), QStringLiteral("pending"));

    // The PC goes away meanwhile and comes back with the whole file.
    const int from = int(unit.Lines().size());
    iAgent->Stop();
    QVERIFY(!unit.WaitForLine(QStringLiteral("relay closed"), from).isEmpty());
    iCache.reset();
    QVERIFY(WriteCacheFolder(iFolder.path(), complete));
    iCache = std::make_unique<DownloadFileCache>(*iNetwork, iFolder.path());
    QVERIFY(ConnectAgent(unit));

    QVERIFY(!unit.WaitForLine(QStringLiteral("verified ") + url).isEmpty());
    QVERIFY(unit.WaitForLine(QStringLiteral("finished ")).endsWith(QLatin1String(" success")));
}

void TestSimDevice::settingsCarryTheDateHeader_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("pattern"); // QDateTime format of the header, empty: no header
    QTest::newRow("RFC 1123") << "rfc1123"
                              << "ddd, dd MMM yyyy hh:mm:ss 'GMT'";
    QTest::newRow("RFC 850") << "rfc850"
                             << "dddd, dd-MMM-yyyy hh:mm:ss 'GMT'";
    QTest::newRow("asctime") << "asctime"
                             << "ddd MMM d hh:mm:ss yyyy";
    QTest::newRow("none") << "none" << QString();
}

void TestSimDevice::settingsCarryTheDateHeader()
{
    QFETCH(QString, form);
    QFETCH(QString, pattern);
    SimDeviceProcess unit;
    QVERIFY(unit.Start({QStringLiteral("--date-form"), form}));
    const QDate before = QDateTime::currentDateTimeUtc().date();
    const SimDeviceProcess::Reply reply = unit.Request("HEAD", "/mpnd/settings");
    const QDate after = QDateTime::currentDateTimeUtc().date();
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body.isEmpty());
    const QByteArray date = reply.Header("Date");
    if (pattern.isEmpty()) {
        QVERIFY(date.isEmpty());
        return;
    }
    // asctime pads a one-digit day with a space; the format reads it with one.
    QString text = QString::fromLatin1(date).replace(QRegularExpression(QStringLiteral("  +")), " ");
    // The two-digit year of RFC 850 is this century's; the weekday has to fit it.
    text.replace(QRegularExpression(QStringLiteral("-(\\d\\d) ")), QStringLiteral("-20\\1 "));
    const QDateTime parsed = QLocale::c().toDateTime(text, pattern);
    QVERIFY2(parsed.isValid(), date.constData());
    QVERIFY(parsed.date() == before || parsed.date() == after);
}

void TestSimDevice::rescueUnitFetchesThroughThePcsFilters()
{
    iOrigin->SetReply("/csl/packages/restore/GX42", {200, {}, "rescue pack", true, false, -1});
    SimDeviceProcess unit;
    QVERIFY(unit.Start({QStringLiteral("--muid"), kMuid, QStringLiteral("--rescue"),
                        QStringLiteral("--rescue-url"),
                        QString::fromLatin1(iOrigin->Url("/csl/packages/restore/GX42")),
                        QStringLiteral("--install-ms"), QStringLiteral("20")}));
    const AppendMuidToRescuePackUrlFilter filter(kMuid);
    iAgent->AddUrlRewriteFilter(&filter);
    QVERIFY(ConnectAgent(unit));

    const SimDeviceProcess::Reply hello = unit.Request("GET", "/sa/hello");
    QCOMPARE(Attribute(Elements(hello.body, QStringLiteral("hello")).value(0), "rescue"),
             QStringLiteral("true"));
    const SimDeviceProcess::Reply trigger = unit.Request("POST", "/mpnd/trigger", kTrigger);
    QCOMPARE(Attribute(Elements(trigger.body, QStringLiteral("trigger")).value(0), "rescue"),
             QStringLiteral("true"));

    // No checksum is published for the pack: installed unchecked.
    QVERIFY(!unit.WaitForLine(QStringLiteral("unverified ")).isEmpty());
    QCOMPARE(unit.WaitForLine(QStringLiteral("job 1 ")), QStringLiteral("job 1 success 10000"));
    QVERIFY(iOrigin->Requests().join().contains("GET /csl/packages/restore/GX42?muid=UNIT42 HTTP/1.1"));
    QVERIFY(unit.Request("GET", "/mpnd/status").body.contains("rescue=\"true\""));
}

void TestSimDevice::relayDropsAndComesBack()
{
    SimDeviceProcess unit;
    QVERIFY(unit.Start({QStringLiteral("--muid"), kMuid, QStringLiteral("--jobs"),
                        QString::fromLatin1(iOrigin->Url("/ods")), QStringLiteral("--install-ms"),
                        QStringLiteral("20")}));
    QVERIFY(ConnectAgent(unit));

    QSignalSpy down(iAgent.get(), &RelayAgent::reverseServerDisconnect);
    unit.Signal(SIGUSR2);
    QVERIFY(down.wait(10000));
    QVERIFY(!unit.WaitForLine(QStringLiteral("relay dropped")).isEmpty());

    // While refusing, the PC's reconnection fails; once accepting, it holds.
    unit.Command("refuse-relay");
    QVERIFY(!unit.WaitForLine(QStringLiteral("relay refusing")).isEmpty());
    QSignalSpy refused(iAgent.get(), &RelayAgent::reverseServerDisconnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), unit.RelayPort(), iCache.get(), ProxyChain());
    QVERIFY(refused.wait(10000));
    QVERIFY(!unit.WaitForLine(QStringLiteral("relay refused")).isEmpty());

    const int from = int(unit.Lines().size());
    unit.Command("accept-relay");
    QVERIFY(!unit.WaitForLine(QStringLiteral("relay accepting"), from).isEmpty());
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), unit.RelayPort(), iCache.get(), ProxyChain());
    QVERIFY(up.wait(10000));
    QVERIFY(!unit.WaitForLine(QStringLiteral("relay connected"), from).isEmpty());

    // The relay carries a session again.
    QCOMPARE(unit.Request("POST", "/mpnd/trigger?api=2.0", kTrigger).status, 200);
    QVERIFY(unit.WaitForLine(QStringLiteral("finished ")).endsWith(QLatin1String(" success")));
}

void TestSimDevice::controlConnectionTakesHeartbeatsAndIsReplaced()
{
    SimDeviceProcess unit;
    QVERIFY(unit.Start({QStringLiteral("--muid"), kMuid}));
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, unit.RelayPort());
    QVERIFY(!unit.WaitForLine(QStringLiteral("relay connected")).isEmpty());
    first.write("\x03\x02\x07");
    QVERIFY(!unit.WaitForLine(QStringLiteral("relay heartbeat")).isEmpty());

    // A PC that connects again while no data connection was asked for is
    // taking up its control connection anew: the old one is closed.
    const int from = int(unit.Lines().size());
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, unit.RelayPort());
    QVERIFY(!unit.WaitForLine(QStringLiteral("relay connected"), from).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(first.state(), QAbstractSocket::UnconnectedState, 10000);
    second.write("\x02");
    QVERIFY(!unit.WaitForLine(QStringLiteral("relay heartbeat"), from).isEmpty());
    QCOMPARE(unit.Lines().filter(QStringLiteral("relay heartbeat")).size(), 2);
}

void TestSimDevice::silentUnitAnswersNothingUntilToldTo()
{
    SimDeviceProcess unit;
    QVERIFY(unit.Start({QStringLiteral("--silent")}));
    QVERIFY(!unit.Request("GET", "/sa/hello", QByteArray(), 300).answered);

    unit.Command("answer");
    QVERIFY(!unit.WaitForLine(QStringLiteral("silent off")).isEmpty());
    QCOMPARE(unit.Request("GET", "/sa/hello").status, 200);

    unit.Signal(SIGUSR1);
    QVERIFY(!unit.WaitForLine(QStringLiteral("silent on")).isEmpty());
    QVERIFY(!unit.Request("GET", "/mpnd/status", QByteArray(), 300).answered);

    unit.Command("quit");
    QCOMPARE(unit.WaitForExit(), 0);
}

void TestSimDevice::webServiceAnswers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line"); // the event line it prints, if any

    const QByteArray association = "<?xml version=\"1.0\"?><assocpreconf xmlns=\"http://www.zorvik.com/ns/"
                                   "device/1.0\" deviceid=\"UNIT42\"><userid>mira.k</userid></assocpreconf>";
    QTest::newRow("association") << QByteArray("POST") << QByteArray("/mpnd/assocpreconf") << association
                                 << 201 << "association mira.k";
    QTest::newRow("association without user") << QByteArray("POST") << QByteArray("/mpnd/assocpreconf")
                                              << QByteArray("<assocpreconf/>") << 400 << QString();
    QTest::newRow("login token") << QByteArray("POST") << QByteArray("/mpnd/logintoken")
                                 << QByteArray("token=abc") << 200 << "logintoken 9";
    QTest::newRow("empty login token")
        << QByteArray("POST") << QByteArray("/mpnd/logintoken") << QByteArray() << 400 << QString();
    QTest::newRow("trigger for another unit")
        << QByteArray("POST") << QByteArray("/mpnd/trigger")
        << QByteArray("<trigger deviceid=\"OTHER1\"><timestamp>0</timestamp></trigger>") << 400 << QString();
    QTest::newRow("trigger that is no document")
        << QByteArray("POST") << QByteArray("/mpnd/trigger") << QByteArray("go") << 400 << QString();
    QTest::newRow("hello by post") << QByteArray("POST") << QByteArray("/sa/hello") << QByteArray("x") << 405
                                   << QString();
    QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/mpnd/reboot") << QByteArray() << 404
                                  << QString();
}

void TestSimDevice::webServiceAnswers()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, line);
    SimDeviceProcess unit;
    QVERIFY(unit.Start({QStringLiteral("--muid"), kMuid}));
    QCOMPARE(unit.Request(method, target, body).status, status);
    const QString request = QStringLiteral("request %1 %2 %3")
                                .arg(QString::fromLatin1(method), QString::fromLatin1(target))
                                .arg(status);
    QCOMPARE(unit.WaitForLine(QStringLiteral("request ")), request);
    if (!line.isEmpty())
        QCOMPARE(unit.WaitForLine(line.section(' ', 0, 0)), line);
    for (const QString& printed : unit.Lines())
        QVERIFY2(!printed.startsWith(QLatin1String("trigger ")), qPrintable(printed)); // no session
}

void TestSimDevice::commandLineAndExitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("API 3") << QStringList{QStringLiteral("--api"), QStringLiteral("3")} << 2;
    QTest::newRow("MUID with a dash") << QStringList{QStringLiteral("--muid"), QStringLiteral("A-1")} << 2;
    QTest::newRow("unknown date form")
        << QStringList{QStringLiteral("--date-form"), QStringLiteral("iso")} << 2;
    QTest::newRow("job service not http")
        << QStringList{QStringLiteral("--jobs"), QStringLiteral("ftp://x/")} << 2;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--turbo")} << 2;
    QTest::newRow("address of no interface")
        << QStringList{QStringLiteral("--bind"), QStringLiteral("192.0.2.1")} << 1;
}

void TestSimDevice::commandLineAndExitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QProcess process;
    process.start(QStringLiteral(KESTROVA_SIM_DEVICE), arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), exitCode);
    QVERIFY(!process.readAllStandardError().isEmpty());
}

QTEST_GUILESS_MAIN(TestSimDevice)
#include "SimDeviceTest.moc"
