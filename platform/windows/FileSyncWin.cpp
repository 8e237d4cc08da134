#include "FileSync.h"

#include <cerrno>
#include <cstring>
#include <io.h>

namespace Platform {

bool SyncFileData(qintptr fileHandle, QString* error)
{
    // The handle is a C run-time descriptor, as Qt's QFileDevice::handle() gives.
    if (fileHandle < 0 || ::_commit(static_cast<int>(fileHandle)) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(fileHandle < 0 ? EBADF : errno));
        return false;
    }
    return true;
}

bool SyncFile(qintptr fileHandle, QString* error)
{
    // _commit already brings the whole file, metadata too, onto the disk.
    return SyncFileData(fileHandle, error);
}

} // namespace Platform
