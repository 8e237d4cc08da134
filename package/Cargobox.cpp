#include "Cargobox.h"

#include "IProgressReporter.h"
#include "IThreadInterrupt.h"
#include "Logger.h"
#include "TarArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QByteArray kUnprotectedMagic = QByteArrayLiteral("_unprot_");
constexpr qint64 kProtectedCountsSize = 8;
constexpr qint64 kHeaderProbeSize = 256;

} // namespace

Cargobox::Cargobox(const QString& folder, IProgressReporter* progressReporter,
                   IThreadInterrupt* threadInterrupt, QObject* parent)
    : QObject(parent), iFolder(folder), iProgressReporter(progressReporter), iThreadInterrupt(threadInterrupt)
{
}

Cargobox::Cargobox(const QString& folder, bool unpack, bool writeTarFile, bool verify, QObject* parent)
    : QObject(parent), iFolder(folder), iUnpack(unpack), iWriteTar(writeTarFile), iVerify(verify)
{
}

Cargobox::~Cargobox()
{
    CloseTarFile();
}

void Cargobox::Reset()
{
    iPending.Clear();
    iHeldTar.clear();
    iFirstUnwritten.clear();
    iArchiveDamage.clear();
    iArchiveFault = 0;
    iArchiveFaultEntry.clear();
    iArchiveFaultText.clear();
    iArchiveMessages = 0;
    iHash.reset();
    iProtectedSize = 0;
    iPosition = 0;
    iLastValidBlockPosition = 0;
    iTarLengthAtLastBlock = 0;
    iFileLength = 0;
    iTarLength = 0;
    iBlockCount = 0;
    iBlockUsed = 0;
    iHeaderLength = 0;
    iBytesNeeded = 0;
    iProtectedParameters.clear();
    iUnprotectedParameters.clear();
    iPreviousDigest.clear();
    iStoredDigest.clear();
    iHeaderParsed = false;
    iProtectedParsed = false;
    iFailed = false;
    iBlockSize = kDefaultBlockSize;
    iInstalledFolder = NotSetFolder();
    CloseTarFile();
}

bool Cargobox::Fail(const QString& message)
{
    iMessages << message;
    iFailed = true;
    return false;
}

quint32 Cargobox::GetUInt32(const QByteArray& bytes, qint64 offset)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) {
        if (offset + i >= 0 && offset + i < bytes.size()) {
            value |= quint32(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
        }
    }
    return value;
}

quint64 Cargobox::GetUInt64(const QByteArray& bytes, qint64 offset)
{
    return quint64(GetUInt32(bytes, offset)) | (quint64(GetUInt32(bytes, offset + 4)) << 32);
}

QString Cargobox::GetAsciiString(const QByteArray& bytes, qint64& offset, qint64 maximumLength)
{
    if (offset < 0 || offset >= bytes.size()) {
        return {};
    }
    const qint64 available = qMin<qint64>(maximumLength, bytes.size() - offset);
    const char* start = bytes.constData() + offset;
    const void* nul = available > 0 ? memchr(start, '\0', size_t(available)) : nullptr;
    if (!nul) {
        return {};
    }
    const qint64 length = static_cast<const char*>(nul) - start;
    offset += length + 1;
    return QString::fromLatin1(start, length);
}

Cargobox::Step Cargobox::Missing(bool lastPiece, const char* message, qint64 needed)
{
    // A header cut short is only an error once no more bytes can come.
    if (!lastPiece) {
        iBytesNeeded = needed;
        return Step::NeedMore;
    }
    Fail(QString::fromLatin1(message));
    return Step::Failed;
}

Cargobox::Step Cargobox::Invalid(const QString& message)
{
    Fail(message);
    return Step::Failed;
}

