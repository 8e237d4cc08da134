// Clients that misbehave, on purpose or not: each case gets its answer or its
// close, the connection holds no more than its cap, and a normal client is
// still served afterwards.

#include "DownloadFileCache.h"
#include "IniFile.h"
#include "LocalProxySettings.h"
#include "NetworkAccessManager.h"
#include "ProxyChain.h"
#include "ProxyChannel.h"
#include "ProxyServer.h"
#include "RegisteredTimer.h"
#include "SupporterConfiguration.h"
#include "SystemConfig.h"
#include "proxysupport/CacheFixture.h"
#include "proxysupport/TestDeviceClient.h"
#include "proxysupport/TestOriginServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray kFileUrl = "http://maps.test/content/europe.img";
const QByteArray kBigUrl = "http://maps.test/content/big.img";
constexpr qint64 kBigSize = 8 * 1024 * 1024;
// What one connection may hold: its buffer, Qt's read buffer, what waits for
// a server and what waits for the client, with a chunk of slack each.
constexpr qint64 kHeldCap = ProxyChannel::kMaxBuffered + ProxyChannel::kMaxUpstreamBacklog +
                            4 * ProxyChannel::kChunkSize + ProxyChannel::kMaxFileBacklog;

// A server that listens and never accepts, so it never reads: what is sent to
// it stops in the kernel's buffers.
class SilentServer
{
public:
    SilentServer()
    {
        iFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (::bind(iFd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(iFd, 8) == 0 &&
            ::getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            iPort = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(iFd); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    quint16 Port() const { return iPort; }

private:
    int iFd = -1;
    quint16 iPort = 0;
};

// A server that answers with a status line and then header lines without
// end, as fast as it may; it counts what it sent and sees when it is let go.
class EndlessHeadServer : public QTcpServer
{
public:
    static constexpr qint64 kGiveUp = 64 * 1024 * 1024;

    EndlessHeadServer() { listen(QHostAddress::LocalHost, 0); }
    qint64 Sent() const { return iSent; }
    bool LetGo() const { return iLetGo; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        const QByteArray line = "X-Pad: " + QByteArray(16 * 1024, 'a') + "\r\n";
        const auto refill = [this, socket, line] {
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 65536 &&
                   iSent < kGiveUp)
                iSent += socket->write(line);
        };
        connect(socket, &QTcpSocket::readyRead, socket, [socket, refill, this] {
            socket->readAll();
            if (iSent == 0)
                iSent += socket->write("HTTP/1.1 200 OK\r\n");
            refill();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, refill);
        connect(socket, &QTcpSocket::disconnected, socket, [this] { iLetGo = true; });
    }

private:
    qint64 iSent = 0;
    bool iLetGo = false;
};

} // namespace

class TestProxyHostileClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusesAtOnce_data();
    void refusesAtOnce();
    void refusesLocalTargets_data();
    void refusesLocalTargets();
    void feedServicesAreNoExemption_data();
    void feedServicesAreNoExemption();
    void brokenChunkedBodyIsRefused();
    void garbageAfterTheHeadWaitsWithinTheCap();
    void pipelinedRequestsAreAnsweredInOrder_data();
    void pipelinedRequestsAreAnsweredInOrder();
    void uploadToServerThatDoesNotReadHoldsTheClientBack_data();
    void uploadToServerThatDoesNotReadHoldsTheClientBack();
    void closesIdleAndSlowHeads_data();
    void closesIdleAndSlowHeads();
    void connectionsBeyondTheLimitWait();
    void answersEndAtTheirLength_data();
    void answersEndAtTheirLength();
    void clientsThatDoNotReadCostNoPolling_data();
    void clientsThatDoNotReadCostNoPolling();
    void anAnswerWhoseHeadNeverEndsIsCutOff();

private:
    void AllowConnectPorts(const QList<quint16>& ports);
    // A normal client gets the cached file whole.
    void ExpectNormalClientServed();
    // Samples the largest HeldBytes of any channel until stopped.
    void WatchHeld();

    QTemporaryDir iFolder;
    QTemporaryDir iSettings;
    QByteArray iFile;
    QByteArray iBig;
    std::unique_ptr<NetworkAccessManager> iNetwork;
    std::unique_ptr<DownloadFileCache> iCache;
    std::unique_ptr<ProxyServer> iServer;
    std::unique_ptr<TestOriginServer> iOrigin;
    QTimer iSampler;
    qint64 iLargestHeld = 0;
};

void TestProxyHostileClient::initTestCase()
{
    QVERIFY(iFolder.isValid());
    QVERIFY(iSettings.isValid());
    SystemConfig::SetTestPath(iSettings.path());
    iFile = PatternBytes(3000);
    iBig = PatternBytes(kBigSize);
    QVERIFY(WriteCacheFolder(iFolder.path(), {{kFileUrl, 200, iFile}, {kBigUrl, 200, iBig}}));
    connect(&iSampler, &QTimer::timeout, this, [this] {
        if (!iServer)
            return;
        for (const ProxyChannel* channel : iServer->findChildren<ProxyChannel*>())
            iLargestHeld = qMax(iLargestHeld, channel->HeldBytes());
    });
}

void TestProxyHostileClient::init()
{
    iNetwork = std::make_unique<NetworkAccessManager>();
    iCache = std::make_unique<DownloadFileCache>(*iNetwork, iFolder.path());
    iOrigin = std::make_unique<TestOriginServer>();
    QVERIFY(iOrigin->Listen());
    // The origin plays one of the maker's services.
    QVERIFY(
        WriteProxySettings(iSettings.path(), {443}, {QStringLiteral("127.0.0.1:%1").arg(iOrigin->Port())}));
    iServer = std::make_unique<ProxyServer>(iCache.get(), ProxyChain());
    QVERIFY(iServer->Listen(QHostAddress::LocalHost, 0));
    iLargestHeld = 0;
}

void TestProxyHostileClient::cleanup()
{
    iSampler.stop();
    ProxyChannel::SetTimeoutsForTesting(0, 0);
    QFile::remove(iSettings.filePath(QStringLiteral("Resources/application.ini")));
    iServer->ClosePendingChannels();
    iServer.reset();
    iOrigin.reset();
    iCache.reset();
    iNetwork.reset();
}

void TestProxyHostileClient::AllowConnectPorts(const QList<quint16>& ports)
{
    QVERIFY(WriteConnectPorts(iSettings.path(), ports));
}

void TestProxyHostileClient::ExpectNormalClientServed()
{
    TestDeviceClient normal;
    normal.ConnectTo(iServer->serverPort());
    normal.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY(normal.HasAnswer());
    QCOMPARE(normal.StatusLine(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(normal.Body(), iFile);
}

void TestProxyHostileClient::WatchHeld()
{
    iLargestHeld = 0;
    iSampler.start(1);
}

void TestProxyHostileClient::refusesAtOnce_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");

    const QByteArray badRequest = "HTTP/1.1 400 Bad Request";
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden";
    QTest::newRow("file URL") << QByteArray("GET file:///etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n")
                              << badRequest;
    QTest::newRow("file URL, raw path")
        << QByteArray("GET file:///etc/passwd HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n") << badRequest;
    QTest::newRow("data URL") << QByteArray("GET data:text/plain,secret HTTP/1.1\r\n\r\n") << badRequest;
    QTest::newRow("https without CONNECT")
        << QByteArray("GET https://maps.test/a HTTP/1.1\r\nHost: maps.test\r\n\r\n") << badRequest;
    QTest::newRow("not HTTP") << QByteArray("GARBAGE\r\n\r\n") << badRequest;
    QTest::newRow("not HTTP, bare line feed") << QByteArray("GARBAGE\n") << badRequest;
    QTest::newRow("codings not ending in chunked")
        << QByteArray(
               "POST ORIGIN/upload HTTP/1.1\r\nHost: AUTHORITY\r\nTransfer-Encoding: chunked, gzip\r\n\r\n")
        << badRequest;
    QTest::newRow("length and chunked (smuggling)")
        << QByteArray("POST ORIGIN/upload HTTP/1.1\r\nHost: AUTHORITY\r\nContent-Length: 5\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /admin HTTP/1.1\r\n\r\n")
        << badRequest;
    QTest::newRow("CONNECT to loopback")
        << QByteArray("CONNECT AUTHORITY HTTP/1.1\r\nHost: AUTHORITY\r\n\r\n") << forbidden;
    QTest::newRow("CONNECT to localhost")
        << QByteArray("CONNECT localhost:PORT HTTP/1.1\r\nHost: localhost:PORT\r\n\r\n") << forbidden;
    // Resolved, not named: the address of the connection is what counts.
    QTest::newRow("CONNECT to loopback as a number")
        << QByteArray("CONNECT 2130706433:PORT HTTP/1.1\r\nHost: 2130706433:PORT\r\n\r\n") << forbidden;
    QTest::newRow("CONNECT to link-local")
        << QByteArray("CONNECT 169.254.10.10:PORT HTTP/1.1\r\nHost: 169.254.10.10:PORT\r\n\r\n") << forbidden;
    QTest::newRow("CONNECT to a port not allowed")
        << QByteArray("CONNECT maps.test:22 HTTP/1.1\r\nHost: maps.test:22\r\n\r\n") << forbidden;
}

void TestProxyHostileClient::refusesAtOnce()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    // The origin's port is allowed, but the origin is none of the maker's
    // services here: the address is what refuses a tunnel.
    QVERIFY(WriteProxySettings(iSettings.path(), {iOrigin->Port()}, {}));
    iOrigin->SetReply("/upload", {200, {}, "stored"});
    request.replace("ORIGIN", "http://" + iOrigin->Authority());
    request.replace("AUTHORITY", iOrigin->Authority());
    request.replace("PORT", QByteArray::number(iOrigin->Port()));

    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send(request);
    QTRY_VERIFY(device.Closed());
    QCOMPARE(device.StatusLine(), status);
    QCOMPARE(device.Header("Content-Length"), QByteArray("0"));
    QVERIFY(!device.Received().contains("root:"));
    QVERIFY(!device.Received().contains("secret"));
    QCOMPARE(iOrigin->Requests().size(), 0);
    QCOMPARE(iOrigin->ConnectionCount(), 0);
    ExpectNormalClientServed();
}

void TestProxyHostileClient::refusesLocalTargets_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("host");
    QList<QByteArray> hosts = {"127.0.0.1", "127.0.0.2", "2130706433",         "0177.0.0.1", "0x7f.1",
                               "127.1",     "[::1]",     "[::ffff:127.0.0.1]", "localhost"};
    // A name from the hosts file, and this machine's address on its network
    // (in the test's namespace, 198.51.100.7: public, but the PC's own).
    const QString name = QHostInfo::localHostName();
    if (!name.isEmpty() && !QHostInfo::fromName(name).addresses().isEmpty())
        hosts << name.toLatin1();
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            hosts << address.toString().toLatin1();
            break;
        }
    }
    for (const QByteArray& kind :
         {QByteArray("GET"), QByteArray("raw GET"), QByteArray("POST"), QByteArray("CONNECT")}) {
        for (const QByteArray& host : hosts)
            QTest::newRow(kind + " " + host) << kind << host;
    }
}

