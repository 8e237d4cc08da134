#include "NetworkDiskCache.h"

#include "HttpCache.h"

NetworkDiskCache::NetworkDiskCache(QObject* parent) : QAbstractNetworkCache(parent) {}

NetworkDiskCache::~NetworkDiskCache()
{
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
    return HttpCache::GetInstance()->Remove(url);
}

qint64 NetworkDiskCache::cacheSize() const
{
    return HttpCache::GetInstance()->CacheSize();
}

QIODevice* NetworkDiskCache::prepare(const QNetworkCacheMetaData& metaData)
{
    Remember(metaData);
    return HttpCache::GetInstance()->Prepare(metaData);
}

void NetworkDiskCache::insert(QIODevice* device)
{
    HttpCache::GetInstance()->Insert(device);
}

void NetworkDiskCache::clear()
{
    if (iUrl.isValid())
        HttpCache::GetInstance()->Close(iUrl);
}
