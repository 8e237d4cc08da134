#pragma once

#include "harbornet_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QFileDevice;
class QIODevice;

// The content file of one answer, written in large blocks. What arrives
// gathers in a bounded buffer of our own, the pieces as the reply hands them
// over (shared, not copied), and goes to the unbuffered file in one gathering
// write once a block's worth is there, and when the answer ends or stops.
// Every write is checked: a short or refused write is seen on the write that
// meets it, the bytes already on disk stay, and Written() counts only what
// reached the file, never what still waits in memory.
class HARBORNET_EXPORT CachedItemWriter
{
public:
    // One gathering write per MiB: few calls, and no copy of our own (a
    // block copied into a buffer of ours first costs a pass over slower
    // memory once it outgrows the core's cache).
    static constexpr qint64 kBlockSize = 1024 * 1024;
    // A gathering write takes at most this many pieces.
    static constexpr int kMaxPieces = 256;

    // Takes the open file.
    explicit CachedItemWriter(QFileDevice* file);
    ~CachedItemWriter();

    CachedItemWriter(const CachedItemWriter&) = delete;
    CachedItemWriter& operator=(const CachedItemWriter&) = delete;

    // Called with every piece once it is on disk (shared, not copied).
    void SetPieceWritten(std::function<void(const QByteArray&)> pieceWritten);

    // Takes up to `most` bytes from the source; the number taken.
    qint64 Fill(QIODevice& source, qint64 most);
    // A block's worth waits: time to write.
    bool IsFull() const { return iFill >= kBlockSize || iPieces.size() >= kMaxPieces; }
    // The bytes taken but not yet written.
    qint64 Buffered() const { return iFill; }
    // Writes what waits. False when the file took less than all of it: what
    // it took counts, the rest is dropped.
    bool Flush();
    // Drops what waits unwritten.
    void Discard();
    // Waits until what was written is on the disk itself (not what waits
    // in memory: Flush first for that). False, with ErrorString(), when the
    // disk refused.
    bool SyncToDisk();

    // The bytes this writer brought to the file.
    qint64 Written() const { return iWritten; }
    QString ErrorString() const { return iError; }
    QFileDevice& File() { return *iFile; }

private:
    std::unique_ptr<QFileDevice> iFile;
    QList<QByteArray> iPieces;
    qint64 iFill = 0;
    qint64 iWritten = 0;
    QString iError;
    std::function<void(const QByteArray&)> iPieceWritten;
};