void TestProxyHostileClient::refusesLocalTargets()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, host);
    // A service of this machine on every address, which is none of the
    // maker's (only the origin is).
    QTcpServer local;
    QVERIFY(local.listen(QHostAddress::Any, 0));
    // A name is checked at the addresses it leads to before any connection
    // is made: not even whether the port is open may be learnt.
    qint64 reached = 0;
    int connections = 0;
    connect(&local, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = local.nextPendingConnection()) {
            ++connections;
            connect(socket, &QTcpSocket::readyRead, this,
                    [&reached, socket] { reached += socket->readAll().size(); });
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
        }
    });
    QVERIFY(WriteProxySettings(iSettings.path(), {local.serverPort()},
                               {QStringLiteral("127.0.0.1:%1").arg(iOrigin->Port())}));
    const QByteArray authority = host + ':' + QByteArray::number(local.serverPort());
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    if (kind == "CONNECT")
        device.Send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    else if (kind == "POST")
        device.Send("POST http://" + authority + "/x HTTP/1.1\r\nHost: " + authority +
                    "\r\nContent-Length: 4\r\n\r\ndata");
    else
        device.Send(TestDeviceClient::Request("GET", "http://" + authority + "/x",
                                              kind == "raw GET" ? QList<QByteArray>{"Accept-Encoding: gzip"}
                                                                : QList<QByteArray>()));
    QTRY_VERIFY_WITH_TIMEOUT(device.Closed(), 10000);
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 403 Forbidden"));
    QVERIFY(!device.Received().contains("secret"));
    QCOMPARE(reached, qint64(0));
    // (A connection still waiting to be taken counts too.)
    QCOMPARE(connections + (local.waitForNewConnection(0) ? 1 : 0), 0);
}

