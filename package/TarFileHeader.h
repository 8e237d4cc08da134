#pragma once

#include "cargobox_export.h"

#include <QByteArray>
#include <QString>

// One 512-byte header block of a tar stream: name, size, checksum and type.
class CARGOBOX_EXPORT TarFileHeader
{
public:
    enum FileType
    {
        Other = 0,
        File = 1,
        Directory = 2
    };

    static constexpr int kBlockSize = 512;

    // An invalid header.
    TarFileHeader() = default;
    // Reads the first 512 bytes of block; fewer bytes give an invalid header.
    explicit TarFileHeader(const QByteArray& block);
    // Reads exactly 512 bytes from data.
    explicit TarFileHeader(const char* data);

    bool IsValid() const { return iValid; }
    quint64 GetSize() const { return iSize; }
    FileType GetType() const { return iType; }
    QString GetFilePath() const { return iPath; }

    // The header sums with the checksum field counted as spaces.
    static quint32 UnsignedChecksum(const char* data);
    static qint32 SignedChecksum(const char* data);

private:
    void Read(const char* data);

    bool iValid = false;
    quint64 iSize = 0;
    FileType iType = Other;
    QString iPath;
};
