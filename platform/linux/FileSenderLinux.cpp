#include "FileSender.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/sendfile.h>

namespace Platform {

namespace {

// sendfile has no MSG_NOSIGNAL: a peer that went away would raise SIGPIPE and
// end the process. The signal is held back for the call and, when the call
// raised it, taken without effect.
class HoldBrokenPipe
{
public:
    HoldBrokenPipe()
    {
        sigemptyset(&iPipe);
        sigaddset(&iPipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        iWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &iPipe, &iPrevious);
    }
    ~HoldBrokenPipe()
    {
        if (iRaised && !iWasPending) {
            const timespec none = {0, 0};
            while (sigtimedwait(&iPipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &iPrevious, nullptr);
    }
    void Raised() { iRaised = true; }

private:
    sigset_t iPipe;
    sigset_t iPrevious;
    bool iWasPending = false;
    bool iRaised = false;
};

} // namespace

qint64 SendFileToSocket(qintptr socket, qintptr fileHandle, qint64 offset, qint64 count)
{
    if (socket < 0 || fileHandle < 0 || offset < 0 || count <= 0)
        return -1;
    HoldBrokenPipe hold;
    off_t position = static_cast<off_t>(offset);
    for (;;) {
        const ssize_t sent = ::sendfile(static_cast<int>(socket), static_cast<int>(fileHandle), &position,
                                        static_cast<size_t>(count));
        if (sent >= 0)
            return sent;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EPIPE)
            hold.Raised();
        errno = error;
        return error == EAGAIN || error == EWOULDBLOCK ? 0 : -1;
    }
}

} // namespace Platform
