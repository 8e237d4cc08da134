#include "CachedItem.h"

#include "DownloadFileCache.h"
#include "FaultyFileServer.h"
#include "FileSizeLimit.h"
#include "NetworkAccessManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using Fault = FaultyFileServer::Fault;
using FaultKind = FaultyFileServer::FaultKind;

Q_DECLARE_METATYPE(FaultyFileServer::FaultKind)

namespace {

QByteArray Pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

// Answers one request with a body of the given size (kEndless: no end, until
// the client goes), written as fast as the connection takes it, on a thread of
// its own so that it goes on while the test's thread is busy. When the
// connection takes nothing for half a second it tells how much went out so
// far (the whole body if it never stalled), then writes the rest.
class FloodServer
{
public:
    static constexpr qint64 kEndless = -1;

    // Without `announce` the answer names no length and ends with the connection.
    explicit FloodServer(qint64 size, bool announce = true, int status = 200)
        : iSize(size), iAnnounce(announce), iStatus(status)
    {
        iListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(iListener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(iListener, 1) == 0 &&
            ::getsockname(iListener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            iPort = ntohs(address.sin_port);
        iThread = std::thread([this] { Serve(); });
    }

    ~FloodServer()
    {
        ::shutdown(iListener, SHUT_RDWR);
        iThread.join();
        ::close(iListener);
    }

    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/flood.bin").arg(iPort); }
    qint64 Sent() const { return iSent; }
    std::future<qint64> SentAtStall() { return iStall.get_future(); }

private:
    void Serve()
    {
        const int connection = ::accept(iListener, nullptr, nullptr);
        if (connection < 0) {
            iStall.set_value(-1);
            return;
        }
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            request.append(buffer, got);
        }
        const QByteArray head =
            "HTTP/1.1 " + QByteArray::number(iStatus) + " Status\r\n" +
            (iAnnounce ? "Content-Length: " + QByteArray::number(iSize) + "\r\n" : QByteArray()) +
            "Connection: close\r\n\r\n";
        ::send(connection, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        const QByteArray block(64 * 1024, 'x');
        bool told = false;
        while (iSize == kEndless || iSent < iSize) {
            pollfd ready{connection, POLLOUT, 0};
            if (::poll(&ready, 1, told ? 10000 : 500) == 0) {
                if (told)
                    break;
                told = true;
                iStall.set_value(iSent);
                continue;
            }
            const ssize_t put =
                ::send(connection, block.constData(),
                       size_t(iSize == kEndless ? block.size() : qMin<qint64>(block.size(), iSize - iSent)),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0 && errno != EAGAIN)
                break;
            if (put > 0)
                iSent += put;
        }
        if (!told)
            iStall.set_value(iSent);
        ::close(connection);
    }

    const qint64 iSize;
    const bool iAnnounce;
    const int iStatus;
    int iListener = -1;
    quint16 iPort = 0;
    std::atomic<qint64> iSent{0};
    std::promise<qint64> iStall;
    std::thread iThread;
};

} // namespace

// A cached item against a real server: what it asks for, what it writes and
// the status it ends in.
class TestCachedItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // 60 s stall limit -> 600 ms, 10 s resume delay -> 100 ms.
        CachedItem::SetTimeScaleForTesting(0.01);
    }

    void init()
    {
        iDir.reset(new QTemporaryDir);
        iServer.reset(new FaultyFileServer);
        QVERIFY(iServer->Listen());
        iCache.reset(new DownloadFileCache(iAccess, iDir->path()));
        iFile = Pattern(3000);
        iServer->AddFile("/map.bin", iFile);
    }

    void cleanup()
    {
        iCache.reset();
        iServer.reset();
    }

    void statusRules_data()
    {
        QTest::addColumn<qint64>("contentLength");
        QTest::addColumn<qint64>("cacheLength");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("complete");
        QTest::newRow("200 without a length") << 0LL << 0LL << 200 << 206 << false;
        QTest::newRow("200 with the file whole") << 3000LL << 3000LL << 200 << 200 << false;
        QTest::newRow("200 with the file short") << 3000LL << 1000LL << 200 << 206 << false;
        QTest::newRow("404 is final") << 0LL << 0LL << 404 << 404 << true;
        QTest::newRow("503 may be retried") << 0LL << 0LL << 503 << 503 << false;
    }

