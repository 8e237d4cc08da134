#include "VolumeInstaller.h"

#include "AfterInstall.h"
#include "CachedJobs.h"
#include "Cargobox.h"
#include "FatRules.h"
#include "IProgressReporter.h"
#include "ITarEntryCheck.h"
#include "IThreadInterrupt.h"
#include "Logger.h"
#include "RoomCheck.h"
#include "TarArchive.h"
#include "VolumeEjector.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/statvfs.h>
#include <unistd.h>

const char* const VolumeInstaller::kJournalFile = "commit.xml";
const char* const VolumeInstaller::kStagedFolder = "files";

namespace {

constexpr qint64 kCopyChunk = 1024 * 1024;
constexpr int kPlanShare = 4000;  // of 10000: reading the package through once
constexpr int kStageShare = 5500; // unpacking or copying it

// Every entry of a package held against the unit's file system, and counted.
class FatEntryCheck : public ITarEntryCheck
{
public:
    FatEntryCheck(bool dryRun, qint64 clusterSize, const QString& content = QString())
        : iDryRun(dryRun), iClusterSize(clusterSize), iContent(content)
    {
    }

    bool Admit(const QString& entryName, quint64 size, Kind kind, QString& refusal) override
    {
        // "./maps/..." as tar writes an archive of "." is "maps/...".
        QString name = entryName;
        while (name.startsWith(QLatin1String("./")))
            name.remove(0, 2);
        if (kind == Kind::Folder && (name.isEmpty() || name == QLatin1String(".")))
            return !iDryRun;
        if (kind == Kind::Other) {
            refusal = QStringLiteral("a link or a special file, which can't be installed");
        } else if (!TarArchive::IsSafeEntryName(name)) {
            refusal = QStringLiteral("a path outside the content folder");
        } else if (!(refusal = FatRules::NameRefusal(name)).isEmpty()) {
        } else if (kind == Kind::File && !(refusal = FatRules::SizeRefusal(size)).isEmpty()) {
        } else if (kind == Kind::File &&
                   (iFileCount >= InstalledRecord::kMaxFiles ||
                    iRecordBytes + InstalledRecord::FileBytes(name) > InstalledRecord::kMaxSize)) {
            // Counted while the package is read, so that the names held stay
            // bounded and no job goes in that its record could not name.
            refusal = QStringLiteral("more files than the unit's record can name (%1 files, %2 bytes)")
                          .arg(InstalledRecord::kMaxFiles)
                          .arg(InstalledRecord::kMaxSize);
        } else if (!(refusal = InTheWay(name, kind == Kind::Folder)).isEmpty()) {
        } else {
            refusal = iNames.Add(name, kind == Kind::Folder);
        }
        if (!refusal.isEmpty())
            return false;
        RoomCheck::Add(iNeed, qint64(size), kind == Kind::Folder, iClusterSize);
        if (kind == Kind::File && iFirstFile.isEmpty())
            iFirstFile = name;
        if (kind == Kind::File) {
            ++iFileCount;
            iRecordBytes += InstalledRecord::FileBytes(name);
        }
        return !iDryRun;
    }

    // Lets go of the names, once the package has been read through.
    void DropNames() { iNames = FatRules::NameSet(); }

    RoomCheck::Need iNeed;
    QString iFirstFile;
    int iFileCount = 0;
    qint64 iRecordBytes = 0;

private:
    // What the unit already holds where the entry goes and that it can't
    // replace: a file where the entry needs a folder, or the other way round.
    // Found before anything is written (FAT finds the name in any letter
    // case), not once the journal is committed and the move can never end.
    QString InTheWay(const QString& name, bool folder) const
    {
        if (iContent.isEmpty())
            return QString();
        const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString path = iContent;
        for (int i = 0; i < parts.size(); ++i) {
            path += QLatin1Char('/') + parts.at(i);
            const QFileInfo info(path);
            if (!info.exists() && !info.isSymLink())
                return QString();
            const bool last = i == parts.size() - 1;
            if ((!last || folder) && !info.isDir())
                return QStringLiteral("the unit holds a file %1 where it needs a folder")
                    .arg(parts.mid(0, i + 1).join(QLatin1Char('/')));
            if (last && !folder && info.isDir())
                return QStringLiteral("the unit holds a folder %1 where it needs a file").arg(name);
        }
        return QString();
    }

