#include "TarFileHeader.h"

namespace {

constexpr int kNameOffset = 0;
constexpr int kNameLength = 100;
constexpr int kSizeOffset = 124;
constexpr int kSizeLength = 12;
constexpr int kChecksumOffset = 148;
constexpr int kChecksumLength = 8;
constexpr int kTypeOffset = 156;

bool IsOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// Leading spaces, then octal digits up to the first other character. Returns
// false when the field holds no digit at all.
bool ReadOctal(const char* field, int length, quint64& value)
{
    int i = 0;
    while (i < length && field[i] == ' ') {
        ++i;
    }
    value = 0;
    int digits = 0;
    for (; i < length && IsOctalDigit(field[i]); ++i, ++digits) {
        value = (value << 3) | quint64(field[i] - '0');
    }
    return digits > 0;
}

} // namespace

TarFileHeader::TarFileHeader(const QByteArray& block)
{
    if (block.size() >= kBlockSize) {
        Read(block.constData());
    }
}

TarFileHeader::TarFileHeader(const char* data)
{
    Read(data);
}

quint32 TarFileHeader::UnsignedChecksum(const char* data)
{
    quint32 sum = 0;
    for (int i = 0; i < kBlockSize; ++i) {
        const bool inField = i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength;
        sum += inField ? quint32(' ') : quint32(static_cast<unsigned char>(data[i]));
    }
    return sum;
}

qint32 TarFileHeader::SignedChecksum(const char* data)
{
    qint32 sum = 0;
    for (int i = 0; i < kBlockSize; ++i) {
        const bool inField = i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength;
        sum += inField ? qint32(' ') : qint32(static_cast<signed char>(data[i]));
    }
    return sum;
}

void TarFileHeader::Read(const char* data)
{
    iPath = QString::fromUtf8(data + kNameOffset, qstrnlen(data + kNameOffset, kNameLength));

    // Sizes are at most 11 octal digits; a wider field would not fit the size slot.
    ReadOctal(data + kSizeOffset, kSizeLength - 1, iSize);

    const char flag = data[kTypeOffset];
    switch (flag) {
    case '1':
    case '2':
    case '3':
    case '4':
    case '6':
        iType = Other;
        break;
    case '5':
        iType = Directory;
        break;
    default:
        iType = File;
        break;
    }
    if (iPath.endsWith(QLatin1Char('/'))) {
        iType = Directory;
    }

    quint64 stored = 0;
    const bool hasChecksum = ReadOctal(data + kChecksumOffset, kChecksumLength, stored);
    const bool checksumMatches =
        hasChecksum && (stored == UnsignedChecksum(data) || qint64(stored) == qint64(SignedChecksum(data)));
    const char firstSize = data[kSizeOffset];
    const bool sizeReadable = firstSize == ' ' || (firstSize >= '0' && firstSize <= '9');
    iValid = checksumMatches && data[kNameLength - 1] == '\0' && sizeReadable;
}
