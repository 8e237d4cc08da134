// Whose socket is at the other end of a loopback connection: the peer's own
// row in the kernel's tables, over IPv4 and IPv6, for this user and another.
#include "LoopbackPeer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

class LoopbackPeerTest : public QObject
{
    Q_OBJECT

private slots:
    void thisUsersPeer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << "127.0.0.1";
        QTest::newRow("IPv6") << "::1";
    }
    void thisUsersPeer()
    {
        QFETCH(QString, address);
        QTcpServer server;
        if (!server.listen(QHostAddress(address), 0))
            QSKIP("no such loopback address here");
        QTcpSocket client;
        client.connectToHost(QHostAddress(address), server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket* accepted = server.nextPendingConnection();
        QString reason;
        QVERIFY2(Platform::LoopbackPeer::IsSameUser(accepted->peerAddress(), accepted->peerPort(),
                                                    accepted->localAddress(), accepted->localPort(), &reason),
                 qPrintable(reason));
        QVERIFY(Platform::LoopbackPeer::IsSameUser(accepted->socketDescriptor()));
        // Nobody is at a port that no socket has.
        QVERIFY(
            !Platform::LoopbackPeer::IsSameUser(accepted->peerAddress(), quint16(accepted->peerPort() ^ 1),
                                                accepted->localAddress(), accepted->localPort(), &reason));
        QVERIFY(reason.contains(QLatin1String("no socket")));
    }

    void anotherUsersPeer()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("useradd")).isEmpty())
            QSKIP("needs root, runuser and useradd to make a second user");
        const QString user = QStringLiteral("kpeer%1").arg(QCoreApplication::applicationPid());
        QCOMPARE(
            QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-N"), user}),
            0);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // curl holds its connection open until it is answered (or times out).
        QProcess curl;
        curl.start(QStringLiteral("runuser"),
                   {QStringLiteral("-u"), user, QStringLiteral("--"), QStringLiteral("curl"),
                    QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("20"),
                    QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())});
        const bool connected = server.waitForNewConnection(20000);
        QTcpSocket* accepted = connected ? server.nextPendingConnection() : nullptr;
        QString reason;
        const bool same = accepted && Platform::LoopbackPeer::IsSameUser(
                                          accepted->peerAddress(), accepted->peerPort(),
                                          accepted->localAddress(), accepted->localPort(), &reason);
        if (accepted)
            accepted->abort();
        curl.waitForFinished(20000);
        const QString uid = [&] {
            QProcess id;
            id.start(QStringLiteral("id"), {QStringLiteral("-u"), user});
            id.waitForFinished(5000);
            return QString::fromLatin1(id.readAllStandardOutput().trimmed());
        }();
        QProcess::execute(QStringLiteral("userdel"), {user});
        QVERIFY(connected);
        QVERIFY(!same);
        QVERIFY2(reason.endsWith(QLatin1String(" is user ") + uid), qPrintable(reason));
    }
};

QTEST_GUILESS_MAIN(LoopbackPeerTest)
#include "LoopbackPeerTest.moc"
