// Reads arbitrary bytes as the download cache's status file, the way a cache
// does when it starts on its folder, saves what it read and starts a second
// cache on the saved file: a damaged file must not crash the cache, what the
// cache saves must read back as the same items, and every item must have a
// content file of its own.
#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "Logger.h"
#include "NetworkAccessManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

struct Item
{
    QString url;
    qint32 index = 0;
    qint32 statusCode = 0;
    qint64 contentLength = 0;
    qint64 cacheLength = 0;
    qint64 timestamp = 0;
    bool validated = false;
    QByteArray md5;
    QStringList muids;

    bool operator==(const Item& other) const
    {
        return url == other.url && index == other.index && statusCode == other.statusCode &&
               contentLength == other.contentLength && cacheLength == other.cacheLength &&
               timestamp == other.timestamp && validated == other.validated && md5 == other.md5 &&
               muids == other.muids;
    }
};

QList<Item> Items(DownloadFileCache& cache)
{
    QList<Item> items;
    for (const CachedItem* item : cache.GetCachedItems()) {
        items.append({item->URL(), item->Index(), item->StatusCode(), item->ContentLength(),
                      item->CacheLength(), item->CacheTimestamp().toSecsSinceEpoch(), item->Md5Validated(),
                      item->ComputedMd5Hex(), item->MUIDs()});
    }
    return items;
}

void CheckOwnFiles(const QList<Item>& items)
{
    QSet<qint32> indexes;
    for (const Item& item : items) {
        if (item.index <= 0 || indexes.contains(item.index))
            std::abort();
        indexes.insert(item.index);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    Logger::GetInstance().SetLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const NetworkAccessManager access;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const QString status = dir.filePath(QStringLiteral("cache-status.xml"));
    {
        QFile file(status);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    QList<Item> read;
    {
        DownloadFileCache cache(access, dir.path());
        read = Items(cache);
        CheckOwnFiles(read);
        // A new item takes an index no item read has.
        const QString url = QStringLiteral("http://fuzz.invalid/new");
        if (!cache.GetCachedItem(url)) {
            const CachedItem* added = cache.AddCachedItem(url, QStringLiteral("F"));
            for (const Item& item : std::as_const(read)) {
                if (item.index == added->Index())
                    std::abort();
            }
            cache.RemoveCachedItems({{url, QStringLiteral("F")}});
        } else {
            cache.RemoveCachedItems({});
        }
    }
    DownloadFileCache again(access, dir.path());
    if (Items(again) != read)
        std::abort();
    return 0;
}
