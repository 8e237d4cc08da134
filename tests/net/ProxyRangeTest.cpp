// Ranges and HEAD on a cached file, answered as a standard web server (nginx,
// run as a plain process with a configuration of its own) answers them for
// the same file: HTTP clients save what these answers say.

#include "DownloadFileCache.h"
#include "NetworkAccessManager.h"
#include "ProxyChain.h"
#include "ProxyServer.h"
#include "proxysupport/CacheFixture.h"
#include "proxysupport/TestDeviceClient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

const QByteArray kFileUrl = "http://maps.test/content/europe.img";
constexpr qint64 kFileSize = 3000;

quint16 FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

struct Answer
{
    QByteArray code;
    QByteArray length;
    QByteArray contentRange;
    QByteArray body;
};

} // namespace

class TestProxyRange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void answersAsTheWebServerDoes_data();
    void answersAsTheWebServerDoes();
    void severalRangesGetTheWholeFile();

private:
    Answer Ask(quint16 port, const QByteArray& method, const QByteArray& target, const QByteArray& range);

    QTemporaryDir iDir;
    QByteArray iFile;
    QProcess iNginx;
    quint16 iNginxPort = 0;
    std::unique_ptr<NetworkAccessManager> iNetwork;
    std::unique_ptr<DownloadFileCache> iCache;
    std::unique_ptr<ProxyServer> iServer;
};

void TestProxyRange::initTestCase()
{
    QVERIFY(iDir.isValid());
    iFile = PatternBytes(kFileSize);
    const QString cache = iDir.filePath(QStringLiteral("cache"));
    QVERIFY(WriteCacheFolder(cache, {{kFileUrl, 200, iFile}}));
    iNetwork = std::make_unique<NetworkAccessManager>();
    iCache = std::make_unique<DownloadFileCache>(*iNetwork, cache);
    iServer = std::make_unique<ProxyServer>(iCache.get(), ProxyChain());
    QVERIFY(iServer->Listen(QHostAddress::LocalHost, 0));

    QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (nginx.isEmpty() && QFile::exists(QStringLiteral("/usr/sbin/nginx")))
        nginx = QStringLiteral("/usr/sbin/nginx");
    if (nginx.isEmpty())
        QSKIP("nginx is not installed (bash scripts/setup.sh)");
    QVERIFY(QDir().mkpath(iDir.filePath(QStringLiteral("www"))));
    QVERIFY(QDir().mkpath(iDir.filePath(QStringLiteral("logs"))));
    QFile copy(iDir.filePath(QStringLiteral("www/europe.img")));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(iFile);
    copy.close();
    QFile::setPermissions(iDir.path(), QFile::permissions(iDir.path()) | QFile::ReadOther | QFile::ExeOther);

    iNginxPort = FreePort();
    const QByteArray root = iDir.path().toLocal8Bit();
    QFile conf(iDir.filePath(QStringLiteral("nginx.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write((::getuid() == 0 ? QByteArray("user root;\n") : QByteArray()) +
               "worker_processes 1;\ndaemon off;\npid " + root + "/nginx.pid;\nerror_log " + root +
               "/logs/error.log warn;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n"
               " client_body_temp_path " +
               root + "/logs;\n proxy_temp_path " + root + "/logs;\n fastcgi_temp_path " + root +
               "/logs;\n uwsgi_temp_path " + root + "/logs;\n scgi_temp_path " + root +
               "/logs;\n server {\n  listen 127.0.0.1:" + QByteArray::number(iNginxPort) + ";\n  root " +
               root + "/www;\n }\n}\n");
    conf.close();
    iNginx.start(nginx, {QStringLiteral("-p"), iDir.path(), QStringLiteral("-c"), conf.fileName()});
    QVERIFY(iNginx.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, iNginxPort);
            return probe.waitForConnected(200);
        }(),
        10000);
}

void TestProxyRange::cleanupTestCase()
{
    if (iNginx.state() != QProcess::NotRunning) {
        iNginx.terminate();
        iNginx.waitForFinished(5000);
    }
    if (iServer)
        iServer->ClosePendingChannels();
}

Answer TestProxyRange::Ask(quint16 port, const QByteArray& method, const QByteArray& target,
                           const QByteArray& range)
{
    TestDeviceClient client;
    client.ConnectTo(port);
    QList<QByteArray> headers;
    if (!range.isEmpty())
        headers << "Range: " + range;
    client.Send(TestDeviceClient::Request(method, target, headers));
    const bool head = method == "HEAD";
    if (!QTest::qWaitFor([&] { return client.HasAnswer(head); }, 10000))
        return {};
    Answer answer;
    answer.code = client.StatusLine().mid(9, 3);
    answer.length = client.Header("Content-Length");
    answer.contentRange = client.Header("Content-Range");
    if (!head && answer.code != "416")
        answer.body = client.Body();
    return answer;
}

void TestProxyRange::answersAsTheWebServerDoes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("range");
    QTest::newRow("whole file") << QByteArray("GET") << QByteArray();
    QTest::newRow("from a start") << QByteArray("GET") << QByteArray("bytes=1000-");
    QTest::newRow("start and end") << QByteArray("GET") << QByteArray("bytes=10-19");
    QTest::newRow("first byte") << QByteArray("GET") << QByteArray("bytes=0-0");
    QTest::newRow("last byte") << QByteArray("GET") << QByteArray("bytes=2999-");
    QTest::newRow("end past the end") << QByteArray("GET") << QByteArray("bytes=2990-99999");
    QTest::newRow("suffix") << QByteArray("GET") << QByteArray("bytes=-500");
    QTest::newRow("suffix longer than the file") << QByteArray("GET") << QByteArray("bytes=-99999");
    QTest::newRow("start past the end") << QByteArray("GET") << QByteArray("bytes=5000-");
    QTest::newRow("start at the size") << QByteArray("GET") << QByteArray("bytes=3000-3100");
    QTest::newRow("end before start") << QByteArray("GET") << QByteArray("bytes=20-10");
    QTest::newRow("empty suffix") << QByteArray("GET") << QByteArray("bytes=-0");
    QTest::newRow("not bytes") << QByteArray("GET") << QByteArray("items=0-9");
    QTest::newRow("head") << QByteArray("HEAD") << QByteArray();
    QTest::newRow("head with a range") << QByteArray("HEAD") << QByteArray("bytes=10-19");
}

void TestProxyRange::answersAsTheWebServerDoes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, range);
    if (iNginxPort == 0)
        QSKIP("no web server to compare with");
    const Answer expected = Ask(iNginxPort, method, "http://127.0.0.1/europe.img", range);
    const Answer actual = Ask(iServer->serverPort(), method, kFileUrl, range);
    QVERIFY(!expected.code.isEmpty());
    QCOMPARE(actual.code, expected.code);
    // The web server's 416 carries a page of its own; ours is empty.
    if (expected.code != "416")
        QCOMPARE(actual.length, expected.length);
    QCOMPARE(actual.contentRange, expected.contentRange);
    QVERIFY(actual.body == expected.body);
}

void TestProxyRange::severalRangesGetTheWholeFile()
{
    // A multipart answer is allowed but not needed: the whole file is.
    const Answer actual = Ask(iServer->serverPort(), "GET", kFileUrl, "bytes=0-9,20-29");
    QCOMPARE(actual.code, QByteArray("200"));
    QCOMPARE(actual.length, QByteArray::number(kFileSize));
    QVERIFY(actual.body == iFile);
}

QTEST_GUILESS_MAIN(TestProxyRange)
#include "ProxyRangeTest.moc"
