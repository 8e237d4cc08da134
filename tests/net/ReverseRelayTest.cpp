#include "AppendMuidToRescuePackUrlFilter.h"
#include "AppleITunesUrlRewriteFilter.h"
#include "DownloadFileCache.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "ProxyChannel.h"
#include "RelayAgent.h"
#include "RelayProxy.h"
#include "SystemConfig.h"
#include "proxysupport/CacheFixture.h"
#include "proxysupport/TestDeviceClient.h"
#include "proxysupport/TestOriginServer.h"
#include "proxysupport/TestRelayServer.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray kFileUrl = "http://maps.test/content/asia.img";
const QByteArray kRescueUrl = "http://packages.test/csl/packages/restore/GX42?muid=UNIT7";

// A listening socket whose accept queue is already full: a further connection
// attempt gets no answer, as with a relay server that does not accept.
class StuckListener
{
public:
    StuckListener()
    {
        iFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (::bind(iFd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(iFd, 0) != 0)
            return;
        ::getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &size);
        iPort = ntohs(address.sin_port);
        iFiller.connectToHost(QHostAddress::LocalHost, iPort);
        iFiller.waitForConnected(2000);
    }
    ~StuckListener() { ::close(iFd); }
    quint16 Port() const { return iPort; }

private:
    int iFd = -1;
    quint16 iPort = 0;
    QTcpSocket iFiller;
};

} // namespace

class TestReverseRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlConnectionComesUpAndIsCounted();
    void heartbeatIsSentOnTheControlConnection();
    void controlBytesOpenDataConnections_data();
    void controlBytesOpenDataConnections();
    void dataConnectionServesFromTheCache();
    void dataConnectionsUseTheAgentsFilters();
    void dataConnectionRefusesTunnelsToThePc();
    void dataConnectionCarriesTheNextRequest_data();
    void dataConnectionCarriesTheNextRequest();
    void floodOfRequestsIsCapped();
    void refusedDataConnectsAreRemovedAtOnce();
    void dataConnectsThatHangAreEndedAtTheirTimeout();
    void idleConnectionsAreNotBusyAndGiveWay();
    void keptConnectionTakesNewFilters();
    void refusalsOnAKeptConnectionHaveALength();
    void dataConnectionEndsWhenTheDeviceClosesIt();
    void relayThatDoesNotAcceptTimesOut();
    void refusedRelayReportsDisconnect();
    void losingTheControlConnectionClosesEverything();
    void stopClosesEverything();
    void stoppedDataConnectionsLeaveNoTimerRunning();
    void proxyStatusFollowsTransfers();
    void targetModeBridgesBytes();
    void waitForEndOfTransmissionEndsAtOnceWhenIdle();

private:
    void OpenData(int count);
    void SetMaxConnections(int count);

    QTemporaryDir iFolder;
    QTemporaryDir iSettings;
    QByteArray iFile;
    std::unique_ptr<NetworkAccessManager> iNetwork;
    std::unique_ptr<DownloadFileCache> iCache;
    std::unique_ptr<TestRelayServer> iRelay;
    std::unique_ptr<RelayAgent> iAgent;
};

void TestReverseRelay::initTestCase()
{
    SystemConfig::SetTestPath(iSettings.path());
    iFile = PatternBytes(200000);
    QVERIFY(WriteCacheFolder(iFolder.path(), {{kFileUrl, 200, iFile}, {kRescueUrl, 200, iFile.left(777)}}));
}

void TestReverseRelay::init()
{
    PerfInfo::Cleanup();
    iNetwork = std::make_unique<NetworkAccessManager>();
    iCache = std::make_unique<DownloadFileCache>(*iNetwork, iFolder.path());
    iRelay = std::make_unique<TestRelayServer>();
    QVERIFY(iRelay->Listen());
    iAgent = std::make_unique<RelayAgent>();
}

void TestReverseRelay::cleanup()
{
    iAgent.reset();
    iRelay.reset();
    iCache.reset();
    iNetwork.reset();
    RelayAgent::SetTimeScaleForTesting(1.0);
    ProxyChannel::SetTimeoutsForTesting(0, 0);
    QFile::remove(iSettings.filePath(QStringLiteral("Resources/application.ini")));
    PerfInfo::Cleanup();
}

