#include "ProxyServer.h"

#include "DownloadFileCache.h"
#include "LocalProxySettings.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "ProxyChain.h"
#include "ProxyChannel.h"
#include "ProxyGetRequest.h"
#include "ProxyRequest.h"
#include "SystemConfig.h"
#include "proxysupport/CacheFixture.h"
#include "proxysupport/TestChainedProxy.h"
#include "proxysupport/TestDeviceClient.h"
#include "proxysupport/TestOriginServer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray kFileUrl = "http://maps.test/content/europe.img";
const QByteArray kBigUrl = "http://maps.test/content/big.img";
const QByteArray kPartialUrl = "http://maps.test/content/partial.img";
const QByteArray kRefusedUrl = "http://maps.test/content/refused.img";
constexpr qint64 kBigSize = 16 * 1024 * 1024;

ProxyChain ManualChain(quint16 port)
{
    ProxyChain chain;
    chain.SetHostname(QStringLiteral("127.0.0.1"));
    chain.SetPort(port);
    chain.SetMethod(ProxyChain::Manual);
    return chain;
}

// Lets tunnels reach the test servers on loopback at these ports.
bool AllowTunnelsTo(const QString& settingsFolder, const QList<quint16>& ports)
{
    return WriteConnectPorts(settingsFolder, ports);
}

// A port on which nothing listens.
quint16 ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

class TestProxyServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersFromTheCache_data();
    void answersFromTheCache();
    void answersItemsThatAreNotReady_data();
    void answersItemsThatAreNotReady();
    void waitsForTheWholeHeaderBlock();

    void forwardsPlainGetWithItsHeaders();
    void forwardsRepeatedResponseHeadersOneLineEach();
    void forwardsRawRequestWithHeaderNamesLowerCased();
    void forwardsPostBodyThatArrivesLater();
    void forwardsResponseWithoutLengthUntilServerCloses();
    void tunnelsConnect_data();
    void tunnelsConnect();
    void handsRequestsToTheChainedProxy_data();
    void handsRequestsToTheChainedProxy();
    void manualChainWithoutPortGoesDirect();
    void aKeptConnectionAfterAChainedRequestStillGetsTheCache_data();
    void aKeptConnectionAfterAChainedRequestStillGetsTheCache();
    void answersTestPageWhenAskedForItself();
    void refusesEndlessHeaderBlock();
    void answersUnreachableServer_data();
    void answersUnreachableServer();
    void unreachableServerIsAnsweredToAClientStillSending();
    void unknownHostIsABadGateway();

    void clientLeavingMidFileLeavesTheServerWhole();
    void stalledFetchIsReported();
    void closingPendingChannelsEndsEveryConnection();
    void slowReaderKeepsTheBacklogBounded_data();
    void slowReaderKeepsTheBacklogBounded();
    void aClientThatStopsReadingIsEnded();

private:
    void StartProxy(const ProxyChain& chain = ProxyChain());

    QTemporaryDir iFolder;
    QTemporaryDir iSettings;
    QByteArray iFile;
    QByteArray iBig;
    std::unique_ptr<NetworkAccessManager> iNetwork;
    std::unique_ptr<DownloadFileCache> iCache;
    std::unique_ptr<ProxyServer> iServer;
    std::unique_ptr<TestOriginServer> iOrigin;
};

void TestProxyServer::initTestCase()
{
    QVERIFY(iFolder.isValid());
    QVERIFY(iSettings.isValid());
    SystemConfig::SetTestPath(iSettings.path());
    // Every kind of line, so that what the log must not hold can be checked.
    Logger::SetLoggerFileName(iFolder.filePath(QStringLiteral("Log.txt")));
    Logger::GetInstance().SetLevel(Logger::Information | Logger::Error | Logger::Warning | Logger::Trace |
                                   Logger::Exception);
    iFile = PatternBytes(3000);
    iBig = PatternBytes(kBigSize);
    QVERIFY(WriteCacheFolder(iFolder.path(), {{kFileUrl, 200, iFile},
                                              {kBigUrl, 200, iBig},
                                              {kPartialUrl, 206, PatternBytes(100), 1000},
                                              {kRefusedUrl, 502, QByteArray()}}));
}

