#include "DiskSpace.h"

#include <QStorageInfo>

qint64 DiskSpace::GetFreeDiskSpace(const QString& path)
{
    if (path.isEmpty())
        return -1;
    const QStorageInfo volume(path);
    if (!volume.isValid() || !volume.isReady())
        return -1;
    return volume.bytesFree();
}