void TestReverseRelay::OpenData(int count)
{
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), iRelay->Port(), iCache.get(), ProxyChain());
    QTRY_COMPARE(up.count(), 1);
    iRelay->SendControl(QByteArray(count, RelayAgent::kOpenConnection));
    QTRY_COMPARE(iRelay->DataConnections().size(), count);
}

void TestReverseRelay::controlConnectionComesUpAndIsCounted()
{
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    // Spaces in the host name are dropped.
    iAgent->Start(QStringLiteral(" 127.0. 0.1"), iRelay->Port(), iCache.get(), ProxyChain());
    QTRY_COMPARE(up.count(), 1);
    QVERIFY(iRelay->HasControl());
    QVERIFY(iAgent->IsConnected());
    QCOMPARE(iAgent->ConnectionCount(), 0);
    QVERIFY(PerfInfo::GetInstance().toString().endsWith("Revinetd:1C,0,0;H:0;P:0;T:0"));
}

void TestReverseRelay::heartbeatIsSentOnTheControlConnection()
{
    RelayAgent::SetTimeScaleForTesting(0.01); // heartbeat every 1.8 s
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), iRelay->Port(), iCache.get(), ProxyChain());
    QTRY_COMPARE(up.count(), 1);
    QCOMPARE(iRelay->ControlReceived(), QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(iRelay->ControlReceived().size() >= 2, 10000);
    QCOMPARE(iRelay->ControlReceived(), QByteArray(iRelay->ControlReceived().size(), RelayAgent::kHeartbeat));
    QVERIFY(iAgent->IsConnected());
}

void TestReverseRelay::controlBytesOpenDataConnections_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("connections");
    QTest::newRow("two in one read") << QByteArray("\x01\x01") << 2;
    QTest::newRow("other bytes are ignored") << QByteArray("\x03") << 0;
    QTest::newRow("mixed") << QByteArray("\x03\x01\x02\x07") << 1;
}

void TestReverseRelay::controlBytesOpenDataConnections()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, connections);
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), iRelay->Port(), iCache.get(), ProxyChain());
    QTRY_COMPARE(up.count(), 1);
    iRelay->SendControl(bytes);
    QTRY_COMPARE(iRelay->DataConnections().size(), connections);
    QTest::qWait(50);
    QCOMPARE(iRelay->DataConnections().size(), connections);
    QCOMPARE(iAgent->ConnectionCount(), connections);
    const QString counters = QStringLiteral("Revinetd:1C,%1,%1;").arg(connections);
    QVERIFY2(PerfInfo::GetInstance().toString().contains(counters),
             qPrintable(PerfInfo::GetInstance().toString()));
}

void TestReverseRelay::dataConnectionServesFromTheCache()
{
    OpenData(1);
    TestDeviceClient device;
    device.Adopt(iRelay->TakeData(0));
    device.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(device.Body() == iFile);
    // Answers from the cache keep the data connection for further requests.
    QCOMPARE(iAgent->ConnectionCount(), 1);
}

void TestReverseRelay::dataConnectionsUseTheAgentsFilters()
{
    {
        // The agent keeps copies: the caller's filters may go at once.
        AppleITunesUrlRewriteFilter dots;
        AppendMuidToRescuePackUrlFilter muid(QStringLiteral("UNIT7"));
        iAgent->AddUrlRewriteFilter(&dots);
        iAgent->ResetUrlRewriteFilters({&dots, &muid});
    }
    OpenData(1);
    TestDeviceClient device;
    device.Adopt(iRelay->TakeData(0));
    device.Send(TestDeviceClient::Request("GET", "http://packages.test./csl/packages/restore/GX42"));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(device.Body() == iFile.left(777));
}

void TestReverseRelay::dataConnectionRefusesTunnelsToThePc()
{
    // The device's link must not reach the PC's own services through the relay.
    OpenData(1);
    TestDeviceClient device;
    device.Adopt(iRelay->TakeData(0));
    device.Send("CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n");
    QTRY_VERIFY(device.Closed());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 403 Forbidden"));
}