void TestProxyHostileClient::feedServicesAreNoExemption_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("reached");
    QTest::newRow("a service the installation ships") << "installation" << true;
    QTest::newRow("a host the user allowed") << "user" << true;
    QTest::newRow("a service the feed wrote") << "feed" << false;
}

// The configuration feed's service addresses land in the user's [App]; a
// feed naming a port of this machine must not open it to a unit.
void TestProxyHostileClient::feedServicesAreNoExemption()
{
    QFETCH(QString, writer);
    QFETCH(bool, reached);
    QTcpServer local;
    QVERIFY(local.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    connect(&local, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = local.nextPendingConnection()) {
            ++connections;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
        }
    });
    const QString service = QStringLiteral("http://127.0.0.1:%1/traffic").arg(local.serverPort());
    IniFile shipped;
    shipped.SetKeyValue(QStringLiteral("LocalProxy"), QStringLiteral("AllowedHosts"),
                        QStringLiteral("127.0.0.1:%1").arg(iOrigin->Port()));
    IniFile preferences;
    if (writer == QLatin1String("installation")) {
        shipped.SetKeyValue(QStringLiteral("App"), QStringLiteral("traffic"), service);
    } else if (writer == QLatin1String("user")) {
        preferences.SetKeyValue(QStringLiteral("LocalProxy"), QStringLiteral("AllowedHosts"),
                                QStringLiteral("127.0.0.1:%1").arg(local.serverPort()));
    } else {
        SupporterConfiguration feed(QStringLiteral("en_GB"), QStringLiteral("3.0.0.1"));
        QVERIFY(feed.Parse("<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>t</title>"
                           "<id>service:traffic</id><link href=\"" +
                           service.toLatin1() + "\"/></entry></feed>"));
        feed.UpdateServices(preferences, QStringLiteral("AB12"));
        QString written;
        QVERIFY(preferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("traffic"), written));
        QCOMPARE(written, service);
    }
    QVERIFY(shipped.WriteFile(SystemConfig::GetApplicationIniPath()));
    preferences.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), QStringLiteral("en_GB"));
    QVERIFY(QDir().mkpath(QFileInfo(SystemConfig::GetPrefsIniPath()).path()));
    QVERIFY(preferences.WriteFile(SystemConfig::GetPrefsIniPath()));

    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send(TestDeviceClient::Request("GET", service.toLatin1()));
    QTRY_VERIFY_WITH_TIMEOUT(device.HasAnswer() || device.Closed(), 10000);
    QFile::remove(SystemConfig::GetPrefsIniPath());
    if (reached) {
        QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 200 OK"));
        QTRY_VERIFY(device.Body() == "secret");
    } else {
        QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 403 Forbidden"));
        QCOMPARE(connections + (local.waitForNewConnection(0) ? 1 : 0), 0);
    }
}