void TestProxyServer::init()
{
    iNetwork = std::make_unique<NetworkAccessManager>();
    iCache = std::make_unique<DownloadFileCache>(*iNetwork, iFolder.path());
    QVERIFY(iCache->IsComplete() == false);
    iOrigin = std::make_unique<TestOriginServer>();
    QVERIFY(iOrigin->Listen());
    // The origin plays one of the maker's services.
    QVERIFY(
        WriteProxySettings(iSettings.path(), {443}, {QStringLiteral("127.0.0.1:%1").arg(iOrigin->Port())}));
}

void TestProxyServer::cleanup()
{
    ProxyGetRequest::SetTimeScaleForTesting(1.0);
    ProxyChannel::SetTimeoutsForTesting(0, 0);
    QFile::remove(iSettings.filePath(QStringLiteral("Resources/application.ini")));
    if (iServer)
        iServer->ClosePendingChannels();
    iServer.reset();
    iOrigin.reset();
    iCache.reset();
    iNetwork.reset();
}

void TestProxyServer::StartProxy(const ProxyChain& chain)
{
    iServer = std::make_unique<ProxyServer>(iCache.get(), chain);
    QVERIFY(iServer->Listen(QHostAddress::LocalHost, 0));
}

void TestProxyServer::answersFromTheCache_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("length");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("body");

    const QByteArray file = PatternBytes(3000);
    const QByteArray ok = "HTTP/1.1 200 OK";
    const QByteArray partial = "HTTP/1.1 206 Partial Content";
    QTest::newRow("whole file") << QByteArray("GET") << QByteArray() << ok << QByteArray("3000")
                                << QByteArray() << file;
    QTest::newRow("head") << QByteArray("HEAD") << QByteArray() << ok << QByteArray("3000") << QByteArray()
                          << QByteArray();
    QTest::newRow("head with a range") << QByteArray("HEAD") << QByteArray("Range: bytes=10-19") << partial
                                       << QByteArray("10") << QByteArray("bytes 10-19/3000") << QByteArray();
    QTest::newRow("range from 1000") << QByteArray("GET") << QByteArray("Range: bytes=1000-") << partial
                                     << QByteArray("2000") << QByteArray("bytes 1000-2999/3000")
                                     << file.mid(1000);
    QTest::newRow("closed range") << QByteArray("GET") << QByteArray("Range: bytes=10-19") << partial
                                  << QByteArray("10") << QByteArray("bytes 10-19/3000") << file.mid(10, 10);
    QTest::newRow("range header name in lower case")
        << QByteArray("GET") << QByteArray("range: bytes=2990-2995") << partial << QByteArray("6")
        << QByteArray("bytes 2990-2995/3000") << file.mid(2990, 6);
    QTest::newRow("suffix") << QByteArray("GET") << QByteArray("Range: bytes=-100") << partial
                            << QByteArray("100") << QByteArray("bytes 2900-2999/3000") << file.right(100);
    QTest::newRow("several ranges: the whole file") << QByteArray("GET") << QByteArray("Range: bytes=0-1,5-6")
                                                    << ok << QByteArray("3000") << QByteArray() << file;
    QTest::newRow("range past the end") << QByteArray("GET") << QByteArray("Range: bytes=5000-")
                                        << QByteArray("HTTP/1.1 416 Range Not Satisfiable") << QByteArray("0")
                                        << QByteArray("bytes */3000") << QByteArray();
}

void TestProxyServer::answersFromTheCache()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, length);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, body);

    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    QList<QByteArray> headers;
    if (!range.isEmpty())
        headers << range;
    device.Send(TestDeviceClient::Request(method, kFileUrl, headers));

    const bool head = method == "HEAD";
    QTRY_VERIFY(device.HasAnswer(head));
    QCOMPARE(device.StatusLine(), status);
    QCOMPARE(device.Header("Content-Length"), length);
    QCOMPARE(device.Header("Content-Range"), contentRange);
    QCOMPARE(device.Header("Content-Type"), QByteArray("application/octet-stream"));
    QCOMPARE(device.Header("Accept-Ranges"), QByteArray("bytes"));
    if (!head)
        QCOMPARE(device.Body(), body);

    // The connection goes on: the next request is answered afresh, and nothing
    // beyond the announced length came before it.
    device.TakeAnswer(head);
    QTest::qWait(50);
    QCOMPARE(device.Received(), QByteArray());
    device.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.Body(), iFile);
    QCOMPARE(iOrigin->Requests().size(), 0);
}

