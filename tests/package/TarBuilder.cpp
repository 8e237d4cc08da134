#include "TarBuilder.h"

namespace {

void PutOctal(QByteArray& block, int offset, int digits, quint64 value)
{
    const QByteArray text = QByteArray::number(value, 8).rightJustified(digits, '0');
    block.replace(offset, digits, text);
    block[offset + digits] = '\0';
}

QByteArray Padded(const QByteArray& data)
{
    QByteArray out = data;
    const qsizetype fill = (512 - out.size() % 512) % 512;
    out.append(fill, '\0');
    return out;
}

} // namespace

QByteArray TarBuilder::Header(const QByteArray& name, quint64 size, char type, Checksum checksum)
{
    QByteArray block(512, '\0');
    block.replace(0, qMin<qsizetype>(name.size(), 100), name.left(100));
    PutOctal(block, 100, 7, 0644);
    PutOctal(block, 108, 7, 1000);
    PutOctal(block, 116, 7, 1000);
    PutOctal(block, 124, 11, size);
    PutOctal(block, 136, 11, 1700000000);
    block[156] = type;
    block.replace(257, 6, QByteArray("ustar\0", 6));
    block.replace(263, 2, "00");

    qint64 sum = 0;
    for (int i = 0; i < 512; ++i) {
        const bool field = i >= 148 && i < 156;
        if (field) {
            sum += ' ';
        } else if (checksum == Checksum::Signed) {
            sum += static_cast<signed char>(block[i]);
        } else {
            sum += static_cast<unsigned char>(block[i]);
        }
    }
    if (checksum == Checksum::Wrong) {
        sum += 1;
    }
    PutOctal(block, 148, 6, quint64(sum));
    block[155] = ' ';
    return block;
}

TarBuilder& TarBuilder::Directory(const QByteArray& name)
{
    iBytes += Header(name, 0, '5');
    return *this;
}

TarBuilder& TarBuilder::File(const QByteArray& name, const QByteArray& data, char type)
{
    iBytes += Header(name, quint64(data.size()), type) + Padded(data);
    return *this;
}

TarBuilder& TarBuilder::Link(const QByteArray& name, const QByteArray& target, char type)
{
    QByteArray header = Header(name, 0, type);
    header.replace(157, qMin<qsizetype>(target.size(), 100), target.left(100));
    quint32 sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? quint32(' ') : quint32(static_cast<unsigned char>(header[i]));
    header.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0' + ' ');
    iBytes += header;
    return *this;
}

TarBuilder& TarBuilder::Raw(const QByteArray& bytes)
{
    iBytes += bytes;
    return *this;
}

TarBuilder& TarBuilder::End()
{
    iBytes += QByteArray(1024, '\0');
    return *this;
}

QByteArray TarBuilder::Pattern(qint64 size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xff);
    }
    return out;
}
