#include "HttpCache.h"

#include "CacheFile.h"

#include <QDateTime>

std::shared_ptr<HttpCache> HttpCache::sInstance;
QMutex HttpCache::sInstanceMutex;

HttpCache::~HttpCache()
{
    QMutexLocker lock(&iMutex);
    clear();
    for (Entry* entry : std::as_const(iPending))
        Release(entry);
    iPending.clear();
}

std::shared_ptr<HttpCache> HttpCache::GetInstance()
{
    QMutexLocker lock(&sInstanceMutex);
    if (!sInstance)
        sInstance.reset(new HttpCache());
    return sInstance;
}

void HttpCache::Cleanup()
{
    QMutexLocker lock(&sInstanceMutex);
    sInstance.reset();
}

void HttpCache::Release(Entry* entry)
{
    if (entry->device) {
        entry->device->close();
        delete entry->device;
    }
    delete entry;
}

QIODevice* HttpCache::Prepare(const QNetworkCacheMetaData& metaData)
{
    if (!metaData.isValid() || !metaData.url().isValid() || !metaData.saveToDisk())
        return nullptr;

    auto* entry = new Entry;
    entry->url = metaData.url();
    entry->metaData = metaData;
    entry->created = QDateTime::currentMSecsSinceEpoch();
    entry->device = new CacheFile();
    entry->device->open(QIODevice::WriteOnly);

    QMutexLocker lock(&iMutex);
    entry->sequence = ++iSequence;
    iPending.insert(entry->device, entry);
    return entry->device;
}

void HttpCache::Insert(QIODevice* device)
{
    QMutexLocker lock(&iMutex);
    Entry* entry = iPending.take(device);
    if (!entry)
        return;
    entry->device->close();

    if (Entry* older = iCache.value(entry->url, nullptr))
        Release(older);
    iCache.insert(entry->url, entry);

    if (iCache.size() > kMaximumEntries) {
        auto oldest = iCache.begin();
        for (auto it = iCache.begin(); it != iCache.end(); ++it) {
            const Entry* candidate = it.value();
            const Entry* current = oldest.value();
            if (candidate->created < current->created ||
                (candidate->created == current->created && candidate->sequence < current->sequence))
                oldest = it;
        }
        Release(oldest.value());
        iCache.erase(oldest);
    }
}

QIODevice* HttpCache::Data(const QUrl& url)
{
    QMutexLocker lock(&iMutex);
    Entry* entry = iCache.value(url, nullptr);
    if (!entry)
        return nullptr;
    entry->device->close();
    auto* copy = new QBuffer();
    copy->setData(entry->device->data());
    copy->open(QIODevice::ReadOnly);
    return copy;
}

QNetworkCacheMetaData HttpCache::MetaData(const QUrl& url)
{
    QMutexLocker lock(&iMutex);
    if (const Entry* entry = iCache.value(url, nullptr))
        return entry->metaData;
    return QNetworkCacheMetaData();
}

void HttpCache::UpdateMetaData(const QNetworkCacheMetaData& metaData)
{
    QMutexLocker lock(&iMutex);
    if (Entry* entry = iCache.value(metaData.url(), nullptr))
        entry->metaData = metaData;
}

bool HttpCache::Remove(const QUrl& url)
{
    QMutexLocker lock(&iMutex);
    Entry* entry = iCache.take(url);
    if (!entry)
        return false;
    Release(entry);
    return true;
}

void HttpCache::Discard(QIODevice* device)
{
    QMutexLocker lock(&iMutex);
    if (Entry* entry = iPending.take(device))
        Release(entry);
}

void HttpCache::Close(const QUrl& url)
{
    QMutexLocker lock(&iMutex);
    if (Entry* entry = iCache.value(url, nullptr))
        entry->device->close();
}

qint64 HttpCache::CacheSize()
{
    QMutexLocker lock(&iMutex);
    return qint64(iCache.size()) * CacheFile::kInitialCapacity;
}

void HttpCache::clear()
{
    for (Entry* entry : std::as_const(iCache))
        Release(entry);
    iCache.clear();
}