void TestProxyServer::answersItemsThatAreNotReady_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("still downloading")
        << kPartialUrl << QByteArray("HTTP/1.1 503 Service unavailable\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("refused by its server")
        << kRefusedUrl << QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
}

void TestProxyServer::answersItemsThatAreNotReady()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, answer);
    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send(TestDeviceClient::Request("GET", url));
    QTRY_COMPARE(device.Received(), answer);
}

void TestProxyServer::waitsForTheWholeHeaderBlock()
{
    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    const QByteArray request = TestDeviceClient::Request("GET", kFileUrl);
    device.Send(request.left(request.size() - 2));
    QTest::qWait(100);
    QCOMPARE(device.Received(), QByteArray());
    device.Send("\r\n");
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.Body(), iFile);
}

void TestProxyServer::forwardsPlainGetWithItsHeaders()
{
    iOrigin->SetReply("/plain", {201, {"X-Origin: Yes", "Set-Cookie: Token=AbC"}, "plain body"});
    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send(TestDeviceClient::Request("GET", iOrigin->Url("/plain")));

    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 201 Whatever"));
    QCOMPARE(device.Header("X-Origin"), QByteArray("Yes"));
    QCOMPARE(device.Header("Set-Cookie"), QByteArray("Token=AbC"));
    QCOMPARE(device.Body(), QByteArray("plain body"));
    QCOMPARE(iOrigin->Requests().size(), 1);
    QVERIFY(iOrigin->Requests().at(0).startsWith("GET /plain HTTP/1.1\r\n"));
}

void TestProxyServer::forwardsRepeatedResponseHeadersOneLineEach()
{
    // Network access merges repeated headers; the client must still get one
    // line per cookie and no bare line feed inside a header.
    iOrigin->SetReply("/cookies",
                      {200, {"Set-Cookie: A=1", "Set-Cookie: B=2", "X-Tag: one", "X-Tag: two"}, "ok"});
    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send(TestDeviceClient::Request("GET", iOrigin->Url("/cookies")));

    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.Body(), QByteArray("ok"));
    const QByteArray received = device.Received();
    QByteArray header = received.left(received.indexOf("\r\n\r\n") + 2);
    QVERIFY2(!header.replace("\r\n", "").contains('\n'), received.constData());
    QVERIFY2(received.contains("\r\nSet-Cookie: A=1\r\n"), received.constData());
    QVERIFY2(received.contains("\r\nSet-Cookie: B=2\r\n"), received.constData());
    QVERIFY2(received.contains("\r\nX-Tag: one, two\r\n"), received.constData());
}

void TestProxyServer::forwardsRawRequestWithHeaderNamesLowerCased()
{
    iOrigin->SetReply("/raw", {200, {"Content-Type: text/plain"}, "raw body"});
    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send(
        TestDeviceClient::Request("GET", iOrigin->Url("/raw?Q=MixedCase"),
                                  {"Accept-Encoding: gzip", "Cookie: Session=AbCdEf",
                                   "Connection: keep-alive", "Proxy-Connection: keep-alive",
                                   "Authorization: Bearer TokEN.42", "Referer: http://x.test/Path/Mixed"}));

    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.Body(), QByteArray("raw body"));
    QCOMPARE(iOrigin->Requests().size(), 1);
    const QByteArray sent = iOrigin->Requests().at(0);
    QVERIFY2(sent.startsWith("GET /raw?Q=MixedCase HTTP/1.1\r\n"), sent.constData());
    for (const QByteArray& line :
         {QByteArray("\r\nhost: ") + iOrigin->Authority() + "\r\n",
          QByteArray("\r\naccept-encoding: gzip\r\n"), QByteArray("\r\ncookie: Session=AbCdEf\r\n"),
          QByteArray("\r\nauthorization: Bearer TokEN.42\r\n"),
          QByteArray("\r\nreferer: http://x.test/Path/Mixed\r\n")})
        QVERIFY2(sent.contains(line), line.constData());
    QVERIFY(!sent.toLower().contains("connection:"));

    QFile log(Logger::LoggerFileName());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    QVERIFY(logged.contains("cookie: <hidden>"));
    QVERIFY(!logged.contains("AbCdEf"));
    QVERIFY(!logged.contains("TokEN.42"));
}

