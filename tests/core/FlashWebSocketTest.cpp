#include "CoreSettings.h"
#include "DeviceStatusInlineServer.h"
#include "FlashChannelFixture.h"
#include "FlashHttpProbe.h"
#include "FlashOriginPolicy.h"
#include "IniFile.h"

#include <QFile>
#include <QNetworkRequest>
#include <QWebSocket>

namespace {

const QString kMakerPage = QStringLiteral("https://maps.zorvik.com");

// The maker's page as today's browsers let it reach the link: a WebSocket
// whose binary messages carry frames.
class WebSocketPage : public QObject
{
    Q_OBJECT

public:
    WebSocketPage(quint16 port, const QString& origin)
    {
        connect(&iSocket, &QWebSocket::connected, this, [this] { iConnected = true; });
        connect(&iSocket, &QWebSocket::disconnected, this, [this] { iClosed = true; });
        connect(&iSocket, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray& message) { iReceived += message; });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        if (!origin.isNull())
            request.setRawHeader("Origin", origin.toUtf8());
        iSocket.open(request);
    }

    void Send(const QByteArray& bytes) { iSocket.sendBinaryMessage(bytes); }

    QList<FlashMessage> Frames() const
    {
        QByteArray copy = iReceived;
        return FlashFrameParser::Parse(copy);
    }

    QWebSocket iSocket;
    QByteArray iReceived;
    bool iConnected = false;
    bool iClosed = false;
};

QByteArray LogText()
{
    QFile log(Logger::LoggerFileName());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

} // namespace

// The browser link over WebSocket: the same frames, documents and pushes as
// over a plain socket, for pages of the allowed origins only.
class FlashWebSocketTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrowserLinkTestProcess> iProcess;

