#include "FaultyFileServer.h"
#include "FetchProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using FetchProcess::Finish;
using FetchProcess::RecordedCacheLength;

namespace {

QByteArray Pattern(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + i / 4093 + seed) & 0xFF);
    return data;
}

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The content file the status file names for this href ("content" + index).
QByteArray CachedContent(const QString& folder, const QString& href)
{
    QFile status(folder + QStringLiteral("/cache-status.xml"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpression pattern(
        QStringLiteral("index=\"(\\d+)\"[^>]*href=\"%1\"").arg(QRegularExpression::escape(href)));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(status.readAll()));
    if (!match.hasMatch())
        return {};
    QFile content(folder + QStringLiteral("/content") + match.captured(1));
    return content.open(QIODevice::ReadOnly) ? content.readAll() : QByteArray();
}

// Squid on the loopback address with a small disk cache of its own, set up
// for large files and ranges the way docs/deployment.md describes.
class Squid
{
public:
    explicit Squid(const QString& folder) : iFolder(folder), iPort(FreePort()) {}
    ~Squid() { Stop(); }

    static QString Program()
    {
        return QStandardPaths::findExecutable(QStringLiteral("squid"), {"/usr/sbin"});
    }

    quint16 Port() const { return iPort; }
    QString Log(const char* name = "cache.log") const
    {
        QFile log(iFolder + QLatin1Char('/') + QLatin1String(name));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // Squid takes its port well after the test has picked it, so another
    // process on the machine may bind it first: a start that did not end
    // with squid listening there itself is tried again on another port.
    bool Start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt > 0) {
                Stop();
                iPort = FreePort();
            }
            if (StartOnce())
                return true;
        }
        return false;
    }

private:
    void Stop()
    {
        if (iProcess.state() == QProcess::NotRunning)
            return;
        iProcess.terminate();
        if (!iProcess.waitForFinished(10000))
            iProcess.kill();
        iProcess.waitForFinished(5000);
    }

    bool StartOnce()
    {
        QDir().mkpath(iFolder + QStringLiteral("/cache"));
        QFile::remove(iFolder + QStringLiteral("/cache.log")); // an earlier attempt's
        QFile config(iFolder + QStringLiteral("/squid.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral("http_port 127.0.0.1:%1\n"
                                    "acl loopback src 127.0.0.0/8\n"
                                    "http_access allow loopback\n"
                                    "http_access deny all\n"
                                    "cache_dir ufs %2/cache 512 4 16\n"
                                    "cache_mem 16 MB\n"
                                    "maximum_object_size 8 GB\n"
                                    "maximum_object_size_in_memory 512 KB\n"
                                    "range_offset_limit none\n"
                                    "quick_abort_min -1 KB\n"
                                    "collapsed_forwarding on\n"
                                    "refresh_pattern . 1440 100% 10080\n"
                                    "pid_filename %2/squid.pid\n"
                                    "cache_log %2/cache.log\n"
                                    "access_log stdio:%2/access.log\n"
                                    "cache_store_log none\n"
                                    "coredump_dir %2\n"
                                    "shutdown_lifetime 0 seconds\n")
                         .arg(iPort)
                         .arg(iFolder)
                         .toUtf8());
        config.close();
        if (geteuid() == 0) {
            // Squid leaves root for its own user; its folder must be that user's.
            if (const passwd* user = getpwnam("proxy"))
                QProcess::execute(QStringLiteral("chown"),
                                  {QStringLiteral("-R"), QStringLiteral("%1").arg(user->pw_uid), iFolder});
        }
        const QStringList base{QStringLiteral("-N"), QStringLiteral("-f"), config.fileName()};
        QProcess prepare;
        prepare.start(Program(), QStringList{QStringLiteral("-z")} + base);
        if (!prepare.waitForFinished(30000) || prepare.exitCode() != 0)
            return false;
        iProcess.setProcessChannelMode(QProcess::MergedChannels);
        iProcess.start(Program(), base);
        if (!iProcess.waitForStarted(5000))
            return false;
        // Its own log says when it listens on the port, which a connection
        // alone can't tell from another program there.
        const QString listening = QStringLiteral("local=127.0.0.1:%1 ").arg(iPort);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000 && iProcess.state() == QProcess::Running) {
            const QString log = Log();
            if (log.contains(QLatin1String("Accepting HTTP Socket connections")) && log.contains(listening))
                return true;
            if (log.contains(QLatin1String("Address already in use")))
                return false;
            QTest::qWait(100);
        }
        return false;
    }

    QString iFolder;
    quint16 iPort;
    QProcess iProcess;
};

} // namespace

