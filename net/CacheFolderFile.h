#pragma once

#include "harbornet_export.h"

#include <QIODevice>
#include <QString>

class QFile;

// The files of the cache folder are the cache's own: none is opened through a
// symbolic link (one placed in the folder would have the cache write, or serve,
// whatever it points to).
class HARBORNET_EXPORT CacheFolderFile
{
public:
    enum class WriteResult
    {
        Written,
        DiskFull,
        Failed
    };

    // Opens path (ReadOnly, or WriteOnly with Append or Truncate; Unbuffered
    // when asked); nullptr when it can't be opened or is a symbolic link. The
    // caller owns the file.
    static QFile* Open(const QString& path, QIODevice::OpenMode mode);

    // Writes data to temporaryPath, brings it to the disk and moves it over
    // path in one step, so that a crash or a full disk leaves either the old
    // or the new file whole. On failure the old file is untouched.
    static WriteResult ReplaceAtomically(const QString& path, const QString& temporaryPath,
                                         const QByteArray& data, QString* error);
};
