#pragma once

#include "harbornet_export.h"

#include <QHash>
#include <QMutex>
#include <QNetworkCacheMetaData>
#include <QUrl>

#include <memory>

class CacheFile;
class QIODevice;

// The last few HTTP responses, kept in memory for the server requests that
// ask for caching. Shared by every request of the process and guarded by one
// mutex, because requests may run on more than one thread.
class HARBORNET_EXPORT HttpCache
{
public:
    static constexpr int kMaximumEntries = 10;

    ~HttpCache();

    static std::shared_ptr<HttpCache> GetInstance();
    static void Cleanup();

    // A device to write a response body into, or null when the response is
    // not to be cached. It belongs to the cache until Insert or Remove.
    QIODevice* Prepare(const QNetworkCacheMetaData& metaData);
    void Insert(QIODevice* device);
    // A copy of the cached body for the caller to own, or null.
    QIODevice* Data(const QUrl& url);
    QNetworkCacheMetaData MetaData(const QUrl& url);
    void UpdateMetaData(const QNetworkCacheMetaData& metaData);
    bool Remove(const QUrl& url);
    // Gives up a body that Prepare handed out and that won't be inserted.
    void Discard(QIODevice* device);
    void Close(const QUrl& url);
    // Nominal: the entries times the initial capacity of a body.
    qint64 CacheSize();

private:
    struct Entry
    {
        QUrl url;
        QNetworkCacheMetaData metaData;
        qint64 created = 0;
        quint64 sequence = 0; // orders entries created in the same millisecond
        CacheFile* device = nullptr;
    };

    HttpCache() = default;
    HttpCache(const HttpCache&) = delete;
    HttpCache& operator=(const HttpCache&) = delete;

    void clear();
    static void Release(Entry* entry);

    QHash<QUrl, Entry*> iCache;
    QHash<QIODevice*, Entry*> iPending;
    QMutex iMutex;
    quint64 iSequence = 0;

    static std::shared_ptr<HttpCache> sInstance;
    static QMutex sInstanceMutex;
};