void TestProxyHostileClient::brokenChunkedBodyIsRefused()
{
    // A server that takes what it is sent and does not answer: only the
    // framing of the body can end the request.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QByteArray seen;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            connect(socket, &QTcpSocket::readyRead, this, [&seen, socket] { seen += socket->readAll(); });
    });
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(server.serverPort());
    QVERIFY(WriteProxySettings(iSettings.path(), {443}, {QString::fromLatin1(authority)}));
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send("POST http://" + authority + "/upload HTTP/1.1\r\nHost: " + authority +
                "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nGET /admin HTTP/1.1\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(device.Closed(), 10000);
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 400 Bad Request"));
    QCOMPARE(device.Header("Proxy-agent"), QByteArray("ZorvikProxy/1.0"));
    QVERIFY(!seen.contains("/admin"));
}

void TestProxyHostileClient::garbageAfterTheHeadWaitsWithinTheCap()
{
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    QTRY_VERIFY(device.IsConnected());
    device.Socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16384);
    device.ReadSlowly(1, 60000); // reads nothing while the garbage goes out
    WatchHeld();
    // Well beyond what the kernel's buffers on both sides can take.
    const QByteArray garbage(32 * 1024 * 1024, 'g');
    device.Send(TestDeviceClient::Request("GET", kBigUrl) + garbage);
    // The proxy takes what its cap allows; the rest stays with the client.
    QTRY_VERIFY(device.Socket()->bytesToWrite() > 0 && iLargestHeld >= ProxyChannel::kMaxBuffered);
    QTest::qWait(200);
    QVERIFY(device.Socket()->bytesToWrite() > garbage.size() / 2);
    ExpectNormalClientServed();

    // Once the client reads, the file comes whole; the garbage is no request.
    device.ReadAtFullSpeed();
    QTRY_VERIFY_WITH_TIMEOUT(device.Closed(), 30000);
    QVERIFY2(iLargestHeld <= kHeldCap, QByteArray::number(iLargestHeld).constData());
    QVERIFY(device.HasAnswer());
    QVERIFY(device.Body() == iBig);
    device.TakeAnswer();
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 400 Bad Request"));
}