Cargobox::Step Cargobox::ParseHeader(bool lastPiece)
{
    const QByteArray bytes = iPending.View();
    // While the package streams in, a short header only means that more bytes are to come.
    // Until that many bytes are there, looking again would find the same gap.
    if (!lastPiece && iPending.Size() < iBytesNeeded) {
        return Step::NeedMore;
    }
    auto missing = [&](const char* message, qint64 needed) { return Missing(lastPiece, message, needed); };
    auto invalid = [&](const char* message) { return Invalid(QString::fromLatin1(message)); };

    if (bytes.size() < 8) {
        return missing("Package too small to hold a valid header", 8);
    }
    qint64 offset = 0;
    QStringList parameters;
    if (bytes.startsWith(kUnprotectedMagic)) {
        if (bytes.size() < 12) {
            return missing("Package header missing number of unprotected parameters", 12);
        }
        const quint32 count = GetUInt32(bytes, 8);
        if (count > kMaxParameters) {
            return invalid("Package header contains too many unprotected parameters");
        }
        offset = 12;
        for (quint32 i = 0; i < count; ++i) {
            if (bytes.size() < offset + 4) {
                return missing("Package header missing length of block with unprotected parameters",
                               offset + 4);
            }
            const quint32 length = GetUInt32(bytes, offset);
            if (length > quint32(iBlockSize)) {
                return invalid("Package failed protected parameter sanity test");
            }
            if (length > kMaxParameterBytes) {
                return Invalid(QStringLiteral("Package header holds an unprotected parameter of %1 bytes, "
                                              "above the bound of %2")
                                   .arg(length)
                                   .arg(kMaxParameterBytes));
            }
            if (bytes.size() < offset + 4 + qint64(length)) {
                return missing("Package header missing all unprotected parameters",
                               offset + 4 + qint64(length));
            }
            qint64 stringOffset = offset + 4;
            const QString parameter = GetAsciiString(bytes, stringOffset, length);
            // The length counts the NUL, so it is never 0.
            if (length == 0 || stringOffset != offset + 4 + qint64(length)) {
                return invalid("Package header contains invalid unprotected parameter");
            }
            parameters << parameter;
            offset = stringOffset;
        }
    }
    if (bytes.size() < offset + 8) {
        return missing("Package header missing length of protected content", offset + 8);
    }
    iProtectedSize = GetUInt64(bytes, offset);
    offset += 8;

    iUnprotectedParameters = parameters;
    if (bytes.startsWith(kUnprotectedMagic)) {
        Logger::LogInformation("Cargobox::ParseHeader",
                               QStringLiteral("Number of unprotected parameters: %1").arg(parameters.size()));
        for (int i = 0; i < parameters.size(); ++i) {
            Logger::LogInformation(
                "Cargobox::ParseHeader",
                QStringLiteral("Unprotected parameter: [%1] %2").arg(i + 1).arg(parameters.at(i)));
        }
    }
    if (!ApplyBlockSize()) {
        return Step::Failed;
    }
    iPending.Consume(offset);
    iPosition += quint64(offset);
    iHeaderLength = iPosition;
    iLastValidBlockPosition = iPosition;
    iBytesNeeded = 0;
    iHeaderParsed = true;
    return Step::Done;
}

bool Cargobox::ApplyBlockSize()
{
    for (const QString& parameter : std::as_const(iUnprotectedParameters)) {
        if (!parameter.contains(QLatin1String("bs="))) {
            continue;
        }
        for (const QString& piece : parameter.split(QLatin1Char(','))) {
            if (!piece.startsWith(QLatin1String("bs="))) {
                continue;
            }
            bool ok = false;
            const int size = piece.mid(3).toInt(&ok);
            // A block of no bytes could never be completed.
            if (!ok || size <= 0) {
                return Fail(QStringLiteral("Could not convert block size to an int %1").arg(piece.mid(3)));
            }
            iBlockSize = size;
        }
    }
    return true;
}

