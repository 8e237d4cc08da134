#pragma once

#include <csignal>
#include <sys/resource.h>

// While it lives, no file of this process may grow past `bytes`: a write past
// it fails with EFBIG as on a full disk (SIGXFSZ is ignored meanwhile). Works
// for any user, where mounting a small file system needs root.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        iOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &iOld);
        rlimit limit = iOld;
        limit.rlim_cur = bytes;
        iActive = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }

    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &iOld);
        std::signal(SIGXFSZ, iOldHandler);
    }

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool IsActive() const { return iActive; }

private:
    rlimit iOld{};
    void (*iOldHandler)(int) = nullptr;
    bool iActive = false;
};
