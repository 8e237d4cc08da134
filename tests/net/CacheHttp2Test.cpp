// The download cache against nginx over HTTPS with HTTP/2, which Qt negotiates
// by default and whose header names are always lower case: a download stopped
// half way resumes by range instead of starting again. Skipped where nginx is
// missing (scripts/setup.sh installs it).

#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "NetworkAccessManager.h"
#include "SystemConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

void WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestCacheHttp2 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        CachedItem::SetTimeScaleForTesting(0.01);
        QVERIFY(iDir.isValid());
        SystemConfig::SetTestPath(iDir.filePath(QStringLiteral("settings")));
        const QString nginx = QStandardPaths::findExecutable(
            QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (nginx.isEmpty())
            QSKIP("nginx is not installed (scripts/setup.sh installs it)");

        QProcess ca;
        ca.start(QStringLiteral("bash"),
                 {QStringLiteral(KESTROVA_TEST_CA_SCRIPT), iDir.filePath(QStringLiteral("ca"))});
        QVERIFY(ca.waitForFinished(60000));
        QCOMPARE(ca.exitCode(), 0);
        // The test authority is trusted by this process only.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(iDir.filePath(QStringLiteral("ca/ca.pem")));
        QSslConfiguration::setDefaultConfiguration(tls);

        iData.resize(3 * 1024 * 1024);
        for (qsizetype i = 0; i < iData.size(); ++i)
            iData[i] = char((i * 7 + i / 4093) & 0xFF);
        QVERIFY(QDir().mkpath(iDir.filePath(QStringLiteral("www"))));
        WriteFile(iDir.filePath(QStringLiteral("www/map.bin")), iData);
        WriteFile(iDir.filePath(QStringLiteral("www/map.bin.md5")),
                  QCryptographicHash::hash(iData, QCryptographicHash::Md5).toHex());
        WriteFile(iDir.filePath(QStringLiteral("www/index.html")), "home");

        iPort = FreePort();
        const QString root = iDir.path();
        const QString config =
            QStringLiteral("%1daemon off;\npid %2/nginx.pid;\nerror_log %2/error.log warn;\n"
                           "events { worker_connections 32; }\n"
                           "http {\n"
                           "  log_format ranges '$server_protocol $status $uri $http_range';\n"
                           "  access_log %2/access.log ranges;\n"
                           "  client_body_temp_path %2; proxy_temp_path %2; fastcgi_temp_path %2;\n"
                           "  uwsgi_temp_path %2; scgi_temp_path %2;\n"
                           "  server {\n"
                           "    listen 127.0.0.1:%3 ssl http2;\n"
                           "    ssl_certificate %2/ca/server.pem;\n"
                           "    ssl_certificate_key %2/ca/server.key;\n"
                           "    root %2/www;\n"
                           "    location = /map.bin { limit_rate 1m; }\n"
                           "  }\n"
                           "}\n")
                .arg(getuid() == 0 ? QStringLiteral("user root;\n") : QString(), root)
                .arg(iPort);
        WriteFile(iDir.filePath(QStringLiteral("nginx.conf")), config.toUtf8());
        QDir().mkpath(iDir.filePath(QStringLiteral("logs")));
        iNginx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        iNginx.start(nginx, {QStringLiteral("-p"), root, QStringLiteral("-c"),
                             iDir.filePath(QStringLiteral("nginx.conf"))});
        QVERIFY(iNginx.waitForStarted(5000));
        QTcpSocket probe;
        QTRY_VERIFY_WITH_TIMEOUT(Connects(probe), 10000);
    }

    void cleanupTestCase()
    {
        if (iNginx.state() != QProcess::NotRunning) {
            iNginx.terminate();
            iNginx.waitForFinished(5000);
        }
    }

    void stoppedDownloadResumesOverHttp2()
    {
        const QString folder = iDir.filePath(QStringLiteral("cache"));
        const QString url = QStringLiteral("https://127.0.0.1:%1/map.bin").arg(iPort);
        {
            DownloadFileCache cache(iAccess, folder);
            cache.SetConnectivityCheckUrl(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(iPort)));
            cache.StartCache({url}, QStringLiteral("DEV1"));
            CachedItem* item = cache.GetCachedItem(url);
            QTRY_VERIFY_WITH_TIMEOUT(item->CacheLength() > 300000, 20000);
            cache.Stop();
            QVERIFY(item->CacheLength() < iData.size());
            // What HTTP/2 brought: header names in lower case.
            QVERIFY(cache.GetResponseFromDisk(item->Index()).contains("etag: "));
        }

        DownloadFileCache cache(iAccess, folder);
        cache.SetConnectivityCheckUrl(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(iPort)));
        const qint64 resumedFrom = cache.GetCachedItem(url)->CacheLength();
        QVERIFY(resumedFrom > 0);
        QSignalSpy complete(&cache, &DownloadFileCache::complete);
        cache.onDownloadsStart(QStringLiteral("DEV1"));
        QVERIFY(complete.wait(30000));
        CachedItem* item = cache.GetCachedItem(url);
        QVERIFY(item->Md5Validated());
        QCOMPARE(ReadFile(folder + QStringLiteral("/content") + QString::number(item->Index())), iData);

        const QByteArray log = ReadFile(iDir.filePath(QStringLiteral("access.log")));
        QVERIFY2(log.contains("HTTP/2.0 206 /map.bin bytes=" + QByteArray::number(resumedFrom) + "-"),
                 log.constData());
    }

private:
    bool Connects(QTcpSocket& probe) const
    {
        probe.abort();
        probe.connectToHost(QHostAddress::LocalHost, iPort);
        return probe.waitForConnected(200);
    }

    QTemporaryDir iDir;
    NetworkAccessManager iAccess;
    QProcess iNginx;
    QByteArray iData;
    quint16 iPort = 0;
};

QTEST_GUILESS_MAIN(TestCacheHttp2)
#include "CacheHttp2Test.moc"