    void statusRules()
    {
        QFETCH(qint64, contentLength);
        QFETCH(qint64, cacheLength);
        QFETCH(int, code);
        QFETCH(int, stored);
        QFETCH(bool, complete);
        CachedItem item(QStringLiteral("http://127.0.0.1:1/x"), *iCache, 1, 0, contentLength, cacheLength, 0,
                        false, QByteArray());
        const bool wasComplete = item.IsComplete();
        item.SetStatusCode(code);
        QCOMPARE(item.StatusCode(), stored);
        QCOMPARE(item.IsComplete(), complete || wasComplete);
    }

    void constructionFromStoredState()
    {
        // A stored 200 whose file is short is resumable; a whole one is complete.
        CachedItem partial(QStringLiteral("u"), *iCache, 1, 200, 3000, 1000, 1700000000, true, "ab");
        QCOMPARE(partial.StatusCode(), 206);
        QCOMPARE(partial.Percentage(), 33);
        QVERIFY(!partial.Md5Validated()); // only a complete item counts as validated
        QVERIFY(partial.IsStartable());
        QCOMPARE(partial.CacheTimestamp().toSecsSinceEpoch(), 1700000000);

        CachedItem whole(QStringLiteral("u"), *iCache, 2, 200, 3000, 3000, 0, true, "ab");
        QVERIFY(whole.IsComplete());
        QVERIFY(whole.InCache());
        QVERIFY(whole.Md5Validated());
        QVERIFY(!whole.IsStartable());
        QVERIFY(!whole.SendRequest(false));
    }