void TestReverseRelay::dataConnectionCarriesTheNextRequest_data()
{
    QTest::addColumn<bool>("slowReader");
    QTest::newRow("device reads at once") << false;
    // The PC holds the connection until the device has everything.
    QTest::newRow("device reads slowly") << true;
}

void TestReverseRelay::dataConnectionCarriesTheNextRequest()
{
    QFETCH(bool, slowReader);
    TestOriginServer origin;
    QVERIFY(origin.Listen());
    QVERIFY(WriteConnectPorts(iSettings.path(), {origin.Port()}));
    ProxyChannel::SetTimeoutsForTesting(0, 2500);
    const QByteArray body = PatternBytes(slowReader ? 4000000 : 300000);
    origin.SetReply("/news", {200, {}, body});
    origin.SetReply("/more", {200, {}, "more news"});
    OpenData(1);
    TestDeviceClient device;
    device.Adopt(iRelay->TakeData(0));
    if (slowReader) {
        device.Socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32768);
        device.ReadSlowly(32768, 5);
    }
    // Two requests, the second sent before the first is answered, and a
    // third once the connection has been quiet for a while.
    device.Send(TestDeviceClient::Request("GET", origin.Url("/news"), {"Accept-Encoding: identity"}) +
                TestDeviceClient::Request("GET", origin.Url("/more")));
    QTRY_VERIFY_WITH_TIMEOUT(device.HasAnswer(), 30000);
    QVERIFY(device.Body() == body);
    device.TakeAnswer();
    QTRY_VERIFY_WITH_TIMEOUT(device.HasAnswer(), 10000);
    QCOMPARE(device.Body(), QByteArray("more news"));
    device.TakeAnswer();
    // Well past the drain checks that follow an answer (nothing to observe).
    QTest::qWait(5 * RelayProxy::kDelayCloseIntervalMs);
    QCOMPARE(iAgent->ConnectionCount(), 1);
    device.Send(TestDeviceClient::Request("GET", origin.Url("/more")));
    QTRY_VERIFY_WITH_TIMEOUT(device.HasAnswer(), 10000);
    QCOMPARE(device.Body(), QByteArray("more news"));
    // Idle past the proxy's limit, the connection is ended by the PC.
    QTRY_VERIFY(device.Closed());
    QTRY_COMPARE(iAgent->ConnectionCount(), 0);
    QVERIFY(PerfInfo::GetInstance().toString().contains("Revinetd:1C,1,0;"));
}

void TestReverseRelay::SetMaxConnections(int count)
{
    QDir().mkpath(iSettings.filePath(QStringLiteral("Resources")));
    QFile ini(iSettings.filePath(QStringLiteral("Resources/application.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[LocalProxy]\nMaxRelayConnections=" + QByteArray::number(count) + "\n");
}

void TestReverseRelay::floodOfRequestsIsCapped()
{
    SetMaxConnections(3);
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), iRelay->Port(), iCache.get(), ProxyChain());
    QTRY_COMPARE(up.count(), 1);
    iRelay->SendControl(QByteArray(10000, RelayAgent::kOpenConnection));
    QTRY_COMPARE(iRelay->DataConnections().size(), 3);
    QTest::qWait(100);
    QCOMPARE(iRelay->DataConnections().size(), 3);
    QCOMPARE(iAgent->ConnectionCount(), 3);
    // Once one ends there is room again.
    iRelay->TakeData(0)->disconnectFromHost();
    QTRY_COMPARE(iAgent->ConnectionCount(), 2);
    iRelay->SendControl(QByteArray(5, RelayAgent::kOpenConnection));
    QTRY_COMPARE(iAgent->ConnectionCount(), 3);
    QVERIFY(iAgent->IsConnected());
}