void TestProxyServer::forwardsPostBodyThatArrivesLater()
{
    iOrigin->SetReply("/upload", {200, {}, "stored"});
    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    const QByteArray body = PatternBytes(300000).toBase64();
    const QByteArray request = TestDeviceClient::Request("POST", iOrigin->Url("/upload"), {}, body);
    const qsizetype split = request.indexOf("\r\n\r\n") + 4 + 1000;
    device.Send(request.left(split));
    QTest::qWait(50);
    device.Send(request.mid(split));

    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.Body(), QByteArray("stored"));
    QCOMPARE(iOrigin->Requests().size(), 1);
    QVERIFY(iOrigin->Requests().at(0).endsWith("\r\n\r\n" + body));

    // The connection carries on with the next request.
    device.TakeAnswer();
    device.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.Body(), iFile);
}

void TestProxyServer::forwardsResponseWithoutLengthUntilServerCloses()
{
    TestOriginServer::Reply reply{200, {}, PatternBytes(250000), false, true, -1};
    iOrigin->SetReply("/stream", reply);
    StartProxy();
    for (const bool raw : {false, true}) {
        TestDeviceClient device;
        device.ConnectTo(iServer->serverPort());
        QList<QByteArray> headers;
        if (raw)
            headers << "Accept-Encoding: identity";
        device.Send(TestDeviceClient::Request("GET", iOrigin->Url("/stream"), headers));
        // The end of the body is the end of the connection, which the client sees.
        QTRY_VERIFY2(device.Closed(), raw ? "raw" : "network access");
        QCOMPARE(device.Body(), reply.body);
    }
}

void TestProxyServer::tunnelsConnect_data()
{
    QTest::addColumn<bool>("chained");
    QTest::newRow("direct") << false;
    QTest::newRow("through the chained proxy") << true;
}

void TestProxyServer::tunnelsConnect()
{
    QFETCH(bool, chained);
    iOrigin->SetEcho(true);
    TestChainedProxy chainedProxy;
    QVERIFY(chainedProxy.Listen());
    QVERIFY(AllowTunnelsTo(iSettings.path(), {iOrigin->Port()}));
    StartProxy(chained ? ManualChain(chainedProxy.Port()) : ProxyChain());

    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    const QByteArray connectRequest =
        "CONNECT " + iOrigin->Authority() + " HTTP/1.1\r\nHost: " + iOrigin->Authority() + "\r\n\r\n";
    device.Send(connectRequest);
    QTRY_VERIFY(device.Received().contains("\r\n\r\n"));
    QVERIFY(device.StatusLine().startsWith("HTTP/1.1 200 Connection established"));
    if (!chained)
        QCOMPARE(device.Header("Proxy-agent"), QByteArray("ZorvikProxy/1.0"));

    device.Clear();
    device.Send("tunnelled \x01\x02 bytes");
    QTRY_COMPARE(device.Received(), QByteArray("tunnelled \x01\x02 bytes"));
    QCOMPARE(chainedProxy.Requests().size(), chained ? 1 : 0);
    if (chained)
        QCOMPARE(chainedProxy.Requests().at(0), connectRequest);
}

void TestProxyServer::handsRequestsToTheChainedProxy_data()
{
    QTest::addColumn<bool>("raw");
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("portOffset");
    QTest::newRow("through network access") << false << int(ProxyChain::Manual) << 0;
    QTest::newRow("raw") << true << int(ProxyChain::Manual) << 0;
    QTest::newRow("raw, automatic") << true << int(ProxyChain::Automatic) << 0;
    // Only the low 16 bits of the port count, as for the access manager.
    QTest::newRow("raw, port beyond 16 bits") << true << int(ProxyChain::Manual) << 65536;
}

void TestProxyServer::handsRequestsToTheChainedProxy()
{
    QFETCH(bool, raw);
    QFETCH(int, method);
    QFETCH(int, portOffset);
    iOrigin->SetReply("/via", {200, {}, "via chain"});
    TestChainedProxy chainedProxy;
    QVERIFY(chainedProxy.Listen());
    ProxyChain chain = ManualChain(chainedProxy.Port());
    chain.SetMethod(static_cast<ProxyChain::kProxyMethod>(method));
    chain.SetPort(chain.Port() + portOffset);
    StartProxy(chain);

    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    QList<QByteArray> headers;
    if (raw)
        headers << "Accept-Encoding: identity";
    device.Send(TestDeviceClient::Request("GET", iOrigin->Url("/via"), headers));
    QTRY_VERIFY(device.HasAnswer());
    QVERIFY2(device.Body() == QByteArray("via chain"), device.Received().left(400).constData());

    QCOMPARE(chainedProxy.Requests().size(), 1);
    const QByteArray toProxy = chainedProxy.Requests().at(0);
    // A proxy is given the target in absolute form.
    QVERIFY2(toProxy.startsWith("GET " + iOrigin->Url("/via") + " HTTP/1.1\r\n"), toProxy.constData());
    if (raw)
        QVERIFY(toProxy.contains("\r\nProxy-Connection: close\r\n"));
    QCOMPARE(iOrigin->Requests().size(), 1);
}