void TestProxyHostileClient::pipelinedRequestsAreAnsweredInOrder_data()
{
    QTest::addColumn<QByteArrayList>("paths");
    QTest::newRow("two POSTs") << QByteArrayList{"POST /one", "POST /two"};
    QTest::newRow("GET, then a cached file, then a raw GET")
        << QByteArrayList{"GET /one", "GET cached", "RAW /two"};
    QTest::newRow("a cached file, then a POST") << QByteArrayList{"GET cached", "POST /two"};
    QTest::newRow("a chunked POST, then a GET") << QByteArrayList{"CHUNKED /one", "GET /two"};
}

void TestProxyHostileClient::pipelinedRequestsAreAnsweredInOrder()
{
    QFETCH(QByteArrayList, paths);
    iOrigin->SetReply("/one", {200, {}, PatternBytes(200000)});
    iOrigin->SetReply("/two", {200, {}, "second answer"});
    QByteArray all;
    QList<QByteArray> expected;
    for (const QByteArray& step : paths) {
        const QByteArray method = step.left(step.indexOf(' '));
        const QByteArray path = step.mid(step.indexOf(' ') + 1);
        if (path == "cached") {
            all += TestDeviceClient::Request("GET", kFileUrl);
            expected << iFile;
        } else if (method == "CHUNKED") {
            const QByteArray request = TestDeviceClient::Request("POST", iOrigin->Url(path));
            all += request.left(request.size() - 2) + "Transfer-Encoding: chunked\r\n\r\n" +
                   "5\r\nbody \r\n7\r\nof /one\r\n0\r\n\r\n";
            expected << PatternBytes(200000);
        } else if (method == "RAW") {
            all += TestDeviceClient::Request("GET", iOrigin->Url(path), {"Accept-Encoding: identity"});
            expected << (path == "/one" ? PatternBytes(200000) : QByteArray("second answer"));
        } else {
            const QByteArray body = method == "POST" ? "body of " + path : QByteArray();
            all += TestDeviceClient::Request(method, iOrigin->Url(path), {}, body);
            expected << (path == "/one" ? PatternBytes(200000) : QByteArray("second answer"));
        }
    }
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send(all); // in one write
    for (const QByteArray& body : expected) {
        QTRY_VERIFY(device.HasAnswer());
        QVERIFY(device.Body() == body);
        device.TakeAnswer();
    }
    QTest::qWait(50);
    QCOMPARE(device.Received(), QByteArray());
    // Each request went to the server on a connection of its own, and each
    // body with its own request, not with the one before.
    QCOMPARE(iOrigin->ConnectionCount(), paths.size() - paths.count("GET cached"));
    for (const QByteArray& request : iOrigin->Requests()) {
        if (request.startsWith("POST /one") && request.contains("transfer-encoding"))
            QVERIFY(request.endsWith("\r\n\r\n5\r\nbody \r\n7\r\nof /one\r\n0\r\n\r\n"));
        else if (request.startsWith("POST /one"))
            QVERIFY(request.endsWith("\r\n\r\nbody of /one"));
        if (request.startsWith("POST /two"))
            QVERIFY(request.endsWith("\r\n\r\nbody of /two"));
    }
}

