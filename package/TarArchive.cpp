#include "TarArchive.h"

#include "Logger.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kBlock = TarFileHeader::kBlockSize;

quint64 RoundUpToBlock(quint64 size)
{
    return (size + kBlock - 1) / kBlock * kBlock;
}

} // namespace

TarArchive::TarArchive(const QString& folder, bool portable)
    : iFolder(QDir::fromNativeSeparators(folder)), iWrite(!folder.isEmpty()), iPortable(portable)
{
}

TarArchive::~TarArchive()
{
    if (iFile && iFile.use_count() == 1) {
        CloseFile();
    }
}

std::unique_ptr<TarFileHeader> TarArchive::GetHeader(const char* bytes)
{
    return std::make_unique<TarFileHeader>(bytes);
}

bool TarArchive::IsSafeEntryName(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))) {
        return false;
    }
    // A drive-qualified name is absolute on the platforms that have drives.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) {
        return false;
    }
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !parts.contains(QStringLiteral(".."));
}

QStringList TarArchive::TakeMessages()
{
    QStringList messages;
    messages.swap(iMessages);
    return messages;
}

bool TarArchive::Unpack(const char* bytes, qint64 count)
{
    if (count < 0) {
        return false;
    }
    if (iEnded) {
        LookPastTheEnd(bytes, count);
        return true;
    }
    const bool direct = iBuffer.Size() == 0;
    if (!direct) {
        iBuffer.Append(bytes, count);
    }
    const char* data = direct ? bytes : iBuffer.Data();
    const qint64 size = direct ? count : iBuffer.Size();

    qint64 used = 0;
    // Steps run only while more than one block is buffered.
    const bool ok = Process(data, size, kBlock, used);

    if (direct) {
        iBuffer.Append(data + used, size - used);
    } else {
        iBuffer.Consume(used);
    }
    if (iEnded)
        LookPastTheEnd(nullptr, 0);
    return ok;
}

void TarArchive::LookPastTheEnd(const char* bytes, qint64 count)
{
    if (iPastTheEndSeen)
        return;
    if (count > 0)
        iBuffer.Append(bytes, count);
    // Whole blocks are looked at as they come, so that what is held stays
    // below one block; a block that is a header names its entry.
    while (iBuffer.Size() >= kBlock) {
        const char* block = iBuffer.Data();
        if (!IsZeroBlock(block)) {
            const TarFileHeader header(block);
            const QString place = QStringLiteral("the entry at byte %1").arg(iBytesProcessed);
            const QString name =
                header.IsValid() && !header.GetFilePath().isEmpty() ? header.GetFilePath() : place;
            SetFault(Fault::PastTheEnd, name,
                     QStringLiteral("Tar archive holds data after its closing zero blocks, which is not "
                                    "unpacked: %1 (at byte %2)")
                         .arg(name)
                         .arg(iBytesProcessed));
            iPastTheEndSeen = true;
            iBuffer.Clear();
            return;
        }
        iBytesProcessed += kBlock;
        iBuffer.Consume(kBlock);
    }
}

void TarArchive::Finish()
{
    if (iEnded) {
        LookPastTheEnd(nullptr, 0);
        bool zeros = true;
        for (qint64 i = 0; i < iBuffer.Size() && zeros; ++i)
            zeros = iBuffer.Data()[i] == '\0';
        if (!zeros && !iPastTheEndSeen) {
            const QString place = QStringLiteral("the entry at byte %1").arg(iBytesProcessed);
            SetFault(Fault::PastTheEnd, place,
                     QStringLiteral("Tar archive holds data after its closing zero blocks, which is not "
                                    "unpacked: %1 (at byte %2)")
                         .arg(place)
                         .arg(iBytesProcessed));
            iPastTheEndSeen = true;
        }
        iBuffer.Clear();
        return;
    }
    while (iBuffer.Size() > 0 && !iEnded) {
        qint64 used = 0;
        Process(iBuffer.Data(), iBuffer.Size(), 0, used);
        if (used == 0) {
            break;
        }
        iBuffer.Consume(used);
    }
    // The last header of an archive without its closing blocks may begin an
    // entry that has no data at all (a folder, an empty file): it is whole.
    if (iState == InEntry && iEntrySize == 0 && iBuffer.Size() == 0 && !iEnded) {
        qint64 consumed = 0;
        bool progressed = false;
        Step(nullptr, 0, consumed, progressed);
    }
    if (iState == InEntry) {
        const QString name = iEntryName.isEmpty() ? iHeader.GetFilePath() : iEntryName;
        const quint64 held =
            quint64(qMin<qint64>(iEntryWritten, qint64(qMin<quint64>(iEntrySize, 1ULL << 62))));
        SetFault(Fault::CutOff, name,
                 QStringLiteral("Tar archive cut off: entry %1 holds %2 of its %3 bytes")
                     .arg(name)
                     .arg(held)
                     .arg(iEntrySize));
        CloseFile();
    } else if (iBuffer.Size() > 0 && !iEnded) {
        bool zeros = true;
        for (qint64 i = 0; i < iBuffer.Size() && zeros; ++i)
            zeros = iBuffer.Data()[i] == '\0';
        if (!zeros) {
            const QString place = QStringLiteral("the entry at byte %1").arg(iBytesProcessed);
            SetFault(Fault::CutOff, place,
                     QStringLiteral("Tar archive cut off: %1 ends inside its header").arg(place));
        }
    }
    iBuffer.Clear();
}