void TestProxyServer::aKeptConnectionAfterAChainedRequestStillGetsTheCache_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<bool>("head");
    QTest::newRow("GET with Accept-Encoding") << QByteArray("GET") << false;
    QTest::newRow("HEAD") << QByteArray("HEAD") << true;
    QTest::newRow("POST with a body") << QByteArray("POST") << false;
}

void TestProxyServer::aKeptConnectionAfterAChainedRequestStillGetsTheCache()
{
    QFETCH(QByteArray, first);
    QFETCH(bool, head);
    iOrigin->SetReply("/via", {200, {}, "via chain"});
    TestChainedProxy chainedProxy;
    QVERIFY(chainedProxy.Listen());
    StartProxy(ManualChain(chainedProxy.Port()));
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    if (first == "POST")
        device.Send(TestDeviceClient::Request("POST", iOrigin->Url("/via"), {}, "data"));
    else
        device.Send(TestDeviceClient::Request(first, iOrigin->Url("/via"), {"Accept-Encoding: gzip"}));
    QTRY_VERIFY(device.HasAnswer(head));
    if (!head)
        QCOMPARE(device.Body(), QByteArray("via chain"));
    device.TakeAnswer(head);
    // The unit keeps its connection and asks for its content.
    device.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY_WITH_TIMEOUT(device.HasAnswer() || device.Closed(), 20000);
    QVERIFY2(device.Body() == iFile, device.Received().left(300).constData());
    // The cached item came from the cache, not through the chain.
    QCOMPARE(iOrigin->Requests().size(), 1);
    QCOMPARE(chainedProxy.Requests().size(), 1);
}

void TestProxyServer::manualChainWithoutPortGoesDirect()
{
    iOrigin->SetReply("/direct", {200, {}, "direct"});
    StartProxy(ManualChain(0));
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send(TestDeviceClient::Request("GET", iOrigin->Url("/direct"), {"Accept-Encoding: identity"}));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.Body(), QByteArray("direct"));
}

void TestProxyServer::answersTestPageWhenAskedForItself()
{
    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    const QByteArray self = "http://127.0.0.1:" + QByteArray::number(iServer->serverPort()) + "/";
    device.Send(TestDeviceClient::Request("GET", self, {"Accept-Encoding: identity"}));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(device.Header("Content-Type"), QByteArray("text/html"));
    QCOMPARE(device.Header("Connection"), QByteArray("close"));
    QVERIFY(device.Body().startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"));
    QVERIFY(device.Body().contains("<title>Zorvik Proxy</title>"));
    QVERIFY(device.Body().contains("<h1>Zorvik Proxy</h1>"));
    QVERIFY(device.Body().contains("<p>Thanks for testing!</p>"));
    QTRY_VERIFY(device.Closed());

    // A plain fetch of the proxy itself would come back to it, again and
    // again: refused, and no other connection is opened.
    TestDeviceClient fetch;
    fetch.ConnectTo(iServer->serverPort());
    fetch.Send(TestDeviceClient::Request("GET", self));
    QTRY_VERIFY(fetch.Closed());
    QCOMPARE(fetch.StatusLine(), QByteArray("HTTP/1.1 403 Forbidden"));
    QVERIFY(iServer->ChannelCount() <= 1);
}

void TestProxyServer::refusesEndlessHeaderBlock()
{
    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send("GET " + kFileUrl + " HTTP/1.1\r\nX-Filler: " + QByteArray(70000, 'x'));
    QTRY_VERIFY(device.Closed());
    QVERIFY(device.StatusLine() == "HTTP/1.1 400 Bad Request");
}

void TestProxyServer::answersUnreachableServer_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("raw GET") << QByteArray("GET");
    QTest::newRow("CONNECT") << QByteArray("CONNECT");
    QTest::newRow("plain GET") << QByteArray("PLAIN");
}

