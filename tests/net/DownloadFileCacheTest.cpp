#include "DownloadFileCache.h"

#include "CachedItem.h"
#include "FaultyFileServer.h"
#include "FileSizeLimit.h"
#include "NetworkAccessManager.h"
#include "ProxyServer.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using Fault = FaultyFileServer::Fault;
using FaultKind = FaultyFileServer::FaultKind;
using Md5 = FaultyFileServer::Md5;

namespace {

QByteArray Pattern(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 13 + seed + i / 509) & 0xFF);
    return data;
}

// An address on loopback where nothing listens.
QUrl ClosedPortUrl()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

} // namespace

// The cache as a whole against a real server: scheduling, resumption,
// validation, the connectivity check and the folder on disk.
class TestDownloadFileCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        CachedItem::SetTimeScaleForTesting(0.01);
        QVERIFY(iSettingsDir.isValid());
        SystemConfig::SetTestPath(iSettingsDir.path());
    }

    void init()
    {
        iDir.reset(new QTemporaryDir);
        iServer.reset(new FaultyFileServer);
        QVERIFY(iServer->Listen());
        iServer->AddFile("/", "home page");
        iCache.reset(NewCache());
    }

    void cleanup()
    {
        iCache.reset();
        iServer.reset();
    }

    void md5UrlForms_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("md5Url");
        QTest::newRow("plain") << "http://h/a/map.bin"
                               << "http://h/a/map.bin.md5";
        QTest::newRow("query stays") << "http://h/map.bin?x=1&y=2"
                                     << "http://h/map.bin.md5?x=1&y=2";
        QTest::newRow("encoded path") << "http://h/my%20map.bin"
                                      << "http://h/my%20map.bin.md5";
    }

    void md5UrlForms()
    {
        QFETCH(QString, url);
        QFETCH(QString, md5Url);
        QCOMPARE(DownloadFileCache::GetMd5FileUrl(url), md5Url);
        QVERIFY(DownloadFileCache::IsMd5File(md5Url));
        QVERIFY(!DownloadFileCache::IsMd5File(url));
        QVERIFY(!DownloadFileCache::IsMd5File(QStringLiteral("http://h/a.MD5")));
    }

    void oneUrlDownloadsAndValidates()
    {
        const QByteArray data = Pattern(300000, 1);
        iServer->AddFile("/map.bin", data);
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        QSignalSpy started(iCache.get(), &DownloadFileCache::started);

        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(iCache->GetCachedItems().size(), 2);
        // Two items and only 0 and 1 bodies busy: both go out as GET.
        QVERIFY(complete.wait(10000));
        QCOMPARE(iServer->CountRequests("GET", "/map.bin"), 1);
        QCOMPARE(iServer->CountRequests("GET", "/map.bin.md5"), 1);
        QCOMPARE(iServer->CountRequests("HEAD", "/map.bin"), 0);

        CachedItem* item = iCache->GetCachedItem(iServer->Url("/map.bin"));
        QVERIFY(item->Md5Validated());
        QCOMPARE(item->ComputedMd5Hex(), FaultyFileServer::Md5Hex(data));
        // Fetched in one go: its digest was taken on the way in.
        QCOMPARE(item->ArrivedMd5Hex(), FaultyFileServer::Md5Hex(data));
        QCOMPARE(iCache->StatusCode(iServer->Url("/map.bin")), 200);
        QCOMPARE(ReadAll(iCache->GetCachedData(iServer->Url("/map.bin"), false)), data);
        QVERIFY(iCache->IsComplete());
        QVERIFY(!iCache->IsBusy());
        QVERIFY(iCache->HasCachedItemForDevice(QStringLiteral("dev1")));
    }

    void atMostTwoBodiesAndFourRequests()
    {
        QStringList urls;
        QList<QByteArray> files;
        for (int i = 0; i < 4; ++i) {
            const QByteArray path = "/part" + QByteArray::number(i) + ".bin";
            files << Pattern(200000, i);
            iServer->AddFile(path, files.last());
            iServer->SetBytesPerSecond(path, 1000000);
            urls << iServer->Url(path);
        }
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache(urls, QStringLiteral("DEV1"));
        int gets = 0;
        int heads = 0;
        for (CachedItem* item : iCache->GetCachedItems()) {
            if (item->IsBusy())
                ++(item->IsHead() ? heads : gets);
        }
        QCOMPARE(gets, 2);
        QCOMPARE(heads, 2);
        QVERIFY(complete.wait(20000));

        QVERIFY(iServer->MaxBodiesInFlight() <= 2);
        QVERIFY(iServer->MaxRequestsInFlight() <= 4);
        // The spare slots learned the sizes of the files still waiting.
        heads = 0;
        for (const FaultyFileServer::Received& request : iServer->Requests())
            heads += request.method == "HEAD" ? 1 : 0;
        QVERIFY(heads > 0);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(ReadAll(iCache->GetCachedData(urls.at(i), false)), files.at(i));
    }

    // A transfer breaks off; the server then answers the resumed request in
    // different ways. The file ends identical and validated every time.
    void resumesAfterBrokenTransfer_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("expectRange");
        QTest::newRow("server honours the range") << int(FaultKind::None) << true;
        QTest::newRow("server ignores the range") << int(FaultKind::IgnoreRange) << true;
        QTest::newRow("server answers from offset 0") << int(FaultKind::RangeFromStart) << true;
        QTest::newRow("server busy once") << int(FaultKind::ServiceUnavailable) << true;
    }

    void resumesAfterBrokenTransfer()
    {
        QFETCH(int, answer);
        QFETCH(bool, expectRange);
        const QByteArray data = Pattern(500000, 3);
        iServer->AddFile("/map.bin", data);
        iServer->QueueFault("/map.bin", Fault{FaultKind::DropAfterBytes, 120000, 0});
        if (answer != int(FaultKind::None))
            iServer->QueueFault("/map.bin", Fault{FaultKind(answer), 0, 0});

        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        QSignalSpy interrupted(iCache.get(), &DownloadFileCache::interrupted);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(20000));
        QCOMPARE(interrupted.size(), 0);

        bool sawRange = false;
        for (const FaultyFileServer::Received& request : iServer->Requests())
            sawRange |= request.path == "/map.bin" && request.headers.value("range") == "bytes=120000-";
        QCOMPARE(sawRange, expectRange);
        // The broken transfer made the cache check the connection.
        QVERIFY(iServer->CountRequests("HEAD", "/") >= 1);
        QCOMPARE(ReadAll(iCache->GetCachedData(iServer->Url("/map.bin"), false)), data);
        CachedItem* item = iCache->GetCachedItem(iServer->Url("/map.bin"));
        QVERIFY(item->Md5Validated());
        QCOMPARE(item->ComputedMd5Hex(), FaultyFileServer::Md5Hex(data));
        // Appended pieces are read again for the check. A file sent anew from
        // byte 0 is hashed on the way in, unless a loaded machine let the
        // shortened stall watch cut it into pieces too, so only the first
        // half is certain.
        const bool pieces = answer == int(FaultKind::None) || answer == int(FaultKind::ServiceUnavailable);
        if (pieces)
            QVERIFY(item->ArrivedMd5Hex().isEmpty());
    }

    void validationFailureRestartsUntilTheLimit()
    {
        iServer->AddFile("/map.bin", Pattern(20000, 4), Md5::Wrong);
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(20000));

        // Downloaded once and then again after each of five failed checks.
        QCOMPARE(iServer->CountRequests("GET", "/map.bin"), 5);
        CachedItem* item = iCache->GetCachedItem(iServer->Url("/map.bin"));
        QCOMPARE(item->RestartCount(), 5);
        QCOMPARE(item->StatusCode(), 500);
        QVERIFY(item->Md5Validated());
        QVERIFY(!item->ComputedMd5Hex().isEmpty());
        QCOMPARE(iCache->StatusCode(iServer->Url("/map.bin")), 500);
        // The job failed, and its document says so.
        const QByteArray document = iCache->GetJobStatus(QStringLiteral("DEV1"));
        QCOMPARE(StatusAttribute(document, "status"), QByteArray("error"));

        // A device asking for it is told it failed, not to come back later:
        // nothing is left of the file to serve.
        const QByteArray answer = AskProxy(iServer->Url("/map.bin"));
        QVERIFY2(answer.startsWith("HTTP/1.1 500 ") && answer.contains("Content-Length: 0\r\n"),
                 answer.constData());

        // Given up for good: a new job does not fetch it again until it is named anew.
        iCache->onDownloadsStart(QStringLiteral("DEV1"));
        QCOMPARE(iServer->CountRequests("GET", "/map.bin"), 5);
    }

    void restartDuringValidationKeepsTheNewPass()
    {
        // A downloaded file, not yet checked, read back from the status file:
        // the job goes straight to its validation.
        iCache.reset();
        const QByteArray data = Pattern(8 * 1024 * 1024, 16);
        const QString url = QStringLiteral("http://127.0.0.1:9/map.bin");
        WriteFile(iDir->filePath(QStringLiteral("content1")), data);
        WriteFile(iDir->filePath(QStringLiteral("response1")), "ETag: \"a\"\r\n\r\n");
        WriteFile(iDir->filePath(QStringLiteral("content2")), FaultyFileServer::Md5Hex(data));
        WriteFile(iDir->filePath(QStringLiteral("response2")), "ETag: \"b\"\r\n\r\n");
        const QByteArray whole = " cacheLength=\"" + QByteArray::number(data.size()) + "\" contentLength=\"" +
                                 QByteArray::number(data.size()) + "\" statusCode=\"200\">";
        WriteFile(iDir->filePath(QStringLiteral("cache-status.xml")),
                  "<urls>\n<url index=\"1\" href=\"" + url.toLatin1() + "\"" + whole +
                      "<muid>DEV1</muid></url>\n<url index=\"2\" href=\"" + url.toLatin1() +
                      ".md5\" cacheLength=\"32\" contentLength=\"32\" statusCode=\"200\">"
                      "<muid>DEV1</muid></url>\n</urls>\n");
        iCache.reset(NewCache());
        QCOMPARE(iCache->GetCachedItems().size(), 2);

        // Stopped while it checks and started again at once: the stopped pass
        // finishes while the new one runs, and must not end it.
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({url}, QStringLiteral("DEV1"));
        QVERIFY(iCache->IsBusyValidating());
        iCache->Stop();
        iCache->StartCache({url}, QStringLiteral("DEV1"));
        QVERIFY(iCache->IsBusyValidating());
        QVERIFY(complete.wait(20000));

        CachedItem* item = iCache->GetCachedItem(url);
        QVERIFY(item->Md5Validated());
        QCOMPARE(item->ComputedMd5Hex(), FaultyFileServer::Md5Hex(data));
        QCOMPARE(iCache->GetCachedItem(url + QStringLiteral(".md5"))->StatusCode(), 200);
        QCOMPARE(ReadAll(iCache->GetCachedData(url + QStringLiteral(".md5"), false)),
                 FaultyFileServer::Md5Hex(data));
    }

    void unusableChecksumCountsAsValidated_data()
    {
        QTest::addColumn<int>("md5");
        QTest::newRow("missing") << int(Md5::Missing);
        QTest::newRow("malformed") << int(Md5::Malformed);
    }

    void unusableChecksumCountsAsValidated()
    {
        QFETCH(int, md5);
        const QByteArray data = Pattern(10000, 5);
        iServer->AddFile("/map.bin", data, Md5(md5));
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(10000));
        CachedItem* item = iCache->GetCachedItem(iServer->Url("/map.bin"));
        QVERIFY(item->Md5Validated());
        QVERIFY(item->ComputedMd5Hex().isEmpty());
        QCOMPARE(iCache->GetCachedItem(iServer->Url("/map.bin.md5"))->StatusCode(), 404);
        QCOMPARE(iServer->CountRequests("GET", "/map.bin"), 1);
        // The missing checksum's error page is no part of the job's bytes.
        const QByteArray status = iCache->GetJobStatus(QStringLiteral("DEV1"));
        QVERIFY2(status.contains("progress=\"10000\"") && status.contains("bytesToDownload=\"10000\""),
                 status.constData());
        // A device asking for the checksum learns there is none.
        const QByteArray answer = AskProxy(iServer->Url("/map.bin.md5"));
        QVERIFY2(answer.startsWith("HTTP/1.1 404 ") && answer.contains("Content-Length: 0\r\n"),
                 answer.constData());
    }

    // A file that runs out of resumes fails alone: it is said once, the
    // other file of the job still comes whole and checked, and the job ends
    // (with "error") instead of waiting on the given-up file.
    void resumeLimitFailsTheFileAlone()
    {
        const QByteArray data = Pattern(200000, 23);
        iServer->AddFile("/map.bin", data);
        iServer->AddFile("/voice.bin", Pattern(10000, 6));
        for (int i = 0; i < 8; ++i)
            iServer->QueueFault("/voice.bin", Fault{FaultKind::ServiceUnavailable, 0, 0});
        QSignalSpy error(iCache.get(), &DownloadFileCache::downloadError);
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/map.bin"), iServer->Url("/voice.bin")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(20000));
        QCOMPARE(error.size(), 1);
        QCOMPARE(error.first().first().toString(), iServer->Url("/voice.bin"));
        QCOMPARE(iServer->CountRequests("GET", "/voice.bin"), 6);
        QVERIFY(iCache->GetCachedItem(iServer->Url("/map.bin"))->Md5Validated());
        QCOMPARE(ReadAll(iCache->GetCachedData(iServer->Url("/map.bin"), false)), data);
        QCOMPARE(StatusAttribute(iCache->GetJobStatus(QStringLiteral("DEV1")), "status"),
                 QByteArray("error"));

        // The next list starts the given-up file again.
        iCache->StartCache({iServer->Url("/map.bin"), iServer->Url("/voice.bin")}, QStringLiteral("DEV1"));
        QTRY_VERIFY_WITH_TIMEOUT(iCache->GetCachedItem(iServer->Url("/voice.bin"))->Md5Validated(), 20000);
        QCOMPARE(error.size(), 1);
    }

    // Servers that misbehave: each case ends either in the right file, whole
    // and checked, or in downloadError within the resume limit, and the job
    // status says which.
    void hostileServers_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<bool>("lowerCase");
        QTest::addColumn<bool>("obtained");
        QTest::addColumn<int>("maxGets");

        const Fault drop{FaultKind::DropAfterBytes, 50000, 0};
        const QList<Fault> shortForEver(20, Fault{FaultKind::IgnoreRangeDrop, 50000, 0});
        QTest::newRow("ignores the range, always ends short")
            << QByteArray("/map.bin") << (QList<Fault>{drop} + shortForEver) << false << false << 6;
        QTest::newRow("headers that never end")
            << QByteArray("/map.bin") << QList<Fault>(20, Fault{FaultKind::EndlessHeaders, 0, 0}) << false
            << false << 6;
        QTest::newRow("resumed answer from another version")
            << QByteArray("/map.bin") << QList<Fault>{drop, Fault{FaultKind::RangeOtherVersion, 0, 0}}
            << false << true << 3;
        QTest::newRow("lower-case header names still resume")
            << QByteArray("/map.bin") << QList<Fault>{drop} << true << true << 2;
        QTest::newRow("encoded body")
            << QByteArray("/map.bin") << QList<Fault>(20, Fault{FaultKind::ContentEncoding, 0, 0}) << false
            << false << 6;
        QTest::newRow("404") << QByteArray("/map.bin") << QList<Fault>{Fault{FaultKind::Status, 404, 0}}
                             << false << false << 1;
        QTest::newRow("403") << QByteArray("/map.bin") << QList<Fault>{Fault{FaultKind::Status, 403, 0}}
                             << false << false << 1;
        QTest::newRow("checksum announcing 1 GiB")
            << QByteArray("/map.bin.md5") << QList<Fault>{Fault{FaultKind::OversizeAnnounced, 0, 0}} << false
            << true << 1;
        QTest::newRow("checksum of 4 KiB without a length")
            << QByteArray("/map.bin.md5") << QList<Fault>{Fault{FaultKind::OversizeUnannounced, 4096, 0}}
            << false << true << 1;
    }

    void hostileServers()
    {
        QFETCH(QByteArray, path);
        QFETCH(QList<Fault>, faults);
        QFETCH(bool, lowerCase);
        QFETCH(bool, obtained);
        QFETCH(int, maxGets);
        const QByteArray data = Pattern(200000, 21);
        iServer->AddFile("/map.bin", data);
        iServer->SetLowerCaseHeaders("/map.bin", lowerCase);
        for (const Fault& fault : std::as_const(faults))
            iServer->QueueFault(path, fault);
        QSignalSpy error(iCache.get(), &DownloadFileCache::downloadError);
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        const QString url = iServer->Url("/map.bin");
        iCache->StartCache({url}, QStringLiteral("DEV1"));
        QTRY_VERIFY_WITH_TIMEOUT(error.size() + complete.size() > 0, 30000);
        QTRY_VERIFY(!iCache->IsBusy());

        QVERIFY(iServer->CountRequests("GET", path) <= maxGets);
        const QByteArray status = StatusAttribute(iCache->GetJobStatus(QStringLiteral("DEV1")), "status");
        if (obtained) {
            QCOMPARE(error.size(), 0);
            QCOMPARE(status, QByteArray("success"));
            QCOMPARE(ReadAll(iCache->GetCachedData(url, false)), data);
        } else {
            QCOMPARE(complete.size() > 0 ? 0 : error.size(), complete.size() > 0 ? 0 : 1);
            QCOMPARE(status, QByteArray("error"));
            QVERIFY(ReadAll(iCache->GetCachedData(url, false)) != data);
        }
        if (lowerCase)
            QCOMPARE(iServer->Requests().constLast().headers.value("range"), QByteArray("bytes=50000-"));
        if (path.endsWith(".md5")) {
            // Taken as missing: the file stands without a check.
            QCOMPARE(iCache->GetCachedItem(iServer->Url(path))->StatusCode(), 404);
        }
    }

    // Lengths a server names are summed with the others and the disk's
    // margin: one that is as large as a length can be must not wrap round to
    // a small number that fits, or the body would be written until the disk
    // is full. Nothing of it is written.
    void aLengthAtTheLimitOfArithmeticFitsNoDisk()
    {
        iServer->AddFile("/map.bin", Pattern(1000, 25));
        iServer->QueueFault("/map.bin",
                            Fault{FaultKind::OversizeAnnounced, std::numeric_limits<qint64>::max(), 0});
        QSignalSpy freeUp(iCache.get(), &DownloadFileCache::freeUpDiskSpace);
        const QString url = iServer->Url("/map.bin");
        iCache->StartCache({url}, QStringLiteral("DEV1"));
        QVERIFY(freeUp.wait(5000));
        QCOMPARE(iCache->GetBytesRequired(), std::numeric_limits<qint64>::max());
        QCOMPARE(
            QFileInfo(iDir->filePath(QStringLiteral("content%1").arg(iCache->GetCachedItem(url)->Index())))
                .size(),
            0);
    }

    // A file without a length that runs past the limit fails alone: its
    // bytes leave the disk, the other file of the job comes whole and
    // checked, and a device asking for the failed one learns why.
    void tooLargeItemFailsAlone()
    {
        iCache->SetUnsizedDownloadLimit(1024 * 1024);
        const QByteArray data = Pattern(200000, 22);
        iServer->AddFile("/map.bin", data);
        iServer->AddFile("/big.bin", "x");
        // Both its HEAD (the third request goes out as one) and its GET.
        for (int i = 0; i < 2; ++i)
            iServer->QueueFault("/big.bin", Fault{FaultKind::OversizeUnannounced, 16 * 1024 * 1024, 0});
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/map.bin"), iServer->Url("/big.bin")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(20000));

        const CachedItem* big = iCache->GetCachedItem(iServer->Url("/big.bin"));
        QCOMPARE(big->StatusCode(), 413);
        QVERIFY(!QFileInfo::exists(iDir->filePath(QStringLiteral("content%1").arg(big->Index()))));
        QVERIFY(iCache->GetCachedItem(iServer->Url("/map.bin"))->Md5Validated());
        QCOMPARE(ReadAll(iCache->GetCachedData(iServer->Url("/map.bin"), false)), data);
        QCOMPARE(StatusAttribute(iCache->GetJobStatus(QStringLiteral("DEV1")), "status"),
                 QByteArray("error"));
        QVERIFY(AskProxy(iServer->Url("/big.bin")).startsWith("HTTP/1.1 413 "));
    }

    void stallWithInternetResumes()
    {
        const QByteArray data = Pattern(100000, 7);
        iServer->AddFile("/map.bin", data);
        iServer->QueueFault("/map.bin", Fault{FaultKind::StallAfterHeaders, 40000, 0});
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(20000));
        // The check was made (Qt's network layer may repeat a request on a
        // connection that closed early, so at least once).
        QVERIFY(iServer->CountRequests("HEAD", "/") >= 1);
        QCOMPARE(iServer->Requests().constLast().path, QByteArray("/map.bin"));
        QCOMPARE(ReadAll(iCache->GetCachedData(iServer->Url("/map.bin"), false)), data);
    }

    void stallWithoutInternetInterrupts()
    {
        iCache->SetConnectivityCheckUrl(ClosedPortUrl());
        iServer->AddFile("/map.bin", Pattern(100000, 8));
        iServer->QueueFault("/map.bin", Fault{FaultKind::StallAfterHeaders, 40000, 0});
        QSignalSpy interrupted(iCache.get(), &DownloadFileCache::interrupted);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QVERIFY(interrupted.wait(20000));
        QVERIFY(!iCache->IsBusy());
        QCOMPARE(iCache->GetCachedItem(iServer->Url("/map.bin"))->CacheLength(), 40000);
        QVERIFY(QFile::exists(iDir->filePath(QStringLiteral("cache-status.xml"))));

        // Back online, the job resumes where it stopped.
        iCache->SetConnectivityCheckUrl(QUrl(iServer->Url("/")));
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->onDownloadsStart(QStringLiteral("DEV1"));
        QVERIFY(complete.wait(20000));
        QCOMPARE(iServer->Requests().constLast().headers.value("range"), QByteArray("bytes=40000-"));
    }

    void stopWhileCheckingRestartsNothing()
    {
        iServer->AddFile("/map.bin", Pattern(100000, 15));
        iServer->QueueFault("/map.bin", Fault{FaultKind::StallAfterHeaders, 40000, 0});
        iServer->QueueFault("/", Fault{FaultKind::DelayHeaders, 0, 400});
        QSignalSpy interrupted(iCache.get(), &DownloadFileCache::interrupted);
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QTRY_COMPARE_WITH_TIMEOUT(iServer->CountRequests("HEAD", "/"), 1, 10000);
        iCache->Stop();
        const int requests = iServer->CountRequests("GET", "/map.bin");
        QTest::qWait(800);
        QCOMPARE(iServer->CountRequests("GET", "/map.bin"), requests);
        QVERIFY(!iCache->IsBusy());
        QCOMPARE(interrupted.size(), 0);
        QCOMPARE(complete.size(), 0);
    }

    void connectivityAddressComesFromSettings()
    {
        QDir().mkpath(iSettingsDir.filePath(QStringLiteral("Resources")));
        QFile ini(iSettingsDir.filePath(QStringLiteral("Resources/application.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Config]\nHomePageURL=http://127.0.0.1:9/home\nValidationPacing=false\n");
        ini.close();
        DownloadFileCache cache(iAccess, iDir->filePath(QStringLiteral("other")));
        QCOMPARE(cache.ConnectivityCheckUrl(), QUrl(QStringLiteral("http://127.0.0.1:9/home")));
        QCOMPARE(cache.ValidationPause(), 0u);
        QCOMPARE(iCache->ValidationPause(), DownloadFileCache::kValidationPauseMs);
        QFile::remove(ini.fileName());
    }

    void secondDeviceReusesCompleteFiles()
    {
        iServer->AddFile("/map.bin", Pattern(10000, 9));
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(10000));
        const int requests = iServer->Requests().size();

        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV2"));
        QCOMPARE(complete.size(), 2);
        QCOMPARE(iServer->Requests().size(), requests);
        QCOMPARE(iCache->GetCachedItem(iServer->Url("/map.bin"))->MUIDs(),
                 QStringList({QStringLiteral("DEV1"), QStringLiteral("DEV2")}));

        // Each device's claim goes separately; the files go with the last one.
        iCache->RemoveCachedItemsForDevice(QStringLiteral("DEV1"));
        QCOMPARE(iCache->GetCachedItems().size(), 2);
        iCache->RemoveCachedItemsForDevice(QStringLiteral("DEV2"));
        QCOMPARE(iCache->GetCachedItems().size(), 0);
        QCOMPARE(QDir(iDir->path()).entryList(QDir::Files),
                 QStringList({QStringLiteral("cache-status.xml")}));
    }

    void failedItemIsFetchedAgainWhenNamed()
    {
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/late.bin")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(10000));
        QCOMPARE(iCache->StatusCode(iServer->Url("/late.bin")), 404);

        const QByteArray data = Pattern(5000, 10);
        iServer->AddFile("/late.bin", data);
        iCache->StartCache({iServer->Url("/late.bin")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(10000));
        QCOMPARE(ReadAll(iCache->GetCachedData(iServer->Url("/late.bin"), false)), data);
    }

    void onlyWebAddressesAreCached()
    {
        // Qt reads file: and qrc: addresses from this computer: the cache
        // takes none of them, whoever names them.
        iServer->AddFile("/map.bin", Pattern(1000, 2));
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({QStringLiteral("file:///etc/passwd"), QStringLiteral("qrc:/x"),
                            QStringLiteral("FILE:///etc/hostname"), iServer->Url("/map.bin")},
                           QStringLiteral("DEV1"));
        QVERIFY(complete.wait(10000));
        QCOMPARE(iCache->GetCachedItems().size(), 2);
        QVERIFY(!iCache->GetCachedItem(QStringLiteral("file:///etc/passwd")));
        QVERIFY(iCache->GetCachedItem(iServer->Url("/map.bin")));
    }

    void moveContentData()
    {
        const QByteArray data = Pattern(5000, 11);
        iServer->AddFile("/app.exe", data);
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/app.exe")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(10000));
        const QString target = iDir->filePath(QStringLiteral("installer.exe"));
        QVERIFY(iCache->MoveContentData(iServer->Url("/app.exe"), target));
        QFile moved(target);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), data);
        QVERIFY(!iCache->InPackageDownloadList(iServer->Url("/app.exe")));
        QVERIFY(!iCache->MoveContentData(iServer->Url("/app.exe"), target));

        // Never over a file that is there: the copy fails and the item stays.
        iCache->StartCache({iServer->Url("/app.exe")}, QStringLiteral("DEV1"));
        QVERIFY(complete.wait(10000));
        QVERIFY(!iCache->MoveContentData(iServer->Url("/app.exe"), target));
        QVERIFY(iCache->GetCachedItem(iServer->Url("/app.exe")));
        QCOMPARE(ReadAll(iCache->GetCachedData(iServer->Url("/app.exe"), false)), data);
    }

    void stopDuringDownloadPauses()
    {
        iServer->AddFile("/map.bin", Pattern(400000, 12));
        iServer->SetBytesPerSecond("/map.bin", 200000);
        QSignalSpy paused(iCache.get(), &DownloadFileCache::paused);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QTRY_VERIFY_WITH_TIMEOUT(iCache->GetCachedItem(iServer->Url("/map.bin"))->CacheLength() > 0 ||
                                     iServer->BodyBytesSent("/map.bin") > 50000,
                                 10000);
        QVERIFY(iCache->IsBusy(QStringLiteral("DEV1")));
        QVERIFY(!iCache->IsBusy(QStringLiteral("OTHER")));
        iCache->onDownloadsStop();
        QCOMPARE(paused.size(), 1);
        QVERIFY(!iCache->IsBusy());
        QVERIFY(!iCache->IsComplete());
        // A job that does not run is pending, whatever it has.
        const QByteArray status = iCache->GetJobStatus(QStringLiteral("DEV1"));
        QCOMPARE(StatusAttribute(status, "status"), QByteArray("pending"));
        QCOMPARE(StatusAttribute(status, "eta"), QByteArray("1"));
    }

    // A sleep stops the downloads with their bytes on disk and the wake-up
    // resumes them by range; a job the user paused stays paused through it.
    void sleepPausesAndTheWakeUpResumes_data()
    {
        QTest::addColumn<bool>("pausedByTheUser");
        QTest::newRow("downloading") << false;
        QTest::newRow("paused by the user") << true;
    }

    void sleepPausesAndTheWakeUpResumes()
    {
        QFETCH(bool, pausedByTheUser);
        const QByteArray data = Pattern(400000, 14);
        iServer->AddFile("/map.bin", data);
        iServer->SetBytesPerSecond("/map.bin", 400000);
        QSignalSpy paused(iCache.get(), &DownloadFileCache::paused);
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        CachedItem* item = iCache->GetCachedItem(iServer->Url("/map.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(item->CacheLength() > 50000, 10000);
        if (pausedByTheUser)
            iCache->onDownloadsStop();

        iCache->onSystemSleep();
        QCOMPARE(paused.size(), 1);
        QVERIFY(!iCache->IsBusy());
        const qint64 held = item->CacheLength();
        QCOMPARE(QFileInfo(iDir->filePath(QStringLiteral("content%1").arg(item->Index()))).size(), held);

        iCache->onSystemWake();
        if (pausedByTheUser) {
            QVERIFY(!iCache->IsBusy());
            return;
        }
        QVERIFY(complete.wait(10000));
        QCOMPARE(iServer->Requests().constLast().headers.value("range"),
                 "bytes=" + QByteArray::number(held) + "-");
        QCOMPARE(ReadAll(iCache->GetCachedData(iServer->Url("/map.bin"), false)), data);
    }

    void jobStatusWhileRunningAndDone()
    {
        const QByteArray data = Pattern(400000, 13);
        iServer->AddFile("/map.bin", data);
        iServer->SetBytesPerSecond("/map.bin", 400000);
        QCOMPARE(StatusAttribute(iCache->GetJobStatus(QStringLiteral("DEV1")), "status"),
                 QByteArray("success"));

        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QTRY_VERIFY_WITH_TIMEOUT(iCache->GetCachedItem(iServer->Url("/map.bin"))->CacheLength() > 100000,
                                 10000);
        QTest::qWait(200);
        const QByteArray running = iCache->GetJobStatus(QStringLiteral("DEV1"));
        QCOMPARE(StatusAttribute(running, "status"), QByteArray("in-progress"));
        QCOMPARE(StatusAttribute(running, "bytesToDownload"), QByteArray("400032"));
        const int progress = StatusAttribute(running, "progress").toInt();
        QVERIFY(progress > 0 && progress < 10000);
        QCOMPARE(StatusAttribute(running, "percentage").toInt(), progress);
        QVERIFY(StatusAttribute(running, "eta").toInt() >= 0);

        QSignalSpy status(iCache.get(), &DownloadFileCache::downloadStatus);
        QVERIFY(complete.wait(10000));
        iCache->onCacheStatusPing(QStringLiteral("DEV1"));
        const QByteArray done = status.first().first().toByteArray();
        QVERIFY(done.contains("<jobstatus deviceid=\"DEV1\">"));
        QCOMPARE(StatusAttribute(done, "status"), QByteArray("success"));
        QCOMPARE(StatusAttribute(done, "eta"), QByteArray("0"));
        QCOMPARE(StatusAttribute(done, "progress"), QByteArray("10000"));
    }

    void unsavableStateEndsTheJobWithoutComplete()
    {
        iServer->AddFile("/map.bin", Pattern(100000, 17));
        iServer->SetBytesPerSecond("/map.bin", 1000000);
        QSignalSpy writeError(iCache.get(), &DownloadFileCache::cacheWriteError);
        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        const QByteArray before = ReadFile(iDir->filePath(QStringLiteral("cache-status.xml")));
        // From now on the status file can't be written: the job stops at the
        // next record, and must not report success.
        QVERIFY(QDir(iDir->path()).mkdir(QStringLiteral("cache-status.xml.tmp")));
        QVERIFY(writeError.wait(10000));
        QTRY_VERIFY(!iCache->IsBusy());
        QCOMPARE(complete.size(), 0);
        QCOMPARE(writeError.size(), 1);
        // Nothing was deleted for it: the last status file and the items stay.
        QCOMPARE(iCache->GetCachedItems().size(), 2);
        QCOMPARE(ReadFile(iDir->filePath(QStringLiteral("cache-status.xml"))), before);
    }

    void readItemsReportWriteErrors()
    {
        // An item read back from the status file whose content file leads to a
        // full device: the resumed job must say so rather than stall silently.
        iCache.reset();
        iServer->AddFile("/map.bin", Pattern(400000, 14));
        QFile response(iDir->filePath(QStringLiteral("response1")));
        QVERIFY(response.open(QIODevice::WriteOnly));
        response.write("ETag: \"x\"\r\n\r\n");
        response.close();
        QFile status(iDir->filePath(QStringLiteral("cache-status.xml")));
        QVERIFY(status.open(QIODevice::WriteOnly));
        status.write(
            "<?xml version=\"1.0\"?>\n<urls>\n<url index=\"1\" href=\"" +
            iServer->Url("/map.bin").toLatin1() +
            "\" contentLength=\"400000\" cacheLength=\"0\" statusCode=\"206\"><muid>DEV1</muid></url>\n"
            "</urls>\n");
        status.close();
        iCache.reset(NewCache());
        QCOMPARE(iCache->GetCachedItems().size(), 1);

        QSignalSpy writeError(iCache.get(), &DownloadFileCache::cacheWriteError);
        const FileSizeLimit full(100000);
        QVERIFY(full.IsActive());
        iCache->onDownloadsStart(QStringLiteral("DEV1"));
        QVERIFY(writeError.wait(5000));
    }

    void uncheckedFileIsCheckedOnResumeAndNotServedBefore_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("right file") << false;
        QTest::newRow("wrong file") << true;
    }

    void uncheckedFileIsCheckedOnResumeAndNotServedBefore()
    {
        // Stopped during the check: the file is whole but not yet checked.
        QFETCH(bool, damaged);
        iCache.reset();
        const QByteArray data = Pattern(30000, 23);
        iServer->AddFile("/map.bin", data);
        const QString url = iServer->Url("/map.bin");
        WriteFile(iDir->filePath(QStringLiteral("content1")), damaged ? Pattern(30000, 99) : data);
        WriteFile(iDir->filePath(QStringLiteral("response1")),
                  "ETag: " + iServer->ETag("/map.bin") + "\r\n\r\n");
        WriteFile(iDir->filePath(QStringLiteral("content2")), FaultyFileServer::Md5Hex(data));
        WriteFile(iDir->filePath(QStringLiteral("response2")), "\r\n");
        WriteFile(
            iDir->filePath(QStringLiteral("cache-status.xml")),
            "<?xml version=\"1.0\"?>\n<urls>\n<url index=\"1\" href=\"" + url.toLatin1() +
                "\" contentLength=\"30000\" cacheLength=\"30000\" statusCode=\"200\" md5checked=\"false\">"
                "<muid>DEV1</muid></url>\n<url index=\"2\" href=\"" +
                url.toLatin1() +
                ".md5\" contentLength=\"32\" cacheLength=\"32\" statusCode=\"200\" md5checked=\"false\">"
                "<muid>DEV1</muid></url>\n</urls>\n");
        iCache.reset(NewCache());
        // Not handed out (the proxy answers 503) before it matched.
        QVERIFY(iCache->IsComplete());
        QCOMPARE(iCache->GetCachedData(url, false), nullptr);

        QSignalSpy complete(iCache.get(), &DownloadFileCache::complete);
        iCache->onDownloadsStart(QStringLiteral("DEV1"));
        QVERIFY(complete.wait(10000));
        QVERIFY(iCache->GetCachedItem(url)->Md5Validated());
        QCOMPARE(ReadAll(iCache->GetCachedData(url, false)), data);
        QCOMPARE(iServer->CountRequests("GET", "/map.bin"), damaged ? 1 : 0);
    }

    void symbolicLinksAreNotWrittenThrough()
    {
        iServer->AddFile("/map.bin", Pattern(20000, 24));
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("precious"));
        const QString missing = elsewhere.filePath(QStringLiteral("not-there"));
        WriteFile(target, "the user's");
        QVERIFY(QFile::link(missing, iDir->filePath(QStringLiteral("content1"))));
        QVERIFY(QFile::link(target, iDir->filePath(QStringLiteral("response1"))));
        QSignalSpy freeUp(iCache.get(), &DownloadFileCache::freeUpDiskSpace);
        iCache->StartCache({iServer->Url("/map.bin")}, QStringLiteral("DEV1"));
        QVERIFY(freeUp.wait(5000));
        QVERIFY(!QFile::exists(missing));
        QCOMPARE(ReadFile(target), QByteArray("the user's"));
    }

    void estimateFigures_data()
    {
        QTest::addColumn<qint64>("content");
        QTest::addColumn<qint64>("cached");
        QTest::addColumn<qint64>("resumed");
        QTest::addColumn<qint64>("activeMs");
        QTest::addColumn<quint64>("fraction");
        QTest::addColumn<qint64>("eta");
        QTest::newRow("2 of 4 MB in 20 s") << 4000000LL << 2000000LL << 0LL << 20000LL << 5000ULL << 20LL;
        QTest::newRow("resumed: only new bytes count")
            << 4000000LL << 3000000LL << 2000000LL << 10000LL << 5000ULL << 10LL;
        QTest::newRow("nothing new yet") << 4000000LL << 2000000LL << 2000000LL << 5000LL << 10000ULL << 0LL;
        QTest::newRow("a quarter in 9 s") << 4000LL << 1000LL << 0LL << 9000LL << 2500ULL << 27LL;
    }

    void estimateFigures()
    {
        QFETCH(qint64, content);
        QFETCH(qint64, cached);
        QFETCH(qint64, resumed);
        QFETCH(qint64, activeMs);
        QFETCH(quint64, fraction);
        QFETCH(qint64, eta);
        CacheReport report;
        report.contentLength = content;
        report.cacheLength = cached;
        report.resumeLength = resumed;
        QCOMPARE(DownloadFileCache::DoneFraction(report), fraction);
        QCOMPARE(DownloadFileCache::EstimateSeconds(fraction, activeMs), eta);
    }