void TestProxyHostileClient::uploadToServerThatDoesNotReadHoldsTheClientBack_data()
{
    QTest::addColumn<bool>("tunnel");
    QTest::newRow("POST body") << false;
    QTest::newRow("CONNECT tunnel") << true;
}

void TestProxyHostileClient::uploadToServerThatDoesNotReadHoldsTheClientBack()
{
    QFETCH(bool, tunnel);
    SilentServer silent;
    QVERIFY(silent.Port() != 0);
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(silent.Port());
    AllowConnectPorts({silent.Port()});

    // Well beyond what the kernel's buffers on the way can take.
    const QByteArray upload(64 * 1024 * 1024, 'u');
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    WatchHeld();
    if (tunnel) {
        device.Send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        QTRY_VERIFY(device.StatusLine() == "HTTP/1.1 200 Connection established");
        device.Send(upload);
    } else {
        device.Send(TestDeviceClient::Request("POST", "http://" + authority + "/upload", {}, upload));
    }
    // The client is held back: most of the upload stays on its side.
    QTRY_VERIFY(iLargestHeld >= ProxyChannel::kMaxBuffered);
    QTest::qWait(300);
    QVERIFY(device.Socket()->bytesToWrite() > upload.size() / 2);
    QVERIFY2(iLargestHeld <= kHeldCap, QByteArray::number(iLargestHeld).constData());
    ExpectNormalClientServed();
}

void TestProxyHostileClient::closesIdleAndSlowHeads_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("trickle");
    QTest::newRow("idle, nothing sent") << QByteArray() << false;
    QTest::newRow("idle after an answer") << TestDeviceClient::Request("GET", kFileUrl) << false;
    QTest::newRow("head sent in part") << QByteArray("GET " + kFileUrl + " HTTP/1.1\r\n") << false;
    QTest::newRow("head sent a byte at a time") << QByteArray("GET " + kFileUrl + " HTTP/1.1\r\n") << true;
}

void TestProxyHostileClient::closesIdleAndSlowHeads()
{
    QFETCH(QByteArray, start);
    QFETCH(bool, trickle);
    ProxyChannel::SetTimeoutsForTesting(300, 400);
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    QTRY_VERIFY(device.IsConnected());
    device.Send(start);
    QTimer trickler;
    // Bytes that keep coming don't make a head complete: its time still runs out.
    connect(&trickler, &QTimer::timeout, this, [&] { device.Send("X-Slow: y\r\n"); });
    if (trickle)
        trickler.start(20);
    QTRY_VERIFY(device.Closed());
    trickler.stop();
    if (start.endsWith("\r\n\r\n"))
        QCOMPARE(device.Body(), iFile);
    else
        QCOMPARE(device.Received(), QByteArray());
    QTRY_COMPARE(iServer->ChannelCount(), 0);
    ExpectNormalClientServed();
}

void TestProxyHostileClient::connectionsBeyondTheLimitWait()
{
    iServer->SetMaxClientConnections(2);
    TestDeviceClient first;
    TestDeviceClient second;
    first.ConnectTo(iServer->serverPort());
    second.ConnectTo(iServer->serverPort());
    QTRY_COMPARE(iServer->ChannelCount(), 2);

    // The third waits in the kernel's queue until one of the two ends.
    TestDeviceClient third;
    third.ConnectTo(iServer->serverPort());
    third.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTest::qWait(200);
    QCOMPARE(iServer->ChannelCount(), 2);
    QCOMPARE(third.Received(), QByteArray());
    first.Socket()->disconnectFromHost();
    QTRY_VERIFY(third.HasAnswer());
    QCOMPARE(third.Body(), iFile);
    QVERIFY(iServer->ChannelCount() <= 2);
}

void TestProxyHostileClient::answersEndAtTheirLength_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("a server that sends more than its length") << QByteArray("GET") << QByteArray("hello");
    QTest::newRow("HEAD, whose length is GET's") << QByteArray("HEAD") << QByteArray();
}