Cargobox::Step Cargobox::ParseProtectedParameters(bool lastPiece)
{
    const QByteArray bytes = iPending.View();
    // Until that many bytes are there, looking again would find the same gap.
    if (!lastPiece && iPending.Size() < iBytesNeeded) {
        return Step::NeedMore;
    }
    auto missing = [&](const char* message, qint64 needed) { return Missing(lastPiece, message, needed); };
    auto invalid = [&](const QString& message) { return Invalid(message); };

    if (bytes.size() < 4) {
        return missing("Package header missing number of protected parameters", 4);
    }
    const quint32 count = GetUInt32(bytes, 0);
    if (count > kMaxParameters) {
        return invalid(QStringLiteral("Package header contains too many protected parameters"));
    }
    if (bytes.size() < 8) {
        return missing("Package header missing length of block with protected parameters", 8);
    }
    const quint32 length = GetUInt32(bytes, 4);
    if (length / 2 < count || length > quint32(iBlockSize)) {
        return invalid(QStringLiteral("Package failed protected parameter sanity test"));
    }
    if (length > kMaxParameterBytes) {
        return invalid(
            QStringLiteral("Package header holds %1 bytes of protected parameters, above the bound of %2")
                .arg(length)
                .arg(kMaxParameterBytes));
    }
    const qint64 areaSize = kProtectedCountsSize + qint64(length);
    if (bytes.size() < areaSize) {
        return missing("Package header missing all protected parameters", areaSize);
    }
    QStringList parameters;
    qint64 offset = kProtectedCountsSize;
    for (quint32 i = 0; i < count; ++i) {
        parameters << GetAsciiString(bytes, offset, areaSize - offset);
    }
    if (offset != areaSize) {
        return invalid(QStringLiteral("Bytes not read from protected header: %1").arg(areaSize - offset));
    }

    iProtectedParameters = parameters;
    iMessages << QStringLiteral("Size of protected content: %1").arg(iProtectedSize)
              << QStringLiteral("Number of protected parameters: %1").arg(count)
              << QStringLiteral("Length of block with protected parameters: %1").arg(length);
    for (int i = 0; i < parameters.size(); ++i) {
        iMessages << QStringLiteral("Protected parameter: [%1] %2").arg(i + 1).arg(parameters.at(i));
    }
    if (iVerify) {
        iHash.addData(QByteArrayView(bytes.constData(), areaSize));
    }
    iBlockUsed = qint32(qMin<qint64>(areaSize, iBlockSize));
    iBytesNeeded = 0;
    iPending.Consume(areaSize);
    iPosition += quint64(areaSize);
    iProtectedParsed = true;
    return Step::Done;
}

bool Cargobox::UpdateParsePackage(const QByteArray& bytes)
{
    if (iFailed) {
        return false;
    }
    const bool lastPiece = bytes.isEmpty();
    iFileLength += quint64(bytes.size());
    iPending.Append(bytes);

    if (!iHeaderParsed) {
        const Step step = ParseHeader(lastPiece);
        if (step != Step::Done) {
            return step == Step::NeedMore;
        }
    }

    for (;;) {
        if (iStoredDigest.isEmpty()) {
            // Between blocks the package may end; before its first block it may not.
            if (iPending.Size() == 0 && (iProtectedParsed || !lastPiece)) {
                return true;
            }
            if (iPending.Size() < kDigestSize) {
                return lastPiece ? Fail(QStringLiteral("Missing hash code")) : true;
            }
            iStoredDigest = QByteArray(iPending.Data(), kDigestSize);
            iPending.Consume(kDigestSize);
            iPosition += kDigestSize;
            iHash.reset();
            iBlockUsed = 0;
        }
        if (!iProtectedParsed) {
            const Step step = ParseProtectedParameters(lastPiece);
            if (step != Step::Done) {
                return step == Step::NeedMore;
            }
        }

        const qint64 room = qMax<qint64>(0, qint64(iBlockSize) - iBlockUsed);
        const qint64 count = qMin(room, iPending.Size());
        const char* data = iPending.Data();
        if (iVerify && count > 0) {
            iHash.addData(QByteArrayView(data, count));
        }
        iPosition += quint64(count);
        iBlockUsed += qint32(count);

        const bool complete = iBlockUsed >= iBlockSize || (lastPiece && count == iPending.Size());
        if (complete) {
            if (iVerify) {
                if (!iPreviousDigest.isEmpty()) {
                    iHash.addData(iPreviousDigest);
                }
                const QByteArray computed = iHash.result();
                if (computed != iStoredDigest) {
                    iMessages << QStringLiteral("Hash value mismatch. Last valid parse position %1")
                                     .arg(iLastValidBlockPosition)
                              << QStringLiteral("The hash read from file: %1")
                                     .arg(QString::fromLatin1(iStoredDigest.toHex()));
                    return Fail(
                        QStringLiteral("The computed hash: %1").arg(QString::fromLatin1(computed.toHex())));
                }
            }
            iPreviousDigest = iStoredDigest;
            iStoredDigest.clear();
            ++iBlockCount;
            iLastValidBlockPosition = iPosition;
        }
        bool written = true;
        if (iVerify && iBlockSize <= kMaxHeldBlockSize) {
            // A damaged or tampered block must leave no byte in the files.
            iHeldTar.append(data, count);
            if (complete) {
                written = UpdateTarFile(iHeldTar.constData(), iHeldTar.size(), true);
                iHeldTar.clear();
            }
        } else {
            written = UpdateTarFile(data, count, complete);
        }
        iPending.Consume(count);
        if (!written) {
            iFailed = true;
            return false;
        }
        if (!complete) {
            return true;
        }
    }
}

