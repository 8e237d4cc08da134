#include "proxysupport/CacheFixture.h"
#include "proxysupport/TestDeviceClient.h"
#include "proxysupport/TestOriginServer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QByteArray kMapUrl = "http://maps.test/content/map.img";
const QByteArray kPartialUrl = "http://maps.test/content/partial.img";

// The processor time a process has used, in clock ticks.
qint64 CpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

} // namespace

class TestKestrovaServe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servesTheFolderAndStopsOnSignal_data();
    void servesTheFolderAndStopsOnSignal();
    void servesWhatKestrovaFetchDownloaded();
    void refusesWhatIsNotACacheFolder_data();
    void refusesWhatIsNotACacheFolder();
    void servesAgainAfterRunningOutOfDescriptors();
    void refusalOnAKeptConnectionEndsWhereItsLengthSays();
    void aBodyForACachedItemIsNoNextRequest_data();
    void aBodyForACachedItemIsNoNextRequest();

private:
    static quint16 StartServe(QProcess& serve, const QString& folder);

    QTemporaryDir iFolder;
    QByteArray iMap;
};

void TestKestrovaServe::initTestCase()
{
    iMap = PatternBytes(1500000);
    QVERIFY(
        WriteCacheFolder(iFolder.path(), {{kMapUrl, 200, iMap}, {kPartialUrl, 206, PatternBytes(10), 99}}));
}

quint16 TestKestrovaServe::StartServe(QProcess& serve, const QString& folder)
{
    serve.start(QStringLiteral(KESTROVA_SERVE),
                {QStringLiteral("--folder"), folder, QStringLiteral("--port"), QStringLiteral("0")});
    if (!serve.waitForStarted())
        return 0;
    QElapsedTimer clock;
    clock.start();
    while (!serve.canReadLine() && serve.state() != QProcess::NotRunning && clock.elapsed() < 20000)
        QTest::qWait(10);
    const QByteArray line = serve.readLine().trimmed();
    return line.startsWith("listening ") ? line.mid(10).toUShort() : 0;
}

void TestKestrovaServe::servesTheFolderAndStopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestKestrovaServe::servesTheFolderAndStopsOnSignal()
{
    QFETCH(int, signalNumber);
    QProcess serve;
    const quint16 port = StartServe(serve, iFolder.path());
    QVERIFY(port != 0);

    TestDeviceClient device;
    device.ConnectTo(port);
    device.Send(TestDeviceClient::Request("GET", kMapUrl, {"Range: bytes=1000-"}));
    QTRY_VERIFY_WITH_TIMEOUT(device.HasAnswer(), 20000);
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 206 Partial Content"));
    QCOMPARE(device.Header("Content-Range"), QByteArray("bytes 1000-1499999/1500000"));
    QVERIFY(device.Body() == iMap.mid(1000));
    device.TakeAnswer();

    device.Send(TestDeviceClient::Request("GET", kPartialUrl));
    QTRY_COMPARE(device.Received(),
                 QByteArray("HTTP/1.1 503 Service unavailable\r\nContent-Length: 0\r\n\r\n"));

    // Anything else would be forwarded, but never to this machine's own
    // services: the origin on loopback is none of the maker's.
    TestOriginServer origin;
    QVERIFY(origin.Listen());
    origin.SetReply("/hello", {200, {}, "from the origin"});
    TestDeviceClient other;
    other.ConnectTo(port);
    other.Send(TestDeviceClient::Request("GET", origin.Url("/hello")));
    QTRY_VERIFY_WITH_TIMEOUT(other.Closed(), 20000);
    QCOMPARE(other.StatusLine(), QByteArray("HTTP/1.1 403 Forbidden"));
    QVERIFY(origin.Requests().isEmpty());

    ::kill(static_cast<pid_t>(serve.processId()), signalNumber);
    QVERIFY(serve.waitForFinished(20000));
    QCOMPARE(serve.exitStatus(), QProcess::NormalExit);
    QCOMPARE(serve.exitCode(), 0);
}

void TestKestrovaServe::refusalOnAKeptConnectionEndsWhereItsLengthSays()
{
    // The connection stays open after a refusal: a standard client knows the
    // answer is whole only from its length.
    QProcess serve;
    const quint16 port = StartServe(serve, iFolder.path());
    QVERIFY(port != 0);
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{http_code} %{time_total}"), QStringLiteral("-x"),
                QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("--max-time"),
                QStringLiteral("30"), QString::fromLatin1(kPartialUrl)});
    QVERIFY(curl.waitForFinished(40000));
    const QList<QByteArray> result = curl.readAllStandardOutput().split(' ');
    QCOMPARE(result.value(0), QByteArray("503"));
    // Speed is no assertion here; a client that waits for the end of the
    // connection would run into --max-time instead.
    QVERIFY2(result.value(1).toDouble() < 20.0, result.value(1).constData());
    qInfo("curl had its 503 after %s s", result.value(1).constData());
    QCOMPARE(curl.exitCode(), 0);
    serve.terminate();
    QVERIFY(serve.waitForFinished(20000));
}

void TestKestrovaServe::aBodyForACachedItemIsNoNextRequest_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("chunked");
    QTest::newRow("refused item, length") << kPartialUrl << false;
    QTest::newRow("whole item, length") << kMapUrl << false;
    QTest::newRow("refused item, chunked") << kPartialUrl << true;
}

