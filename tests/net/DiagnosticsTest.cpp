#include "HttpCache.h"
#include "NetworkAccessManager.h"
#include "NetworkDiskCache.h"
#include "PerfInfo.h"
#include "ScriptedHttpServer.h"
#include "ServerRequest.h"

#include <QIODevice>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

QNetworkCacheMetaData Meta(const QString& url, bool save = true)
{
    QNetworkCacheMetaData meta;
    meta.setUrl(QUrl(url));
    meta.setSaveToDisk(save);
    meta.setRawHeaders({{"ETag", "\"1\""}});
    return meta;
}

void Put(HttpCache& cache, const QString& url, const QByteArray& body)
{
    QIODevice* device = cache.Prepare(Meta(url));
    QVERIFY(device);
    device->write(body);
    cache.Insert(device);
}

QByteArray Read(HttpCache& cache, const QString& url)
{
    std::unique_ptr<QIODevice> device(cache.Data(QUrl(url)));
    return device ? device->readAll() : QByteArray("<none>");
}

} // namespace

class TestDiagnostics : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        HttpCache::Cleanup();
        PerfInfo::Cleanup();
    }

    void perfInfoText();
    void newRelayAttemptResetsTheOtherCounters();
    void perfInfoStartsAfreshAfterCleanup();

    void cacheKeepsBodiesAndMetaData();
    void cacheRefusesWhatIsNotToBeSaved();
    void eleventhResponseEvictsTheOldest();
    void removeDropsStoredAndPendingBodies();
    void cacheServesSeveralThreadsAtOnce();
    void cachingRequestStoresAndRevalidates();
};

void TestDiagnostics::perfInfoText()
{
    PerfInfo& info = PerfInfo::GetInstance();
    info.SetMUID("ABC123");
    info.SetIPAddress("127.0.0.2");
    info.IncreaseRevinetdConnectionAttempts();
    info.IncreaseRevinetdConnectionAttempts();
    info.SetRevinetdConnected(true);
    for (int i = 0; i < 5; ++i)
        info.IncreaseRevinetdConnectionRequests();
    info.SetRevinetdActiveConnections(1);
    info.IncreaseProgressRequests();
    info.IncreaseHelloRequests(); // resets progress
    info.IncreaseProgressRequests();
    info.IncreaseProgressRequests();
    info.IncreaseTriggerRequests();
    QCOMPARE(info.toString(), QString("MUID:ABC123;IP:127.0.0.2;\nRevinetd:2C,5,1;H:1;P:2;T:1"));
}

void TestDiagnostics::newRelayAttemptResetsTheOtherCounters()
{
    PerfInfo& info = PerfInfo::GetInstance();
    info.SetMUID("M");
    info.SetRevinetdConnected(true);
    info.IncreaseRevinetdConnectionRequests();
    info.SetRevinetdActiveConnections(3);
    info.IncreaseHelloRequests();
    info.IncreaseProgressRequests();
    info.IncreaseTriggerRequests();
    info.IncreaseRevinetdConnectionAttempts();
    QCOMPARE(info.toString(), QString("MUID:M;IP:;\nRevinetd:1N,0,0;H:0;P:0;T:0"));
}

void TestDiagnostics::perfInfoStartsAfreshAfterCleanup()
{
    PerfInfo::GetInstance().SetMUID("OLD");
    PerfInfo::Cleanup();
    PerfInfo::Cleanup(); // twice is harmless
    QCOMPARE(PerfInfo::GetInstance().toString(), QString("MUID:;IP:;\nRevinetd:0N,0,0;H:0;P:0;T:0"));
}

void TestDiagnostics::cacheKeepsBodiesAndMetaData()
{
    auto cache = HttpCache::GetInstance();
    QCOMPARE(cache.get(), HttpCache::GetInstance().get());
    Put(*cache, "http://127.0.0.1/a", "alpha");
    QCOMPARE(Read(*cache, "http://127.0.0.1/a"), QByteArray("alpha"));
    // Each read gets its own copy.
    QCOMPARE(Read(*cache, "http://127.0.0.1/a"), QByteArray("alpha"));
    QCOMPARE(Read(*cache, "http://127.0.0.1/b"), QByteArray("<none>"));
    QCOMPARE(cache->MetaData(QUrl("http://127.0.0.1/a")).rawHeaders().value(0).second, QByteArray("\"1\""));
    QVERIFY(!cache->MetaData(QUrl("http://127.0.0.1/b")).isValid());

    QNetworkCacheMetaData updated = Meta("http://127.0.0.1/a");
    updated.setRawHeaders({{"ETag", "\"2\""}});
    cache->UpdateMetaData(updated);
    QCOMPARE(cache->MetaData(QUrl("http://127.0.0.1/a")).rawHeaders().value(0).second, QByteArray("\"2\""));

    // A newer response for the same address replaces the older one.
    Put(*cache, "http://127.0.0.1/a", "beta");
    QCOMPARE(Read(*cache, "http://127.0.0.1/a"), QByteArray("beta"));
    QCOMPARE(cache->CacheSize(), qint64(51200));
}

void TestDiagnostics::cacheRefusesWhatIsNotToBeSaved()
{
    auto cache = HttpCache::GetInstance();
    QCOMPARE(cache->Prepare(Meta("http://127.0.0.1/a", false)), nullptr);
    QCOMPARE(cache->Prepare(QNetworkCacheMetaData()), nullptr);
    QCOMPARE(cache->CacheSize(), qint64(0));
}