void TestReverseRelay::refusedDataConnectsAreRemovedAtOnce()
{
    SetMaxConnections(3);
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), iRelay->Port(), iCache.get(), ProxyChain());
    QTRY_COMPARE(up.count(), 1);
    // The control connection stays; data connections are refused.
    iRelay->StopListening();
    iRelay->SendControl(QByteArray(40, RelayAgent::kOpenConnection));
    QTRY_VERIFY(PerfInfo::GetInstance().toString().contains("Revinetd:1C,40,"));
    QTRY_COMPARE(iAgent->ConnectionCount(), 0);
    QCOMPARE(iAgent->BusyConnectionCount(), 0);
    QVERIFY(iAgent->GetProxyStatus().contains("percentage=\"10000\""));
    // Every request is counted; those beyond the cap are named as ignored.
    QVERIFY2(PerfInfo::GetInstance().toString().endsWith("Revinetd:1C,40,0;H:0;P:0;T:0;I:37"),
             qPrintable(PerfInfo::GetInstance().toString()));
    QVERIFY(iAgent->IsConnected());

    // The next request is served.
    QVERIFY(iRelay->ListenAgain());
    iRelay->SendControl(QByteArray(1, RelayAgent::kOpenConnection));
    QTRY_COMPARE(iRelay->DataConnections().size(), 1);
    TestDeviceClient device;
    device.Adopt(iRelay->TakeData(0));
    device.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY(device.HasAnswer());
    QVERIFY(device.Body() == iFile);
    QTRY_VERIFY(iAgent->GetProxyStatus().contains("percentage=\"10000\""));
}

void TestReverseRelay::dataConnectsThatHangAreEndedAtTheirTimeout()
{
    // A relay whose control connection stands but whose data connects are
    // never answered: its listening socket's queue is full.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd, 0) == 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    const quint16 port = ntohs(address.sin_port);

    RelayAgent::SetTimeScaleForTesting(0.01); // 50 ms to connect
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), port, iCache.get(), ProxyChain());
    QTRY_COMPARE(up.count(), 1);
    QTcpSocket control;
    QVERIFY(control.setSocketDescriptor(::accept(fd, nullptr, nullptr)));
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(filler.waitForConnected(2000));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QTest::qWait(100);
    QCOMPARE(probe.state(), QAbstractSocket::ConnectingState);
    probe.abort();

    control.write(QByteArray(3, RelayAgent::kOpenConnection));
    QTRY_VERIFY(PerfInfo::GetInstance().toString().contains("Revinetd:1C,3,"));
    QTRY_COMPARE(iAgent->ConnectionCount(), 0);
    QVERIFY(iAgent->GetProxyStatus().contains("percentage=\"10000\""));
    QVERIFY(iAgent->IsConnected());
    iAgent->Stop();
    ::close(fd);
}

void TestReverseRelay::idleConnectionsAreNotBusyAndGiveWay()
{
    SetMaxConnections(2);
    OpenData(2);
    TestDeviceClient answered;
    answered.Adopt(iRelay->TakeData(0));
    TestDeviceClient waiting;
    waiting.Adopt(iRelay->TakeData(1));
    QCOMPARE(iAgent->BusyConnectionCount(), 2);
    answered.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY(answered.HasAnswer());
    // Kept for a next request, it is neither busy nor a transfer.
    QTRY_COMPARE(iAgent->BusyConnectionCount(), 1);
    QCOMPARE(iAgent->ConnectionCount(), 2);

    // At the cap, the idle one makes room for a new request.
    iRelay->SendControl(QByteArray(1, RelayAgent::kOpenConnection));
    QTRY_COMPARE(iRelay->DataConnections().size(), 3);
    QTRY_VERIFY(answered.Closed());
    QVERIFY(!waiting.Closed());
    QCOMPARE(iAgent->ConnectionCount(), 2);
    QCOMPARE(iAgent->BusyConnectionCount(), 2);
    // The busy ones don't: a further request is ignored.
    iRelay->SendControl(QByteArray(1, RelayAgent::kOpenConnection));
    QTRY_VERIFY(PerfInfo::GetInstance().toString().endsWith(";I:1"));
    QCOMPARE(iRelay->DataConnections().size(), 3);
}

void TestReverseRelay::keptConnectionTakesNewFilters()
{
    AppleITunesUrlRewriteFilter dots;
    iAgent->AddUrlRewriteFilter(&dots);
    OpenData(1);
    TestDeviceClient device;
    device.Adopt(iRelay->TakeData(0));
    device.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY(device.HasAnswer());
    device.TakeAnswer();

    // The unit enters rescue mode: its next request, on the same connection,
    // needs the MUID the new filters add.
    AppendMuidToRescuePackUrlFilter muid(QStringLiteral("UNIT7"));
    iAgent->ResetUrlRewriteFilters({&dots, &muid});
    device.Send(TestDeviceClient::Request("GET", "http://packages.test./csl/packages/restore/GX42"));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(device.Body() == iFile.left(777));
    QCOMPARE(iAgent->ConnectionCount(), 1);
}

