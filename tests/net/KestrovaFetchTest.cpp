#include "FaultyFileServer.h"
#include "FetchProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using Fault = FaultyFileServer::Fault;
using FetchProcess::Finish;
using FetchProcess::RecordedCacheLength;
using FaultKind = FaultyFileServer::FaultKind;

namespace {

QByteArray Pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + i / 4093) & 0xFF);
    return data;
}

} // namespace

// The tool as a user runs it: a child process against a real server.
class TestKestrovaFetch : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        iDir.reset(new QTemporaryDir);
        iServer.reset(new FaultyFileServer);
        QVERIFY(iServer->Listen());
        iServer->AddFile("/", "home");
    }

    void cleanup() { iServer.reset(); }

    // Killed at about half of a download, the tool started again asks only
    // for what its status file counts as on the disk: at most one
    // checkpoint's worth (8 MiB) before the bytes the file held.
    void resumesAfterSigkill()
    {
        constexpr qint64 kMiB = 1024 * 1024;
        const QByteArray data = Pattern(int(24 * kMiB));
        iServer->AddFile("/map.bin", data);
        // Slower than 8 MiB in 2 s: the byte rule sets the checkpoints.
        iServer->SetBytesPerSecond("/map.bin", 3 * kMiB);
        const QString url = iServer->Url("/map.bin");
        const QString status = iDir->filePath(QStringLiteral("cache-status.xml"));
        const QString contentPath = iDir->filePath(QStringLiteral("content1"));

        QProcess first;
        Start(first, {url});
        // The first checkpoint, then on to about half of the file.
        QTRY_VERIFY_WITH_TIMEOUT(RecordedCacheLength(status, url) >= 8 * kMiB, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(contentPath).size() >= 12 * kMiB, 20000);
        QVERIFY(first.state() == QProcess::Running);
        first.kill(); // SIGKILL: no chance to write anything more
        QVERIFY(first.waitForFinished(5000));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        const qint64 held = QFileInfo(contentPath).size();
        const qint64 recorded = RecordedCacheLength(status, url);
        QVERIFY2(held < data.size() && recorded <= held && held - recorded <= 8 * kMiB,
                 qPrintable(QStringLiteral("held %1, recorded %2").arg(held).arg(recorded)));
        const qint64 sentBefore = iServer->BodyBytesSent("/map.bin");

        // Restarted without URLs: it resumes what the status file holds.
        iServer->SetBytesPerSecond("/map.bin", 0);
        QProcess second;
        Start(second, {});
        QVERIFY(Finish(second));
        const QByteArray output = second.readAllStandardOutput();
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(output.contains("signal: started\n"), output.constData());
        QVERIFY(output.contains("signal: complete\n"));
        QVERIFY(output.contains("status=\"success\""));

        // From the recorded length, not from the end of the file: the bytes
        // past it were not known to be on the disk and were cut off.
        const FaultyFileServer::Received& last = iServer->Requests().constLast();
        QCOMPARE(last.path, QByteArray("/map.bin"));
        QCOMPARE(last.headers.value("range"), QStringLiteral("bytes=%1-").arg(recorded).toLatin1());
        QCOMPARE(last.headers.value("if-range"), iServer->ETag("/map.bin"));
        QCOMPARE(iServer->BodyBytesSent("/map.bin") - sentBefore, data.size() - recorded);

        QFile content(contentPath);
        QVERIFY(content.open(QIODevice::ReadOnly));
        QVERIFY(content.readAll() == data);
    }

    void terminationStopsAndKeepsProgress()
    {
        iServer->AddFile("/map.bin", Pattern(2 * 1024 * 1024));
        iServer->SetBytesPerSecond("/map.bin", 512 * 1024);
        QProcess process;
        Start(process, {iServer->Url("/map.bin")});
        QTRY_VERIFY_WITH_TIMEOUT(iServer->BodyBytesSent("/map.bin") > 200000, 15000);
        process.terminate(); // SIGTERM, as a service manager or Ctrl-C would stop it
        QVERIFY(Finish(process));
        QCOMPARE(process.exitCode(), 3);
        QVERIFY(process.readAllStandardOutput().contains("stopping on request"));
        const qint64 recorded =
            RecordedCacheLength(iDir->filePath(QStringLiteral("cache-status.xml")), iServer->Url("/map.bin"));
        QVERIFY2(recorded > 100000, QByteArray::number(recorded).constData());
        QCOMPARE(QFileInfo(iDir->filePath(QStringLiteral("content1"))).size(), recorded);
    }

    void exitStatus_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("complete") << "/map.bin" << QStringList() << 0 << QByteArray("signal: complete");
        QTest::newRow("missing file") << "/nothing.bin" << QStringList() << 2 << QByteArray("failed: ");
        QTest::newRow("timeout") << "/stall.bin" << QStringList({"--timeout", "1"}) << 5
                                 << QByteArray("timeout after 1 s");
    }

    void exitStatus()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, line);
        iServer->AddFile("/map.bin", Pattern(50000));
        iServer->AddFile("/stall.bin", Pattern(50000));
        iServer->QueueFault("/stall.bin", Fault{FaultKind::StallBeforeHeaders, 0, 0});

        QProcess process;
        Start(process, extra + QStringList{iServer->Url(path.toLatin1())});
        QVERIFY(Finish(process));
        const QByteArray output = process.readAllStandardOutput();
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY2(output.contains(line), output.constData());
        QVERIFY(output.contains("<jobstatus deviceid=\"CLI\">"));
        QVERIFY(QFile::exists(iDir->filePath(QStringLiteral("cache-status.xml"))));
    }

    void nothingToResume()
    {
        QProcess process;
        Start(process, {"--muid", "dev9"});
        QVERIFY(Finish(process));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray output = process.readAllStandardOutput();
        QVERIFY(output.contains("nothing to download"));
        QVERIFY(output.contains("<jobstatus deviceid=\"DEV9\">"));
    }

    void refusesAFolderThatIsNotACache()
    {
        const QString dotfile = iDir->filePath(QStringLiteral(".bashrc"));
        const QString content = iDir->filePath(QStringLiteral("content1"));
        for (const QString& path : {dotfile, content}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's");
        }
        for (const QStringList& urls : {QStringList(), QStringList{iServer->Url("/map.bin")}}) {
            QProcess process;
            Start(process, urls);
            QVERIFY(Finish(process));
            QCOMPARE(process.exitCode(), 1);
            QVERIFY(process.readAllStandardError().contains("is not a cache folder"));
        }
        QVERIFY(QFile::exists(dotfile));
        QVERIFY(QFile::exists(content));
        QVERIFY(!QFile::exists(iDir->filePath(QStringLiteral("cache-status.xml"))));
    }

    void resumesWhatAFailedFirstRunListed()
    {
        // The first run meets a refused connection: nothing on disk yet.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("http://127.0.0.1:%1/map.bin").arg(closed.serverPort());
        closed.close();
        QProcess first;
        first.setEnvironment(QProcess::systemEnvironment()
                             << QStringLiteral("KESTROVA_FETCH_TIME_SCALE=0.01"));
        Start(first, {"--timeout", "60", url});
        QVERIFY(Finish(first));
        const QByteArray output = first.readAllStandardOutput();
        QCOMPARE(first.exitCode(), 2);
        // The reason follows the signal's line.
        QVERIFY2(output.contains("signal: downloadError " + url.toLatin1() + "\nerror: "),
                 output.constData());
        QVERIFY2(output.contains("refused"), output.constData());

        // Run again without URLs: the listed file is started, not forgotten.
        QProcess second;
        second.setEnvironment(first.environment());
        Start(second, {"--timeout", "60"});
        QVERIFY(Finish(second));
        const QByteArray again = second.readAllStandardOutput();
        QVERIFY2(!again.contains("nothing to download"), again.constData());
        QCOMPARE(second.exitCode(), 2);
        QVERIFY(again.contains("signal: started"));
    }

    // The desktop's proxy (http_proxy) is not asked: without --proxy the tool
    // connects directly. Qt never proxies a loopback address, so the server
    // is named by this machine's own name.
    void directMeansNoProxyWhateverTheDesktopSays()
    {
        const QString name = QHostInfo::localHostName();
        if (!QHostInfo::fromName(name).addresses().contains(QHostAddress(QHostAddress::LocalHost)))
            QSKIP("this machine's name does not lead to 127.0.0.1");
        iServer->AddFile("/map.bin", Pattern(50000));
        QTcpServer desktopProxy;
        QVERIFY(desktopProxy.listen(QHostAddress::LocalHost));
        const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(desktopProxy.serverPort());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy"})
            environment.insert(QString::fromLatin1(variable), proxy);
        environment.remove(QStringLiteral("no_proxy"));
        environment.remove(QStringLiteral("NO_PROXY"));
        QUrl url(iServer->Url("/map.bin"));
        url.setHost(name);
        QProcess process;
        process.setProcessEnvironment(environment);
        Start(process, {url.toString()});
        QVERIFY(Finish(process));
        QVERIFY(!desktopProxy.waitForNewConnection(0));
        QCOMPARE(process.exitCode(), 0);
    }

    void badArguments()
    {
        QProcess process;
        process.start(QStringLiteral(KESTROVA_FETCH), {QStringLiteral("http://127.0.0.1:1/x")});
        QVERIFY(Finish(process));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardError().contains("--folder"));
    }

private:
    void Start(QProcess& process, const QStringList& arguments)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(KESTROVA_FETCH),
                      QStringList{"--folder", iDir->path(), "--probe", iServer->Url("/")} + arguments);
        QVERIFY(process.waitForStarted(5000));
    }

    std::unique_ptr<QTemporaryDir> iDir;
    std::unique_ptr<FaultyFileServer> iServer;
};

QTEST_GUILESS_MAIN(TestKestrovaFetch)
#include "KestrovaFetchTest.moc"
