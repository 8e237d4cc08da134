#pragma once

#include "harborcore_export.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// Which claims on cached items to drop once they are old: items cached at
// least 30 days ago that are no longer wanted lose the attached device's claim
// (unless the user keeps them) and every claim when they are an installer of
// the application.
class HARBORCORE_EXPORT CacheCleanup
{
public:
    struct Item
    {
        QString url;
        QStringList muids;
        QDateTime cached; // invalid when unknown: never old
        bool applicationUpdate = false;
    };

    static constexpr qint64 kMaxAgeDays = 30;

    // (URL, MUID) pairs to remove.
    static std::vector<std::pair<QString, QString>>
    OldClaims(const QList<Item>& items, const QStringList& keep, const QString& deviceMuid,
              bool deviceEntriesRemovable, const QDateTime& now);

    // The device's claims that its new download list (listed, with each
    // file's ".md5" companion) no longer holds: a job the maker withdrew is
    // not the device's any more, whatever an older list said. The
    // application's own installer is not a job of any list.
    static std::vector<std::pair<QString, QString>>
    DroppedClaims(const QList<Item>& items, const QStringList& listed, const QString& deviceMuid);
};