void TestDiagnostics::eleventhResponseEvictsTheOldest()
{
    auto cache = HttpCache::GetInstance();
    for (int i = 0; i < 11; ++i)
        Put(*cache, QString("http://127.0.0.1/%1").arg(i), QByteArray::number(i));
    QCOMPARE(cache->CacheSize(), qint64(512000));
    QCOMPARE(Read(*cache, "http://127.0.0.1/0"), QByteArray("<none>"));
    QCOMPARE(Read(*cache, "http://127.0.0.1/1"), QByteArray("1"));
    QCOMPARE(Read(*cache, "http://127.0.0.1/10"), QByteArray("10"));
}

void TestDiagnostics::removeDropsStoredAndPendingBodies()
{
    auto cache = HttpCache::GetInstance();
    Put(*cache, "http://127.0.0.1/a", "alpha");
    QVERIFY(cache->Remove(QUrl("http://127.0.0.1/a")));
    QVERIFY(!cache->Remove(QUrl("http://127.0.0.1/a")));
    QCOMPARE(cache->CacheSize(), qint64(0));

    // A body another request is writing survives a removal of its address...
    QIODevice* device = cache->Prepare(Meta("http://127.0.0.1/p"));
    QVERIFY(device);
    QVERIFY(!cache->Remove(QUrl("http://127.0.0.1/p")));
    device->write("still mine");
    cache->Insert(device);
    QCOMPARE(Read(*cache, "http://127.0.0.1/p"), QByteArray("still mine"));

    // ...and the adapter that prepared a body gives it up on remove().
    NetworkDiskCache adapter;
    QIODevice* given = adapter.prepare(Meta("http://127.0.0.1/q"));
    QVERIFY(given);
    QPointer<QIODevice> watch(given);
    QVERIFY(adapter.remove(QUrl("http://127.0.0.1/q")));
    QVERIFY(watch.isNull());
    QCOMPARE(Read(*cache, "http://127.0.0.1/q"), QByteArray("<none>"));

    // Bodies still being written when the adapter goes are given up too.
    {
        NetworkDiskCache leaving;
        watch = leaving.prepare(Meta("http://127.0.0.1/r"));
        QVERIFY(watch);
    }
    QVERIFY(watch.isNull());
}

void TestDiagnostics::cacheServesSeveralThreadsAtOnce()
{
    auto cache = HttpCache::GetInstance();
    std::atomic<int> wrongBodies{0};
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([&cache, &wrongBodies, t] {
            for (int i = 0; i < 300; ++i) {
                const QString url = QString("http://127.0.0.1/%1").arg((i * 7 + t) % 23);
                if (QIODevice* device = cache->Prepare(Meta(url))) {
                    device->write(url.toUtf8());
                    cache->Insert(device);
                }
                std::unique_ptr<QIODevice> copy(cache->Data(QUrl(url)));
                if (copy && copy->readAll() != url.toUtf8())
                    ++wrongBodies;
                if (i % 13 == 0)
                    cache->Remove(QUrl(url));
                cache->MetaData(QUrl(url));
            }
        }));
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    QCOMPARE(wrongBodies.load(), 0);
    QVERIFY(cache->CacheSize() <= qint64(HttpCache::kMaximumEntries) * 51200);
}

void TestDiagnostics::cachingRequestStoresAndRevalidates()
{
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    ScriptedHttpServer::Answer answer;
    answer.headers = {{"ETag", "\"v1\""}, {"Cache-Control", "no-cache"}};
    answer.body = "cached body";
    ScriptedHttpServer::Answer notModified;
    notModified.status = 304;
    notModified.headers = {{"ETag", "\"v1\""}};
    server.SetAnswers("/doc", {answer, notModified});

    NetworkAccessManager manager;
    const QUrl url(QString::fromLatin1(server.Url("/doc")));
    {
        ServerRequest request(true, nullptr);
        QSignalSpy done(&request, &ServerRequest::done);
        request.SendRequest(manager, url);
        QVERIFY(done.wait());
        QCOMPARE(request.Body(), QByteArray("cached body"));
    }
    QCOMPARE(Read(*HttpCache::GetInstance(), url.toString()), QByteArray("cached body"));

    // The next caching request asks with the stored validator.
    {
        ServerRequest request(true, nullptr);
        QSignalSpy done(&request, &ServerRequest::done);
        request.SendRequest(manager, url);
        QVERIFY(done.wait());
        // The server said "not modified": the body comes from the cache.
        QCOMPARE(request.StatusCode(), 200);
        QVERIFY(request.ResponseReceived());
        QCOMPARE(request.Body(), QByteArray("cached body"));
    }
    QCOMPARE(server.Requests().size(), 2);
    QCOMPARE(server.Requests().at(1).headers.value("if-none-match"), QByteArray("\"v1\""));

    // A request without the cache flag leaves the cache alone.
    HttpCache::Cleanup();
    {
        ServerRequest request;
        QSignalSpy done(&request, &ServerRequest::done);
        request.SendRequest(manager, url);
        QVERIFY(done.wait());
    }
    QCOMPARE(HttpCache::GetInstance()->CacheSize(), qint64(0));
}

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "DiagnosticsTest.moc"
