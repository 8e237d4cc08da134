#include "ChunkedBodyScanner.h"

void ChunkedBodyScanner::TakeSizeLine()
{
    QByteArray size = iLine;
    if (size.endsWith('\r'))
        size.chop(1);
    const qsizetype extension = size.indexOf(';');
    if (extension >= 0)
        size.truncate(extension);
    size = size.trimmed();
    bool ok = false;
    const qint64 value = size.size() <= 15 ? size.toLongLong(&ok, 16) : -1;
    if (!ok || value < 0 || size.startsWith('-') || size.startsWith('+')) {
        iState = State::Failed;
        return;
    }
    iChunkLeft = value;
    iDataEndLeft = 2;
    iState = value == 0 ? State::Trailer : State::Data;
}

qint64 ChunkedBodyScanner::Scan(const QByteArray& bytes)
{
    qint64 at = 0;
    const qint64 size = bytes.size();
    while (at < size) {
        switch (iState) {
        case State::SizeLine:
        case State::Trailer: {
            const char c = bytes.at(at++);
            if (c != '\n') {
                iLine += c;
                if (iLine.size() > kMaxLineLength)
                    iState = State::Failed;
                break;
            }
            if (iState == State::SizeLine) {
                TakeSizeLine();
            } else if (iLine.isEmpty() || iLine == "\r") {
                iState = State::Done;
                return at;
            }
            iLine.clear();
            break;
        }
        case State::Data: {
            const qint64 take = qMin(iChunkLeft, size - at);
            at += take;
            iChunkLeft -= take;
            if (iChunkLeft == 0)
                iState = State::DataEnd;
            break;
        }
        case State::DataEnd: {
            const char c = bytes.at(at++);
            --iDataEndLeft;
            if ((iDataEndLeft == 1 && c != '\r') || (iDataEndLeft == 0 && c != '\n')) {
                iState = State::Failed;
                break;
            }
            if (iDataEndLeft == 0)
                iState = State::SizeLine;
            break;
        }
        case State::Done:
            return at;
        case State::Failed:
            // The rest is passed on as it comes: the connection ends with it.
            return size;
        }
    }
    return at;
}
