#include "VolumeFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

VolumeFile::Status VolumeFile::Read(const QString& path, qint64 maxSize, QByteArray& content)
{
    content.clear();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Status::Missing : Status::Unreadable;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Status::NotAFile;
    }
    if (info.st_size > maxSize) {
        ::close(fd);
        return Status::TooLarge;
    }
    // One byte past the bound tells a file that grew beyond it meanwhile.
    content.reserve(int(std::min<qint64>(info.st_size, maxSize) + 1));
    char chunk[65536];
    Status status = Status::Read;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            status = Status::Unreadable;
        if (n <= 0)
            break;
        content.append(chunk, int(n));
        if (content.size() > maxSize) {
            status = Status::TooLarge;
            break;
        }
    }
    ::close(fd);
    if (status != Status::Read)
        content.clear();
    return status;
}
