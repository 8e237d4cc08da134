#include "FileSender.h"

#include <cerrno>
#include <sys/sendfile.h>

namespace Platform {

qint64 SendFileToSocket(qintptr socket, qintptr fileHandle, qint64 offset, qint64 count)
{
    if (socket < 0 || fileHandle < 0 || offset < 0 || count <= 0)
        return -1;
    off_t position = static_cast<off_t>(offset);
    for (;;) {
        const ssize_t sent = ::sendfile(static_cast<int>(socket), static_cast<int>(fileHandle), &position,
                                        static_cast<size_t>(count));
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

} // namespace Platform
