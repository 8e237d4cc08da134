#include "proxysupport/CacheFixture.h"
#include "proxysupport/TestDeviceClient.h"
#include "proxysupport/TestOriginServer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QByteArray kMapUrl = "http://maps.test/content/map.img";
const QByteArray kPartialUrl = "http://maps.test/content/partial.img";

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
    QTRY_COMPARE(device.Received(), QByteArray("HTTP/1.1 503 Service unavailable\r\n\r\n"));

    // Anything else is forwarded directly.
    TestOriginServer origin;
    QVERIFY(origin.Listen());
    origin.SetReply("/hello", {200, {}, "from the origin"});
    TestDeviceClient other;
    other.ConnectTo(port);
    other.Send(TestDeviceClient::Request("GET", origin.Url("/hello")));
    QTRY_VERIFY_WITH_TIMEOUT(other.HasAnswer(), 20000);
    QCOMPARE(other.Body(), QByteArray("from the origin"));

    ::kill(static_cast<pid_t>(serve.processId()), signalNumber);
    QVERIFY(serve.waitForFinished(20000));
    QCOMPARE(serve.exitStatus(), QProcess::NormalExit);
    QCOMPARE(serve.exitCode(), 0);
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