// Many PCs behind one line, each with its own download cache, chained to one
// shared caching proxy: every content file crosses the line once, and a cache
// that was stopped midway still resumes by range through the proxy.
class SharedCachingProxyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (Squid::Program().isEmpty())
            QSKIP("squid is not installed (Debian package squid)");
        // Squid, running as its own user, must be able to reach its folder.
        QVERIFY(QFile::setPermissions(iDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther));
        iSquid = std::make_unique<Squid>(iDir.filePath(QStringLiteral("squid")));
        QVERIFY2(iSquid->Start(), qPrintable(iSquid->Log()));
        QVERIFY(iServer.Listen());
        iServer.AddFile("/", "home");
    }

    void cleanupTestCase() { iSquid.reset(); }

    void eachFileCrossesTheLineOnce()
    {
        const QByteArray map = Pattern(6 * 1024 * 1024, 1);
        const QByteArray voice = Pattern(700 * 1024, 2);
        iServer.AddFile("/europe.map", map);
        iServer.AddFile("/voice.pkg", voice);
        const QStringList urls{iServer.Url("/europe.map"), iServer.Url("/voice.pkg")};

        for (const QString& pc : {QStringLiteral("pc1"), QStringLiteral("pc2")}) {
            QProcess fetch;
            Start(fetch, pc, urls);
            QVERIFY(Finish(fetch));
            QCOMPARE(fetch.exitCode(), 0);
            QCOMPARE(CachedContent(Folder(pc), urls.at(0)), map);
            QCOMPARE(CachedContent(Folder(pc), urls.at(1)), voice);
        }

        // Two caches, each file once from the maker.
        QCOMPARE(iServer.CountRequests("GET", "/europe.map"), 1);
        QCOMPARE(iServer.CountRequests("GET", "/voice.pkg"), 1);
        QCOMPARE(iServer.BodyBytesSent("/europe.map"), qint64(map.size()));
        QCOMPARE(iServer.BodyBytesSent("/voice.pkg"), qint64(voice.size()));
        qInfo("bytes from the maker for two caches: %lld through the shared proxy, %lld without",
              iServer.BodyBytesSent("/europe.map") + iServer.BodyBytesSent("/voice.pkg"),
              2 * qint64(map.size() + voice.size()));
    }

    void aStoppedCacheResumesByRangeThroughTheProxy()
    {
        // Long enough for a checkpoint of the status file (8 MiB) well
        // before its end.
        const QByteArray data = Pattern(16 * 1024 * 1024, 3);
        iServer.AddFile("/update.pkg", data);
        iServer.SetBytesPerSecond("/update.pkg", 3 * 1024 * 1024);
        const QString url = iServer.Url("/update.pkg");
        const QString status = Folder(QStringLiteral("pc3")) + QStringLiteral("/cache-status.xml");

        QProcess first;
        Start(first, QStringLiteral("pc3"), {url});
        QTRY_VERIFY_WITH_TIMEOUT(RecordedCacheLength(status, url) > 0, 20000);
        first.kill();
        QVERIFY(first.waitForFinished(5000));
        const qint64 resumedFrom = RecordedCacheLength(status, url);
        QVERIFY(resumedFrom > 0 && resumedFrom < data.size());

        // The proxy goes on fetching the whole file for its cache; the
        // restarted cache asks it only for what it lacks.
        iServer.SetBytesPerSecond("/update.pkg", 0);
        QProcess second;
        Start(second, QStringLiteral("pc3"), {});
        QVERIFY(Finish(second));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(CachedContent(Folder(QStringLiteral("pc3")), url), data);
        // The proxy answered the resumed request with the range asked for.
        QTRY_VERIFY(iSquid->Log("access.log")
                        .contains(QRegularExpression(QStringLiteral("/206 \\d+ GET \\S+/update.pkg"))));
        QCOMPARE(iServer.CountRequests("GET", "/update.pkg"), 1);
        QCOMPARE(iServer.BodyBytesSent("/update.pkg"), qint64(data.size()));

        // A fourth cache gets the file from the proxy alone.
        QProcess other;
        Start(other, QStringLiteral("pc4"), {url});
        QVERIFY(Finish(other));
        QCOMPARE(other.exitCode(), 0);
        QCOMPARE(iServer.CountRequests("GET", "/update.pkg"), 1);
    }

private:
    QString Folder(const QString& pc) const { return iDir.filePath(pc); }

    void Start(QProcess& process, const QString& pc, const QStringList& urls)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(KESTROVA_FETCH),
                      QStringList{"--folder", Folder(pc), "--probe", iServer.Url("/"), "--proxy",
                                  QStringLiteral("127.0.0.1:%1").arg(iSquid->Port())} +
                          urls);
        QVERIFY(process.waitForStarted(5000));
    }

    QTemporaryDir iDir;
    FaultyFileServer iServer;
    std::unique_ptr<Squid> iSquid;
};

QTEST_GUILESS_MAIN(SharedCachingProxyTest)
#include "SharedCachingProxyTest.moc"
