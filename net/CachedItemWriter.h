#pragma once

#include "harbornet_export.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QFileDevice;
class QIODevice;

// The content file of one answer, written in blocks. What arrives
// gathers in one block of memory of our own and goes to the (unbuffered) file
// in a single write once the block is full, and when the answer ends or stops.
// Every write is checked: a short or refused write is seen on the write that
// meets it, the bytes already on disk stay, and Written() counts only what
// reached the file, never what still waits in memory.
class HARBORNET_EXPORT CachedItemWriter
{
public:
    // Measured on the download alone (1 GiB from a local server): a block
    // that stays in the core's own cache (L2: 512 KiB and more on current
    // processors) while it is filled and written costs half as much as one of
    // 1 MiB or more, which the kernel has to read back from slower memory.
    static constexpr qint64 kBlockSize = 256 * 1024;

    // Takes the open file.
    explicit CachedItemWriter(QFileDevice* file);
    ~CachedItemWriter();

    CachedItemWriter(const CachedItemWriter&) = delete;
    CachedItemWriter& operator=(const CachedItemWriter&) = delete;

    // Called with every block once it is on disk; the block is shared, not
    // copied (the writer takes a fresh one while the old one is held).
    void SetBlockWritten(std::function<void(const QByteArray&)> blockWritten);

    // Moves up to `most` bytes from the source into the block, at most what
    // the block still takes; the number moved.
    qint64 Fill(QIODevice& source, qint64 most);
    bool IsFull() const { return iFill >= kBlockSize; }
    // The bytes read but not yet written.
    qint64 Buffered() const { return iFill; }
    // Writes the block. False when the file took less than all of it: what it
    // took counts, the rest is dropped.
    bool Flush();
    // Drops the block unwritten.
    void Discard() { iFill = 0; }

    // The bytes this writer brought to the file.
    qint64 Written() const { return iWritten; }
    QString ErrorString() const;
    QFileDevice& File() { return *iFile; }

private:
    std::unique_ptr<QFileDevice> iFile;
    QByteArray iBlock;
    qint64 iFill = 0;
    qint64 iWritten = 0;
    std::function<void(const QByteArray&)> iBlockWritten;
};
