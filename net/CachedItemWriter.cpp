#include "CachedItemWriter.h"

#include <QFileDevice>

CachedItemWriter::CachedItemWriter(QFileDevice* file) : iFile(file) {}

CachedItemWriter::~CachedItemWriter() = default;

void CachedItemWriter::SetBlockWritten(std::function<void(const QByteArray&)> blockWritten)
{
    iBlockWritten = std::move(blockWritten);
}

qint64 CachedItemWriter::Fill(QIODevice& source, qint64 most)
{
    // A block still held by the last receiver is not written over.
    if (iFill == 0 && (iBlock.size() != kBlockSize || !iBlock.isDetached()))
        iBlock = QByteArray(kBlockSize, Qt::Uninitialized);
    const qint64 room = qMin(most, kBlockSize - iFill);
    if (room <= 0)
        return 0;
    const qint64 got = source.read(iBlock.data() + iFill, room);
    if (got <= 0)
        return 0;
    iFill += got;
    return got;
}

bool CachedItemWriter::Flush()
{
    if (iFill == 0)
        return true;
    const qint64 size = iFill;
    iFill = 0;
    const qint64 written = iFile->write(iBlock.constData(), size);
    if (written > 0)
        iWritten += written;
    if (written != size)
        return false;
    if (iBlockWritten)
        iBlockWritten(size == iBlock.size() ? iBlock : iBlock.left(size));
    return true;
}

QString CachedItemWriter::ErrorString() const
{
    return iFile->errorString();
}
