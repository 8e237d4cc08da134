#include "ErrorReporter.h"
#include "FileDownLoader.h"
#include "LocalHttpServer.h"
#include "Logger.h"
#include "NetworkAccessManager.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

// The file downloader and the error reporter against a local HTTP server.
class NetServicesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir iDir;
    NetworkAccessManager iManager;

    QString Path(const char* name) const { return QDir(iDir.path()).filePath(QLatin1String(name)); }

    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void Write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    struct Outcome
    {
        int status;
        bool succeeded;
    };

    Outcome Download(const QString& url, const QString& target)
    {
        FileDownLoader downloader(iManager, url, target);
        QSignalSpy done(&downloader, &FileDownLoader::done);
        downloader.SendRequestForFileDownload();
        if (!done.wait(10000))
            return {-1, false};
        return {downloader.StatusCode(), downloader.Succeeded()};
    }

private slots:
    void downloadsIntoTheFile()
    {
        LocalHttpServer server;
        QByteArray body;
        for (int i = 0; i < 40000; ++i)
            body += QByteArray::number(i) + ',';
        server.SetAnswer("/files/de.qm", 200, body);
        const QString target = Path("ZorvikSupporter_de_DE.qm");
        Write(target, "older file");

        FileDownLoader downloader(iManager, server.Url("/files/de.qm"), target);
        QCOMPARE(downloader.FileName(), target);
        QSignalSpy done(&downloader, &FileDownLoader::done);
        downloader.SendRequestForFileDownload();
        QVERIFY(done.wait(10000));
        QCOMPARE(downloader.StatusCode(), 200);
        QVERIFY(downloader.Succeeded());
        QVERIFY(downloader.Body().isEmpty()); // written to the file, not kept
        QCOMPARE(Read(target), body);
        QCOMPARE(server.iRequests.first().headers.value("accept"), QByteArray("application/octet-stream"));
    }

    void followsRedirects()
    {
        LocalHttpServer server;
        server.SetAnswer("/old", 302, "", {{"Location", "/new"}});
        server.SetAnswer("/new", 200, "moved content");
        const QString target = Path("redirected.bin");
        const Outcome outcome = Download(server.Url("/old"), target);
        QCOMPARE(outcome.status, 200);
        QVERIFY(outcome.succeeded);
        QCOMPARE(Read(target), QByteArray("moved content"));
    }

    void aFailedDownloadLeavesNoFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("not found") << 404;
        QTest::newRow("server error") << 500;
        // Past the translation's cap: given up like a failed request.
        QTest::newRow("never ends") << int(LocalHttpServer::kEndless);
    }

    void aFailedDownloadLeavesNoFile()
    {
        QFETCH(int, status);
        LocalHttpServer server;
        server.SetAnswer("/broken", status, "error page");
        const QString target = Path("failed.bin");
        Write(target, "stale content");
        const Outcome outcome = Download(server.Url("/broken"), target);
        QCOMPARE(outcome.status, qMax(status, 0));
        QVERIFY(!outcome.succeeded);
        QVERIFY(!QFile::exists(target));
    }

    void anUnwritableTargetGives406_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("missing folder") << Path("no-such-folder/file.bin");
        QTest::newRow("target is a folder") << iDir.path();
    }

    void anUnwritableTargetGives406()
    {
        QFETCH(QString, target);
        LocalHttpServer server;
        server.SetAnswer("/file", 200, QByteArray(100000, 'z'));
        const Outcome outcome = Download(server.Url("/file"), target);
        QCOMPARE(outcome.status, FileDownLoader::kNotWritable);
        QVERIFY(!outcome.succeeded);
        QVERIFY(!QFile::exists(Path("no-such-folder")));
        QVERIFY(QFileInfo(iDir.path()).isDir());
    }

    void anUnreachableServerLeavesNoFile()
    {
        quint16 port = 0;
        {
            LocalHttpServer closed;
            port = closed.serverPort();
        }
        const QString target = Path("unreachable.bin");
        Write(target, "stale");
        const Outcome outcome = Download(QStringLiteral("http://127.0.0.1:%1/x").arg(port), target);
        QVERIFY(!outcome.succeeded);
        QVERIFY(!QFile::exists(target));
    }

    void reportsAnError()
    {
        LocalHttpServer server;
        server.SetAnswer("/errors", 200, "thanks");
        ErrorReporter reporter(iManager, server.Url("/errors"), QStringLiteral("de_DE"),
                               QStringLiteral("3.0.0.17"),
                               QStringLiteral("https://feed.invalid/configuration"), QStringLiteral("Linux"),
                               QStringLiteral("Linux 6.1"));
        reporter.SetDeviceModel(QStringLiteral("ABC123"));
        QSignalSpy sent(&reporter, &ErrorReporter::reportSent);
        reporter.ReportError(QStringLiteral("33554532"),
                             QStringLiteral("PND reports installation failed: <x & y>"));
        QVERIFY(sent.wait(10000));

        QCOMPARE(server.iRequests.size(), 1);
        const LocalHttpServer::Request& request = server.iRequests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/errors"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/xml"));

        QXmlStreamReader reader(request.body);
        QStringList seen;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QString name = reader.name().toString();
            if (name == QLatin1String("device")) {
                seen << QStringLiteral("device model=%1 brimletversion=%2")
                            .arg(reader.attributes().value(QLatin1String("model")))
                            .arg(reader.attributes().value(QLatin1String("brimletversion")));
            } else if (name == QLatin1String("os")) {
                seen << QStringLiteral("os family=%1 nameversion=%2")
                            .arg(reader.attributes().value(QLatin1String("family")))
                            .arg(reader.attributes().value(QLatin1String("nameversion")));
            } else if (name == QLatin1String("jserror") || name == QLatin1String("environment")) {
                seen << name;
            } else {
                seen << name + QLatin1Char('=') + reader.readElementText();
            }
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QCOMPARE(seen,
                 (QStringList{"jserror", "id=33554532", "message=PND reports installation failed: <x & y>",
                              "environment", "appversion=3.0.0.17", "language=de_DE",
                              "redirectserver=https://feed.invalid/configuration",
                              "device model=ABC123 brimletversion=10.0",
                              "os family=Linux nameversion=Linux 6.1"}));
    }

    void reportsNameNoLocalFile_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("sent");
        QTest::newRow("file address") << "download failed: file:///etc/passwd, 2345 bytes"
                                      << "download failed: <local>, 2345 bytes";
        QTest::newRow("absolute paths") << "cannot write /home/kim/.cache/Zorvik/content7: disk full"
                                        << "cannot write <local>: disk full";
        QTest::newRow("home") << "moved to ~/Downloads/x.run"
                              << "moved to <local>";
        QTest::newRow("web addresses stay") << "peek of http://s.example/ods/AB/peek?api=1.0 failed"
                                            << "peek of http://s.example/ods/AB/peek?api=1.0 failed";
        QTest::newRow("nothing local") << "status 500"
                                       << "status 500";
    }

    void reportsNameNoLocalFile()
    {
        QFETCH(QString, message);
        QTEST(ErrorReporter::WithoutLocalNames(message), "sent");
    }

    void aFailingReportServiceStartsNoChain()
    {
        // The answer to a report never ends; giving it up is an error too,
        // which must not be reported to the same service, and so on.
        LocalHttpServer server;
        server.SetAnswer("/errors", LocalHttpServer::kEndless, QByteArray());
        ErrorReporter reporter(iManager, server.Url("/errors"), QStringLiteral("en_GB"),
                               QStringLiteral("3.0"), QString(), QStringLiteral("Linux"),
                               QStringLiteral("Linux 6.1"));
        Logger::SetErrorReporter(&reporter);
        QSignalSpy sent(&reporter, &ErrorReporter::reportSent);
        reporter.ReportError(QStringLiteral("1"), QStringLiteral("first"));
        const bool ended = sent.wait(10000);
        QTest::qWait(300); // room for a second report, which must not come
        Logger::SetErrorReporter(nullptr);
        QVERIFY(ended);
        QCOMPARE(server.iRequests.size(), 1);
        QCOMPARE(sent.size(), 1);
    }

    void reportsFromOtherThreadsAreSentFromItsOwn()
    {
        LocalHttpServer server;
        server.SetAnswer("/errors", 200, "thanks");
        ErrorReporter reporter(iManager, server.Url("/errors"), QStringLiteral("en_GB"),
                               QStringLiteral("3.0"), QString(), QStringLiteral("Linux"),
                               QStringLiteral("Linux 6.1"));
        QSignalSpy sent(&reporter, &ErrorReporter::reportSent);
        QThread* worker =
            QThread::create([&reporter] { reporter.ReportError(QStringLiteral("1"), QStringLiteral("m")); });
        worker->start();
        worker->wait();
        delete worker;
        QVERIFY(sent.wait(10000));
        QCOMPARE(server.iRequests.size(), 1);
    }
};

QTEST_GUILESS_MAIN(NetServicesTest)
#include "NetServicesTest.moc"
