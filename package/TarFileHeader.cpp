#include "TarFileHeader.h"

#include <cstring>

namespace {

constexpr int kNameOffset = 0;
constexpr int kNameLength = 100;
constexpr int kSizeOffset = 124;
constexpr int kSizeLength = 12;
constexpr int kChecksumOffset = 148;
constexpr int kChecksumLength = 8;
constexpr int kTypeOffset = 156;
constexpr int kLinkOffset = 157;
constexpr int kLinkLength = 100;
constexpr int kMagicOffset = 257;
constexpr int kPrefixOffset = 345;
constexpr int kPrefixLength = 155;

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

// GNU tar writes sizes of 8 GiB and more in base 256: the first byte has its
// high bit set, the other eleven hold the value, big-endian. False for a
// negative value or one too large for 63 bits.
bool ReadBase256(const char* field, int length, quint64& value)
{
    const auto first = static_cast<unsigned char>(field[0]);
    if ((first & 0x80) == 0 || (first & 0x40) != 0)
        return false;
    value = first & 0x3F;
    for (int i = 1; i < length; ++i) {
        if (value >> 55)
            return false;
        value = (value << 8) | static_cast<unsigned char>(field[i]);
    }
    return value >> 63 == 0;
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
    const char* magic = data + kMagicOffset;
    const bool posix = memcmp(magic, "ustar\0", 6) == 0;
    iUstar = posix || memcmp(magic, "ustar  \0", 8) == 0;

    iPath = QString::fromUtf8(data + kNameOffset, qstrnlen(data + kNameOffset, kNameLength));
    // POSIX ustar splits a long path: the prefix field holds what comes before
    // the last "/". (GNU's header keeps other fields there.)
    if (posix && data[kPrefixOffset] != '\0') {
        const QString prefix =
            QString::fromUtf8(data + kPrefixOffset, qstrnlen(data + kPrefixOffset, kPrefixLength));
        iPath = prefix + QLatin1Char('/') + iPath;
    }

    // Sizes are at most 11 octal digits; a wider field would not fit the size slot.
    const bool base256 = ReadBase256(data + kSizeOffset, kSizeLength, iSize);
    if (!base256)
        ReadOctal(data + kSizeOffset, kSizeLength - 1, iSize);

    const char flag = data[kTypeOffset];
    iFlag = flag;
    iLinkName = QString::fromUtf8(data + kLinkOffset, qstrnlen(data + kLinkOffset, kLinkLength));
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
    case 'L':
        iType = LongName;
        break;
    case 'K':
        iType = LongLink;
        break;
    case 'x':
        iType = PaxExtended;
        break;
    case 'g':
        iType = PaxGlobal;
        break;
    case 'S':
        iType = Sparse;
        break;
    case '0':
    case '\0':
    case '7': // contiguous: a plain file to every reader that has no such thing
        iType = File;
        break;
    default:
        iType = Unknown;
        break;
    }
    // The old format marks a folder by its name alone. A link, a device, a
    // sparse or an unknown entry named like a folder stays what its flag
    // says: read as a folder, it would be a tree that is not the archive.
    if (iPath.endsWith(QLatin1Char('/')) && iType == File) {
        iType = Directory;
    }

    quint64 stored = 0;
    const bool hasChecksum = ReadOctal(data + kChecksumOffset, kChecksumLength, stored);
    const bool checksumMatches =
        hasChecksum && (stored == UnsignedChecksum(data) || qint64(stored) == qint64(SignedChecksum(data)));
    const char firstSize = data[kSizeOffset];
    const bool sizeReadable = base256 || firstSize == ' ' || (firstSize >= '0' && firstSize <= '9');
    // A name of exactly 100 characters fills its field without a NUL; that is
    // only sure to be a name where the header says which format it follows.
    const bool nameEnds = data[kNameLength - 1] == '\0' || iUstar;
    iValid = checksumMatches && nameEnds && sizeReadable;
}