void TestProxyHostileClient::answersEndAtTheirLength()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, first);
    // The length says 5; the server sends 10 bytes (none for HEAD).
    iOrigin->SetReply("/long", {200, {"Content-Length: 5"}, "helloEXTRA", false});
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    // The raw path, where the proxy itself reads the answer's framing; the
    // next request is pipelined behind it.
    device.Send(TestDeviceClient::Request(method, iOrigin->Url("/long"), {"Accept-Encoding: identity"}) +
                TestDeviceClient::Request("GET", kFileUrl));
    const bool head = method == "HEAD";
    QTRY_VERIFY(device.HasAnswer(head));
    QCOMPARE(device.Header("Content-Length"), QByteArray("5"));
    if (!head)
        QCOMPARE(device.Body(), first);
    device.TakeAnswer(head);
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(device.Body(), iFile);
}

void TestProxyHostileClient::clientsThatDoNotReadCostNoPolling_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("from the cache") << "cache";
    QTest::newRow("forwarded raw") << "raw";
    QTest::newRow("forwarded through network access") << "plain";
}

void TestProxyHostileClient::clientsThatDoNotReadCostNoPolling()
{
    QFETCH(QString, source);
    iOrigin->SetReply("/big", {200, {}, iBig});
    QList<TestDeviceClient*> stuck;
    for (int i = 0; i < 5; ++i) {
        auto* device = new TestDeviceClient(this);
        stuck << device;
        device->ConnectTo(iServer->serverPort());
        QTRY_VERIFY(device->IsConnected());
        device->Socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16384);
        device->ReadSlowly(1, 60000);
        if (source == "cache")
            device->Send(TestDeviceClient::Request("GET", kBigUrl));
        else if (source == "raw")
            device->Send(
                TestDeviceClient::Request("GET", iOrigin->Url("/big"), {"Accept-Encoding: identity"}));
        else
            device->Send(TestDeviceClient::Request("GET", iOrigin->Url("/big")));
    }
    // Every channel waits for its client with bytes the kernel won't take...
    QTRY_COMPARE(iServer->ChannelCount(), 5);
    QTRY_VERIFY([this] {
        for (const ProxyChannel* channel : iServer->findChildren<ProxyChannel*>()) {
            if (!channel->IsWaitingForClient())
                return false;
        }
        return true;
    }());
    // ...and its drain (or the kernel's room, for a file) will call it back: no timer polls meanwhile.
    const auto polling = [this] {
        int active = 0;
        for (const RegisteredTimer* timer : iServer->findChildren<RegisteredTimer*>())
            active += timer->isActive() ? 1 : 0;
        return active;
    };
    QTRY_COMPARE(polling(), 0);
    QTest::qWait(50);
    QCOMPARE(polling(), 0);

    // They all go on once their clients read.
    for (TestDeviceClient* device : std::as_const(stuck))
        device->ReadAtFullSpeed();
    for (TestDeviceClient* device : std::as_const(stuck))
        QTRY_VERIFY_WITH_TIMEOUT(device->HasAnswer(), 30000);
    for (TestDeviceClient* device : std::as_const(stuck))
        QVERIFY(device->Body() == iBig);
    qDeleteAll(stuck);
}

// Not the unit but the server it asked for misbehaves: header lines without
// end. The proxy keeps no growing copy of them; it gives the server up and
// closes the unit's connection, and goes on serving.
void TestProxyHostileClient::anAnswerWhoseHeadNeverEndsIsCutOff()
{
    EndlessHeadServer endless;
    QVERIFY(endless.isListening());
    QVERIFY(WriteProxySettings(iSettings.path(), {443},
                               {QStringLiteral("127.0.0.1:%1").arg(iOrigin->Port()),
                                QStringLiteral("127.0.0.1:%1").arg(endless.serverPort())}));
    TestDeviceClient device;
    device.ConnectTo(iServer->serverPort());
    device.Send(TestDeviceClient::Request(
        "GET", QByteArray("http://127.0.0.1:") + QByteArray::number(endless.serverPort()) + "/endless",
        {"Accept-Encoding: identity"}));
    QTRY_VERIFY_WITH_TIMEOUT(endless.LetGo(), 20000);
    QTRY_VERIFY(device.Closed());
    QVERIFY2(endless.Sent() < EndlessHeadServer::kGiveUp,
             qPrintable(QStringLiteral("%1 bytes of head taken").arg(endless.Sent())));
    ExpectNormalClientServed();
}

QTEST_GUILESS_MAIN(TestProxyHostileClient)
#include "ProxyHostileClientTest.moc"