    void etagFromResponse_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QString>("etag");
        QTest::newRow("found") << QByteArray("Server: x\r\nETag: \"abc\"  \r\n\r\n")
                               << QStringLiteral("\"abc\"");
        QTest::newRow("Etag") << QByteArray("Etag: \"abc\"\r\n\r\n") << QStringLiteral("\"abc\"");
        QTest::newRow("lower case, as HTTP/2 writes it")
            << QByteArray("etag: W/\"abc\"\r\n\r\n") << QStringLiteral("W/\"abc\"");
        QTest::newRow("no space after the colon")
            << QByteArray("ETAG:\"abc\"\r\n\r\n") << QStringLiteral("\"abc\"");
        QTest::newRow("a longer name") << QByteArray("ETag-Extra: \"abc\"\r\n\r\n") << QString();
        QTest::newRow("after the empty line") << QByteArray("A: b\r\n\r\nETag: \"x\"\r\n") << QString();
        QTest::newRow("no line end") << QByteArray("ETag: \"x\"") << QString();
        QTest::newRow("first of two")
            << QByteArray("ETag: \"1\"\r\nETag: \"2\"\r\n\r\n") << QStringLiteral("\"1\"");
    }

    void etagFromResponse()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QString, etag);
        QCOMPARE(CachedItem::ETagFromResponse(headers), etag);
    }

    void textForm()
    {
        CachedItem item(QStringLiteral("http://h/f"), *iCache, 7, 206, 3000, 1500, 0, false, QByteArray());
        item.AddMUID(QStringLiteral("A1"));
        item.AddMUID(QStringLiteral("B2"));
        QCOMPARE(item.toString(),
                 QStringLiteral(
                     "CachedItem:[URL:http://h/f;Index:7;ServerStatusCode:0;StatusCode:206;Percentage:50;"
                     "ResumeCount:0;ContentLength:3000;CacheLength:1500;ResumeLength:1500;"
                     "MUIDs:[MUID:A1;MUID:B2];Complete:0;InCache:0;ServerRespectBytes:0;IsHead:0;"
                     "RequestDelayed:0]"));
    }

    void muids()
    {
        CachedItem item(QStringLiteral("u"), *iCache, 1, 0, 0, 0, 0, false, QByteArray());
        QVERIFY(item.AddMUID(QStringLiteral("ABC")));
        QVERIFY(!item.AddMUID(QStringLiteral("ABC")));
        QVERIFY(item.AddMUID(QStringLiteral("SA")));
        QVERIFY(item.HasMUID(QStringLiteral("abc")));
        QVERIFY(item.IsApplicationUpdate());
        QCOMPARE(item.RemoveMUID(QStringLiteral("ABC")), 1);
    }

    void freshDownload()
    {
        CachedItem* item = NewItem(0, 0, 0, false);
        QVERIFY(Fetch(item));
        QCOMPARE(item->StatusCode(), 200);
        QVERIFY(item->IsComplete());
        QCOMPARE(Content(), iFile);
        const QByteArray response = iCache->GetResponseFromDisk(1);
        QVERIFY(response.endsWith("\r\n\r\n"));
        QCOMPARE(CachedItem::ETagFromResponse(response), QString::fromLatin1(iServer->ETag("/map.bin")));
        const FaultyFileServer::Received& request = iServer->Requests().constLast();
        QCOMPARE(request.headers.value("accept"), QByteArray("*/*"));
        QCOMPARE(request.headers.value("accept-encoding"), QByteArray("identity"));
        QVERIFY(!request.headers.contains("range"));
        // There is no checksum to match it against: it was not hashed.
        QVERIFY(item->ArrivedMd5Hex().isEmpty());
    }

    // 1000 of 3000 bytes on disk with the server's ETag stored; the server
    // answers the resumed request in different ways.
    void resumedRequest_data()
    {
        QTest::addColumn<FaultKind>("fault");
        QTest::addColumn<bool>("changeETag");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("cacheLength");
        QTest::addColumn<bool>("wholeFile");

        QTest::newRow("range honoured, bytes appended") << FaultKind::None << false << 200 << 3000LL << true;
        QTest::newRow("range ignored, file rewritten")
            << FaultKind::IgnoreRange << false << 200 << 3000LL << true;
        QTest::newRow("file changed, rewritten") << FaultKind::None << true << 200 << 3000LL << true;
        QTest::newRow("range from offset 0, rewritten")
            << FaultKind::RangeFromStart << false << 200 << 3000LL << true;
        QTest::newRow("416: what is there is whole")
            << FaultKind::RangeNotSatisfiable << false << 200 << 1000LL << false;
        QTest::newRow("503 keeps the bytes")
            << FaultKind::ServiceUnavailable << false << 206 << 1000LL << false;
    }

    void resumedRequest()
    {
        QFETCH(FaultKind, fault);
        QFETCH(bool, changeETag);
        QFETCH(int, status);
        QFETCH(qint64, cacheLength);
        QFETCH(bool, wholeFile);

        CachedItem* item = NewItem(206, 3000, 1000, true);
        if (changeETag)
            iServer->SetETag("/map.bin", "\"new-version\"");
        if (fault != FaultKind::None)
            iServer->QueueFault("/map.bin", Fault{fault, 0, 0});
        QVERIFY(Fetch(item));

        const FaultyFileServer::Received& request = iServer->Requests().constLast();
        QCOMPARE(request.headers.value("range"), QByteArray("bytes=1000-"));
        QCOMPARE(request.headers.value("if-range"), iStoredETag);
        QCOMPARE(item->StatusCode(), status);
        QCOMPARE(item->CacheLength(), cacheLength);
        QCOMPARE(Content(), wholeFile ? iFile : iFile.left(1000));
        if (fault == FaultKind::ServiceUnavailable) {
            // The stored response still resumes: the next request asks for the rest.
            QCOMPARE(CachedItem::ETagFromResponse(iCache->GetResponseFromDisk(1)),
                     QString::fromLatin1(iStoredETag));
            QVERIFY(item->IsStartable());
            QVERIFY(Fetch(item));
            QCOMPARE(iServer->Requests().constLast().headers.value("range"), QByteArray("bytes=1000-"));
            QCOMPARE(Content(), iFile);
        }
    }

    // 1000 of 3000 bytes on disk, and the file changed on the server in the
    // meantime: the whole new file comes back, and its own size counts.
    void changedFileTakesItsNewLength_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("smaller") << 2000;
        QTest::newRow("larger") << 5000;
    }

    void changedFileTakesItsNewLength()
    {
        QFETCH(int, size);
        CachedItem* item = NewItem(206, 3000, 1000, true);
        const QByteArray changed = Pattern(size).mid(0, size - 1) + "!";
        iServer->AddFile("/map.bin", changed);
        QVERIFY(Fetch(item));
        QCOMPARE(iServer->Requests().constLast().headers.value("range"), QByteArray("bytes=1000-"));
        QCOMPARE(item->ContentLength(), qint64(size));
        QCOMPARE(item->CacheLength(), qint64(size));
        QCOMPARE(item->StatusCode(), 200);
        QVERIFY(item->IsComplete());
        QCOMPARE(item->Percentage(), 100);
        QCOMPARE(Content(), changed);
    }

    void withoutETagStartsOver()
    {
        CachedItem* item = NewItem(206, 3000, 1000, false);
        QVERIFY(Fetch(item));
        QVERIFY(!iServer->Requests().constLast().headers.contains("range"));
        QCOMPARE(Content(), iFile);
        QCOMPARE(item->StatusCode(), 200);
    }

    void unplaceableRangeIsDropped_data()
    {
        QTest::addColumn<FaultKind>("fault");
        QTest::newRow("range from another offset") << FaultKind::RangeFromOffset;
        QTest::newRow("range without Content-Range") << FaultKind::RangeUnlabelled;
    }

    void unplaceableRangeIsDropped()
    {
        // Bytes from offset 500, or from an offset the answer doesn't name,
        // can't follow the 1000 on disk nor start the file: nothing is written,
        // and the next request fetches the whole file.
        QFETCH(FaultKind, fault);
        CachedItem* item = NewItem(206, 3000, 1000, true);
        iServer->QueueFault("/map.bin", Fault{fault, 500, 0});
        QVERIFY(Fetch(item));
        QCOMPARE(item->CacheLength(), 0);
        QCOMPARE(Content(), QByteArray());
        QVERIFY(item->IsStartable());
        QVERIFY(Fetch(item));
        QVERIFY(!iServer->Requests().constLast().headers.contains("range"));
        QCOMPARE(Content(), iFile);
        QCOMPARE(item->StatusCode(), 200);
    }

    void errorPageIsNotWritten()
    {
        auto* item = new CachedItem(iServer->Url("/missing"), *iCache, 1, 0, 0, 0, 0, false, QByteArray(),
                                    iCache.get());
        QVERIFY(Fetch(item));
        QCOMPARE(item->StatusCode(), 404);
        QVERIFY(item->IsComplete());
        QCOMPARE(Content(), QByteArray());
    }

    void redirectIsNotFollowed()
    {
        CachedItem* item = NewItem(0, 0, 0, false);
        iServer->QueueFault("/map.bin", Fault{FaultKind::Redirect, 0, 0});
        QVERIFY(Fetch(item));
        QCOMPARE(item->StatusCode(), 302);
        QVERIFY(item->IsComplete());
        QCOMPARE(iServer->Requests().size(), 1);
    }

    void headLearnsTheLength()
    {
        CachedItem* item = NewItem(0, 0, 0, false);
        QSignalSpy finished(item, &CachedItem::finished);
        QVERIFY(item->SendRequest(true));
        QVERIFY(finished.wait(5000));
        QCOMPARE(iServer->Requests().constLast().method, QByteArray("HEAD"));
        QCOMPARE(item->ContentLength(), 3000);
        QCOMPARE(item->CacheLength(), 0);
        QCOMPARE(item->StatusCode(), 206);
        QVERIFY(item->IsHead());
        QVERIFY(Fetch(item));
        QVERIFY(!iServer->Requests().constLast().headers.contains("range"));
        QCOMPARE(Content(), iFile);
    }

    void droppedTransferResumesAfterDelay()
    {
        CachedItem* item = NewItem(0, 0, 0, false);
        iServer->QueueFault("/map.bin", Fault{FaultKind::DropAfterBytes, 1200, 0});
        QVERIFY(Fetch(item));
        QVERIFY(item->Error() != QNetworkReply::NoError);
        QCOMPARE(item->StatusCode(), 206);
        QCOMPARE(item->CacheLength(), 1200);

        // The request after a failure waits; it resumes where the bytes stop.
        const int before = iServer->Requests().size();
        QVERIFY(item->SendRequest(false));
        QCOMPARE(item->ResumeCount(), 1);
        QVERIFY(item->IsBusy());
        QVERIFY(item->toString().endsWith(QStringLiteral("RequestDelayed:1]")));
        QCOMPARE(iServer->Requests().size(), before);
        QSignalSpy finished(item, &CachedItem::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(iServer->Requests().constLast().headers.value("range"), QByteArray("bytes=1200-"));
        QCOMPARE(Content(), iFile);
        QCOMPARE(item->ResumeCount(), 0); // bytes arrived: the next request goes at once
    }

    void stallBeforeHeadersDropsRequestAndCounts()
    {
        // Headers that never complete (a silent server or one that trickles
        // them) hold nothing worth keeping the request for.
        CachedItem* item = NewItem(0, 0, 0, false);
        iServer->QueueFault("/map.bin", Fault{FaultKind::StallBeforeHeaders, 0, 0});
        QSignalSpy stalled(item, &CachedItem::stalled);
        QVERIFY(item->SendRequest(false));
        QVERIFY(stalled.wait(5000));
        QVERIFY(!item->IsBusy());
        QVERIFY(item->IsStartable());
        QVERIFY(item->SendRequest(false));
        QCOMPARE(item->ResumeCount(), 1);
    }

    void stallAfterDataDropsRequest()
    {
        CachedItem* item = NewItem(0, 0, 0, false);
        iServer->QueueFault("/map.bin", Fault{FaultKind::StallAfterHeaders, 700, 0});
        QSignalSpy stalled(item, &CachedItem::stalled);
        QSignalSpy finished(item, &CachedItem::finished);
        QVERIFY(item->SendRequest(false));
        QVERIFY(stalled.wait(5000));
        QVERIFY(!item->IsBusy());
        QCOMPARE(item->CacheLength(), 700);
        QVERIFY(item->IsStartable());
        QCOMPARE(finished.size(), 0);
    }

    void writeErrorStopsTheTransfer_data()
    {
        QTest::addColumn<qint64>("piece");
        QTest::addColumn<int>("room");
        // Large pieces bypass any buffer; a small one would wait in it.
        QTest::newRow("the disk fills in a large piece") << qint64(0) << 100000;
        QTest::newRow("the disk fills in a small piece") << qint64(5000) << 3000;
    }

    void writeErrorStopsTheTransfer()
    {
        QFETCH(qint64, piece);
        QFETCH(int, room);
        iServer->AddFile("/big.bin", Pattern(400000));
        if (piece > 0)
            iServer->QueueFault("/big.bin", Fault{FaultKind::DropAfterBytes, piece, 0});
        auto* item = new CachedItem(iServer->Url("/big.bin"), *iCache, 1, 0, 0, 0, 0, false, QByteArray(),
                                    iCache.get());
        QSignalSpy writeError(item, &CachedItem::cacheWriteError);
        QSignalSpy finished(item, &CachedItem::finished);
        const FileSizeLimit full(room);
        QVERIFY(full.IsActive());
        QVERIFY(item->SendRequest(false));
        QVERIFY(writeError.wait(5000));
        QVERIFY(!item->IsBusy());
        QCOMPARE(item->StatusCode(), 206);
        QVERIFY(item->IsStartable());
        QCOMPARE(finished.size(), 0);
        // What reached the disk is kept: the next request goes on from there.
        QCOMPARE(item->CacheLength(), qint64(room));
        QCOMPARE(Content(), Pattern(400000).left(room));
    }

    // While the item's thread is busy (writing, waiting for the hashing) the
    // server is held back by the connection instead of the body piling up in
    // memory, and the download ends whole once the thread reads again.
    void aBusyReaderHoldsBackTheServer()
    {
        const qint64 size = 64 * 1024 * 1024;
        FloodServer server(size);
        auto* item = new CachedItem(server.Url(), *iCache, 1, 0, 0, 0, 0, false, QByteArray(), iCache.get());
        QSignalSpy finished(item, &CachedItem::finished);
        std::future<qint64> stall = server.SentAtStall();
        QVERIFY(item->SendRequest(false));
        // Events only until the request is out and the body starts: a wait
        // of QTRY_VERIFY's steps would let this thread read tens of MiB first.
        QElapsedTimer started;
        started.start();
        while (server.Sent() == 0 && started.elapsed() < 10000)
            QCoreApplication::processEvents();
        QVERIFY(server.Sent() > 0);
        // This thread reads nothing until the server stalls.
        QCOMPARE(stall.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const qint64 sentAtStall = stall.get();
        QVERIFY2(sentAtStall >= 0 && sentAtStall < size / 2, qPrintable(QString::number(sentAtStall)));
        QVERIFY(finished.wait(30000));
        QCOMPARE(item->CacheLength(), size);
        QCOMPARE(QFileInfo(iDir->filePath(QStringLiteral("content1"))).size(), size);
    }

    // No answer grows the file past the length the cache expects for it (here
    // the 3000 bytes a HEAD gave), nor past the limit for an answer without
    // any: such an item fails for good and its bytes leave the disk.
    void bodyBounds_data()
    {
        QTest::addColumn<bool>("headFirst");
        QTest::addColumn<qint64>("bodySize");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("onDisk");
        const qint64 limit = 1024 * 1024;
        QTest::newRow("no length, within the limit") << false << qint64(5000) << 200 << qint64(5000);
        QTest::newRow("no length, past the limit") << false << 3 * limit << 413 << qint64(0);
        QTest::newRow("as long as the HEAD said") << true << qint64(3000) << 200 << qint64(3000);
        QTest::newRow("longer than the HEAD said") << true << qint64(3001) << 413 << qint64(0);
    }

    void bodyBounds()
    {
        QFETCH(bool, headFirst);
        QFETCH(qint64, bodySize);
        QFETCH(int, status);
        QFETCH(qint64, onDisk);
        iCache->SetUnsizedDownloadLimit(1024 * 1024);
        CachedItem* item = NewItem(0, 0, 0, false);
        if (headFirst) {
            QSignalSpy finished(item, &CachedItem::finished);
            QVERIFY(item->SendRequest(true));
            QVERIFY(finished.wait(5000));
            QCOMPARE(item->ContentLength(), 3000);
        }
        iServer->QueueFault("/map.bin", Fault{FaultKind::OversizeUnannounced, bodySize, 0});
        QSignalSpy writeError(item, &CachedItem::cacheWriteError);
        QVERIFY(Fetch(item));
        QCOMPARE(item->StatusCode(), status);
        QVERIFY(item->IsComplete());
        QCOMPARE(item->CacheLength(), onDisk);
        QCOMPARE(QFileInfo(iDir->filePath(QStringLiteral("content1"))).size(), onDisk);
        QCOMPARE(writeError.size(), 0);
        if (status != 200) {
            QVERIFY(!item->IsStartable());
            QVERIFY(item->ErrorString().contains(QStringLiteral("longer than")));
        }
    }

    // A length the server named before bounds what comes without one (the
    // rows above); an answer from the first byte that names a length of its
    // own is a changed file, and is held to that length instead.
    void aChangedFileNamesItsOwnLength()
    {
        CachedItem* item = NewItem(0, 0, 0, false);
        QSignalSpy headDone(item, &CachedItem::finished);
        QVERIFY(item->SendRequest(true));
        QVERIFY(headDone.wait(5000));
        QCOMPARE(item->ContentLength(), 3000);
        const QByteArray changed = Pattern(3500);
        iServer->AddFile("/map.bin", changed);
        QVERIFY(Fetch(item));
        QCOMPARE(item->StatusCode(), 200);
        QCOMPARE(item->ContentLength(), 3500);
        QFile content(iDir->filePath(QStringLiteral("content1")));
        QVERIFY(content.open(QIODevice::ReadOnly));
        QVERIFY(content.readAll() == changed);
    }

    // A body without a length that never ends is cut at the limit: the
    // server is held to what the limit lets in, not to what the disk takes.
    void endlessBodyWithoutLengthStopsAtTheLimit()
    {
        const qint64 limit = 8 * 1024 * 1024;
        iCache->SetUnsizedDownloadLimit(limit);
        FloodServer server(FloodServer::kEndless, false);
        auto* item = new CachedItem(server.Url(), *iCache, 1, 0, 0, 0, 0, false, QByteArray(), iCache.get());
        QSignalSpy finished(item, &CachedItem::finished);
        QVERIFY(item->SendRequest(false));
        QVERIFY(finished.wait(20000));
        QCOMPARE(item->StatusCode(), 413);
        QVERIFY(!item->IsBusy());
        QVERIFY(!QFileInfo::exists(iDir->filePath(QStringLiteral("content1"))));
        QVERIFY2(server.Sent() < 4 * limit, qPrintable(QString::number(server.Sent())));
    }

    // An error page that never ends is not read for ever: the item ends with
    // the status the page came with (final or resumable).
    void endlessErrorPageIsCutShort_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("stored");
        QTest::newRow("404") << 404 << 404;
        QTest::newRow("503") << 503 << 206;
    }

    void endlessErrorPageIsCutShort()
    {
        QFETCH(int, status);
        QFETCH(int, stored);
        FloodServer server(FloodServer::kEndless, false, status);
        auto* item = new CachedItem(server.Url(), *iCache, 1, 0, 0, 0, 0, false, QByteArray(), iCache.get());
        QSignalSpy finished(item, &CachedItem::finished);
        QVERIFY(item->SendRequest(false));
        QVERIFY(finished.wait(10000));
        QCOMPARE(item->StatusCode(), stored);
        QVERIFY(!item->IsBusy());
        QCOMPARE(item->CacheLength(), 0);
        QVERIFY2(server.Sent() < 16 * 1024 * 1024, qPrintable(QString::number(server.Sent())));
    }

    // On a disk of its own of 8 MiB, an endless body without a length under
    // a limit far above the disk stops short of the disk's reserve: no write
    // ever meets a full disk, and the room comes back.
    void endlessBodyWithoutLengthStopsShortOfTheDiskReserve()
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("no mount namespace of its own (needs root or CAP_SYS_ADMIN)");
        QTemporaryDir disk;
        QVERIFY(disk.isValid());
        if (::mount("tmpfs", QFile::encodeName(disk.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=8m") != 0)
            QSKIP("cannot mount a small disk for the cache");
        {
            DownloadFileCache cache(iAccess, disk.path());
            cache.SetUnsizedDownloadLimit(1024LL * 1024 * 1024);
            FloodServer server(FloodServer::kEndless, false);
            auto* item = new CachedItem(server.Url(), cache, 1, 0, 0, 0, 0, false, QByteArray(), &cache);
            QSignalSpy finished(item, &CachedItem::finished);
            QSignalSpy writeError(item, &CachedItem::cacheWriteError);
            QVERIFY(item->SendRequest(false));
            QVERIFY(finished.wait(20000));
            QCOMPARE(item->StatusCode(), 413);
            QCOMPARE(writeError.size(), 0);
            QVERIFY(item->ErrorString().contains(QStringLiteral("reserve")));
            QVERIFY(QStorageInfo(disk.path()).bytesFree() > 7 * 1024 * 1024);
        }
        ::umount2(QFile::encodeName(disk.path()).constData(), MNT_DETACH);
    }

    void unpreparableFilesAskForSpace()
    {
        // A folder where the response file belongs: nothing can be written.
        QVERIFY(QDir(iDir->path()).mkdir(QStringLiteral("response1")));
        CachedItem* item = NewItem(0, 0, 0, false);
        QSignalSpy freeUp(item, &CachedItem::freeUpDiskSpace);
        QVERIFY(item->SendRequest(false));
        QVERIFY(freeUp.wait(5000));
        QVERIFY(!item->IsBusy());
        QCOMPARE(Content(), QByteArray());
    }

private:
    // An item for /map.bin with the given state on disk.
    CachedItem* NewItem(int status, qint64 contentLength, qint64 cacheLength, bool withETag)
    {
        QFile content(iDir->filePath(QStringLiteral("content1")));
        content.open(QIODevice::WriteOnly | QIODevice::Truncate);
        content.write(iFile.left(cacheLength));
        content.close();
        iStoredETag = iServer->ETag("/map.bin");
        if (cacheLength > 0) {
            QFile response(iDir->filePath(QStringLiteral("response1")));
            response.open(QIODevice::WriteOnly | QIODevice::Truncate);
            response.write(withETag ? "Accept-Ranges: bytes\r\nETag: " + iStoredETag + "\r\n\r\n"
                                    : QByteArray("Accept-Ranges: bytes\r\n\r\n"));
        }
        return new CachedItem(iServer->Url("/map.bin"), *iCache, 1, status, contentLength, cacheLength, 0,
                              false, QByteArray(), iCache.get());
    }

    bool Fetch(CachedItem* item)
    {
        QSignalSpy finished(item, &CachedItem::finished);
        if (!item->SendRequest(false))
            return false;
        return finished.wait(5000);
    }

    QByteArray Content() const
    {
        QFile file(iDir->filePath(QStringLiteral("content1")));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    NetworkAccessManager iAccess;
    std::unique_ptr<QTemporaryDir> iDir;
    std::unique_ptr<FaultyFileServer> iServer;
    std::unique_ptr<DownloadFileCache> iCache;
    QByteArray iFile;
    QByteArray iStoredETag;
};

QTEST_GUILESS_MAIN(TestCachedItem)
#include "CachedItemTest.moc"