    bool iDryRun;
    qint64 iClusterSize;
    QString iContent;
    FatRules::NameSet iNames;
};

class ShareReporter : public IProgressReporter
{
public:
    ShareReporter(const VolumeInstaller::ProgressFunction& progress, qint64 total, int from, int share)
        : iProgress(progress), iTotal(qMax<qint64>(total, 1)), iFrom(from), iShare(share)
    {
    }
    void ReportProgress(qint64 bytesRead, qint64) override
    {
        iRead += bytesRead;
        if (iProgress)
            iProgress(iFrom + int(qMin<qint64>(iRead, iTotal) * iShare / iTotal));
    }

private:
    const VolumeInstaller::ProgressFunction& iProgress;
    qint64 iTotal;
    qint64 iRead = 0;
    int iFrom;
    int iShare;
};

QString FirstMismatch(const QStringList& messages)
{
    for (const QString& line : messages) {
        if (line.startsWith(QLatin1String("Hash value mismatch")))
            return line;
    }
    for (const QString& line : messages) {
        if (line.startsWith(QLatin1String("Package")) || line.startsWith(QLatin1String("Missing")) ||
            line.startsWith(QLatin1String("File could not")))
            return line;
    }
    return QStringLiteral("File is not valid");
}

QString Key(const QString& url)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

} // namespace

InstalledRecord::Entry VolumeInstaller::RecordEntry(const UnitJob& job, const QByteArrayList& files)
{
    InstalledRecord::Entry entry;
    entry.iUrl = job.iUrl;
    entry.iMd5Hex = QString::fromLatin1(job.iMd5Hex);
    entry.iName = job.iName;
    entry.iTime = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    entry.iFiles = files;
    return entry;
}

VolumeInstaller::VolumeInstaller(const UnitVolume& volume, qint64 unitFreeSpace, IThreadInterrupt* interrupt,
                                 Platform::IVolumeEjector* ejector)
    : iVolume(volume), iUnitFreeSpace(unitFreeSpace), iInterrupt(interrupt), iEjector(ejector)
{
}

bool VolumeInstaller::Interrupted() const
{
    return iInterrupt && iInterrupt->IsInterrupted();
}

qint64 VolumeInstaller::FreeBytes(const QString& path, qint64* clusterSize, bool* readOnly)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    if (clusterSize)
        *clusterSize = qint64(info.f_bsize);
    if (readOnly)
        *readOnly = (info.f_flag & ST_RDONLY) != 0;
    // Some drivers in user space tell no size at all (every count 0): that
    // says nothing of its room, not that it is full.
    if (info.f_blocks == 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool VolumeInstaller::IsWritable() const
{
    bool readOnly = false;
    FreeBytes(iVolume.MakerFolder(), nullptr, &readOnly);
    return !readOnly && ::access(QFile::encodeName(iVolume.MakerFolder()).constData(), W_OK) == 0;
}

QString VolumeInstaller::StagingFor(const UnitJob& job) const
{
    return iVolume.StagingFolder() + QStringLiteral("/J") + Key(job.iUrl);
}

QByteArrayList VolumeInstaller::FilesBelow(const QString& folder)
{
    QByteArrayList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink())
            continue;
        // Kept for the record as long as the install runs: without the room
        // the conversion made (three bytes a character).
        QByteArray relative = base.relativeFilePath(it.filePath()).toUtf8();
        relative.squeeze();
        files << std::move(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool VolumeInstaller::IsAlreadyInstalled(const UnitJob& job) const
{
    if (job.iMd5Hex.isEmpty())
        return false;
    InstalledRecord record;
    record.Read(iVolume.RecordPath());
    const InstalledRecord::Entry* entry = record.Find(job.iUrl);
    if (!entry || entry->iMd5Hex.compare(QString::fromLatin1(job.iMd5Hex), Qt::CaseInsensitive) != 0)
        return false;
    // The record is the unit's: a name in it that leads out of the content
    // folder (or through a link) says nothing about what is installed, and no
    // file of the PC is looked at for it.
    for (const QByteArray& name : entry->iFiles) {
        const QString file = QString::fromUtf8(name);
        if (!TarArchive::IsSafeEntryName(file) ||
            !UnitVolume::NoLinkOnTheWay(iVolume.ContentFolder(), file) ||
            !QFileInfo(iVolume.ContentFolder() + QLatin1Char('/') + file).isFile())
            return false;
    }
    return true;
}

bool VolumeInstaller::PrepareStaging(const QString& staging, QString& error)
{
    const QString relative = QDir(iVolume.MountPath()).relativeFilePath(staging);
    if (!UnitVolume::NoLinkOnTheWay(iVolume.MountPath(), relative)) {
        error = QStringLiteral("the staging folder is reached through a symbolic link");
        return false;
    }
    if (QFileInfo::exists(staging))
        QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging + QLatin1Char('/') + QLatin1String(kStagedFolder))) {
        error = QStringLiteral("the staging folder %1 could not be made").arg(staging);
        return false;
    }
    return true;
}

