#include "RoomCheck.h"

#include <QLocale>

void RoomCheck::Add(Need& need, qint64 size, bool folder, qint64 clusterSize)
{
    const qint64 cluster = clusterSize > 0 ? clusterSize : 4096;
    const qint64 bytes = folder ? cluster : (qMax<qint64>(size, 0) + cluster - 1) / cluster * cluster;
    need.iBytes += bytes;
    folder ? ++need.iFolders : ++need.iFiles;
}

qint64 RoomCheck::Required(const Need& need)
{
    return need.iBytes + kMargin;
}

qint64 RoomCheck::Available(qint64 fileSystemFree, qint64 unitFree)
{
    if (fileSystemFree < 0)
        return unitFree;
    return unitFree >= 0 ? qMin(fileSystemFree, unitFree) : fileSystemFree;
}

qint64 RoomCheck::Shortfall(const Need& need, qint64 fileSystemFree, qint64 unitFree)
{
    const qint64 available = Available(fileSystemFree, unitFree);
    return available < 0 ? 0 : qMax<qint64>(0, Required(need) - available);
}

QString RoomCheck::Refusal(const Need& need, qint64 fileSystemFree, qint64 unitFree)
{
    const qint64 available = Available(fileSystemFree, unitFree);
    const qint64 required = Required(need);
    // A volume whose free space can't be told at all is not written to blind.
    if (available >= 0 && available >= required)
        return QString();
    const QLocale c = QLocale::c();
    return QStringLiteral("Not enough room on the unit: %1 needs %2 bytes, %3 are free")
        .arg(need.iFiles == 1 && need.iFolders == 0 ? QStringLiteral("the file")
                                                    : QStringLiteral("%1 files").arg(need.iFiles))
        .arg(c.toString(required), available < 0 ? QStringLiteral("unknown") : c.toString(available));
}
