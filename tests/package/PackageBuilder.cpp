#include "PackageBuilder.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

QByteArray U32(quint32 value)
{
    QByteArray out(4, '\0');
    qToLittleEndian(value, out.data());
    return out;
}

QByteArray U64(quint64 value)
{
    QByteArray out(8, '\0');
    qToLittleEndian(value, out.data());
    return out;
}

QByteArray ProtectedArea(const QList<QByteArray>& parameters)
{
    QByteArray strings;
    for (const QByteArray& p : parameters) {
        strings += p + '\0';
    }
    return U32(quint32(parameters.size())) + U32(quint32(strings.size())) + strings;
}

} // namespace

qint64 PackageBuilder::HeaderLength() const
{
    qint64 length = 8;
    if (withUnprotectedHeader) {
        length += 12;
        for (const QByteArray& p : unprotected) {
            length += 4 + p.size() + 1;
        }
    }
    return length;
}

qint64 PackageBuilder::FirstBlockTarBytes() const
{
    return blockSize - ProtectedArea(protectedParameters).size();
}

QByteArray PackageBuilder::Build() const
{
    QList<QByteArray> blocks;
    const QByteArray area = ProtectedArea(protectedParameters);
    qint64 offset = 0;
    QByteArray first = area + tar.left(FirstBlockTarBytes());
    offset = first.size() - area.size();
    blocks << first;
    while (offset < tar.size()) {
        blocks << tar.mid(offset, blockSize);
        offset += blockSize;
    }

    QByteArray body;
    QByteArray previous;
    for (const QByteArray& block : blocks) {
        const QByteArray digest = QCryptographicHash::hash(block + previous, QCryptographicHash::Sha1);
        body += digest + block;
        previous = digest;
    }

    QByteArray out;
    if (withUnprotectedHeader) {
        out += "_unprot_" + U32(quint32(unprotected.size()));
        for (const QByteArray& p : unprotected) {
            out += U32(quint32(p.size() + 1)) + p + '\0';
        }
    }
    out += U64(quint64(body.size())) + body;
    return out;
}