VolumeInstaller::Result VolumeInstaller::Install(const UnitJob& job, const ProgressFunction& progress)
{
    if (Interrupted())
        return {UnitJob::kInterrupted, QStringLiteral("Interrupted")};
    if (job.iCachePath.isEmpty())
        return {job.iRefusal.isEmpty() ? UnitJob::kNotCached : job.iRefusalCode,
                !job.iRefusal.isEmpty()
                    ? job.iRefusal
                    : QStringLiteral("%1 is not whole and validated in the cache").arg(job.iName)};
    QFile cached(job.iCachePath);
    if (!cached.open(QIODevice::ReadOnly))
        return {UnitJob::kNotCached, QStringLiteral("%1 could not be read from the cache").arg(job.iName)};
    cached.close();
    const bool package = CachedJobs::IsPackage(job.iCachePath);
    if (IsAlreadyInstalled(job))
        return {UnitJob::kAlreadyInstalled, QStringLiteral("%1 is installed").arg(job.iName)};
    return package ? InstallPackage(job, progress) : InstallFile(job, progress);
}

VolumeInstaller::Result VolumeInstaller::InstallPackage(const UnitJob& job, const ProgressFunction& progress)
{
    static const char* const kTag = "VolumeInstaller::InstallPackage";
    qint64 clusterSize = 0;
    const qint64 free = FreeBytes(iVolume.MakerFolder(), &clusterSize);
    const qint64 size = QFileInfo(job.iCachePath).size();

    // Read through once, writing nothing: digests, names, sizes, room.
    FatEntryCheck plan(true, clusterSize, iVolume.ContentFolder());
    {
        QTemporaryDir scratch;
        Cargobox box(scratch.path(), true, false, true);
        ShareReporter reporter(progress, size, 0, kPlanShare);
        box.SetProgressReporter(&reporter);
        box.SetThreadInterrupt(iInterrupt);
        box.SetEntryCheck(&plan);
        const bool valid = box.ParsePackage(job.iCachePath);
        if (Interrupted())
            return {UnitJob::kInterrupted, QStringLiteral("Interrupted")};
        if (!valid) {
            Logger::LogWarning(
                kTag, QStringLiteral("%1: %2").arg(job.iName, box.Messages().join(QLatin1String("; "))));
            // Sound digests around an archive that is not one: cut off or
            // damaged, the package is; sparse, of a kind unknown (or a
            // special file), an entry the unit can't be given byte for byte.
            const auto fault = TarArchive::Fault(box.ArchiveFault());
            if (fault == TarArchive::Fault::DamagedHeader)
                return {UnitJob::kInvalid, QStringLiteral("%1 is damaged: %2 has no readable header")
                                               .arg(job.iName, box.ArchiveFaultEntry())};
            if (fault == TarArchive::Fault::CutOff)
                return {UnitJob::kInvalid,
                        QStringLiteral("%1 is damaged: %2").arg(job.iName, box.ArchiveFaultText())};
            if (fault != TarArchive::Fault::None)
                return {UnitJob::kEntryRefused, QStringLiteral("%1 can't be installed on the unit: %2")
                                                    .arg(job.iName, box.ArchiveFaultText())};
            return {UnitJob::kInvalid,
                    QStringLiteral("%1 is damaged: %2").arg(job.iName, FirstMismatch(box.Messages()))};
        }
        // Metadata the unpacker had to drop would leave an entry under a name
        // the maker did not give it.
        for (const QString& line : box.Messages()) {
            if (line.startsWith(QLatin1String("Tar extended header")))
                return {UnitJob::kEntryRefused,
                        QStringLiteral("%1 can't be installed on the unit: %2").arg(job.iName, line)};
        }
        if (!box.ArchiveDamage().isEmpty())
            return {UnitJob::kInvalid, QStringLiteral("%1 is damaged: %2 has no readable header")
                                           .arg(job.iName, box.ArchiveDamage())};
        if (box.UnpackFailed()) {
            QString why;
            for (const QString& line : box.Messages()) {
                if (line.contains(box.FirstUnwrittenEntry()) && line.startsWith(QLatin1String("Tar entry"))) {
                    why = line;
                    break;
                }
            }
            return {UnitJob::kEntryRefused, QStringLiteral("%1 can't be installed on the unit: entry %2 (%3)")
                                                .arg(job.iName, box.FirstUnwrittenEntry(), why)};
        }
    }
    plan.DropNames();
    const QString firstEntry = plan.iFirstFile.isEmpty() ? job.iName : plan.iFirstFile;
    if (!IsWritable())
        return {UnitJob::kReadOnly,
                QStringLiteral("The unit's volume is read-only: entry %1 of %2 can't be written")
                    .arg(firstEntry, job.iName)};
    const QString room = RoomCheck::Refusal(plan.iNeed, free, iUnitFreeSpace);
    if (!room.isEmpty())
        return {UnitJob::kNoRoom, QStringLiteral("%1 (%2)").arg(room, job.iName),
                RoomCheck::Shortfall(plan.iNeed, free, iUnitFreeSpace)};

    const QString staging = StagingFor(job);
    QString error;
    if (!PrepareStaging(staging, error))
        return {UnitJob::kNotWritten, QStringLiteral("%1: %2").arg(job.iName, error)};
    const QString folder = staging + QLatin1Char('/') + QLatin1String(kStagedFolder);
    FatEntryCheck admit(false, clusterSize);
    Cargobox box(folder, true, false, true);
    ShareReporter reporter(progress, size, kPlanShare, kStageShare);
    box.SetProgressReporter(&reporter);
    box.SetThreadInterrupt(iInterrupt);
    box.SetEntryCheck(&admit);
    const bool valid = box.ParsePackage(job.iCachePath);
    admit.DropNames();
    if (Interrupted())
        return {UnitJob::kInterrupted, QStringLiteral("Interrupted")};
    if (!valid || box.UnpackFailed()) {
        QDir(staging).removeRecursively();
        if (!valid)
            return {UnitJob::kInvalid,
                    QStringLiteral("%1 is damaged: %2").arg(job.iName, FirstMismatch(box.Messages()))};
        return {
            UnitJob::kNotWritten,
            QStringLiteral("%1: entry %2 could not be written").arg(job.iName, box.FirstUnwrittenEntry())};
    }
    return Commit(job, staging, FilesBelow(folder), progress);
}