void TarArchive::SetFault(Fault fault, const QString& entry, const QString& text)
{
    iMessages << text;
    Logger::LogWarning("TarArchive", text);
    if (iFault != Fault::None)
        return;
    iFault = fault;
    iFaultEntry = entry;
    iFaultText = text;
    if (iFirstUnwritten.isEmpty())
        iFirstUnwritten = entry;
}

bool TarArchive::Process(const char* data, qint64 size, qint64 minimum, qint64& used)
{
    bool ok = true;
    while (size - used > minimum && !iEnded) {
        qint64 consumed = 0;
        bool progressed = false;
        // A failed step (a damaged header block, dropped) does not hold back the
        // bytes behind it: left for a later call, a run of damaged blocks would
        // pile up in the buffer for as long as the stream lasts.
        ok = Step(data + used, size - used, consumed, progressed) && ok;
        used += consumed;
        if (!progressed) {
            break;
        }
    }
    return ok;
}

bool TarArchive::Step(const char* data, qint64 size, qint64& consumed, bool& progressed)
{
    if (iState == WaitingForHeader) {
        if (size < kBlock) {
            progressed = false;
            return true;
        }
        progressed = true;
        return ParseHeader(data, consumed);
    }
    bool finished = false;
    const bool ok = ProcessData(data, size, consumed, finished);
    progressed = finished || consumed > 0;
    if (!ok || finished) {
        iEntryWritten = 0;
        iEntryStarted = false;
        iState = WaitingForHeader;
    }
    return ok;
}

bool TarArchive::IsZeroBlock(const char* data)
{
    for (qint64 i = 0; i < kBlock; ++i) {
        if (data[i] != '\0')
            return false;
    }
    return true;
}

bool TarArchive::ParseHeader(const char* data, qint64& consumed)
{
    iHeader = TarFileHeader(data);
    consumed = kBlock;
    iBytesProcessed += kBlock;
    const bool zeros = IsZeroBlock(data);
    iZeroBlocks = zeros ? iZeroBlocks + 1 : 0;
    if (iZeroBlocks >= 2) {
        iEnded = true;
        return true;
    }
    if (!iHeader.IsValid()) {
        // Blocks of zeros end an archive. Anything else that is no header
        // loses the entry it began: the unpacking goes on behind it, but the
        // result is not the whole archive, and the caller must learn that.
        if (iDamagedHeader.isEmpty() && !IsZeroBlock(data)) {
            iDamagedHeader = QStringLiteral("the entry at byte %1").arg(iBytesProcessed - kBlock);
            SetFault(Fault::DamagedHeader, iDamagedHeader,
                     QStringLiteral("Tar header damaged: %1").arg(iDamagedHeader));
        }
        return false;
    }
    iEntrySize = iHeader.GetSize();
    if (iHeader.IsMetadata()) {
        // Records for what follows: no entry of its own, not the first one.
        iEntryName.clear();
        iEntryType = iHeader.GetType();
        iEntryWritten = 0;
        iEntryStarted = false;
        iState = InEntry;
        return true;
    }

    QString name = iHeader.GetFilePath();
    if (!iLongName.isEmpty())
        name = iLongName;
    iLinkTarget = iLongLink.isEmpty() ? iHeader.GetLinkName() : iLongLink;
    iEntrySparse = false;
    iSparseName.clear();
    for (const QHash<QString, QString>* records : {&iPaxGlobal, &iPaxEntry}) {
        if (records->contains(QStringLiteral("path")))
            name = records->value(QStringLiteral("path"));
        if (records->contains(QStringLiteral("linkpath")))
            iLinkTarget = records->value(QStringLiteral("linkpath"));
        bool ok = false;
        const quint64 size = records->value(QStringLiteral("size")).toULongLong(&ok);
        if (ok) {
            iEntrySize = size;
        } else if (records->contains(QStringLiteral("size"))) {
            // tar -x refuses it too: where the entry's data end is unknown.
            const QString place = QStringLiteral("the entry at byte %1").arg(iBytesProcessed - kBlock);
            SetFault(Fault::DamagedHeader, place,
                     QStringLiteral("Tar header damaged: %1 has an extended size that is no number (%2)")
                         .arg(place, records->value(QStringLiteral("size")).left(40)));
        }
        // GNU's pax sparse formats (0.0, 0.1 and 1.0): the data are a map and
        // pieces of the file, never its bytes.
        for (auto it = records->constBegin(); it != records->constEnd(); ++it) {
            if (it.key().startsWith(QLatin1String("GNU.sparse.")))
                iEntrySparse = true;
        }
        if (records->contains(QStringLiteral("GNU.sparse.name")))
            iSparseName = records->value(QStringLiteral("GNU.sparse.name"));
    }
    iLongName.clear();
    iLongLink.clear();
    iPaxEntry.clear();
    iEntryName = name;
    iEntryType = iHeader.GetType();
    if (iEntryType == TarFileHeader::File && name.endsWith(QLatin1Char('/')))
        iEntryType = TarFileHeader::Directory;

    const bool safe = IsSafeEntryName(name);
    if (iFirstEntry) {
        if (iEntryType == TarFileHeader::Directory && safe) {
            iInstallFolder = name;
        } else {
            iFirstEntry = false;
        }
    }
    iEntryWritten = 0;
    iEntryStarted = false;
    iState = InEntry;
    return true;
}

