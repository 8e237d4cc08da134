#include "CoreSettings.h"
#include "FlashTestServer.h"
#include "Logger.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// A browser connection over a real loopback socket: what the page writes and
// what the connection delivers or answers.
class FlashConnectionTest : public QObject
{
    Q_OBJECT

    QTemporaryDir iDir;

    static QStringList Types(const QList<FlashMessage>& messages)
    {
        QStringList types;
        for (const FlashMessage& message : messages)
            types << message.GetMessageType() + QLatin1Char(':') + QString::number(message.GetID());
        return types;
    }

private slots:
    void initTestCase()
    {
        Logger::SetLoggerFileName(iDir.filePath(QStringLiteral("Log.txt")));
        Logger::GetInstance().SetLevel(Logger::Information | Logger::Error | Logger::Warning | Logger::Trace);
    }

    void receivesFramesHoweverTheyAreSplit_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QStringList>("messages");

        const QByteArray ping = Frame("PING", 7);
        const QByteArray vers = Frame("VERS", 8);
        const QByteArray jobs = Frame("JOBS", 11, "<job-status interval=\"2000\" muid=\"AB\"/>");
        QByteArray tooLong = Frame("VERS", 3, "abc");
        tooLong[15] = 4;

        QTest::newRow("one frame") << QList<QByteArray>{ping} << QStringList{"PING:7"};
        QTest::newRow("two frames in one write")
            << QList<QByteArray>{ping + jobs} << QStringList{"PING:7", "JOBS:11"};
        QTest::newRow("split in the header")
            << QList<QByteArray>{jobs.left(6), jobs.mid(6)} << QStringList{"JOBS:11"};
        QTest::newRow("split in the end marker")
            << QList<QByteArray>{jobs.chopped(2), jobs.right(2) + vers} << QStringList{"JOBS:11", "VERS:8"};
        QTest::newRow("byte by byte") << [&] {
            QList<QByteArray> bytes;
            for (char c : ping)
                bytes << QByteArray(1, c);
            return bytes;
        }() << QStringList{"PING:7"};
        QTest::newRow("wrong length, then a good frame")
            << QList<QByteArray>{tooLong, ping} << QStringList{"PING:7"};
        QTest::newRow("garbage, then frames")
            << QList<QByteArray>{"\x01\x02garbage", ping + vers} << QStringList{"PING:7", "VERS:8"};
    }

    void receivesFramesHoweverTheyAreSplit()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QStringList, messages);

        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        for (const QByteArray& bytes : writes) {
            client.Send(bytes);
            QTest::qWait(5); // let each write arrive on its own
        }
        QTRY_COMPARE(Types(server.iMessages), messages);
        QCOMPARE(server.iDrops, 0);
    }

    void deliversContentIntact()
    {
        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        const QByteArray content = QStringLiteral("<device muid=\"Ä1\"/>").toUtf8();
        client.Send(Frame("MUID", 3, content));
        QTRY_COMPARE(server.iMessages.size(), 1);
        QVERIFY(server.iMessages.first().GetContent());
        QCOMPARE(*server.iMessages.first().GetContent(), content);
    }

    void sendsFrames()
    {
        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        // A connection takes frames once its first bytes show it speaks them.
        client.Send(Frame("PING", 7));
        QTRY_VERIFY(server.Last() && server.Last()->TakesFrames());
        FlashMessage pong(QStringLiteral("PONG"), 7);
        QVERIFY(server.Last()->SendMessage(pong));
        FlashMessage vers(QStringLiteral("VERS"), 9);
        const QByteArray content = "<application version=\"1.2.3\" build=\"456\"/>";
        vers.SetContent(new QByteArray(content));
        QVERIFY(server.Last()->SendMessage(vers));
        QVERIFY(!server.Last()->SendMessage(FlashMessage(QStringLiteral("BAD"), 1)));

        QTRY_COMPARE(client.iReceived.size(), 20 + 20 + content.size());
        QCOMPARE(client.iReceived.left(20), QByteArray("ZVNCPONG\x00\x00\x00\x07\x00\x00\x00\x00ZVZV", 20));
        QCOMPARE(Types(client.Frames()), (QStringList{"PONG:7", "VERS:9"}));
    }

    // Frames that together fill more than a receive buffer, written at once:
    // all of them arrive although the peer then writes nothing more.
    void readsEverythingTheSocketHolds()
    {
        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        QByteArray bytes;
        for (quint32 id = 1; id <= 5; ++id)
            bytes += Frame("JOBS", id, QByteArray(5000, char('a' + id)));
        client.Send(bytes);
        QTRY_COMPARE(server.iMessages.size(), 5);
        QCOMPARE(server.iMessages.last().GetID(), 5u);
        QCOMPARE(*server.iMessages.last().GetContent(), QByteArray(5000, 'f'));
        QCOMPARE(server.iDrops, 0);
    }

    void aFrameThatCanNeverFitDropsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray header = FlashFrameParser::StartMarker() + "JOBS" + QByteArray(4, '\0');
        QTest::newRow("announced, then sent")
            << header + FlashFrameParser::EncodeUInt32(9000) + QByteArray(9000, 'x');
    }

    // A length far beyond the buffer with the end marker close behind is a
    // wrong length: that frame is dropped at its marker and the next one is
    // delivered, whether the header came alone or with the rest.
    void aWrongLengthBeyondTheBufferDropsOnlyThatFrame_data()
    {
        QTest::addColumn<bool>("headerAlone");
        QTest::newRow("in one piece") << false;
        QTest::newRow("header first") << true;
    }

    void aWrongLengthBeyondTheBufferDropsOnlyThatFrame()
    {
        QFETCH(bool, headerAlone);
        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        const QByteArray header = FlashFrameParser::StartMarker() + "JOBS" + QByteArray(4, '\0') +
                                  FlashFrameParser::EncodeUInt32(100000);
        const QByteArray rest = QByteArray("<x/>") + FlashFrameParser::EndMarker() + Frame("PING", 7);
        if (headerAlone) {
            client.Send(header);
            // Read and taken for a frame connection before the rest comes.
            QTRY_VERIFY(server.Last() && server.Last()->TakesFrames());
            client.Send(rest);
        } else {
            client.Send(header + rest);
        }
        QTRY_COMPARE(server.iMessages.size(), 1);
        QCOMPARE(server.iMessages.first().GetID(), 7u);
        QCOMPARE(server.iDrops, 0);
        QVERIFY(!client.iClosed);
    }

    void aFrameThatCanNeverFitDropsTheConnection()
    {
        QFETCH(QByteArray, bytes);

        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        client.Send(bytes);
        QTRY_VERIFY(client.iClosed);
        QCOMPARE(server.iDrops, 1);
        QVERIFY(server.iMessages.isEmpty());
    }

    void garbageFillingTheBufferIsClearedAndTheConnectionKept()
    {
        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        client.Send(QByteArray(9000, '\x01'));
        client.Send(Frame("PING", 7));
        QTRY_COMPARE(server.iMessages.size(), 1);
        QCOMPARE(server.iMessages.first().GetID(), 7u);
        QCOMPARE(server.iDrops, 0);
        QVERIFY(!client.iClosed);
    }

    void answersThePolicyRequest()
    {
        CoreSettings::Reset();
        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        client.Send(QByteArray("<policy-file-request/>\0", 23));
        QTRY_VERIFY(client.iReceived.endsWith('\0'));
        QVERIFY(client.iReceived.startsWith("<?xml version=\"1.0\"?><cross-domain-policy>"));
        QVERIFY(client.iReceived.contains(QStringLiteral("domain=\"%1\" to-ports=\"%2\"")
                                              .arg(QString::fromLatin1(CoreSettings::kDefaultPolicyDomain))
                                              .arg(server.serverPort())
                                              .toUtf8()));
        QVERIFY(server.iMessages.isEmpty());
    }

    void answersTheAliveProbe_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("plain name")
            << QList<QByteArray>{"GET /alive.js?callback=cb123&x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}
            << QByteArray("cb123();");
        QTest::newRow("quoted name, split request")
            << QList<QByteArray>{"GE", "T /alive.js?callback=%22cb%22 HTTP/1.1\r", "\nHost: x\r\n\r\n"}
            << QByteArray("cb();");
        QTest::newRow("unsafe name")
            << QList<QByteArray>{"GET /alive.js?callback=x;alert(1)// HTTP/1.1\r\n\r\n"} << QByteArray();
        QTest::newRow("no callback") << QList<QByteArray>{"GET /alive.js?v=1 HTTP/1.1\r\n\r\n"}
                                     << QByteArray();
    }

    void answersTheAliveProbe()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QByteArray, body);

        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        for (const QByteArray& bytes : writes) {
            client.Send(bytes);
            QTest::qWait(5);
        }
        QTRY_VERIFY(client.iClosed);
        QCOMPARE(server.iDrops, 1);
        if (body.isEmpty()) {
            QVERIFY(client.iReceived.isEmpty());
        } else {
            QVERIFY(client.iReceived.startsWith("HTTP/1.1 200 OK\r\n"));
            QVERIFY(client.iReceived.contains("Content-Length: " + QByteArray::number(body.size()) + "\r\n"));
            QVERIFY(client.iReceived.contains("Content-Type: text/javascript\r\n"));
            QVERIFY(client.iReceived.endsWith("\r\n\r\n" + body));
        }
    }

    // A page on any site can have the browser post to the port; frames in the
    // request must not reach the program.
    void neverParsesFramesOfAnHttpRequest_data()
    {
        QTest::addColumn<QByteArray>("request");
        const QByteArray frames = Frame("LIST", 1) + Frame("PAUS", 2) +
                                  Frame("ASSO", 3, "<association-check userid=\"evil\" muid=\"A1\"/>");
        QTest::newRow("post with frames in the body")
            << "POST /anything HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nContent-Type: text/plain\r\n\r\n" + frames;
        QTest::newRow("frames in the request target")
            << "GET /" + frames.toPercentEncoding() + " HTTP/1.1\r\n\r\n";
        QTest::newRow("alive probe with frames behind it")
            << "POST /alive.js?callback=cb HTTP/1.1\r\nContent-Length: 70\r\n\r\n" + frames;
        QTest::newRow("request line in pieces, frames first") << "PUT " + frames + "\r\n";
        // As a proxy passes on what a unit sends it: any method, any case.
        QTest::newRow("lower-case method")
            << "zvnc http://127.0.0.1:4000/ HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n\r\n" + frames;
        QTest::newRow("method named like a frame")
            << "ZVNCHAND http://127.0.0.1:4000/ HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n\r\n" + frames;
    }

    void neverParsesFramesOfAnHttpRequest()
    {
        QFETCH(QByteArray, request);

        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        client.Send(request);
        QTRY_VERIFY(client.iClosed);
        QTest::qWait(20);
        QVERIFY(server.iMessages.isEmpty());
        QVERIFY(!client.iReceived.contains("ZVNC"));
    }

    // Broadcasts go to every connection; one that is an HTTP request must not
    // get frames, neither in its answer nor while its request line arrives.
    void anHttpConnectionIsSentNoFrames()
    {
        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        QTRY_VERIFY(server.Last());
        client.Send("GET /alive.js?callback=cb HTTP/1.1");
        QTRY_VERIFY(!server.Last()->TakesFrames());
        FlashMessage device(QStringLiteral("DEST"), 0);
        device.SetContent(QByteArray("<device status=\"connected\"/>"));
        // Held while the head may still turn out a WebSocket handshake.
        server.Last()->SendMessage(device);

        client.Send("\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_VERIFY(client.iClosed);
        QVERIFY(client.iReceived.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(client.iReceived.endsWith("\r\n\r\ncb();"));
        QVERIFY(!client.iReceived.contains("ZVNC"));
    }

    void tokensNeverReachTheLog()
    {
        FlashTestServer server;
        FlashTestClient client(server.serverPort());
        client.Send(Frame(
            "TOKN", 4, "<login-token muid=\"A1\" level=\"2\" lifetime=\"60\" token=\"incoming-secret\"/>"));
        QTRY_COMPARE(server.iMessages.size(), 1);
        FlashMessage response(QStringLiteral("TOKR"), 0);
        response.SetContent(QByteArray("<login-token muid=\"A1\" code=\"200\" token=\"outgoing-secret\"/>"));
        QVERIFY(server.Last()->SendMessage(response));
        QTRY_VERIFY(client.iReceived.contains("outgoing-secret"));

        QFile log(Logger::LoggerFileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains("MessageType: TOKN"));
        QVERIFY(text.contains("token=\\\"[redacted]\\\"") || text.contains("token=\"[redacted]\""));
        QVERIFY(!text.contains("incoming-secret"));
        QVERIFY(!text.contains("outgoing-secret"));
    }
};

QTEST_GUILESS_MAIN(FlashConnectionTest)
#include "FlashConnectionTest.moc"
