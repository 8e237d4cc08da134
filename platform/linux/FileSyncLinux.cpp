#include "FileSync.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Platform {

bool SyncFileData(qintptr fileHandle, QString* error)
{
    if (fileHandle < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(EBADF));
        return false;
    }
    // The data and the length, not the other metadata (times): what a
    // reader needs to find the bytes again.
    while (::fdatasync(static_cast<int>(fileHandle)) != 0) {
        if (errno == EINTR)
            continue;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace Platform
