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
        Directory = 2,
        // Metadata for the entry that follows (or, "g", for all that follow):
        // their data are records, never a file of the archive.
        LongName = 3,    // GNU "L": the next entry's path
        LongLink = 4,    // GNU "K": the next entry's link target
        PaxExtended = 5, // pax "x"
        PaxGlobal = 6,   // pax "g"
        // GNU's old sparse file ("S"): its data are not the file's bytes.
        Sparse = 7,
        // A type flag this reader does not know (a volume label, a
        // multi-volume continuation, a vendor's own): never read as a file.
        Unknown = 8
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
    // The header carries the "ustar" magic (POSIX, or GNU's "ustar  ").
    bool HasUstarMagic() const { return iUstar; }
    bool IsMetadata() const { return iType >= LongName && iType <= PaxGlobal; }
    // The type flag as written (offset 156).
    char GetTypeFlag() const { return iFlag; }
    bool IsLink() const { return iFlag == '1' || iFlag == '2'; }
    bool IsHardLink() const { return iFlag == '1'; }
    // A link's target (offset 157, up to 100 bytes).
    QString GetLinkName() const { return iLinkName; }

    // The header sums with the checksum field counted as spaces.
    static quint32 UnsignedChecksum(const char* data);
    static qint32 SignedChecksum(const char* data);

private:
    void Read(const char* data);

    bool iValid = false;
    bool iUstar = false;
    quint64 iSize = 0;
    FileType iType = Other;
    char iFlag = 0;
    QString iPath;
    QString iLinkName;
};
