#pragma once

#include <QByteArray>

// Bytes received but not yet consumed. Consuming from the front only moves an
// offset, so a parser that eats a large buffer in small steps never shifts the
// rest of it around; the consumed front is dropped when more bytes arrive.
class PendingBytes
{
public:
    // Takes the bytes without copying when nothing is pending.
    void Append(const QByteArray& bytes);
    void Append(const char* data, qint64 count);
    void Consume(qint64 count);
    void Clear();

    qint64 Size() const { return iData.size() - iOffset; }
    const char* Data() const { return iData.constData() + iOffset; }
    // A view of the pending bytes, valid until the next change.
    QByteArray View() const { return QByteArray::fromRawData(Data(), Size()); }

private:
    void DropConsumed();

    QByteArray iData;
    qint64 iOffset = 0;
};