private slots:
    void initTestCase() { iProcess = std::make_unique<BrowserLinkTestProcess>(); }
    void cleanupTestCase() { iProcess.reset(); }

    void init()
    {
        CoreSettings::Reset();
        DeviceStatusInlineServer::GetInstance().Clear();
    }

    void originRules_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<bool>("result");

        const QString maker = QStringLiteral("https://*.zorvik.com");
        QTest::newRow("subdomain") << "https://maps.zorvik.com" << maker << true;
        QTest::newRow("deeper subdomain") << "https://a.b.zorvik.com" << maker << true;
        QTest::newRow("case") << "HTTPS://Maps.Zorvik.COM" << maker << true;
        QTest::newRow("default port written") << "https://maps.zorvik.com:443" << maker << true;
        QTest::newRow("bare domain is no subdomain") << "https://zorvik.com" << maker << false;
        QTest::newRow("other scheme") << "http://maps.zorvik.com" << maker << false;
        QTest::newRow("other port") << "https://maps.zorvik.com:8443" << maker << false;
        QTest::newRow("look-alike suffix") << "https://mapszorvik.com" << maker << false;
        QTest::newRow("domain as prefix") << "https://maps.zorvik.com.example.net" << maker << false;
        QTest::newRow("null origin") << "null" << maker << false;
        QTest::newRow("missing origin") << "" << maker << false;
        QTest::newRow("wildcard in the origin") << "https://*.zorvik.com" << maker << false;
        QTest::newRow("path") << "https://maps.zorvik.com/x" << maker << false;
        QTest::newRow("exact with port") << "http://127.0.0.1:8080"
                                         << "http://127.0.0.1:8080" << true;
        QTest::newRow("exact, other port") << "http://127.0.0.1:8081"
                                           << "http://127.0.0.1:8080" << false;
        QTest::newRow("second of a list") << "http://localhost:9000"
                                          << "https://*.zorvik.com, http://localhost:9000" << true;
        QTest::newRow("IPv6") << "http://[::1]:8080"
                              << "http://[::1]:8080" << true;
        QTest::newRow("empty list") << "https://maps.zorvik.com"
                                    << "" << false;
        // Whatever follows the host must not make it look like another one.
        QTest::newRow("fragment") << "https://evil.com#.zorvik.com" << maker << false;
        QTest::newRow("query") << "https://evil.com?.zorvik.com" << maker << false;
        QTest::newRow("backslash") << "https://evil.com\\.zorvik.com" << maker << false;
        QTest::newRow("user information") << "https://maps.zorvik.com@evil.com" << maker << false;
        QTest::newRow("empty label") << "https://evil..zorvik.com" << maker << false;
        QTest::newRow("blank inside") << "https://evil.com .zorvik.com" << maker << false;
        QTest::newRow("port that is no number") << "https://maps.zorvik.com:44x3" << maker << false;
        QTest::newRow("empty port") << "https://maps.zorvik.com:" << maker << false;
        QTest::newRow("second colon") << "https://maps.zorvik.com:443:1" << maker << false;
        QTest::newRow("bad scheme") << "ht_tps://maps.zorvik.com" << maker << false;
    }

    void originRules()
    {
        QFETCH(QString, origin);
        QFETCH(QString, allowed);
        QFETCH(bool, result);
        QCOMPARE(FlashOriginPolicy::IsAllowed(origin, allowed.split(QLatin1Char(','))), result);
    }

    void upgradeClassification_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("expected");

        const int wait = int(FlashHttpProbe::Upgrade::WaitForMore);
        const int ws = int(FlashHttpProbe::Upgrade::WebSocket);
        const int none = int(FlashHttpProbe::Upgrade::None);
        QTest::newRow("handshake") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                                                 "Connection: Upgrade\r\n\r\n")
                                   << ws;
        QTest::newRow("header case") << QByteArray("GET / HTTP/1.1\r\nUPGRADE:  WebSocket\r\n\r\n") << ws;
        QTest::newRow("in a list") << QByteArray("GET / HTTP/1.1\r\nUpgrade: h2c, websocket\r\n\r\n") << ws;
        QTest::newRow("head still arriving")
            << QByteArray("GET / HTTP/1.1\r\nUpgrade: websocket\r\n") << wait;
        QTest::newRow("request line still arriving") << QByteArray("GET / HT") << wait;
        QTest::newRow("other upgrade") << QByteArray("GET / HTTP/1.1\r\nUpgrade: h2c\r\n\r\n") << none;
        QTest::newRow("plain GET") << QByteArray("GET /x HTTP/1.1\r\nHost: x\r\n\r\n") << none;
        QTest::newRow("POST") << QByteArray("POST / HTTP/1.1\r\n") << none;
        QTest::newRow("alive probe at its request line")
            << QByteArray("GET /alive.js?callback=cb HTTP/1.1\r\n") << none;
    }

    void upgradeClassification()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, expected);
        QCOMPARE(int(FlashHttpProbe::ClassifyUpgrade(head, FlashFrameParser::kBufferLimit)), expected);
    }

    void aPageTalksTheWireFormatOverWebSocket()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        channel.onDeviceStateChanged(Device(L"A1", Connected));
        WebSocketPage page(channel.ProtocolPort(), kMakerPage);
        QTRY_VERIFY(page.iConnected);

        page.Send(Frame("HAND", 9));
        QTRY_COMPARE(FrameNames(page.Frames()), (QStringList{"HAND:65536", "DEST:0"}));
        QVERIFY(page.Frames().last().GetContent()->contains("A1"));

        // A frame split over two messages, then two frames in one message.
        QSignalSpy started(&channel, &FlashChannel::statusStart);
        const QByteArray subscription = Frame("JOBS", 11, "<job-status interval=\"2000\" muid=\"A1\"/>");
        page.Send(subscription.left(7));
        page.Send(subscription.mid(7));
        QTRY_COMPARE(started.size(), 1);
        page.Send(Frame("PING", 1) + Frame("PING", 2));
        QTRY_COMPARE(FrameNames(page.Frames()).mid(2), (QStringList{"PONG:1", "PONG:2"}));

        channel.onStatus(kJobStatus);
        QTRY_COMPARE(FrameNames(page.Frames()).mid(4), QStringList{"JOBS:11"});
        QCOMPARE(*page.Frames().last().GetContent(), kJobStatus);
    }

    void aBroadcastReachesPlainAndWebSocketPages()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        FlashTestClient plain(channel.ProtocolPort());
        WebSocketPage page(channel.ProtocolPort(), kMakerPage);
        QTRY_VERIFY(page.iConnected);
        plain.Send(Frame("PING", 1));
        QTRY_COMPARE(FrameNames(plain.Frames()), QStringList{"PONG:1"});

        channel.onDeviceStateChanged(Device(L"B2", Connected));
        QTRY_COMPARE(FrameNames(FramesOf(plain, "DEST")), QStringList{"DEST:0"});
        QTRY_COMPARE(FrameNames(page.Frames()), QStringList{"DEST:0"});
        QCOMPARE(*page.Frames().first().GetContent(), *FramesOf(plain, "DEST").first().GetContent());
    }

    void aBroadcastBeforeTheFirstBytesWaitsForThem_data()
    {
        QTest::addColumn<bool>("webSocket");
        QTest::newRow("WebSocket handshake") << true;
        QTest::newRow("plain socket") << false;
    }

    void aBroadcastBeforeTheFirstBytesWaitsForThem()
    {
        QFETCH(bool, webSocket);
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, channel.ProtocolPort());
        QVERIFY(raw.waitForConnected(5000));
        QTRY_VERIFY(channel.IsBrowserConnected());
        // A unit is announced before the page has said what it speaks.
        channel.onDeviceStateChanged(Device(L"A1", Connected));
        QTest::qWait(100); // nothing to observe: nothing may arrive
        QCOMPARE(raw.bytesAvailable(), 0);

        QByteArray answer;
        if (webSocket) {
            raw.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\nOrigin: " +
                      kMakerPage.toUtf8() + "\r\n\r\n");
            // The handshake's answer comes first, the held frame after it.
            QTRY_VERIFY((answer += raw.readAll()).contains("DEST"));
            QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.left(200).constData());
            QVERIFY(answer.indexOf("DEST") > answer.indexOf("\r\n\r\n"));
        } else {
            raw.write(Frame("PING", 4));
            QTRY_VERIFY((answer += raw.readAll()).contains("PONG"));
            QCOMPARE(FrameNames(FlashFrameParser::Parse(answer)), (QStringList{"DEST:0", "PONG:4"}));
        }
    }

    void aBroadcastBeforeAPolicyRequestDoesNotPrecedeItsAnswer()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, channel.ProtocolPort());
        QVERIFY(raw.waitForConnected(5000));
        QTRY_VERIFY(channel.IsBrowserConnected());
        channel.onDeviceStateChanged(Device(L"A1", Connected));
        QTest::qWait(100);
        QCOMPARE(raw.bytesAvailable(), 0);
        // An older plug-in asks for the policy in two writes: the answer it
        // reads must be the policy document, not a frame meant for pages.
        raw.write("<policy-file");
        raw.flush();
        QTest::qWait(100);
        channel.onDeviceStateChanged(Device(L"A1", Connected));
        raw.write(QByteArray("-request/>\0", 11));
        QByteArray answer;
        QTRY_VERIFY((answer += raw.readAll()).contains('\0'));
        QVERIFY2(answer.startsWith("<?xml version=\"1.0\"?><cross-domain-policy>"),
                 answer.left(60).toHex().constData());
    }

    void pagesOfOtherOriginsAreRefused_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::newRow("other site") << QStringLiteral("https://evil.example");
        QTest::newRow("look-alike") << QStringLiteral("https://zorvik.com.evil.example");
        QTest::newRow("plain http") << QStringLiteral("http://maps.zorvik.com");
        QTest::newRow("no origin") << QString();
    }

    void pagesOfOtherOriginsAreRefused()
    {
        QFETCH(QString, origin);
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        QSignalSpy connected(&channel, &FlashChannel::browserConnected);
        QSignalSpy disconnected(&channel, &FlashChannel::browserDisconnected);

        // The raw handshake shows the answer a browser gets.
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, channel.ProtocolPort());
        QVERIFY(raw.waitForConnected(5000));
        QByteArray handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n";
        if (!origin.isNull())
            handshake += "Origin: " + origin.toUtf8() + "\r\n";
        raw.write(handshake + "\r\n");
        QByteArray answer;
        QTRY_VERIFY((answer += raw.readAll()).contains("\r\n\r\n") ||
                    raw.state() != QAbstractSocket::ConnectedState);
        answer += raw.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 403"), answer.constData());
        QTRY_COMPARE(raw.state(), QAbstractSocket::UnconnectedState);

        // A refused page never gets a frame.
        WebSocketPage page(channel.ProtocolPort(), origin);
        QTRY_VERIFY(page.iClosed);
        QVERIFY(!page.iConnected);
        channel.onDeviceStateChanged(Device(L"A1", Connected));
        QCOMPARE(page.iReceived, QByteArray());
        QTRY_COMPARE(disconnected.size(), connected.size());
        QTRY_VERIFY(!channel.IsBrowserConnected());
        if (!origin.isEmpty())
            QVERIFY(LogText().contains(origin.toUtf8()));
    }

    void theSettingsNameTheAllowedOrigins()
    {
        IniFile settings;
        settings.SetKeyValue(QStringLiteral("WebConnector"), QStringLiteral("AllowedOrigins"),
                             QStringLiteral("http://127.0.0.1:8123"));
        CoreSettings::Apply(settings);
        FlashChannel channel;
        QVERIFY(StartChannel(channel));

        WebSocketPage local(channel.ProtocolPort(), QStringLiteral("http://127.0.0.1:8123"));
        QTRY_VERIFY(local.iConnected);
        WebSocketPage maker(channel.ProtocolPort(), kMakerPage);
        QTRY_VERIFY(maker.iClosed);
        QVERIFY(!maker.iConnected);
    }

    void whatBreaksTheWireFormatEndsTheConnection_data()
    {
        QTest::addColumn<bool>("text");
        QTest::newRow("text message") << true;
        QTest::newRow("message larger than the receive buffer") << false;
    }

    void whatBreaksTheWireFormatEndsTheConnection()
    {
        QFETCH(bool, text);
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        WebSocketPage page(channel.ProtocolPort(), kMakerPage);
        QTRY_VERIFY(page.iConnected);
        if (text)
            page.iSocket.sendTextMessage(QStringLiteral("HAND"));
        else
            page.Send(QByteArray(FlashFrameParser::kBufferLimit + 1, 'x'));
        QTRY_VERIFY(page.iClosed);
        QTRY_VERIFY(!channel.IsBrowserConnected());
    }

    void tokensNeverReachTheLogOverWebSocket()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        QSignalSpy request(&channel, &FlashChannel::authenticationSubstitutionTokenRequest);
        WebSocketPage page(channel.ProtocolPort(), kMakerPage);
        QTRY_VERIFY(page.iConnected);
        page.Send(Frame("TOKN", 4,
                        "<login-token muid=\"A1\" level=\"2\" lifetime=\"60\" token=\"websocket-secret\"/>"));
        QTRY_COMPARE(request.size(), 1);
        QVERIFY(LogText().contains("MessageType: TOKN"));
        QVERIFY(!LogText().contains("websocket-secret"));
    }
};

QTEST_GUILESS_MAIN(FlashWebSocketTest)
#include "FlashWebSocketTest.moc"
