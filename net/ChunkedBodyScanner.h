#pragma once

#include "harbornet_export.h"

#include <QByteArray>

// Finds where a chunked request body ends, so that what follows it on the
// connection is read as the next request. Fed the bytes after the head in
// order; it only looks at them, they are passed on as they are.
class HARBORNET_EXPORT ChunkedBodyScanner
{
public:
    // How many of these bytes still belong to the body (all of them until
    // its end is found).
    qint64 Scan(const QByteArray& bytes);
    // The last chunk and the trailer section have been seen.
    bool IsDone() const { return iState == State::Done; }
    // Not chunked framing: the end can't be found.
    bool Failed() const { return iState == State::Failed; }

    // The longest size or trailer line taken.
    static constexpr int kMaxLineLength = 4096;

private:
    enum class State
    {
        SizeLine,
        Data,
        DataEnd,
        Trailer,
        Done,
        Failed,
    };

    // A complete size line (without its line end): the chunk that follows.
    void TakeSizeLine();

    State iState = State::SizeLine;
    QByteArray iLine;
    qint64 iChunkLeft = 0;
    int iDataEndLeft = 0;
};
