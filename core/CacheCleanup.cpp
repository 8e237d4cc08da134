#include "CacheCleanup.h"

#include "DownloadFileCache.h"

#include <QSet>

std::vector<std::pair<QString, QString>>
CacheCleanup::OldClaims(const QList<Item>& items, const QStringList& keep, const QString& deviceMuid,
                        bool deviceEntriesRemovable, const QDateTime& now)
{
    std::vector<std::pair<QString, QString>> claims;
    for (const Item& item : items) {
        if (!item.cached.isValid() || item.cached.daysTo(now) < kMaxAgeDays || keep.contains(item.url))
            continue;
        for (const QString& muid : item.muids) {
            const bool device = deviceEntriesRemovable && !deviceMuid.isEmpty() &&
                                muid.compare(deviceMuid, Qt::CaseInsensitive) == 0;
            if (device || item.applicationUpdate)
                claims.emplace_back(item.url, muid);
        }
    }
    return claims;
}

std::vector<std::pair<QString, QString>>
CacheCleanup::DroppedClaims(const QList<Item>& items, const QStringList& listed, const QString& deviceMuid)
{
    std::vector<std::pair<QString, QString>> claims;
    if (deviceMuid.isEmpty())
        return claims;
    QSet<QString> wanted;
    for (const QString& url : listed)
        wanted << url << DownloadFileCache::GetMd5FileUrl(url);
    for (const Item& item : items) {
        if (item.applicationUpdate || wanted.contains(item.url))
            continue;
        for (const QString& muid : item.muids) {
            if (muid.compare(deviceMuid, Qt::CaseInsensitive) == 0)
                claims.emplace_back(item.url, muid);
        }
    }
    return claims;
}