private:
    // The header block a device gets from a proxy on the cache for the URL.
    QByteArray AskProxy(const QString& url)
    {
        ProxyServer proxy(iCache.get(), ProxyChain());
        if (!proxy.Listen(QHostAddress::LocalHost, 0))
            return QByteArray();
        QTcpSocket device;
        device.connectToHost(QHostAddress::LocalHost, proxy.serverPort());
        if (!device.waitForConnected(5000))
            return QByteArray();
        device.write("GET " + url.toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray answer;
        if (!QTest::qWaitFor([&] { return (answer += device.readAll()).contains("\r\n\r\n"); }, 5000))
            answer.prepend("(no whole answer) ");
        proxy.ClosePendingChannels();
        return answer;
    }

    DownloadFileCache* NewCache()
    {
        auto* cache = new DownloadFileCache(iAccess, iDir->path());
        cache->SetConnectivityCheckUrl(QUrl(iServer->Url("/")));
        return cache;
    }

    static void WriteFile(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(data), data.size());
    }

    static QByteArray ReadFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
    }

    static QByteArray ReadAll(QFileDevice* file)
    {
        if (!file)
            return "(no file)";
        const QByteArray data = file->readAll();
        delete file;
        return data;
    }

    static QByteArray StatusAttribute(const QByteArray& document, const QByteArray& name)
    {
        const QByteArray key = " " + name + "=\"";
        const qsizetype start = document.indexOf(key);
        if (start < 0)
            return QByteArray();
        const qsizetype from = start + key.size();
        return document.mid(from, document.indexOf('"', from) - from);
    }

    QTemporaryDir iSettingsDir;
    NetworkAccessManager iAccess;
    std::unique_ptr<QTemporaryDir> iDir;
    std::unique_ptr<FaultyFileServer> iServer;
    std::unique_ptr<DownloadFileCache> iCache;
};

QTEST_GUILESS_MAIN(TestDownloadFileCache)
#include "DownloadFileCacheTest.moc"