void TestProxyServer::answersUnreachableServer()
{
    QFETCH(QByteArray, method);
    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    const quint16 closed = ClosedPort();
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(closed);
    QVERIFY(AllowTunnelsTo(iSettings.path(), {closed}));
    if (method == "CONNECT")
        device.Send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    else if (method == "GET")
        device.Send(
            TestDeviceClient::Request("GET", "http://" + authority + "/x", {"Accept-Encoding: gzip"}));
    else
        device.Send(TestDeviceClient::Request("GET", "http://" + authority + "/x"));
    QTRY_VERIFY(device.Received().contains("\r\n\r\n"));
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 502 Bad Gateway"));
    QCOMPARE(device.Header("Proxy-agent"), QByteArray("ZorvikProxy/1.0"));
    QTRY_VERIFY(device.Closed());
}

void TestProxyServer::unreachableServerIsAnsweredToAClientStillSending()
{
    // A client that sends its whole body before it reads, as most do: a
    // close right after the answer resets the connection under the client's
    // unread bytes, and its sending fails before it looks for an answer.
    StartProxy();
    const quint16 closed = ClosedPort();
    QVERIFY(AllowTunnelsTo(iSettings.path(), {closed}));
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(closed);
    const QByteArray head = "POST http://" + authority + "/x HTTP/1.1\r\nHost: " + authority +
                            "\r\nContent-Length: 8388608\r\n\r\n";
    const quint16 proxyPort = iServer->serverPort();
    std::atomic<bool> done{false};
    std::atomic<bool> sendFailed{false};
    QByteArray received;
    std::thread client([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(proxyPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
            const QByteArray chunk(65536, 'x');
            for (int i = 0; i < 128; ++i) {
                if (::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL) < 0) {
                    sendFailed = true;
                    break;
                }
            }
            ::shutdown(fd, SHUT_WR);
            char buffer[4096];
            ssize_t count = 0;
            while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                received.append(buffer, int(count));
        }
        ::close(fd);
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 20000);
    client.join();
    QVERIFY(finished);
    // Most clients give up on a failed send without reading what came.
    QVERIFY2(!sendFailed, "the connection was reset while the client was sending");
    QVERIFY2(received.startsWith("HTTP/1.1 502 Bad Gateway\r\n"), received.left(200).constData());
}

void TestProxyServer::unknownHostIsABadGateway()
{
    // A name that does not resolve, without asking a resolver: the error the
    // lookup would report is given to the request directly.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    QTRY_VERIFY(listener.hasPendingConnections());
    QTcpSocket* local = listener.nextPendingConnection();
    ProxyRequest request(local, QStringLiteral("GET"), QStringLiteral("127.0.0.1"), ClosedPort(),
                         "GET / HTTP/1.1\r\n\r\n");
    QSignalSpy unreachable(&request, &ProxyRequest::unreachable);
    request.socketError(QAbstractSocket::HostNotFoundError);
    QCOMPARE(unreachable.count(), 1);
    QCOMPARE(unreachable.at(0).at(0).toInt(), 502);
    // The channel gives the answer (answersUnreachableServer): nothing of the request's own.
    QTest::qWait(20);
    QCOMPARE(client.readAll(), QByteArray());
}

void TestProxyServer::clientLeavingMidFileLeavesTheServerWhole()
{
    StartProxy();
    for (int round = 0; round < 3; ++round) {
        TestDeviceClient leaving;
        leaving.ConnectTo(iServer->serverPort());
        QTRY_VERIFY(leaving.IsConnected());
        leaving.Socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32768);
        leaving.ReadSlowly(4096, 1);
        leaving.Send(TestDeviceClient::Request("GET", kBigUrl));
        QTRY_VERIFY(leaving.Received().size() > 20000);
        leaving.Socket()->abort();
        QTRY_COMPARE(iServer->ChannelCount(), 0);
    }
    TestDeviceClient next;
    next.ConnectTo(iServer->serverPort());
    next.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY(next.HasAnswer());
    QCOMPARE(next.Body(), iFile);
}