VolumeInstaller::Result VolumeInstaller::InstallFile(const UnitJob& job, const ProgressFunction& progress)
{
    if (!job.iValidated || job.iMd5Hex.isEmpty())
        return {UnitJob::kNotCached,
                QStringLiteral("%1 has no checksum it was validated against").arg(job.iName)};
    // One name, in the content folder itself.
    QString refusal = job.iName.contains(QLatin1Char('/')) ? QStringLiteral("a name with a slash")
                                                           : FatRules::NameRefusal(job.iName);
    if (refusal.isEmpty())
        refusal = FatRules::SizeRefusal(quint64(QFileInfo(job.iCachePath).size()));
    if (refusal.isEmpty() && QFileInfo(iVolume.ContentFolder() + QLatin1Char('/') + job.iName).isDir())
        refusal = QStringLiteral("the unit holds a folder %1 where it needs a file").arg(job.iName);
    if (!refusal.isEmpty())
        return {UnitJob::kEntryRefused,
                QStringLiteral("%1 can't be installed on the unit: %2").arg(job.iName, refusal)};
    if (!IsWritable())
        return {UnitJob::kReadOnly,
                QStringLiteral("The unit's volume is read-only: %1 can't be written").arg(job.iName)};
    qint64 clusterSize = 0;
    const qint64 free = FreeBytes(iVolume.MakerFolder(), &clusterSize);
    const qint64 size = QFileInfo(job.iCachePath).size();
    RoomCheck::Need need;
    RoomCheck::Add(need, size, false, clusterSize);
    const QString room = RoomCheck::Refusal(need, free, iUnitFreeSpace);
    if (!room.isEmpty())
        return {UnitJob::kNoRoom, QStringLiteral("%1 (%2)").arg(room, job.iName),
                RoomCheck::Shortfall(need, free, iUnitFreeSpace)};

    const QString staging = StagingFor(job);
    QString error;
    if (!PrepareStaging(staging, error))
        return {UnitJob::kNotWritten, QStringLiteral("%1: %2").arg(job.iName, error)};
    const QString target =
        staging + QLatin1Char('/') + QLatin1String(kStagedFolder) + QLatin1Char('/') + job.iName;
    QFile in(job.iCachePath);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        QDir(staging).removeRecursively();
        return {UnitJob::kNotWritten,
                QStringLiteral("%1 could not be written: %2").arg(job.iName, out.errorString())};
    }
    qint64 copied = 0;
    while (!in.atEnd()) {
        if (Interrupted())
            return {UnitJob::kInterrupted, QStringLiteral("Interrupted")};
        const QByteArray chunk = in.read(kCopyChunk);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            const QString why = out.errorString();
            out.close();
            QDir(staging).removeRecursively();
            return {UnitJob::kNotWritten, QStringLiteral("%1 could not be written: %2").arg(job.iName, why)};
        }
        copied += chunk.size();
        if (progress)
            progress(kPlanShare + int(copied * kStageShare / qMax<qint64>(size, 1)));
    }
    const bool flushed = out.flush() && ::fsync(out.handle()) == 0;
    out.close();
    // Read back from the unit and held against the digest the cache validated.
    QFile back(target);
    QCryptographicHash md5(QCryptographicHash::Md5);
    const bool same = flushed && back.open(QIODevice::ReadOnly) && md5.addData(&back) &&
                      md5.result().toHex() == job.iMd5Hex.toLower();
    // Closed before the staging folder goes: a file system in user space
    // keeps a file removed while open under a hidden name, and its folder
    // with it.
    back.close();
    if (!same) {
        QDir(staging).removeRecursively();
        return {UnitJob::kInvalid,
                QStringLiteral("%1 does not match its MD5 once on the unit").arg(job.iName)};
    }
    return Commit(job, staging, {job.iName.toUtf8()}, progress);
}