void TestKestrovaServe::aBodyForACachedItemIsNoNextRequest()
{
    // The cache answers such a request itself: a body it did not read would
    // be taken for the next request on the kept connection, and the client
    // would get two answers to one request.
    QFETCH(QByteArray, url);
    QFETCH(bool, chunked);
    QProcess serve;
    const quint16 port = StartServe(serve, iFolder.path());
    QVERIFY(port != 0);
    const QByteArray inner = TestDeviceClient::Request("GET", kMapUrl, {"Range: bytes=0-4"});
    const QByteArray body =
        chunked ? QByteArray::number(inner.size(), 16) + "\r\n" + inner + "\r\n0\r\n\r\n" : inner;
    TestDeviceClient device;
    device.ConnectTo(port);
    // Request() gives the body its Content-Length; a chunked one is framed by hand.
    device.Send(chunked ? "POST " + url +
                              " HTTP/1.1\r\nHost: maps.test\r\nTransfer-Encoding: chunked\r\n\r\n" + body
                        : TestDeviceClient::Request("POST", url, {}, body));
    QTRY_VERIFY_WITH_TIMEOUT(device.Closed() || device.Received().contains("206 Partial Content"), 20000);
    QVERIFY2(!device.Received().contains("206 Partial Content"), device.Received().constData());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 400 Bad Request"));
    serve.terminate();
    QVERIFY(serve.waitForFinished(20000));
}

void TestKestrovaServe::servesAgainAfterRunningOutOfDescriptors()
{
#ifdef KESTROVA_SANITIZED
    QSKIP("the sanitizers need descriptors of their own");
#endif
    QProcess serve;
    // Few descriptors, so that accepting fails long before the client limit.
    serve.setChildProcessModifier([] {
        const rlimit limit{40, 40};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    const quint16 port = StartServe(serve, iFolder.path());
    QVERIFY(port != 0);

    std::vector<std::unique_ptr<TestDeviceClient>> crowd;
    for (int i = 0; i < 60; ++i) {
        crowd.push_back(std::make_unique<TestDeviceClient>());
        crowd.back()->ConnectTo(port);
    }
    QTRY_VERIFY(
        std::all_of(crowd.begin(), crowd.end(), [](const auto& client) { return client->IsConnected(); }));
    // Out of descriptors now. Accepting waits instead of trying again at once:
    // a server that spins uses the whole second.
    const qint64 before = CpuTicks(serve.processId());
    QTest::qWait(1000);
    const qint64 used = CpuTicks(serve.processId()) - before;
    QVERIFY2(before >= 0 && used < ::sysconf(_SC_CLK_TCK) / 2, QByteArray::number(used).constData());
    // Once the crowd leaves, clients are served again.
    crowd.clear();
    TestDeviceClient device;
    device.ConnectTo(port);
    device.Send(TestDeviceClient::Request("GET", kMapUrl));
    QTRY_VERIFY_WITH_TIMEOUT(device.HasAnswer(), 20000);
    QVERIFY(device.Body() == iMap);
    serve.terminate();
    QVERIFY(serve.waitForFinished(20000));
}

void TestKestrovaServe::servesWhatKestrovaFetchDownloaded()
{
    TestOriginServer origin;
    QVERIFY(origin.Listen());
    const QByteArray pack = PatternBytes(700000);
    origin.SetReply("/pack.bin", {200, {}, pack});
    origin.SetReply("/pack.bin.md5",
                    {200, {}, QCryptographicHash::hash(pack, QCryptographicHash::Md5).toHex()});
    QTemporaryDir folder;
    QProcess fetch;
    fetch.start(QStringLiteral(KESTROVA_FETCH),
                {QStringLiteral("--folder"), folder.path(), QString::fromLatin1(origin.Url("/pack.bin"))});
    // The origin answers from this event loop: wait without blocking it.
    QTRY_VERIFY_WITH_TIMEOUT(fetch.state() == QProcess::NotRunning, 60000);
    QCOMPARE(fetch.exitCode(), 0);

    QProcess serve;
    const quint16 port = StartServe(serve, folder.path());
    QVERIFY(port != 0);
    TestDeviceClient device;
    device.ConnectTo(port);
    device.Send(TestDeviceClient::Request("GET", origin.Url("/pack.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(device.HasAnswer(), 20000);
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(device.Body() == pack);
    // Served from the folder: the origin saw only the downloads.
    QCOMPARE(origin.Requests().size(), 2);
    serve.terminate();
    QVERIFY(serve.waitForFinished(20000));
    QCOMPARE(serve.exitCode(), 0);
}

void TestKestrovaServe::refusesWhatIsNotACacheFolder_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no status file") << QStringList{"--folder", "/nonexistent/kestrova", "--port", "0"};
    QTest::newRow("no port") << QStringList{"--folder", "/tmp"};
    QTest::newRow("bad port") << QStringList{"--folder", "/tmp", "--port", "70000"};
}

void TestKestrovaServe::refusesWhatIsNotACacheFolder()
{
    QFETCH(QStringList, arguments);
    QProcess serve;
    serve.start(QStringLiteral(KESTROVA_SERVE), arguments);
    QVERIFY(serve.waitForFinished(20000));
    QCOMPARE(serve.exitCode(), 1);
    QVERIFY(serve.readAllStandardError().startsWith("kestrova-serve: "));
}

QTEST_GUILESS_MAIN(TestKestrovaServe)
#include "KestrovaServeTest.moc"
