#include "CachedItemWriter.h"

#include "FileSync.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <vector>

CachedItemWriter::CachedItemWriter(QFileDevice* file) : iFile(file) {}

CachedItemWriter::~CachedItemWriter() = default;

void CachedItemWriter::SetPieceWritten(std::function<void(const QByteArray&)> pieceWritten)
{
    iPieceWritten = std::move(pieceWritten);
}

qint64 CachedItemWriter::Fill(QIODevice& source, qint64 most)
{
    if (most <= 0)
        return 0;
    // Asked for all it holds in one piece, a reply hands that piece over
    // without copying it.
    QByteArray piece = source.read(most);
    if (piece.isEmpty())
        return 0;
    iFill += piece.size();
    iPieces.append(std::move(piece));
    return iPieces.constLast().size();
}

bool CachedItemWriter::Flush()
{
    if (iPieces.isEmpty())
        return true;
    const QList<QByteArray> pieces = std::move(iPieces);
    iPieces.clear();
    iFill = 0;

    std::vector<iovec> vectors;
    vectors.reserve(size_t(pieces.size()));
    for (const QByteArray& piece : pieces)
        vectors.push_back({const_cast<char*>(piece.constData()), size_t(piece.size())});
    const int fd = iFile->handle();
    size_t first = 0;
    while (first < vectors.size()) {
        const ssize_t written = ::writev(fd, vectors.data() + first, int(vectors.size() - first));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            iError = QString::fromLocal8Bit(std::strerror(written < 0 ? errno : ENOSPC));
            return false;
        }
        iWritten += written;
        // Past the pieces written whole; the next write starts inside the
        // one it ended in.
        size_t left = size_t(written);
        while (first < vectors.size() && left >= vectors[first].iov_len) {
            left -= vectors[first].iov_len;
            if (iPieceWritten)
                iPieceWritten(pieces.at(qsizetype(first)));
            ++first;
        }
        if (left > 0) {
            vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
            vectors[first].iov_len -= left;
        }
    }
    return true;
}

void CachedItemWriter::Discard()
{
    iPieces.clear();
    iFill = 0;
}

bool CachedItemWriter::SyncToDisk()
{
    QString error;
    if (Platform::SyncFileData(iFile->handle(), &error))
        return true;
    iError = error;
    return false;
}
