#include "TarArchive.h"

#include "Logger.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

constexpr qint64 kBlock = TarFileHeader::kBlockSize;

quint64 RoundUpToBlock(quint64 size)
{
    return (size + kBlock - 1) / kBlock * kBlock;
}

} // namespace

TarArchive::TarArchive(const QString& folder, bool portable)
    : iFolder(QDir::fromNativeSeparators(folder)), iPortable(portable)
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
    return ok;
}

void TarArchive::Finish()
{
    while (iBuffer.Size() > 0) {
        qint64 used = 0;
        Process(iBuffer.Data(), iBuffer.Size(), 0, used);
        if (used == 0) {
            break;
        }
        iBuffer.Consume(used);
    }
}

bool TarArchive::Process(const char* data, qint64 size, qint64 minimum, qint64& used)
{
    bool ok = true;
    while (size - used > minimum) {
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

bool TarArchive::ParseHeader(const char* data, qint64& consumed)
{
    iHeader = TarFileHeader(data);
    consumed = kBlock;
    iBytesProcessed += kBlock;
    if (!iHeader.IsValid()) {
        return false;
    }
    const QString name = iHeader.GetFilePath();
    const bool safe = IsSafeEntryName(name);
    if (iFirstEntry) {
        if (iHeader.GetType() == TarFileHeader::Directory && safe) {
            iInstallFolder = name;
        } else {
            iFirstEntry = false;
        }
    }
    iEntrySize = iHeader.GetSize();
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
    const QString name = iHeader.GetFilePath();

    if (!IsSafeEntryName(name)) {
        iMessages << QStringLiteral("Tar entry outside the target folder skipped: %1").arg(name);
        Logger::LogWarning("TarArchive::ProcessData", iMessages.constLast());
        return true;
    }
    iPath = JoinPath(name);

    if (iHeader.GetType() == TarFileHeader::Directory) {
        CloseFile();
        QDir().mkpath(iPath);
        return QFileInfo(iPath).isDir();
    }
    if (iHeader.GetType() == TarFileHeader::Other) {
        iMessages << QStringLiteral("Tar entry of a link or special file skipped: %1").arg(name);
        Logger::LogWarning("TarArchive::ProcessData", iMessages.constLast());
        return true;
    }

    if (iFile && iFile->fileName() != iPath) {
        CloseFile();
    }
    if (!iFile) {
        const QString parent = QFileInfo(iPath).path();
        if (!QFileInfo(parent).isDir()) {
            QDir().mkpath(parent);
        }
        auto file = std::make_shared<QFile>(iPath);
        // A file left from an earlier unpacking is emptied, so that no stale tail remains.
        if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
            Logger::LogWarning("TarArchive::ProcessData",
                               QStringLiteral("Could not create %1: %2").arg(iPath, file->errorString()));
            return true;
        }
        iFile = file;
    }
    iEntryMode = EntryMode::Write;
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
            Logger::LogWarning("TarArchive::ProcessData",
                               QStringLiteral("Could not write %1: %2").arg(iPath, iFile->errorString()));
        }
        iFile->flush();
    }
    if (size >= rest) {
        consumed = rest;
        finished = true;
    } else {
        // Only the data written so far is consumed; fill bytes wait for the rest.
        consumed = toWrite;
    }
    iEntryWritten += consumed;
    iBytesProcessed += consumed;
    return ok;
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