VolumeInstaller::Result VolumeInstaller::Commit(const UnitJob& job, const QString& staging,
                                                const QByteArrayList& files, const ProgressFunction& progress)
{
    if (Interrupted())
        return {UnitJob::kInterrupted, QStringLiteral("Interrupted")};
    // Everything staged is on the disk before the journal says it may move.
    if (!AfterInstall::Flush(iEjector, staging)) {
        QDir(staging).removeRecursively();
        return {UnitJob::kNotWritten, QStringLiteral("%1 could not be brought to the unit").arg(job.iName)};
    }
    const InstalledRecord::Entry entry = RecordEntry(job, files);
    QString why;
    if (!InstalledRecord::Fits(entry, &why)) {
        QDir(staging).removeRecursively();
        return {UnitJob::kEntryRefused,
                QStringLiteral("%1 can't be installed on the unit: %2").arg(job.iName, why)};
    }
    InstalledRecord journal;
    journal.Put(entry);
    QString error;
    if (!journal.Write(staging + QLatin1Char('/') + QLatin1String(kJournalFile), &error)) {
        QDir(staging).removeRecursively();
        return {UnitJob::kNotWritten, QStringLiteral("%1: %2").arg(job.iName, error)};
    }
    // From here on the install is finished, now or on the next arrival.
    if (!MoveIntoPlace(staging, entry, error) || !UpdateRecord(entry, error))
        return {UnitJob::kNotWritten, QStringLiteral("%1: %2").arg(job.iName, error)};
    QDir(staging).removeRecursively();
    AfterInstall::Flush(iEjector, iVolume.MakerFolder());
    if (progress)
        progress(10000);
    return {UnitJob::kInstalled, QStringLiteral("%1 installed").arg(job.iName)};
}

