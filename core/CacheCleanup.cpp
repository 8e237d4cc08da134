#include "CacheCleanup.h"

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
