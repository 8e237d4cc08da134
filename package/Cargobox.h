#pragma once

#include "PendingBytes.h"
#include "cargobox_export.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class IProgressReporter;
class ITarEntryCheck;
class IThreadInterrupt;
class QFile;
class QIODevice;
class TarArchive;

// Reads one content package at a time: checks the chained SHA-1 digest of every
// block while the package streams in, and unpacks the tar stream it carries
// and/or writes it out as a bare tar file.
class CARGOBOX_EXPORT Cargobox : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultBlockSize = 102400;
    static constexpr qint64 kDefaultChunkSize = 1024 * 1024;
    static constexpr int kDigestSize = 20;
    static constexpr quint32 kMaxParameters = 10;
    // A block's tar bytes reach the unpacker only once its digest matched,
    // for blocks up to this size; larger ones stream through as they come.
    static constexpr qint64 kMaxHeldBlockSize = 16 * 1024 * 1024;
    // A package's parameters are a few short strings. Above this many bytes
    // (the protected area, or one unprotected parameter) a package is
    // refused: held whole, they would let a package take as much memory as
    // its block size.
    static constexpr quint32 kMaxParameterBytes = 64 * 1024;
    // Lines of the archive's own report kept in Messages; the rest are counted.
    static constexpr int kMaxArchiveMessages = 100;

    // Unpacks and verifies; no tar file.
    Cargobox(const QString& folder, IProgressReporter* progressReporter, IThreadInterrupt* threadInterrupt,
             QObject* parent = nullptr);
    Cargobox(const QString& folder, bool unpack, bool writeTarFile, bool verify, QObject* parent = nullptr);
    ~Cargobox() override;

    // Reads the whole package in pieces of chunkSize bytes.
    bool ParsePackage(const QString& packagePath, qint64 chunkSize = kDefaultChunkSize);
    // Consumes the next piece; an empty piece means that no more data will come.
    // False means that the package is not valid.
    bool UpdateParsePackage(const QByteArray& bytes);
    // Prepares to go on verifying a package from position, a former
    // LastValidBlockPosition; the caller then feeds the bytes from there on.
    // Unpacking and tar writing are off from then on.
    bool Resume(QIODevice* device, quint64 position);
    void Reset();

    quint64 LastValidBlockPosition() const { return iLastValidBlockPosition; }
    QStringList Messages() const { return iMessages; }
    QString GetInstalledFolder() const { return iInstalledFolder; }
    QStringList ProtectedParameters() const { return iProtectedParameters; }
    QStringList UnprotectedParameters() const { return iUnprotectedParameters; }
    int BlockSize() const { return iBlockSize; }
    quint64 BlockCount() const { return iBlockCount; }
    quint64 TarLength() const { return iTarLength; }
    // The package may be valid and still not be unpacked whole: an entry
    // could not be written (a full disk, a folder of that name...). The name
    // of the first such entry, as the archive gives it.
    bool UnpackFailed() const { return !iFirstUnwritten.isEmpty(); }
    QString FirstUnwrittenEntry() const { return iFirstUnwritten; }
    // Of those: the archive inside the package is damaged (a header block
    // that is none), so an entry was lost whatever the target.
    // Where, as "the entry at byte N" of the archive; empty when it is not.
    QString ArchiveDamage() const { return iArchiveDamage; }
    // What makes the archive inside a package not one that unpacks byte for
    // byte (see TarArchive::Fault): the stream cut off inside an entry, a
    // damaged header, a sparse entry, an unknown type flag, an extended
    // header above its bound, a link or special file no entry check took on.
    // Such a package fails to parse (ParsePackage is false, the report says
    // why, naming the entry), also when it is only verified.
    int ArchiveFault() const { return iArchiveFault; }
    QString ArchiveFaultEntry() const { return iArchiveFaultEntry; }
    QString ArchiveFaultText() const { return iArchiveFaultText; }

    void SetProgressReporter(IProgressReporter* reporter) { iProgressReporter = reporter; }
    void SetThreadInterrupt(IThreadInterrupt* interrupt) { iThreadInterrupt = interrupt; }
    // Asked before each entry is unpacked (not owned).
    void SetEntryCheck(ITarEntryCheck* check) { iEntryCheck = check; }

    static QString NotSetFolder() { return QStringLiteral("_notset_"); }

private:
    enum class Step
    {
        Done,
        NeedMore,
        Failed
    };

    Step Missing(bool lastPiece, const char* message, qint64 needed);
    Step Invalid(const QString& message);
    Step ParseHeader(bool lastPiece);
    Step ParseProtectedParameters(bool lastPiece);
    bool ApplyBlockSize();
    bool Fail(const QString& message);

    bool OpenTarFile(const QString& path);
    void CloseTarFile();
    bool UpdateTarFile(const char* bytes, qint64 count, bool blockComplete);
    // The archive's messages since the last call, and its first unwritten entry.
    void TakeArchiveReport();

    static quint32 GetUInt32(const QByteArray& bytes, qint64 offset);
    static quint64 GetUInt64(const QByteArray& bytes, qint64 offset);
    static QString GetAsciiString(const QByteArray& bytes, qint64& offset, qint64 maximumLength);

    std::unique_ptr<QFile> iTarFile;
    std::unique_ptr<TarArchive> iArchive;
    QString iFolder;
    QStringList iMessages;
    QStringList iProtectedParameters;
    QStringList iUnprotectedParameters;
    QByteArray iPreviousDigest;
    QByteArray iStoredDigest;
    PendingBytes iPending;
    // Tar bytes of the block being verified, not yet unpacked.
    QByteArray iHeldTar;
    QString iFirstUnwritten;
    QString iArchiveDamage;
    int iArchiveFault = 0;
    QString iArchiveFaultEntry;
    QString iArchiveFaultText;
    int iArchiveMessages = 0;
    QCryptographicHash iHash{QCryptographicHash::Sha1};
    quint64 iProtectedSize = 0;
    quint64 iPosition = 0;
    quint64 iLastValidBlockPosition = 0;
    quint64 iTarLengthAtLastBlock = 0;
    quint64 iFileLength = 0;
    quint64 iTarLength = 0;
    quint64 iBlockCount = 0;
    qint32 iBlockSize = kDefaultBlockSize;
    qint32 iBlockUsed = 0;
    bool iUnpack = true;
    bool iWriteTar = false;
    bool iVerify = true;
    bool iHeaderParsed = false;
    bool iProtectedParsed = false;
    QString iInstalledFolder = NotSetFolder();
    IProgressReporter* iProgressReporter = nullptr;
    IThreadInterrupt* iThreadInterrupt = nullptr;
    ITarEntryCheck* iEntryCheck = nullptr;

    // End of the package header, where the first block starts.
    quint64 iHeaderLength = 0;
    // Pending bytes the header parse waits for before it looks again.
    qint64 iBytesNeeded = 0;
    // Once a piece has failed, later pieces are not looked at until Reset.
    bool iFailed = false;
};