void TestReverseRelay::refusalsOnAKeptConnectionHaveALength()
{
    QTemporaryDir folder;
    const QByteArray partial = "http://maps.test/content/partial.img";
    const QByteArray refused = "http://maps.test/content/refused.img";
    QVERIFY(WriteCacheFolder(
        folder.path(),
        {{kFileUrl, 200, iFile}, {partial, 206, PatternBytes(10), 99}, {refused, 502, QByteArray()}}));
    iCache = std::make_unique<DownloadFileCache>(*iNetwork, folder.path());
    OpenData(1);
    TestDeviceClient device;
    device.Adopt(iRelay->TakeData(0));
    // Each answer is whole by its length, and the next follows on the same connection.
    device.Send(TestDeviceClient::Request("GET", partial));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 503 Service unavailable"));
    QCOMPARE(device.Header("Content-Length"), QByteArray("0"));
    device.TakeAnswer();
    device.Send(TestDeviceClient::Request("GET", refused));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 502 Bad Gateway"));
    QCOMPARE(device.Header("Content-Length"), QByteArray("0"));
    device.TakeAnswer();
    device.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY(device.HasAnswer());
    QVERIFY(device.Body() == iFile);
    QVERIFY(!device.Closed());
}

void TestReverseRelay::dataConnectionEndsWhenTheDeviceClosesIt()
{
    OpenData(2);
    iRelay->TakeData(0)->disconnectFromHost();
    QTRY_COMPARE(iAgent->ConnectionCount(), 1);
    QVERIFY(iAgent->IsConnected());
}

void TestReverseRelay::relayThatDoesNotAcceptTimesOut()
{
    StuckListener stuck;
    QVERIFY(stuck.Port() != 0);
    // The fixture holds: nobody answers a connection attempt.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, stuck.Port());
    QTest::qWait(200);
    QCOMPARE(probe.state(), QAbstractSocket::ConnectingState);
    probe.abort();

    RelayAgent::SetTimeScaleForTesting(0.01); // 50 ms to connect
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    QSignalSpy down(iAgent.get(), &RelayAgent::reverseServerDisconnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), stuck.Port(), iCache.get(), ProxyChain());
    QTRY_COMPARE(down.count(), 1);
    QCOMPARE(up.count(), 0);
    QVERIFY(!iAgent->IsConnected());
    QVERIFY(PerfInfo::GetInstance().toString().contains("Revinetd:1N,0,0;"));
    // It stays down: the owner decides about another attempt.
    QTest::qWait(100);
    QCOMPARE(down.count(), 1);
}

void TestReverseRelay::refusedRelayReportsDisconnect()
{
    quint16 closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    QSignalSpy down(iAgent.get(), &RelayAgent::reverseServerDisconnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), closed, iCache.get(), ProxyChain());
    QTRY_COMPARE(down.count(), 1);
    QVERIFY(!iAgent->IsConnected());
}

void TestReverseRelay::losingTheControlConnectionClosesEverything()
{
    OpenData(2);
    TestDeviceClient first;
    TestDeviceClient second;
    first.Adopt(iRelay->TakeData(0));
    second.Adopt(iRelay->TakeData(1));
    QSignalSpy down(iAgent.get(), &RelayAgent::reverseServerDisconnect);
    iRelay->CloseControl();
    QTRY_COMPARE(down.count(), 1);
    QCOMPARE(iAgent->ConnectionCount(), 0);
    QTRY_VERIFY(first.Closed() && second.Closed());
    QVERIFY(PerfInfo::GetInstance().toString().contains("Revinetd:1N,2,0;"));
}