bool VolumeInstaller::MoveIntoPlace(const QString& staging, const InstalledRecord::Entry& entry,
                                    QString& error)
{
    const QString content = iVolume.ContentFolder();
    const QString from = staging + QLatin1Char('/') + QLatin1String(kStagedFolder);
    if (!UnitVolume::NoLinkOnTheWay(iVolume.MountPath(), QLatin1String(UnitVolume::kMakerFolder) +
                                                             QLatin1Char('/') +
                                                             QLatin1String(UnitVolume::kContentFolder))) {
        error = QStringLiteral("the content folder is reached through a symbolic link");
        return false;
    }
    // Both sides of every move: a journal's staged file reached through a
    // link (its folder, "files", or the file itself) would move a file of
    // the PC onto the unit, or a link in place of a file.
    const QString stagingRelative = QDir(iVolume.MountPath()).relativeFilePath(staging);
    if (!UnitVolume::NoLinkOnTheWay(iVolume.MountPath(),
                                    stagingRelative + QLatin1Char('/') + QLatin1String(kStagedFolder))) {
        error = QStringLiteral("the staged files are reached through a symbolic link");
        return false;
    }
    for (const QByteArray& name : entry.iFiles) {
        const QString file = QString::fromUtf8(name);
        if (!TarArchive::IsSafeEntryName(file) || !UnitVolume::NoLinkOnTheWay(content, file)) {
            error = QStringLiteral("entry %1 would be placed through a symbolic link").arg(file);
            return false;
        }
        if (!UnitVolume::NoLinkOnTheWay(from, file)) {
            error = QStringLiteral("entry %1 would be taken through a symbolic link").arg(file);
            return false;
        }
        const QString source = from + QLatin1Char('/') + file;
        const QString target = content + QLatin1Char('/') + file;
        if (!QFileInfo::exists(source))
            continue; // moved before the unit went away
        if (!QDir().mkpath(QFileInfo(target).path()) ||
            ::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
            error = QStringLiteral("entry %1 could not be moved into place").arg(file);
            return false;
        }
    }
    AfterInstall::Flush(iEjector, content);
    return true;
}

bool VolumeInstaller::UpdateRecord(const InstalledRecord::Entry& entry, QString& error)
{
    InstalledRecord record;
    if (!record.Read(iVolume.RecordPath()))
        Logger::LogWarning("VolumeInstaller::UpdateRecord",
                           QStringLiteral("The unit's record could not be read; it starts anew"));
    record.Put(entry);
    return record.Write(iVolume.RecordPath(), &error);
}

void VolumeInstaller::Recover(QStringList* done)
{
    static const char* const kTag = "VolumeInstaller::Recover";
    const QString root = iVolume.StagingFolder();
    if (!QFileInfo(root).isDir() ||
        !UnitVolume::NoLinkOnTheWay(iVolume.MountPath(), QLatin1String(UnitVolume::kMakerFolder) +
                                                             QLatin1Char('/') +
                                                             QLatin1String(UnitVolume::kStagingFolder)))
        return;
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& folder : folders) {
        if (folder.isSymLink())
            continue;
        const QString staging = folder.absoluteFilePath();
        InstalledRecord journal;
        const QString journalPath = staging + QLatin1Char('/') + QLatin1String(kJournalFile);
        QString line;
        bool remove = true;
        if (QFileInfo(journalPath).isFile() && journal.Read(journalPath) && journal.Entries().size() == 1) {
            QString error;
            const InstalledRecord::Entry& entry = journal.Entries().first();
            if (MoveIntoPlace(staging, entry, error) && UpdateRecord(entry, error)) {
                line = QStringLiteral("finished the install of %1").arg(entry.iName);
            } else {
                // Kept: what was committed is finished on a later arrival.
                line = QStringLiteral("could not finish the install of %1: %2").arg(entry.iName, error);
                remove = false;
            }
        } else {
            line = QStringLiteral("removed the abandoned staging folder %1").arg(folder.fileName());
        }
        if (remove)
            QDir(staging).removeRecursively();
        Logger::LogInformation(kTag, line);
        if (done)
            *done << line;
    }
    AfterInstall::Flush(iEjector, iVolume.MakerFolder());
}
