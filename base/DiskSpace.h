#pragma once

#include "harborbase_export.h"

#include <QString>

class HARBORBASE_EXPORT DiskSpace
{
public:
    // Free bytes of the whole volume that holds path (not the caller's quota),
    // or -1 when the volume can't be read.
    static qint64 GetFreeDiskSpace(const QString& path);
};