void TestProxyServer::stalledFetchIsReported()
{
    ProxyGetRequest::SetTimeScaleForTesting(0.002); // 120 ms without a byte
    iOrigin->SetReply("/stuck", {200, {}, PatternBytes(1000), true, false, 10});
    StartProxy();
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send(TestDeviceClient::Request("GET", iOrigin->Url("/stuck")));
    QTRY_COMPARE(iServer->findChildren<ProxyGetRequest*>().size(), 1);
    QSignalSpy stalled(iServer->findChildren<ProxyGetRequest*>().at(0), &ProxyGetRequest::stalled);
    QTRY_VERIFY(stalled.count() >= 1);
    // It goes on when the server does.
    iOrigin->Resume();
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.Body(), PatternBytes(1000));
}

void TestProxyServer::closingPendingChannelsEndsEveryConnection()
{
    StartProxy();
    TestDeviceClient first;
    TestDeviceClient second;
    first.ConnectTo(iServer->serverPort());
    second.ConnectTo(iServer->serverPort());
    QTRY_COMPARE(iServer->ChannelCount(), 2);
    iServer->ClosePendingChannels();
    QVERIFY(iServer->ChannelCount() <= 1);
    QVERIFY(!iServer->isListening());
    QTRY_VERIFY(first.Closed() && second.Closed());
}

void TestProxyServer::slowReaderKeepsTheBacklogBounded_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("bound");
    QTest::newRow("from the cache") << "cache" << ProxyChannel::kMaxFileBacklog + ProxyChannel::kChunkSize;
    QTest::newRow("forwarded raw") << "raw" << qint64(204800 + 102400);
    QTest::newRow("forwarded through network access") << "plain" << qint64(204800 + 102400);
}

void TestProxyServer::slowReaderKeepsTheBacklogBounded()
{
    QFETCH(QString, source);
    QFETCH(qint64, bound);
    iOrigin->SetReply("/big", {200, {}, iBig});
    StartProxy();

    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    QTRY_VERIFY(device.IsConnected());
    device.Socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32768);
    device.ReadSlowly(64 * 1024, 2);
    if (source == "cache")
        device.Send(TestDeviceClient::Request("GET", kBigUrl));
    else if (source == "raw")
        device.Send(TestDeviceClient::Request("GET", iOrigin->Url("/big"), {"Accept-Encoding: identity"}));
    else
        device.Send(TestDeviceClient::Request("GET", iOrigin->Url("/big")));

    qint64 largest = 0;
    bool heldBack = false;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        for (const ProxyChannel* channel : iServer->findChildren<ProxyChannel*>()) {
            largest = qMax(largest, channel->bytesToWrite());
            heldBack = heldBack || channel->IsWaitingForClient();
        }
    });
    sampler.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(device.HasAnswer(), 60000);
    // The reader was slow enough for the proxy to hold back, and it did (a
    // file from the cache waits in the kernel, not in our buffer).
    QVERIFY(heldBack);
    QVERIFY2(largest <= bound, QByteArray::number(largest).constData());
    QVERIFY(device.Body() == iBig);
}

void TestProxyServer::aClientThatStopsReadingIsEnded()
{
    ProxyChannel::SetTimeoutsForTesting(0, 0, 300);
    StartProxy();
    // One client reads slowly but steadily; the other stops after the first
    // bytes and never reads again.
    TestDeviceClient slow;
    slow.ConnectTo(iServer->serverPort());
    QTRY_VERIFY(slow.IsConnected());
    slow.Socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32768);
    slow.ReadSlowly(256 * 1024, 20);
    slow.Send(TestDeviceClient::Request("GET", kBigUrl));

    QTcpSocket stopped;
    stopped.setReadBufferSize(100);
    stopped.connectToHost(QHostAddress::LocalHost, iServer->serverPort());
    QVERIFY(stopped.waitForConnected(5000));
    stopped.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stopped.write(TestDeviceClient::Request("GET", kBigUrl));
    QVERIFY(stopped.waitForBytesWritten(5000));

    QTRY_VERIFY_WITH_TIMEOUT(slow.HasAnswer(), 60000);
    QVERIFY(slow.Body() == iBig);
    // The slow one stays (its connection is kept), the stopped one is gone.
    QTRY_COMPARE_WITH_TIMEOUT(iServer->ChannelCount(), 1, 20000);
    QFile log(iFolder.filePath(QStringLiteral("Log.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("the client took nothing of the answer for 0.3 s; closing"));
}

QTEST_GUILESS_MAIN(TestProxyServer)
#include "ProxyServerTest.moc"
