#pragma once

#include <QString>

// Whether the volume has room for an install, before its first byte is
// written: every file takes whole clusters, every folder at least one, and a
// margin stays free for the unit itself. The free space is the file system's,
// or what the unit says content may use when that is less.
class RoomCheck
{
public:
    static constexpr qint64 kMargin = 1024 * 1024;

    struct Need
    {
        qint64 iBytes = 0; // cluster-rounded
        int iFiles = 0;
        int iFolders = 0;
    };

    // Adds one file or folder of the install.
    static void Add(Need& need, qint64 size, bool folder, qint64 clusterSize);
    // The bytes the install needs, margin included.
    static qint64 Required(const Need& need);
    // unitFree is -1 when the unit does not say.
    static qint64 Available(qint64 fileSystemFree, qint64 unitFree);
    // The bytes that would have to be freed for it to fit: 0 when it fits or
    // when the free space can't be told.
    static qint64 Shortfall(const Need& need, qint64 fileSystemFree, qint64 unitFree);
    // Empty when it fits; otherwise the text the job fails with.
    static QString Refusal(const Need& need, qint64 fileSystemFree, qint64 unitFree);
};
