#include "PendingBytes.h"

void PendingBytes::Append(const QByteArray& bytes)
{
    if (Size() == 0) {
        iData = bytes;
        iOffset = 0;
        return;
    }
    Append(bytes.constData(), bytes.size());
}

void PendingBytes::Append(const char* data, qint64 count)
{
    if (count <= 0) {
        return;
    }
    DropConsumed();
    iData.append(data, count);
}

void PendingBytes::Consume(qint64 count)
{
    iOffset += qMin(count, Size());
    if (iOffset == iData.size()) {
        iData.truncate(0);
        iOffset = 0;
    }
}

void PendingBytes::Clear()
{
    iData.clear();
    iOffset = 0;
}

void PendingBytes::DropConsumed()
{
    if (iOffset > 0) {
        iData.remove(0, iOffset);
        iOffset = 0;
    }
}