QString TarArchive::JoinPath(const QString& name) const
{
    QString path = iFolder;
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    return path + name;
}

bool TarArchive::StartEntry()
{
    iEntryStarted = true;
    iEntryMode = EntryMode::Discard;
    if (iHeader.IsMetadata()) {
        iMetadata.clear();
        iMetadataPlace = QStringLiteral("the entry at byte %1").arg(iBytesProcessed - kBlock);
        if (iEntrySize > quint64(kMaxMetadataSize)) {
            // Dropped, it would leave the next entry under a name (or a size)
            // its maker did not give it.
            const QString place = QStringLiteral("the entry at byte %1").arg(iBytesProcessed - kBlock);
            SetFault(Fault::OversizedMetadata, place,
                     QStringLiteral("Tar extended header of %1 bytes above the bound of %2: %3")
                         .arg(iEntrySize)
                         .arg(kMaxMetadataSize)
                         .arg(place));
            return true;
        }
        iEntryMode = EntryMode::Collect;
        return true;
    }
    const QString name = iEntryName;

    if (iEntryType == TarFileHeader::Sparse || iEntrySparse) {
        const QString real = iSparseName.isEmpty() ? name : iSparseName;
        SetFault(Fault::Sparse, real,
                 QStringLiteral("Tar entry is a sparse file, which is not unpacked: %1").arg(real));
        return true;
    }
    if (iEntryType == TarFileHeader::Unknown) {
        const char flag = iHeader.GetTypeFlag();
        const QString shown = flag >= 0x21 && flag < 0x7f
                                  ? QString(QLatin1Char(flag))
                                  : QStringLiteral("\\x%1").arg(int(uchar(flag)), 2, 16, QLatin1Char('0'));
        SetFault(Fault::UnknownType, name,
                 QStringLiteral("Tar entry of unknown type '%1' not unpacked: %2").arg(shown, name));
        return true;
    }

    if (iEntryType == TarFileHeader::File && (name.isEmpty() || name == QLatin1String("."))) {
        // Nowhere to write it: tar -x fails on it as well.
        const QString place = QStringLiteral("the entry at byte %1").arg(iBytesProcessed - kBlock);
        SetFault(Fault::DamagedHeader, place,
                 QStringLiteral("Tar header damaged: %1 is a file with no name").arg(place));
        return true;
    }

    ITarEntryCheck::Entry entry;
    entry.iName = name;
    entry.iSize = iEntrySize;
    entry.iKind = iEntryType == TarFileHeader::Directory ? ITarEntryCheck::Kind::Folder
                  : iEntryType == TarFileHeader::Other   ? ITarEntryCheck::Kind::Other
                                                         : ITarEntryCheck::Kind::File;
    if (iEntryType == TarFileHeader::Other) {
        entry.iLink = iHeader.IsHardLink() ? ITarEntryCheck::Link::Hard
                      : iHeader.IsLink()   ? ITarEntryCheck::Link::Symbolic
                                           : ITarEntryCheck::Link::Special;
        entry.iTarget = iLinkTarget;
    }
    if (iEntryCheck) {
        QString refusal;
        if (!iEntryCheck->AdmitEntry(entry, refusal)) {
            if (!refusal.isEmpty())
                Refuse(QStringLiteral("Tar entry refused: %1 (%2)").arg(name, refusal));
            return true;
        }
    }

    if (!IsSafeEntryName(name)) {
        iMessages << QStringLiteral("Tar entry outside the target folder skipped: %1").arg(name);
        Logger::LogWarning("TarArchive::StartEntry", iMessages.constLast());
        return true;
    }
    iPath = JoinPath(name);

    if (iEntryType == TarFileHeader::Directory) {
        CloseFile();
        if (!iWrite)
            return true;
        QDir().mkpath(iPath);
        if (!QFileInfo(iPath).isDir()) {
            Refuse(QStringLiteral("Tar entry of a folder where a file is could not be made: %1").arg(name));
            return false;
        }
        return true;
    }
    if (iEntryType == TarFileHeader::Other) {
        const bool special = entry.iLink == ITarEntryCheck::Link::Special;
        if (!iEntryCheck) {
            // Nobody said what to make of it: not writing it silently would
            // leave a tree that is not the archive.
            SetFault(special ? Fault::Special : Fault::Link, name,
                     special
                         ? QStringLiteral("Tar entry is a special file, which is not unpacked: %1").arg(name)
                         : QStringLiteral("Tar entry is a %1 link, which is not unpacked: %2 (to %3)")
                               .arg(entry.iLink == ITarEntryCheck::Link::Hard ? QStringLiteral("hard")
                                                                              : QStringLiteral("symbolic"),
                                    name, entry.iTarget));
            return true;
        }
        if (special) {
            Refuse(QStringLiteral("Tar entry could not be written: %1 (a special file is never unpacked)")
                       .arg(name));
            return true;
        }
        CloseFile();
        if (iWrite && !WriteLink(name, entry.iTarget, entry.iLink == ITarEntryCheck::Link::Hard))
            return true;
        return true;
    }

    if (!iWrite)
        return true;
    if (iFile && iFile->fileName() != iPath) {
        CloseFile();
    }
    if (!iFile) {
        const QString parent = QFileInfo(iPath).path();
        if (!QFileInfo(parent).isDir()) {
            QDir().mkpath(parent);
        }
        auto file = std::make_shared<QFile>(iPath);
        const bool folderInTheWay = QFileInfo(iPath).isDir() && !QFileInfo(iPath).isSymLink();
        // A file (or link) left from an earlier unpacking, or an earlier entry
        // of this archive, goes first: truncating it would also empty every
        // other name of its data, and opening a link would write where it
        // points.
        if (!folderInTheWay)
            ::unlink(QFile::encodeName(iPath).constData());
        if (folderInTheWay ||
            !file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
            Refuse(QStringLiteral("Tar entry could not be written: %1 (%2)")
                       .arg(name, folderInTheWay ? QStringLiteral("a folder of that name exists")
                                                 : file->errorString()));
            return true;
        }
        iFile = file;
    }
    iEntryMode = EntryMode::Write;
    return true;
}

