#include "FileSender.h"

namespace Platform {

// Sockets here are driven by Qt's own overlapped writes; the caller copies.
qint64 SendFileToSocket(qintptr, qintptr, qint64, qint64)
{
    return -1;
}

} // namespace Platform
