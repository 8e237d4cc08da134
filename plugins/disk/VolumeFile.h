#pragma once

#include <QByteArray>
#include <QString>

// A small file of a unit's volume, read as the unit may have left it: opened
// without following a link (nor blocking on a pipe), only a regular file, and
// never more of it than a bound, however large it is or grows.
class VolumeFile
{
public:
    enum class Status
    {
        Read,
        Missing,
        NotAFile,
        TooLarge,
        Unreadable
    };

    static Status Read(const QString& path, qint64 maxSize, QByteArray& content);
};