bool TarArchive::WriteLink(const QString& name, const QString& target, bool hard)
{
    // Both names stay inside the folder: a hard link's target is another
    // entry's name, a symbolic one is read from the link's own folder.
    if (target.isEmpty() || !IsSafeEntryName(target)) {
        Refuse(QStringLiteral("Tar entry could not be written: %1 (a link to %2, outside the folder)")
                   .arg(name, target));
        return false;
    }
    const QByteArray path = QFile::encodeName(iPath);
    const QString parent = QFileInfo(iPath).path();
    if (!QFileInfo(parent).isDir())
        QDir().mkpath(parent);
    struct stat info;
    if (::lstat(path.constData(), &info) == 0 && !S_ISDIR(info.st_mode))
        ::unlink(path.constData());
    int result = -1;
    if (hard) {
        const QByteArray from = QFile::encodeName(JoinPath(target));
        // Only to a plain file the archive wrote before.
        if (::lstat(from.constData(), &info) == 0 && S_ISREG(info.st_mode))
            result = ::link(from.constData(), path.constData());
    } else {
        result = ::symlink(QFile::encodeName(target).constData(), path.constData());
    }
    if (result != 0) {
        Refuse(QStringLiteral("Tar entry could not be written: %1 (a link to %2)").arg(name, target));
        return false;
    }
    return true;
}

