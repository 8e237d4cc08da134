#pragma once

#include "ITarEntryCheck.h"
#include "PendingBytes.h"
#include "TarFileHeader.h"
#include "cargobox_export.h"

#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

// Unpacks a tar stream into a folder as its bytes arrive, in pieces of any size.
// Reads the old format and the standard ones: ustar (with its prefix field),
// GNU (long names and link names in "L" and "K" entries, base-256 sizes) and
// pax ("x" and "g" records: path, linkpath, size). Those extended entries are
// metadata and never become files. Entries that would land outside the
// folder are skipped with a message. An entry that can't be written as the
// archive says (a full disk, a file where a folder is) is dropped with a
// message and counts as a write failure.
//
// What makes the archive not the one its maker wrote, or not one this
// unpacker writes byte for byte, is a fault (GetFault), named by its entry:
// the stream ending inside an entry, a block that should be a header and is
// not, a sparse entry, a type flag it does not know, an extended header above
// kMaxMetadataSize, and a link or special file that no entry check took on.
// Unpacking goes on behind a fault, so that the whole archive is looked at;
// its result is not the archive.
//
// With an empty folder nothing is written: the stream is only checked.
class CARGOBOX_EXPORT TarArchive
{
public:
    enum class Fault
    {
        None,
        CutOff,
        DamagedHeader,
        Link,
        Special,
        Sparse,
        UnknownType,
        OversizedMetadata,
        // Bytes other than zeros behind the closing zero blocks: an entry (or
        // an archive appended to this one) that tar -x does not unpack either.
        PastTheEnd
    };

    TarArchive(const QString& folder, bool portable);
    ~TarArchive();
    TarArchive(const TarArchive&) = default;
    TarArchive& operator=(const TarArchive&) = default;

    // False when a step of this call failed (a damaged header, a folder that
    // could not be made); unpacking goes on with the bytes that follow.
    bool Unpack(const char* bytes, qint64 count);
    bool Unpack(const QByteArray& bytes) { return Unpack(bytes.constData(), bytes.size()); }
    // The stream has ended: processes what is still buffered, so that an
    // archive without its closing zero blocks still yields its last entry.
    void Finish();

    // The last of the directory entries that open the archive.
    QString GetInstallFolder() const { return iInstallFolder; }
    // True once a header other than an opening directory was seen, after which
    // the install folder no longer changes.
    bool IsInstallFolderSettled() const { return !iFirstEntry; }
    qint64 BytesProcessed() const { return iBytesProcessed; }
    // Messages about skipped entries since the last call.
    QStringList TakeMessages();
    // Some entry could not be written (or not wholly), or was lost to a
    // damaged header; the first one's name (or place).
    bool HasWriteFailure() const { return !iFirstUnwritten.isEmpty(); }
    QString FirstUnwrittenEntry() const { return iFirstUnwritten; }
    // Where a block that should have been a header was not one; empty when
    // none was.
    QString DamagedHeader() const { return iDamagedHeader; }

    // The first fault, the entry it concerns (a name, or "the entry at byte
    // N" where there is none) and a line that says both.
    Fault GetFault() const { return iFault; }
    QString FaultEntry() const { return iFaultEntry; }
    QString FaultText() const { return iFaultText; }

    // Extended entries hold at most this much; a larger one is a fault.
    static constexpr qint64 kMaxMetadataSize = 1024 * 1024;

    static std::unique_ptr<TarFileHeader> GetHeader(const char* bytes);

    // True when name, joined to a folder, stays inside it.
    static bool IsSafeEntryName(const QString& name);

    // Asked before each entry (not owned; none: every entry the archive can
    // write is written).
    void SetEntryCheck(ITarEntryCheck* check) { iEntryCheck = check; }

private:
    enum State
    {
        WaitingForHeader = 0,
        InEntry = 1
    };
    enum class EntryMode
    {
        Write,
        Discard,
        Collect // the records of an extended entry
    };

    // Runs steps while more than minimum bytes are buffered; false when one failed.
    bool Process(const char* data, qint64 size, qint64 minimum, qint64& used);
    bool Step(const char* data, qint64 size, qint64& consumed, bool& progressed);
    static bool IsZeroBlock(const char* data);
    bool ParseHeader(const char* data, qint64& consumed);
    bool ProcessData(const char* data, qint64 size, qint64& consumed, bool& finished);
    bool StartEntry();
    void CloseFile();
    void ApplyMetadata();
    void ParsePaxRecords(QHash<QString, QString>& records);
    void Refuse(const QString& message);
    void SetFault(Fault fault, const QString& entry, const QString& text);
    // Behind the closing zero blocks: only zeros may follow.
    void LookPastTheEnd(const char* bytes, qint64 count);
    bool WriteLink(const QString& name, const QString& target, bool hard);
    QString JoinPath(const QString& name) const;

    QString iFolder;
    qint64 iBytesProcessed = 0;
    PendingBytes iBuffer;
    TarFileHeader iHeader;
    QString iPath;
    // The entry as the archive means it, after its extended headers.
    QString iEntryName;
    TarFileHeader::FileType iEntryType = TarFileHeader::Other;
    QByteArray iMetadata;
    // Where the extended entry being read began, to name it in a fault.
    QString iMetadataPlace;
    QString iLongName;
    QString iLongLink;
    QString iLinkTarget;
    // The entry is a sparse file as pax describes one (GNU.sparse.* records),
    // and its real name when they give one.
    bool iEntrySparse = false;
    QString iSparseName;
    Fault iFault = Fault::None;
    QString iFaultEntry;
    QString iFaultText;
    QHash<QString, QString> iPaxEntry;
    QHash<QString, QString> iPaxGlobal;
    QString iFirstUnwritten;
    QString iDamagedHeader;
    quint64 iEntrySize = 0;
    qint64 iEntryWritten = 0;
    int iState = WaitingForHeader;
    std::shared_ptr<QFile> iFile;
    QString iInstallFolder;
    bool iWrite = true;
    // Two blocks of zeros end the archive: what follows is not unpacked (as
    // tar does), and only zeros may follow (anything else is a fault, as it
    // holds what tar -x would not unpack either: a second archive after the
    // first, say).
    int iZeroBlocks = 0;
    bool iEnded = false;
    bool iPastTheEndSeen = false;
    bool iFirstEntry = true;
    bool iPortable = false;

    bool iEntryStarted = false;
    EntryMode iEntryMode = EntryMode::Write;
    QStringList iMessages;
    ITarEntryCheck* iEntryCheck = nullptr;
};
