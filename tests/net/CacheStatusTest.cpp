#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "FileSizeLimit.h"
#include "NetworkAccessManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

void WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray Url(int index, const QByteArray& href, const QByteArray& rest, const QByteArray& children = {})
{
    return "  <url index=\"" + QByteArray::number(index) + "\" href=\"" + href + "\" " + rest + ">" +
           children + "</url>\n";
}

} // namespace

// "cache-status.xml": what the cache writes, and what it makes of what it reads.
class TestCacheStatus : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        iDir.reset(new QTemporaryDir);
        QVERIFY(iDir->isValid());
    }

    void emptyCacheWritesEmptyList()
    {
        DownloadFileCache cache(iAccess, iDir->path());
        cache.RemoveCachedItems({});
        QCOMPARE(ReadFile(StatusPath()), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urls/>\n"));
        QVERIFY(!QFile::exists(StatusPath() + ".tmp"));
    }

    void itemsWrittenAndReadBack()
    {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        {
            DownloadFileCache cache(iAccess, iDir->path());
            CachedItem* item =
                cache.AddCachedItem(QStringLiteral("http://h/map.bin?a=1&b=2"), QStringLiteral("DEV1"));
            item->AddMUID(QStringLiteral("DEV2"));
            cache.AddCachedItem(QStringLiteral("http://h/map.bin.md5"), QStringLiteral("DEV1"));
            cache.RemoveCachedItems({});
        }
        const QByteArray text = ReadFile(StatusPath());
        // Attributes in their fixed order, four spaces per level, one muid per device.
        const QRegularExpression first(
            QStringLiteral("\n    <url index=\"1\" href=\"http://h/map.bin\\?a=1&amp;b=2\" percentage=\"0\" "
                           "contentLength=\"0\" cacheLength=\"0\" statusCode=\"0\" timestamp=\"(\\d+)\" "
                           "md5checked=\"false\" computedMd5Hex=\"\">\n        <muid>DEV1</muid>\n"
                           "        <muid>DEV2</muid>\n    </url>\n"));
        const QRegularExpressionMatch match = first.match(QString::fromUtf8(text));
        QVERIFY2(match.hasMatch(), text.constData());
        // An item that never sent a request is stamped with the time of writing.
        QVERIFY(match.captured(1).toLongLong() >= before);
        QVERIFY(text.contains("contentLength=\"32\""));

        DownloadFileCache reread(iAccess, iDir->path());
        // Items without files on disk yet are kept: they start from byte 0.
        QCOMPARE(reread.GetCachedItems().size(), 2);
        QVERIFY(reread.GetCachedItem(QStringLiteral("http://h/map.bin?a=1&b=2"))->IsStartable());
    }

    void readingRules()
    {
        // Files on disk for items 3 to 7 so that they survive the clean-up.
        for (int index = 3; index <= 7; ++index) {
            WriteFile(ContentPath(index), QByteArray(4096, 'c'));
            WriteFile(iDir->filePath(QStringLiteral("response%1").arg(index)), "ETag: \"e\"\r\n\r\n");
        }
        const QByteArray all = "cacheLength=\"5000\" contentLength=\"8000\" statusCode=\"206\"";
        WriteFile(
            StatusPath(),
            "<?xml version=\"1.0\"?>\n<urls>\n" +
                Url(3, "http://h/a", all + " timestamp=\"1700000000\" md5checked=\"TRUE\"",
                    "<muid>D1</muid><muid>D2</muid>") +
                Url(4, "http://h/b",
                    "contentLength=\"4096\" cacheLength=\"4096\" statusCode=\"200\" md5checked=\"true\" "
                    "computedMd5Hex=\"0123456789ABCDEF0123456789ABCDEF\" muid=\"OLD\"") +
                Url(5, "http://h/static/sa/versions/x.exe", all + " computedMd5Hex=\"0123456789abcdef\"") +
                Url(6, "http://h/c", "cacheLength=\"5000\"", "<muid>D1</muid>") +
                Url(3, "http://h/a", "muid=\"D3\"") + Url(7, "http://h/d", all, "<muid>D1</muid>") +
                "  <url index=\"8\" href=\"http://h/broken\" <<<\n");

        const qint64 now = QDateTime::currentSecsSinceEpoch();
        DownloadFileCache cache(iAccess, iDir->path());
        const QList<CachedItem*> items = cache.GetCachedItems();
        QCOMPARE(items.size(), 5); // the damaged element and what follows are lost

        CachedItem* a = cache.GetCachedItem(QStringLiteral("http://h/a"));
        QCOMPARE(a->CacheLength(), 4096); // the file on disk counts, not the record
        QCOMPARE(a->ContentLength(), 8000);
        QCOMPARE(a->StatusCode(), 206);
        QCOMPARE(a->CacheTimestamp().toSecsSinceEpoch(), 1700000000);
        QVERIFY(!a->Md5Validated()); // not complete, so not validated
        QCOMPARE(a->MUIDs(), QStringList({"D1", "D2", "D3"}));

        CachedItem* b = cache.GetCachedItem(QStringLiteral("http://h/b"));
        QVERIFY(b->IsComplete());
        QVERIFY(b->Md5Validated());
        QCOMPARE(b->ComputedMd5Hex(), QByteArray("0123456789abcdef0123456789abcdef"));
        QCOMPARE(b->MUIDs(), QStringList({"OLD"}));

        CachedItem* update = cache.GetCachedItem(QStringLiteral("http://h/static/sa/versions/x.exe"));
        QVERIFY(update->ComputedMd5Hex().isEmpty());
        QCOMPARE(update->MUIDs(), QStringList({"SA"}));
        QVERIFY(update->IsApplicationUpdate());
        QVERIFY(qAbs(update->CacheTimestamp().toSecsSinceEpoch() - now) < 5);

        // Without all three lengths, all three are 0.
        CachedItem* c = cache.GetCachedItem(QStringLiteral("http://h/c"));
        QCOMPARE(c->CacheLength(), 0);
        QCOMPARE(c->StatusCode(), 0);

        // New items get indexes past every index read.
        QCOMPARE(cache.AddCachedItem(QStringLiteral("http://h/new"), QStringLiteral("D1"))->Index(), 8);
    }

    void onlyTheCacheOwnFilesAreCleanedUp()
    {
        WriteFile(ContentPath(1), "kept");
        WriteFile(iDir->filePath(QStringLiteral("response1")), "\r\n");
        WriteFile(ContentPath(2), "listed, no response file yet: kept");
        WriteFile(ContentPath(9), "not listed: goes");
        WriteFile(iDir->filePath(QStringLiteral("response9")), "not listed: goes");
        // The user's own files in a folder that is also the cache stay.
        for (const char* name : {"notes.txt", ".profile", "content", "content1.bak", "response07"})
            WriteFile(iDir->filePath(QString::fromLatin1(name)), "the user's");
        WriteFile(StatusPath() + ".tmp", "left over");
        WriteFile(StatusPath(), "<?xml version=\"1.0\"?>\n<urls>\n" +
                                    Url(1, "http://h/a", "", "<muid>D</muid>") +
                                    Url(2, "http://h/b", "", "<muid>D</muid>") + "</urls>\n");
        DownloadFileCache cache(iAccess, iDir->path());
        QCOMPARE(cache.GetCachedItems().size(), 2);
        QStringList files = QDir(iDir->path()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        QCOMPARE(files, QStringList({".profile", "cache-status.xml", "content", "content1", "content1.bak",
                                     "content2", "notes.txt", "response07", "response1"}));
    }

    void damagedStatusKeepsEveryFile_data()
    {
        QTest::addColumn<QByteArray>("status");
        const QByteArray first = Url(
            1, "http://h/a", "contentLength=\"9\" cacheLength=\"4\" statusCode=\"206\"", "<muid>D</muid>");
        QTest::newRow("cut short") << QByteArray("<?xml version=\"1.0\"?>\n<urls>\n" + first + "  <url ind");
        QTest::newRow("garbage after an entry")
            << QByteArray("<?xml version=\"1.0\"?>\n<urls>\n" + first + "\x01\x02 garbage <<<");
        QTest::newRow("garbage") << QByteArray("\x89PNG garbage");
    }

    void damagedStatusKeepsEveryFile()
    {
        QFETCH(QByteArray, status);
        for (int index = 1; index <= 3; ++index) {
            WriteFile(ContentPath(index), "bytes");
            WriteFile(iDir->filePath(QStringLiteral("response%1").arg(index)), "\r\n");
        }
        WriteFile(StatusPath(), status);
        DownloadFileCache cache(iAccess, iDir->path());
        // What could be read is there; no file of the folder went.
        QVERIFY(cache.GetCachedItems().size() <= 1);
        for (int index = 1; index <= 3; ++index)
            QVERIFY(QFile::exists(ContentPath(index)));
        // A new item takes no index whose file is still on disk.
        QCOMPARE(cache.AddCachedItem(QStringLiteral("http://h/new"), QStringLiteral("D"))->Index(), 4);
    }

    // The status file counts only bytes that were on the disk when it was
    // written: an item is as long as the record and the file both allow,
    // and the file is cut to that, as after a crash or a power cut.
    void recordedLengthAndFileSize_data()
    {
        QTest::addColumn<int>("recorded");
        QTest::addColumn<int>("onDisk");
        QTest::addColumn<int>("length");
        QTest::newRow("file cut short by a power cut") << 5000 << 4096 << 4096;
        QTest::newRow("bytes after the last record") << 3000 << 4096 << 3000;
        QTest::newRow("nothing recorded yet") << 0 << 4096 << 0;
        QTest::newRow("as recorded") << 4096 << 4096 << 4096;
    }

    void recordedLengthAndFileSize()
    {
        QFETCH(int, recorded);
        QFETCH(int, onDisk);
        QFETCH(int, length);
        QByteArray bytes(onDisk, Qt::Uninitialized);
        for (int i = 0; i < onDisk; ++i)
            bytes[i] = char(i * 7);
        WriteFile(ContentPath(1), bytes);
        WriteFile(iDir->filePath(QStringLiteral("response1")), "ETag: \"e\"\r\n\r\n");
        WriteFile(StatusPath(), "<?xml version=\"1.0\"?>\n<urls>\n" +
                                    Url(1, "http://h/a",
                                        "contentLength=\"8000\" cacheLength=\"" +
                                            QByteArray::number(recorded) + "\" statusCode=\"206\"",
                                        "<muid>D</muid>") +
                                    "</urls>\n");
        DownloadFileCache cache(iAccess, iDir->path());
        CachedItem* item = cache.GetCachedItem(QStringLiteral("http://h/a"));
        QVERIFY(item);
        QCOMPARE(item->CacheLength(), qint64(length));
        QCOMPARE(ReadFile(ContentPath(1)), bytes.left(length));
    }

    // A status that is there but can't be read (a folder in its place;
    // without read permission alike), or that breaks off: no file of the
    // cache goes, the status is set aside and the cache writes one of its
    // own with what it read. The files it may have listed stay at the next
    // starts too, as long as an unwanted cached file would; older ones go.
    void unreadableStatusKeepsEveryFile_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("a folder in its place") << false;
        QTest::newRow("damaged after its first entry") << true;
    }

    void unreadableStatusKeepsEveryFile()
    {
        QFETCH(bool, damaged);
        for (int index = 1; index <= 4; ++index) {
            WriteFile(ContentPath(index), "bytes");
            WriteFile(iDir->filePath(QStringLiteral("response%1").arg(index)), "\r\n");
        }
        WriteFile(StatusPath() + ".tmp", "left over");
        if (damaged)
            WriteFile(StatusPath(),
                      "<?xml version=\"1.0\"?>\n<urls>\n" +
                          Url(1, "http://h/a", "contentLength=\"5\" cacheLength=\"5\" statusCode=\"200\"",
                              "<muid>D</muid>") +
                          "  <url index=\"2\" hr\x01");
        else
            QVERIFY(QDir(iDir->path()).mkdir(QStringLiteral("cache-status.xml")));
        const int read = damaged ? 1 : 0;
        {
            DownloadFileCache cache(iAccess, iDir->path());
            QCOMPARE(cache.GetCachedItems().size(), read);
            for (int index = 1; index <= 4; ++index)
                QCOMPARE(ReadFile(ContentPath(index)), QByteArray("bytes"));
            QCOMPARE(QFileInfo(StatusPath() + ".unreadable").isDir(), !damaged);
            QCOMPARE(ReadFile(StatusPath()).contains("href=\"http://h/a\""), damaged);

            // The cache works on: a new item takes no index whose file is
            // kept, and its state is saved.
            QSignalSpy writeError(&cache, &DownloadFileCache::cacheWriteError);
            QCOMPARE(cache.AddCachedItem(QStringLiteral("http://h/new"), QStringLiteral("D"))->Index(), 5);
            cache.RemoveCachedItems({});
            QCOMPARE(writeError.size(), 0);
            QVERIFY(ReadFile(StatusPath()).contains("href=\"http://h/new\""));
        }

        // The next start: the unlisted files stay while the status set aside
        // is there, except one last written longer ago than a cached file
        // nobody wants is kept.
        const QDateTime old = QDateTime::currentDateTime().addDays(-DownloadFileCache::kKeepUnlistedDays - 1);
        for (const QString& name : {QStringLiteral("content4"), QStringLiteral("response4")}) {
            QFile file(iDir->filePath(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        {
            DownloadFileCache cache(iAccess, iDir->path());
            QCOMPARE(cache.GetCachedItems().size(), read + 1);
            for (int index = 1; index <= 3; ++index)
                QCOMPARE(ReadFile(ContentPath(index)), QByteArray("bytes"));
            QVERIFY(!QFile::exists(ContentPath(4)));
            QVERIFY(!QFile::exists(iDir->filePath(QStringLiteral("response4"))));
        }

        // Once the user removed the status set aside, the unlisted files go
        // at the next start; the listed ones stay.
        QFileInfo aside(StatusPath() + ".unreadable");
        QVERIFY(aside.isDir() ? QDir().rmdir(aside.filePath()) : QFile::remove(aside.filePath()));
        DownloadFileCache cache(iAccess, iDir->path());
        QCOMPARE(QFile::exists(ContentPath(1)), damaged);
        QVERIFY(!QFile::exists(ContentPath(2)) && !QFile::exists(ContentPath(3)));
    }

    void entriesWithoutAnIndexOfTheirOwnAreDropped()
    {
        WriteFile(ContentPath(3), QByteArray(100, 'a'));
        WriteFile(iDir->filePath(QStringLiteral("response3")), "\r\n");
        const QByteArray lengths = "contentLength=\"100\" cacheLength=\"100\" statusCode=\"200\"";
        WriteFile(StatusPath(), "<?xml version=\"1.0\"?>\n<urls>\n" + Url(3, "http://h/a", lengths) +
                                    Url(3, "http://h/same-index", lengths) + Url(0, "http://h/zero", "") +
                                    Url(-2, "http://h/negative", "") +
                                    "  <url href=\"http://h/no-index\"/>\n" + Url(4, "http://h/b", "") +
                                    "</urls>\n");
        DownloadFileCache cache(iAccess, iDir->path());
        // Only the first entry of an index owns its file; the others are dropped.
        QStringList urls;
        for (const CachedItem* item : cache.GetCachedItems())
            urls << item->URL();
        QCOMPARE(urls, QStringList({"http://h/a", "http://h/b"}));
        QVERIFY(cache.GetCachedItem(QStringLiteral("http://h/a"))->IsComplete());
        QVERIFY(QFile::exists(ContentPath(3)));
    }

    void entriesThatAreNoWebAddressesAreDropped()
    {
        WriteFile(StatusPath(), "<?xml version=\"1.0\"?>\n<urls>\n" +
                                    Url(1, "file:///etc/passwd", "", "<muid>DEV1</muid>") +
                                    Url(2, "qrc:/x", "") + Url(3, "http://h/a", "", "<muid>DEV1</muid>") +
                                    "</urls>\n");
        DownloadFileCache cache(iAccess, iDir->path());
        QCOMPARE(cache.GetCachedItems().size(), 1);
        QCOMPARE(cache.GetCachedItems().first()->URL(), QStringLiteral("http://h/a"));
        QCOMPARE(cache.GetCachedItems().first()->MUIDs(), QStringList{QStringLiteral("DEV1")});
    }

    void indexesStartAgainPastTheHighest()
    {
        WriteFile(ContentPath(1), "bytes");
        WriteFile(iDir->filePath(QStringLiteral("response1")), "\r\n");
        WriteFile(StatusPath(),
                  "<?xml version=\"1.0\"?>\n<urls>\n" +
                      Url(1, "http://h/a", "cacheLength=\"5\" contentLength=\"9\" statusCode=\"206\"") +
                      Url(2, "http://h/b", "") + Url(4, "http://h/c", "") +
                      Url(2147483647, "http://h/last", "") + "</urls>\n");
        DownloadFileCache cache(iAccess, iDir->path());
        QCOMPARE(cache.GetCachedItems().size(), 4);
        // Not 1 (its file is on disk) nor 2 or 4 (items have them, though no files yet).
        QCOMPARE(cache.AddCachedItem(QStringLiteral("http://h/new"), QStringLiteral("D"))->Index(), 3);
        QCOMPARE(cache.AddCachedItem(QStringLiteral("http://h/newer"), QStringLiteral("D"))->Index(), 5);
    }

    void entryCutShortKeepsItsDevice_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::newRow("cut short") << QByteArray(
            "<url index=\"1\" href=\"http://h/static/sa/versions/x.exe\"><'muid>");
        QTest::newRow("another entry inside")
            << QByteArray("<url index=\"1\" href=\"http://h/static/sa/versions/x.exe\">"
                          "<url index=\"2\" href=\"http://h/b\"><muid>D</muid></url><muid>late</muid></url>");
    }
    void entryCutShortKeepsItsDevice()
    {
        QFETCH(QByteArray, entries);
        WriteFile(StatusPath(), "<?xml version=\"1.0\"?>\n<urls>\n" + entries);
        DownloadFileCache cache(iAccess, iDir->path());
        // As when the entry ends: an update belongs to the application.
        QCOMPARE(cache.GetCachedItem(QStringLiteral("http://h/static/sa/versions/x.exe"))->MUIDs(),
                 QStringList({"SA"}));
    }

    void fullDiskKeepsThePreviousStatus()
    {
        DownloadFileCache cache(iAccess, iDir->path());
        for (int i = 0; i < 40; ++i)
            cache.AddCachedItem(QStringLiteral("http://h/file%1.bin").arg(i), QStringLiteral("D"));
        cache.RemoveCachedItems({});
        const QByteArray before = ReadFile(StatusPath());
        QVERIFY(before.size() > 4000);
        WriteFile(ContentPath(1), "bytes");

        QSignalSpy freeUp(&cache, &DownloadFileCache::freeUpDiskSpace);
        {
            // Room for a part of the new status only.
            const FileSizeLimit full(2000);
            QVERIFY(full.IsActive());
            cache.AddCachedItem(QStringLiteral("http://h/one-more.bin"), QStringLiteral("D"));
            cache.RemoveCachedItems({});
        }
        QCOMPARE(freeUp.size(), 1);
        QCOMPARE(ReadFile(StatusPath()), before);
        QVERIFY(!QFile::exists(StatusPath() + ".tmp"));
        QCOMPARE(cache.GetCachedItems().size(), 41);
        QVERIFY(QFile::exists(ContentPath(1)));
    }

    void unwritableStatusKeepsTheCache()
    {
        DownloadFileCache cache(iAccess, iDir->path());
        cache.AddCachedItem(QStringLiteral("http://h/a"), QStringLiteral("D"));
        cache.RemoveCachedItems({});
        const QByteArray before = ReadFile(StatusPath());
        WriteFile(ContentPath(1), "bytes");
        // A folder where the temporary file belongs: it can't be opened as a file.
        QVERIFY(QDir(iDir->path()).mkdir(QStringLiteral("cache-status.xml.tmp")));
        QSignalSpy writeError(&cache, &DownloadFileCache::cacheWriteError);
        cache.AddCachedItem(QStringLiteral("http://h/b"), QStringLiteral("D"));
        cache.RemoveCachedItems({});
        QCOMPARE(writeError.size(), 1);
        // The previous status file and every item and file are still there.
        QCOMPARE(cache.GetCachedItems().size(), 2);
        QVERIFY(QFile::exists(ContentPath(1)));
        QCOMPARE(ReadFile(StatusPath()), before);

        // Stopping tries once more, but reports nothing.
        cache.Stop();
        QCOMPARE(writeError.size(), 1);
    }

private:
    QString StatusPath() const { return iDir->filePath(QStringLiteral("cache-status.xml")); }
    QString ContentPath(int index) const { return iDir->filePath(QStringLiteral("content%1").arg(index)); }

    NetworkAccessManager iAccess;
    std::unique_ptr<QTemporaryDir> iDir;
};

QTEST_GUILESS_MAIN(TestCacheStatus)
#include "CacheStatusTest.moc"
