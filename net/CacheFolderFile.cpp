#include "CacheFolderFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int OpenFlags(QIODevice::OpenMode mode)
{
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if (mode & QIODevice::WriteOnly) {
        flags |= O_WRONLY | O_CREAT;
        flags |= (mode & QIODevice::Append) ? O_APPEND : O_TRUNC;
    } else {
        flags |= O_RDONLY;
    }
    return flags;
}

QString ErrnoText(const QString& what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

bool IsDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

} // namespace

QFile* CacheFolderFile::Open(const QString& path, QIODevice::OpenMode mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), OpenFlags(mode), 0644);
    if (fd < 0)
        return nullptr;
    auto* file = new QFile(path);
    const QIODevice::OpenMode qtMode =
        ((mode & QIODevice::WriteOnly) ? (QIODevice::WriteOnly | (mode & QIODevice::Append))
                                       : QIODevice::ReadOnly) |
        (mode & QIODevice::Unbuffered);
    if (!file->open(fd, qtMode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        return nullptr;
    }
    return file;
}

CacheFolderFile::WriteResult CacheFolderFile::ReplaceAtomically(const QString& path,
                                                                const QString& temporaryPath,
                                                                const QByteArray& data, QString* error)
{
    const QByteArray temporary = QFile::encodeName(temporaryPath);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno;
        if (error)
            *error = ErrnoText(temporaryPath, code);
        return IsDiskFull(code) ? WriteResult::DiskFull : WriteResult::Failed;
    }
    qsizetype done = 0;
    int code = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            code = written < 0 ? errno : ENOSPC;
            break;
        }
        done += written;
    }
    // The new file must be on the disk before it replaces the old one, or a
    // power cut could leave an empty status where a whole one was.
    if (code == 0 && ::fsync(fd) != 0)
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && (data.isEmpty() || QFileInfo(temporaryPath).size() != data.size()))
        code = EIO;
    if (code == 0 && std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        code = errno;
    if (code != 0) {
        ::unlink(temporary.constData());
        if (error)
            *error = ErrnoText(temporaryPath, code);
        return IsDiskFull(code) ? WriteResult::DiskFull : WriteResult::Failed;
    }
    return WriteResult::Written;
}
