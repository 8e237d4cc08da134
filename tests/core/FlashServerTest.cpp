#include "FlashServer.h"

#include "FlashChannelFixture.h"
#include "Logger.h"
#include "SingletonHook.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>
#include <vector>

// The browser link port as a whole: which connections are served, when the
// browser counts as connected, and what a request that is no frame can do.
class FlashServerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrowserLinkTestProcess> iProcess;

private slots:
    void initTestCase() { iProcess = std::make_unique<BrowserLinkTestProcess>(); }
    void cleanupTestCase() { iProcess.reset(); }

    void listensOnTheLoopbackAddressOnly()
    {
        FlashChannel channel;
        QCOMPARE(channel.ProtocolPort(), quint16(4000));
        QVERIFY(StartChannel(channel));
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, channel.ProtocolPort());
        QVERIFY(probe.waitForConnected(5000));
        channel.Stop();
        QVERIFY(!channel.IsListening());
    }

    void aPortInUseIsReportedAndNotListenedOn()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        FlashChannel channel;
        QSignalSpy done(&channel, &FlashChannel::testDone);
        channel.Listen(other.serverPort());
        QVERIFY(done.wait(5000));
        QCOMPARE(done.first().first().value<quint16>(), other.serverPort());
        QCOMPARE(channel.ProtocolPort(), other.serverPort());
        QVERIFY(!channel.IsListening());
    }

    void onlyTheLastListenCounts()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        FlashChannel channel;
        QSignalSpy done(&channel, &FlashChannel::testDone);
        channel.Listen(other.serverPort());
        channel.Listen(0);
        QVERIFY(done.wait(5000));
        QTest::qWait(50);
        QCOMPARE(done.size(), 1);
        QVERIFY(channel.IsListening());
        QCOMPARE(done.first().first().value<quint16>(), channel.ProtocolPort());
        QVERIFY(channel.ProtocolPort() != other.serverPort());
    }

    // Every user of the machine reaches 127.0.0.1: the link is the browser's
    // of the user who runs the program. Another user's connection closes
    // before it is read, and the browser does not count as connected.
    void anotherUserGetsNothing()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("useradd")).isEmpty())
            QSKIP("needs root, runuser and useradd to make a second user");
        const QString user = QStringLiteral("kflash%1").arg(QCoreApplication::applicationPid());
        QCOMPARE(
            QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-N"), user}),
            0);
        FlashServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.AcceptConnections();
        QSignalSpy connected(&server, &FlashServer::browserConnected);
        const QString url =
            QStringLiteral("http://127.0.0.1:%1/alive.js?callback=cb").arg(server.serverPort());
        const auto curl = [&](const QStringList& runAs) {
            QProcess process;
            process.start(runAs.isEmpty() ? QStringLiteral("curl") : QStringLiteral("runuser"),
                          runAs + QStringList{QStringLiteral("-s"), QStringLiteral("-w"),
                                              QStringLiteral(" status=%{http_code}"), url});
            if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000))
                process.kill();
            return process.readAllStandardOutput();
        };
        const QByteArray other =
            curl({QStringLiteral("-u"), user, QStringLiteral("--"), QStringLiteral("curl")});
        QProcess::execute(QStringLiteral("userdel"), {user});
        QCOMPARE(other, QByteArray(" status=000"));
        QCOMPARE(connected.count(), 0);
        const QByteArray own = curl({});
        QVERIFY2(own.startsWith("cb(") && own.endsWith("status=200"), own.constData());
        QCOMPARE(connected.count(), 1);
    }

    void acceptFailingForWantOfDescriptorsPausesAndGoesOn()
    {
        FlashServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.AcceptConnections();
        QSignalSpy connected(&server, &FlashServer::browserConnected);
        // What Qt does when accept fails (out of descriptors): it stops
        // accepting and reports it.
        server.pauseAccepting();
        emit server.acceptError(QAbstractSocket::SocketResourceError);
        QTcpSocket page;
        page.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // Accepting goes on after a pause instead of never again.
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 5000);
    }

    // However many connections a local peer opens, the link holds a bounded
    // number: one more is closed at once, and room made is room again.
    void connectionsBeyondTheBoundAreClosedAtOnce()
    {
        FlashServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.AcceptConnections();
        std::vector<std::unique_ptr<QTcpSocket>> pages;
        const auto open = [&server] {
            auto page = std::make_unique<QTcpSocket>();
            page->connectToHost(QHostAddress::LocalHost, server.serverPort());
            return page;
        };
        for (int i = 0; i < FlashServer::kMaxConnections; ++i)
            pages.push_back(open());
        QTRY_COMPARE(server.ConnectionCount(), FlashServer::kMaxConnections);

        auto extra = open();
        QVERIFY(extra->waitForConnected(5000));
        QTRY_COMPARE(extra->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(server.ConnectionCount(), FlashServer::kMaxConnections);

        pages.front()->abort();
        QTRY_COMPARE(server.ConnectionCount(), FlashServer::kMaxConnections - 1);
        auto next = open();
        QTRY_COMPARE(server.ConnectionCount(), FlashServer::kMaxConnections);
        QCOMPARE(next->state(), QAbstractSocket::ConnectedState);
    }

    // Connections that never tell what they are (nothing at all, half a
    // request head) don't hold a place for ever; a page that has begun
    // framing may stay silent as long as it likes.
    void connectionsThatTellNothingAreDropped()
    {
        FlashConnection::SetTimeScaleForTesting(0.01);
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        // The page first: its deadline passes before the others'.
        FlashTestClient page(channel.ProtocolPort());
        page.Send(Frame("PING", 3));
        QTRY_COMPARE(FrameNames(page.Frames()), QStringList{"PONG:3"});
        FlashTestClient silent(channel.ProtocolPort());
        FlashTestClient halfHead(channel.ProtocolPort());
        halfHead.Send("GET /alive HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        QTRY_VERIFY(silent.iClosed);
        QTRY_VERIFY(halfHead.iClosed);
        QVERIFY(!page.iClosed);
        page.Send(Frame("PING", 4));
        QTRY_COMPARE(FrameNames(page.Frames()), (QStringList{"PONG:3", "PONG:4"}));
        FlashConnection::SetTimeScaleForTesting(1.0);
    }

    void theBrowserIsConnectedFromTheFirstToTheLastConnection()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        SignalRecorder signals_(&channel);

        auto first = std::make_unique<FlashTestClient>(channel.ProtocolPort());
        QTRY_VERIFY(channel.IsBrowserConnected());
        auto second = std::make_unique<FlashTestClient>(channel.ProtocolPort());
        second->Send(Frame("PING", 1));
        QTRY_COMPARE(FrameNames(second->Frames()), QStringList{"PONG:1"});
        QCOMPARE(signals_.Emitted(), QStringList{"browserConnected"});

        first->iSocket.abort();
        QTest::qWait(50);
        QVERIFY(channel.IsBrowserConnected());
        second->iSocket.disconnectFromHost();
        QTRY_VERIFY(!channel.IsBrowserConnected());
        QCOMPARE(signals_.Emitted(), (QStringList{"browserConnected", "browserDisconnected"}));

        // A new page after that is a new first connection.
        FlashTestClient third(channel.ProtocolPort());
        QTRY_VERIFY(channel.IsBrowserConnected());
        QCOMPARE(signals_.Emitted().count(QStringLiteral("browserConnected")), 2);
    }

    void connectionsBeforeAcceptingAreClosedAtOnce()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel, false));
        SignalRecorder signals_(&channel);

        FlashTestClient early(channel.ProtocolPort());
        early.Send(Frame("PING", 1) + Frame("LIST", 2));
        QTRY_VERIFY(early.iClosed);
        QVERIFY(early.iReceived.isEmpty());
        QVERIFY(!channel.IsBrowserConnected());

        channel.AcceptConnections();
        FlashTestClient later(channel.ProtocolPort());
        later.Send(Frame("PING", 3) + Frame("LIST", 4));
        QTRY_COMPARE(FrameNames(later.Frames()), QStringList{"PONG:3"});
        QTRY_COMPARE(signals_.Emitted(), (QStringList{"browserConnected", "trigger"}));
    }

    // A page on any site can make the browser send HTTP requests to the
    // port. Frames in such a request must reach no one.
    void anHttpRequestWithFramesTriggersNothing_data()
    {
        QTest::addColumn<QByteArray>("request");
        const QByteArray frames = Frame("LIST", 1) + Frame("PAUS", 2) + Frame("RESM", 3) + Frame("REFU", 4) +
                                  Frame("ASSO", 5, "<association-check userid=\"intruder\" muid=\"A1\"/>") +
                                  Frame("MUID", 6, "<device muid=\"B2\" category=\"ethernet\"/>") +
                                  Frame("JOBS", 7, "<job-status interval=\"100\" muid=\"B2\"/>") +
                                  Frame("TOKN", 8, "<login-token muid=\"A1\" level=\"1\" lifetime=\"60\"/>") +
                                  Frame("PING", 9);
        QTest::newRow("cross-site form post")
            << "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
                   QByteArray::number(frames.size()) + "\r\n\r\n" + frames;
        QTest::newRow("post to the alive script") << "POST /alive.js?callback=cb HTTP/1.1\r\n\r\n" + frames;
        QTest::newRow("frames in the request target")
            << "GET /" + frames.toPercentEncoding() + " HTTP/1.1\r\n\r\n";
    }

    void anHttpRequestWithFramesTriggersNothing()
    {
        QFETCH(QByteArray, request);

        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        SignalRecorder signals_(&channel);
        FlashTestClient page(channel.ProtocolPort());
        page.Send(request);
        QTRY_VERIFY(page.iClosed);
        QTRY_VERIFY(!channel.IsBrowserConnected());
        QTest::qWait(20);
        QVERIFY(!page.iReceived.contains("ZVNC"));
        QCOMPARE(signals_.Emitted(), (QStringList{"browserConnected", "browserDisconnected"}));
    }

    void theAliveProbeIsAnsweredAndClosed()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        SignalRecorder signals_(&channel);
        FlashTestClient page(channel.ProtocolPort());
        page.Send("GET /alive.js?callback=cb123&x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_VERIFY(page.iClosed);
        QVERIFY(page.iReceived.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(page.iReceived.endsWith("\r\n\r\ncb123();"));
        QTRY_COMPARE(signals_.Emitted(), (QStringList{"browserConnected", "browserDisconnected"}));
    }

    void aPolicyRequestCarriesTheServerPort()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        FlashTestClient page(channel.ProtocolPort());
        page.Send(QByteArray("<policy-file-request/>\0", 23));
        QTRY_VERIFY(page.iReceived.endsWith('\0'));
        QVERIFY(page.iReceived.contains("to-ports=\"" + QByteArray::number(channel.ProtocolPort()) + "\""));
    }

    // A peer that fills the buffer without ever finishing a frame is dropped;
    // the server goes on serving the others.
    void aHangingPeerIsDroppedAndOthersAreServed()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        FlashTestClient good(channel.ProtocolPort());
        FlashTestClient hanging(channel.ProtocolPort());
        hanging.Send("ZVNCJOBS" + QByteArray(9000, 'x'));
        QTRY_VERIFY(hanging.iClosed);
        good.Send(Frame("PING", 5));
        QTRY_COMPARE(FrameNames(good.Frames()), QStringList{"PONG:5"});
        QVERIFY(channel.IsBrowserConnected());
    }

    // A page that asks and asks and never reads what it is answered does not
    // make the program hold the answers without end: past the backlog bound
    // it is cut off, and a page that reads is still served.
    void aPageThatNeverReadsIsDroppedOnceItsBacklogIsFull()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        FlashTestClient good(channel.ProtocolPort());
        QTcpSocket greedy;
        // Qt stops taking bytes from the kernel once one waits unread.
        greedy.setReadBufferSize(1);
        greedy.connectToHost(QHostAddress::LocalHost, channel.ProtocolPort());
        QVERIFY(greedy.waitForConnected(5000));
        const auto open = [&] { return greedy.state() == QAbstractSocket::ConnectedState; };

        QByteArray burst;
        while (burst.size() < 64 * 1024)
            burst += Frame("HAND", 1);
        // Every small request is answered by a larger one: what the kernel's
        // buffers can't hold waits in the program, unless it is bounded.
        qint64 sent = 0;
        while (open() && sent < 16 * 1024 * 1024) {
            greedy.write(burst);
            sent += burst.size();
            QVERIFY(QTest::qWaitFor([&] { return greedy.bytesToWrite() == 0 || !open(); }, 5000));
        }
        QVERIFY2(!open(), qPrintable(QStringLiteral("still served after %1 bytes of requests").arg(sent)));
        good.Send(Frame("PING", 7));
        QTRY_COMPARE(FrameNames(good.Frames()), QStringList{"PONG:7"});
        QVERIFY(channel.IsBrowserConnected());
    }
};

QTEST_GUILESS_MAIN(FlashServerTest)
#include "FlashServerTest.moc"
