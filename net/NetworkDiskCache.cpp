#include "NetworkDiskCache.h"

#include "HttpCache.h"

NetworkDiskCache::NetworkDiskCache(QObject* parent) : QAbstractNetworkCache(parent) {}

NetworkDiskCache::~NetworkDiskCache()
{
    for (auto it = iPrepared.cbegin(); it != iPrepared.cend(); ++it)
        HttpCache::GetInstance()->Discard(it.key());
    if (iUrl.isValid())
        HttpCache::GetInstance()->Close(iUrl);
}

void NetworkDiskCache::Remember(const QNetworkCacheMetaData& metaData)
{
    if (metaData.isValid() && metaData.url().isValid())
        iUrl = metaData.url();
}

QNetworkCacheMetaData NetworkDiskCache::metaData(const QUrl& url)
{
    return HttpCache::GetInstance()->MetaData(url);
}

void NetworkDiskCache::updateMetaData(const QNetworkCacheMetaData& metaData)
{
    Remember(metaData);
    HttpCache::GetInstance()->UpdateMetaData(metaData);
}

QIODevice* NetworkDiskCache::data(const QUrl& url)
{
    if (url.isValid())
        iUrl = url;
    return HttpCache::GetInstance()->Data(url);
}

bool NetworkDiskCache::remove(const QUrl& url)
{
    // Also how the access manager gives up a response it was writing.
    bool removed = false;
    for (auto it = iPrepared.begin(); it != iPrepared.end();) {
        if (it.value() == url) {
            HttpCache::GetInstance()->Discard(it.key());
            it = iPrepared.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return HttpCache::GetInstance()->Remove(url) || removed;
}

qint64 NetworkDiskCache::cacheSize() const
{
    return HttpCache::GetInstance()->CacheSize();
}

QIODevice* NetworkDiskCache::prepare(const QNetworkCacheMetaData& metaData)
{
    Remember(metaData);
    QIODevice* device = HttpCache::GetInstance()->Prepare(metaData);
    if (device)
        iPrepared.insert(device, metaData.url());
    return device;
}

void NetworkDiskCache::insert(QIODevice* device)
{
    iPrepared.remove(device);
    HttpCache::GetInstance()->Insert(device);
}

void NetworkDiskCache::clear()
{
    if (iUrl.isValid())
        HttpCache::GetInstance()->Close(iUrl);
}
