#include "FileSync.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Platform {

namespace {

bool Sync(qintptr fileHandle, QString* error, int (*sync)(int))
{
    if (fileHandle < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(EBADF));
        return false;
    }
    while (sync(static_cast<int>(fileHandle)) != 0) {
        if (errno == EINTR)
            continue;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool SyncFileData(qintptr fileHandle, QString* error)
{
    // The data and the length, not the other metadata (times): what a
    // reader needs to find the bytes again.
    return Sync(fileHandle, error, ::fdatasync);
}

bool SyncFile(qintptr fileHandle, QString* error)
{
    return Sync(fileHandle, error, ::fsync);
}

} // namespace Platform