bool Cargobox::OpenTarFile(const QString& path)
{
    CloseTarFile();
    if (path.isEmpty()) {
        // Checked, not written: a package is only valid with a sound archive.
        iArchive = std::make_unique<TarArchive>(QString(), false);
        iArchive->SetEntryCheck(iEntryCheck);
        return true;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        iMessages << QStringLiteral("Folder could not be created: %1").arg(folder);
        return false;
    }
    if (iWriteTar) {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            iMessages << QStringLiteral("Tar file could not be opened: %1").arg(path);
            return false;
        }
        iTarFile = std::move(file);
    }
    if (iUnpack) {
        iArchive = std::make_unique<TarArchive>(folder, false);
        iArchive->SetEntryCheck(iEntryCheck);
    } else if (iVerify) {
        // Checked, not written: a package is only valid with a sound archive.
        iArchive = std::make_unique<TarArchive>(QString(), false);
        iArchive->SetEntryCheck(iEntryCheck);
    }
    return true;
}

void Cargobox::CloseTarFile()
{
    if (iTarFile) {
        iTarFile->flush();
        iTarFile->close();
        iTarFile.reset();
    }
    iArchive.reset();
}

void Cargobox::TakeArchiveReport()
{
    // A hostile archive of a million links says so a million times: the
    // report keeps the first lines and counts the rest.
    for (const QString& line : iArchive->TakeMessages()) {
        if (iArchiveMessages++ < kMaxArchiveMessages)
            iMessages << line;
    }
    if (iArchiveDamage.isEmpty())
        iArchiveDamage = iArchive->DamagedHeader();
    // Kept here too: the archive goes when the package has been read.
    if (iFirstUnwritten.isEmpty()) {
        iFirstUnwritten = iArchive->FirstUnwrittenEntry();
    }
}

bool Cargobox::UpdateTarFile(const char* bytes, qint64 count, bool blockComplete)
{
    if (iWriteTar && iTarFile && count > 0) {
        if (iTarFile->write(bytes, count) != count) {
            iMessages << QStringLiteral("Tar file could not be written: %1").arg(iTarFile->errorString());
            return false;
        }
    }
    if (iArchive) {
        iArchive->Unpack(bytes, count);
        TakeArchiveReport();
        // The folder is known once the directories that open the archive have all been seen.
        if (iUnpack && iInstalledFolder == NotSetFolder() && iArchive->IsInstallFolderSettled()) {
            iInstalledFolder = iArchive->GetInstallFolder();
        }
    }
    iTarLength += quint64(count);
    if (blockComplete) {
        iTarLengthAtLastBlock = iTarLength;
    }
    return true;
}