void TestReverseRelay::stopClosesEverything()
{
    OpenData(1);
    TestDeviceClient device;
    device.Adopt(iRelay->TakeData(0));
    iAgent->Stop();
    QCOMPARE(iAgent->ConnectionCount(), 0);
    QVERIFY(!iAgent->IsConnected());
    QTRY_VERIFY(device.Closed());
}

void TestReverseRelay::stoppedDataConnectionsLeaveNoTimerRunning()
{
    OpenData(2);
    TestDeviceClient busy;
    busy.Adopt(iRelay->TakeData(0));
    busy.Send(TestDeviceClient::Request("GET", kFileUrl));
    QTRY_VERIFY(!busy.Received().isEmpty());
    QList<QPointer<RelayProxy>> proxies;
    for (RelayProxy* proxy : iAgent->findChildren<RelayProxy*>())
        proxies << proxy;
    QCOMPARE(proxies.size(), 2);

    iAgent->Stop();
    for (const QPointer<RelayProxy>& proxy : std::as_const(proxies)) {
        QVERIFY(proxy);
        for (const QTimer* timer : proxy->findChildren<QTimer*>())
            QVERIFY2(!timer->isActive(), "a stopped data connection still has a timer running");
    }
    QTRY_VERIFY(
        std::all_of(proxies.cbegin(), proxies.cend(), [](const QPointer<RelayProxy>& p) { return !p; }));
}

void TestReverseRelay::proxyStatusFollowsTransfers()
{
    const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    auto status = [&](int percentage, qint64 toDownload, qint64 downloaded) {
        return declaration + "<proxystatus percentage=\"" + QByteArray::number(percentage) +
               "\" bytesToDownload=\"" + QByteArray::number(toDownload) + "\" bytesDownloaded=\"" +
               QByteArray::number(downloaded) + "\"/>";
    };
    QCOMPARE(iAgent->GetProxyStatus().trimmed(), status(10000, 0, 0));

    TestOriginServer origin;
    QVERIFY(origin.Listen());
    QVERIFY(WriteConnectPorts(iSettings.path(), {origin.Port()}));
    const QByteArray body = PatternBytes(100000);
    origin.SetReply("/update", {200, {}, body, true, false, 25000});
    OpenData(1);
    // A connection whose request length is not known yet.
    QCOMPARE(iAgent->GetProxyStatus().trimmed(), status(0, 0, 0));

    TestDeviceClient device;
    device.Adopt(iRelay->TakeData(0));
    device.Send(TestDeviceClient::Request("GET", origin.Url("/update")));
    QTRY_COMPARE(iAgent->GetProxyStatus().trimmed(), status(2500, 100000, 25000));
    origin.Resume();
    QTRY_VERIFY(device.HasAnswer());
    QVERIFY(device.Body() == body);
    QTRY_COMPARE(iAgent->GetProxyStatus().trimmed(), status(10000, 0, 0));
}

void TestReverseRelay::targetModeBridgesBytes()
{
    TestOriginServer echo;
    echo.SetEcho(true);
    QVERIFY(echo.Listen());
    QSignalSpy up(iAgent.get(), &RelayAgent::reverseServerConnect);
    iAgent->Start(QStringLiteral("127.0.0.1"), iRelay->Port(), QStringLiteral("127.0.0.1"), echo.Port());
    QTRY_COMPARE(up.count(), 1);
    iRelay->SendControl(QByteArray(1, RelayAgent::kOpenConnection));
    QTRY_COMPARE(iRelay->DataConnections().size(), 1);
    TestDeviceClient device;
    device.Adopt(iRelay->TakeData(0));
    const QByteArray bytes = PatternBytes(500000);
    device.Send(bytes);
    QTRY_COMPARE(device.Received().size(), bytes.size());
    QVERIFY(device.Received() == bytes);
}

void TestReverseRelay::waitForEndOfTransmissionEndsAtOnceWhenIdle()
{
    RelayProxy proxy(nullptr);
    QSignalSpy ended(&proxy, &RelayProxy::endOfTransmission);
    proxy.WaitForEndOfTransmission();
    QCOMPARE(ended.count(), 1);
    proxy.WaitForEndOfTransmission();
    QCOMPARE(ended.count(), 1);
}

QTEST_GUILESS_MAIN(TestReverseRelay)
#include "ReverseRelayTest.moc"