bool TarArchive::ProcessData(const char* data, qint64 size, qint64& consumed, bool& finished)
{
    consumed = 0;
    finished = false;
    bool ok = true;
    if (!iEntryStarted) {
        ok = StartEntry();
    }

    const qint64 entrySize = qint64(qMin<quint64>(iEntrySize, quint64(1) << 62));
    const qint64 rest = qint64(RoundUpToBlock(quint64(entrySize))) - iEntryWritten;
    const qint64 dataLeft = qMax<qint64>(0, entrySize - iEntryWritten);
    const qint64 toWrite = qMin(size, dataLeft);

    if (iEntryMode == EntryMode::Write && toWrite > 0 && iFile) {
        if (iFile->write(data, toWrite) != toWrite) {
            // The rest of the entry is consumed, not written: the file stays
            // cut short, and says so.
            Refuse(QStringLiteral("Tar entry could not be written: %1 (%2)")
                       .arg(iEntryName, iFile->errorString()));
            CloseFile();
            iEntryMode = EntryMode::Discard;
        }
    } else if (iEntryMode == EntryMode::Collect && toWrite > 0) {
        iMetadata.append(data, toWrite);
    }
    if (size >= rest) {
        consumed = rest;
        finished = true;
        if (iEntryMode == EntryMode::Collect)
            ApplyMetadata();
    } else {
        // Only the data written so far is consumed; fill bytes wait for the rest.
        consumed = toWrite;
    }
    iEntryWritten += consumed;
    iBytesProcessed += consumed;
    return ok;
}

void TarArchive::Refuse(const QString& message)
{
    iMessages << message;
    Logger::LogWarning("TarArchive::Refuse", message);
    if (iFirstUnwritten.isEmpty())
        iFirstUnwritten = iEntryName.isEmpty() ? iHeader.GetFilePath() : iEntryName;
}

void TarArchive::ApplyMetadata()
{
    switch (iHeader.GetType()) {
    case TarFileHeader::LongName:
        // The name and its closing NULs.
        iLongName =
            QString::fromUtf8(iMetadata.constData(), qstrnlen(iMetadata.constData(), iMetadata.size()));
        break;
    case TarFileHeader::PaxExtended:
        ParsePaxRecords(iPaxEntry);
        break;
    case TarFileHeader::PaxGlobal:
        ParsePaxRecords(iPaxGlobal);
        break;
    case TarFileHeader::LongLink:
        iLongLink =
            QString::fromUtf8(iMetadata.constData(), qstrnlen(iMetadata.constData(), iMetadata.size()));
        break;
    default:
        break;
    }
    iMetadata.clear();
}

// Records of the form "LENGTH KEY=VALUE\n", LENGTH counting the whole record.
// An empty value removes the key.
void TarArchive::ParsePaxRecords(QHash<QString, QString>& records)
{
    qsizetype position = 0;
    while (position < iMetadata.size()) {
        const qsizetype space = iMetadata.indexOf(' ', position);
        bool ok = false;
        const qsizetype length =
            space > position ? iMetadata.mid(position, space - position).toLongLong(&ok) : 0;
        if (!ok || length <= space - position || position + length > iMetadata.size() ||
            iMetadata.at(position + length - 1) != '\n') {
            // The records after it are lost with it (a path, a size): the
            // entry it describes would not be the one its maker wrote.
            SetFault(Fault::DamagedHeader, iMetadataPlace,
                     QStringLiteral("Tar header damaged: %1, an extended header with a damaged record")
                         .arg(iMetadataPlace));
            return;
        }
        const QByteArray record = iMetadata.mid(space + 1, position + length - space - 2);
        const qsizetype equals = record.indexOf('=');
        if (equals > 0) {
            const QString key = QString::fromUtf8(record.left(equals));
            const QString value = QString::fromUtf8(record.mid(equals + 1));
            if (value.isEmpty())
                records.remove(key);
            else
                records.insert(key, value);
        }
        position += length;
    }
}

void TarArchive::CloseFile()
{
    if (!iFile) {
        return;
    }
    iFile->flush();
    iFile->close();
    if (iPortable) {
        iFile->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                              QFileDevice::WriteOther);
    }
    iFile.reset();
}