bool Cargobox::ParsePackage(const QString& packagePath, qint64 chunkSize)
{
    Reset();
    iMessages.clear();
    if (chunkSize <= 0) {
        chunkSize = kDefaultChunkSize;
    }

    bool ok = true;
    const QFileInfo packageInfo(packagePath);
    if (!iUnpack && !iWriteTar && iVerify) {
        OpenTarFile(QString());
    } else if (iUnpack || iWriteTar) {
        const QString folder = iFolder.isEmpty() ? packageInfo.absolutePath() : iFolder;
        const QString tarPath =
            folder + QLatin1Char('/') + packageInfo.completeBaseName() + QStringLiteral(".tar");
        if (iWriteTar && QFileInfo(tarPath).absoluteFilePath() == packageInfo.absoluteFilePath()) {
            iMessages << QStringLiteral("Tar file would overwrite the package: %1").arg(tarPath);
            ok = false;
        } else {
            ok = OpenTarFile(tarPath);
        }
    }

    QFile file(packagePath);
    if (ok && !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        iMessages << QStringLiteral("File could not be opened: %1").arg(packagePath);
        ok = false;
    } else if (ok) {
        for (;;) {
            const QByteArray chunk = file.read(chunkSize);
            if (chunk.isEmpty()) {
                if (file.error() != QFileDevice::NoError) {
                    ok = Fail(QStringLiteral("File could not be read: %1").arg(file.errorString()));
                    break;
                }
                file.close();
                // The last block is only checked once the end is known.
                ok = UpdateParsePackage(QByteArray());
                break;
            }
            if (!UpdateParsePackage(chunk)) {
                ok = false;
                break;
            }
            if (iThreadInterrupt && iThreadInterrupt->IsInterrupted()) {
                Logger::LogInformation(
                    "Cargobox::ParsePackage",
                    QStringLiteral("untarring of file %1 has been interrupted").arg(packagePath));
                ok = false;
                break;
            }
            if (iProgressReporter) {
                iProgressReporter->ReportProgress(chunk.size(), 0);
            }
        }

        if (iArchive) {
            if (ok) {
                iArchive->Finish();
                TakeArchiveReport();
                if (iArchiveMessages > kMaxArchiveMessages)
                    iMessages << QStringLiteral("(%1 more lines about the archive)")
                                     .arg(iArchiveMessages - kMaxArchiveMessages);
                if (iArchive->GetFault() != TarArchive::Fault::None) {
                    iArchiveFault = int(iArchive->GetFault());
                    iArchiveFaultEntry = iArchive->FaultEntry();
                    iArchiveFaultText = iArchive->FaultText();
                    // Said last, where the verdict is read (and once).
                    iMessages.removeOne(iArchiveFaultText);
                    ok = Fail(iArchiveFaultText);
                }
            }
            if (iUnpack && iInstalledFolder == NotSetFolder()) {
                iInstalledFolder = iArchive->GetInstallFolder();
            }
        }
        iMessages << QStringLiteral("File length: %1").arg(iFileLength)
                  << QStringLiteral("Tar file length: %1").arg(iTarLength)
                  << QStringLiteral("Block count: %1").arg(iBlockCount);
        if (!iHeaderParsed || !iProtectedParsed) {
            iMessages << QStringLiteral("Missing header information");
        } else if (iVerify) {
            iMessages << (ok ? QStringLiteral("File is valid") : QStringLiteral("File is not valid"));
        }
    }

    CloseTarFile();
    return ok;
}

bool Cargobox::Resume(QIODevice* device, quint64 position)
{
    Reset();
    iMessages.clear();
    iUnpack = false;
    iWriteTar = false;
    if (position == 0) {
        return true;
    }
    if (!device || !device->seek(0)) {
        return false;
    }

    // Re-check the start of the package (header, parameters and the first
    // blocks), which also tells the block size needed to find the boundary.
    for (;;) {
        // Small pieces until the header tells the block size, so that no more
        // than the first blocks are read again; then at most a chunk whatever
        // the block size, since a read reserves room for the whole piece first.
        const qint64 pieceSize =
            iHeaderParsed ? qMin<qint64>(iBlockSize, kDefaultChunkSize) : kHeaderProbeSize;
        const QByteArray piece = device->read(pieceSize);
        if (piece.isEmpty()) {
            if (!iHeaderParsed || !iProtectedParsed) {
                return false;
            }
            break;
        }
        if (!UpdateParsePackage(piece)) {
            return false;
        }
        const quint64 stride = quint64(iBlockSize) + kDigestSize;
        if (iHeaderParsed && iProtectedParsed && (iPosition > 2 * stride || device->atEnd())) {
            break;
        }
    }

    const quint64 stride = quint64(iBlockSize) + kDigestSize;
    if (position < iHeaderLength || (position - iHeaderLength) % stride != 0) {
        return false;
    }
    iStoredDigest.clear();
    iHash.reset();
    iPending.Clear();
    if (position == iHeaderLength) {
        // Nothing was verified yet: start over with the first block.
        iPreviousDigest.clear();
        iProtectedParsed = false;
        iProtectedParameters.clear();
        iMessages.clear();
    } else {
        iLastValidBlockPosition = position - stride;
        if (!device->seek(qint64(iLastValidBlockPosition))) {
            return false;
        }
        iPreviousDigest = device->read(kDigestSize);
        if (iPreviousDigest.size() != kDigestSize) {
            return false;
        }
    }
    if (!device->seek(qint64(position))) {
        return false;
    }
    iLastValidBlockPosition = position;
    iFileLength = position;
    iPosition = position;
    iBlockUsed = 0;
    iBlockCount = (position - iHeaderLength) / stride;
    return true;
}
