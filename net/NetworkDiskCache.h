#pragma once

#include "harbornet_export.h"

#include <QAbstractNetworkCache>
#include <QHash>
#include <QUrl>

// The network-cache adapter a caching server request installs on its access
// manager; everything goes to the shared in-memory HttpCache.
class HARBORNET_EXPORT NetworkDiskCache : public QAbstractNetworkCache
{
    Q_OBJECT

public:
    explicit NetworkDiskCache(QObject* parent = nullptr);
    ~NetworkDiskCache() override;

    QNetworkCacheMetaData metaData(const QUrl& url) override;
    void updateMetaData(const QNetworkCacheMetaData& metaData) override;
    QIODevice* data(const QUrl& url) override;
    bool remove(const QUrl& url) override;
    qint64 cacheSize() const override;
    QIODevice* prepare(const QNetworkCacheMetaData& metaData) override;
    void insert(QIODevice* device) override;

public slots:
    void clear() override;

private:
    void Remember(const QNetworkCacheMetaData& metaData);

    QUrl iUrl;
    // Bodies this adapter's requests are writing. Other requests share the
    // cache, so only these are ours to give up.
    QHash<QIODevice*, QUrl> iPrepared;
};
