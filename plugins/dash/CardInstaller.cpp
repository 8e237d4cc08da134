#include "CardInstaller.h"

#include "CachedJobs.h"
#include "CardImage.h"
#include "Cargobox.h"
#include "ITarEntryCheck.h"
#include "IThreadInterrupt.h"
#include "InstalledList.h"
#include "TarArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>

namespace {

class StopFlag : public IThreadInterrupt
{
public:
    explicit StopFlag(const std::function<bool()>& stop) : iStop(stop) {}
    bool IsInterrupted() override { return iStop && iStop(); }

private:
    const std::function<bool()>& iStop;
};

QString WithoutDotSlash(QString name)
{
    while (name.startsWith(QLatin1String("./")))
        name.remove(0, 2);
    return name;
}

// Every entry of a card's package, before it is staged. A hard link becomes
// a second name of its file on the card, when its target is a file this
// package wrote before it, inside the package's own place. Symbolic links
// and special files are refused (the job fails and names the entry; nothing
// of the package reaches the card), and so is a path out of the package's
// place and anything in the card's own folders.
class CardEntryCheck : public ITarEntryCheck
{
public:
    explicit CardEntryCheck(const QString& staging) : iStaging(staging) {}

    bool Admit(const QString& entryName, quint64, Kind kind, QString& refusal) override
    {
        const QString name = WithoutDotSlash(entryName);
        if (kind == Kind::Folder && (name.isEmpty() || name == QLatin1String(".")))
            return true;
        const auto parts = CardImage::SplitPath(name);
        if (kind == Kind::Other)
            refusal = QStringLiteral("a symbolic link or a special file, which a card does not take");
        else if (!parts || !TarArchive::IsSafeEntryName(name))
            refusal = QStringLiteral("a path outside the content folder");
        else if (CardInstaller::IsReserved(*parts))
            refusal = QStringLiteral("in a folder that belongs to the card or its user");
        return refusal.isEmpty() || Refused(name, refusal);
    }

    bool AdmitEntry(const Entry& entry, QString& refusal) override
    {
        if (entry.iLink != Link::Hard)
            return Admit(entry.iName, entry.iSize, entry.iKind, refusal);
        const QString name = WithoutDotSlash(entry.iName);
        const QString target = WithoutDotSlash(entry.iTarget);
        const auto parts = CardImage::SplitPath(name);
        const auto targetParts = CardImage::SplitPath(target);
        // The staging folder is new for this package and holds no link, so a
        // plain file there is one that an earlier entry of it wrote.
        const QFileInfo staged(QDir(iStaging).filePath(target));
        if (parts && !parts->isEmpty() && CardInstaller::IsReserved(*parts))
            refusal = QStringLiteral("in a folder that belongs to the card or its user");
        else if (!parts || parts->isEmpty() || !TarArchive::IsSafeEntryName(name) || !targetParts ||
                 targetParts->isEmpty() || !TarArchive::IsSafeEntryName(target) ||
                 CardInstaller::IsReserved(*targetParts) || *targetParts == *parts || staged.isSymLink() ||
                 !staged.isFile())
            refusal = QStringLiteral("a hard link to %1, which is not an earlier file of the package")
                          .arg(entry.iTarget);
        if (!refusal.isEmpty())
            return Refused(name, refusal);
        iLinks.append({parts->join(QLatin1Char('/')), targetParts->join(QLatin1Char('/'))});
        return true;
    }

    QString iFirstRefused;
    // Every hard link admitted, as (name, target), in the archive's order.
    QList<std::pair<QString, QString>> iLinks;

private:
    bool Refused(const QString& name, const QString& refusal)
    {
        if (iFirstRefused.isEmpty())
            iFirstRefused = QStringLiteral("%1: %2").arg(name, refusal);
        return false;
    }

    QString iStaging;
};

std::filesystem::path StagedPath(const QString& staging, const QString& relative)
{
    return std::filesystem::path(QFile::encodeName(QDir(staging).filePath(relative)).toStdString());
}

// The names of the staged tree that share one file, from the hard links the
// archive made: every name of a group but its first becomes, in linkTo, a
// link to that first one, and groupSize counts each group's names. A pair
// whose names no longer share a file (a later entry wrote over one) joins
// nothing.
void GroupLinks(const QString& staging, const QList<std::pair<QString, QString>>& links,
                QHash<QString, QString>& linkTo, QHash<QString, qsizetype>& groupSize)
{
    QHash<QString, QString> parent; // towards the group's first name
    const auto lead = [&parent](const QString& name) {
        QString current = name;
        for (auto it = parent.constFind(current); it != parent.cend(); it = parent.constFind(current))
            current = it.value();
        // Every name on the way now points at the lead directly.
        QString step = name;
        while (step != current) {
            const QString next = parent.value(step);
            parent.insert(step, current);
            step = next;
        }
        return current;
    };
    QSet<QString> named;
    for (const auto& [name, target] : links) {
        std::error_code error;
        if (!std::filesystem::equivalent(StagedPath(staging, name), StagedPath(staging, target), error) ||
            error)
            continue;
        named << name << target;
        const QString a = lead(name);
        const QString b = lead(target);
        // The smaller name leads, so that the outcome does not depend on the order.
        if (a < b)
            parent.insert(b, a);
        else if (b < a)
            parent.insert(a, b);
    }
    for (const QString& name : std::as_const(named)) {
        const QString first = lead(name);
        ++groupSize[first];
        if (name != first)
            linkTo.insert(name, first);
    }
}

} // namespace

bool CardInstaller::IsReserved(const QStringList& parts)
{
    if (parts.isEmpty())
        return false;
    return parts.first().compare(QLatin1String("system"), Qt::CaseInsensitive) == 0 ||
           parts.first().compare(QLatin1String("personal"), Qt::CaseInsensitive) == 0;
}

bool CardItem::IsPackage() const
{
    return CachedJobs::IsPackage(file);
}

CardInstaller::CardInstaller(CardImage& image, const QString& stagingFolder, std::function<bool()> stop)
    : iImage(image), iStaging(stagingFolder), iStop(std::move(stop))
{
}

CardInstaller::Result CardInstaller::Fail(Result result, const QString& message)
{
    iMessage = message;
    return result;
}

QString CardInstaller::PlainFileTarget(const QString& name)
{
    return QStringLiteral("content/") + name;
}

qint64 CardInstaller::RecordNeed(qint64& inodes) const
{
    ++inodes;
    const qint64 record = iImage.FileSize(QLatin1String(InstalledList::kPath)).value_or(0);
    return iImage.BytesNeeded(record + iImage.BlockSize());
}

CardInstaller::Result CardInstaller::Install(const CardItem& item,
                                             const std::function<void(double)>& progress)
{
    iMessage.clear();
    iRoomNeeded = 0;
    if (!QFileInfo(item.file).isFile())
        return Fail(Result::WriteFailed, QStringLiteral("%1 is not in the download cache").arg(item.url));
    return item.IsPackage() ? InstallPackage(item, progress) : InstallPlainFile(item, progress);
}

CardInstaller::Result CardInstaller::InstallPackage(const CardItem& item,
                                                    const std::function<void(double)>& progress)
{
    QDir().mkpath(iStaging);
    QTemporaryDir staging(QDir(iStaging).filePath(QStringLiteral("package-XXXXXX")));
    if (!staging.isValid())
        return Fail(Result::WriteFailed, QStringLiteral("no staging folder for %1").arg(item.name));
    StopFlag stop(iStop);
    Cargobox box(staging.path(), nullptr, &stop);
    CardEntryCheck check(staging.path());
    box.SetEntryCheck(&check);
    const bool valid = box.ParsePackage(item.file);
    if (iStop && iStop())
        return Fail(Result::Stopped, QStringLiteral("stopped"));
    // An entry the card refuses comes first, whatever the unpacker made of
    // the refusal; either way nothing of the package reaches the card.
    if (!check.iFirstRefused.isEmpty())
        return Fail(Result::EntryRefused,
                    QStringLiteral("%1 is refused: %2").arg(item.name, check.iFirstRefused));
    if (!valid)
        return Fail(Result::InvalidPackage, QStringLiteral("%1 is not a valid package: %2")
                                                .arg(item.name, box.Messages().join(QLatin1String("; "))));
    if (!box.ArchiveDamage().isEmpty())
        return Fail(Result::InvalidPackage,
                    QStringLiteral("%1 is not a valid package: %2 has no readable header")
                        .arg(item.name, box.ArchiveDamage()));
    if (box.UnpackFailed())
        return Fail(
            Result::WriteFailed,
            QStringLiteral("%1 could not be unpacked whole: %2").arg(item.name, box.FirstUnwrittenEntry()));
    if (progress)
        progress(0.5);

    // The staged tree, folders before their files; the archive's unpacker has
    // already kept every entry below the staging folder, and the only links
    // it made are the hard links the check admitted.
    QHash<QString, QString> linkTo;
    QHash<QString, qsizetype> groupSize;
    GroupLinks(staging.path(), check.iLinks, linkTo, groupSize);
    QStringList folders;
    QStringList files;
    QList<std::pair<QString, QString>> links; // (name, the file it is a second name of)
    qint64 total = 0;
    qint64 linkEntryBytes = 0;
    QDirIterator it(staging.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(staging.path()).relativeFilePath(info.filePath());
        if (info.isSymLink() || !CardImage::SplitPath(relative) ||
            IsReserved(*CardImage::SplitPath(relative)))
            return Fail(Result::InvalidPackage,
                        QStringLiteral("%1 is refused: %2 can't go onto the card").arg(item.name, relative));
        if (info.isDir()) {
            folders << relative;
        } else if (info.isFile()) {
            // Each name of a file with several must be one the links account
            // for, so that the card gets the tree the archive describes.
            std::error_code error;
            const auto names = std::filesystem::hard_link_count(StagedPath(staging.path(), relative), error);
            const QString first = linkTo.value(relative, relative);
            if (error || names != std::uintmax_t(groupSize.value(first, 1)))
                return Fail(Result::EntryRefused,
                            QStringLiteral("%1 is refused: %2: a file written over a name that a hard "
                                           "link shares, which the card would not hold as the archive has it")
                                .arg(item.name, relative));
            if (first != relative) {
                links.append({relative, first});
                // One folder entry each: its header and its name, in steps of four.
                linkEntryBytes += 8 + (relative.section(QLatin1Char('/'), -1).toUtf8().size() + 3) / 4 * 4;
                continue;
            }
            files << relative;
            total += info.size();
        }
    }
    folders.sort();
    files.sort();
    std::sort(links.begin(), links.end());
    // The whole package must fit, in blocks and in inodes, before its first
    // file is written, so that a full card never holds half a package. A
    // replaced file's old blocks are let go only once the job is on the card.
    qint64 needed = linkEntryBytes;
    qint64 inodes = 0;
    for (const QString& relative : std::as_const(files)) {
        needed += iImage.BytesNeeded(QFileInfo(QDir(staging.path()).filePath(relative)).size());
        ++inodes;
    }
    for (const QString& folder : std::as_const(folders)) {
        if (!iImage.IsFolder(folder)) {
            needed += iImage.BlockSize();
            ++inodes;
        }
    }
    // The job's line in the card's record goes in with it, in the same
    // commit: the record is written anew, to an inode of its own.
    needed += RecordNeed(inodes);
    const qint64 freeBytes = iImage.FreeBytes();
    const qint64 freeInodes = iImage.FreeInodes();
    if (needed > freeBytes || inodes > freeInodes) {
        iRoomNeeded = qMax<qint64>(0, needed - freeBytes);
        return Fail(Result::NoRoom,
                    QStringLiteral("%1 needs %2 bytes and %3 inodes on the card, %4 bytes and "
                                   "%5 inodes are free")
                        .arg(item.name)
                        .arg(needed)
                        .arg(inodes)
                        .arg(freeBytes)
                        .arg(freeInodes));
    }
    // From here on a failure takes back what this package changed.
    const auto undo = [this](Result result, const QString& message) {
        iImage.Rollback();
        return Fail(result, message);
    };
    for (const QString& folder : std::as_const(folders)) {
        if (!iImage.MakeFolders(folder))
            return undo(Result::WriteFailed, iImage.LastError());
    }
    qint64 written = 0;
    for (const QString& relative : std::as_const(files)) {
        if (iStop && iStop())
            return undo(Result::Stopped, QStringLiteral("stopped"));
        QFile file(QDir(staging.path()).filePath(relative));
        if (!file.open(QIODevice::ReadOnly))
            return undo(Result::WriteFailed, QStringLiteral("cannot read the staged %1").arg(relative));
        if (!iImage.WriteFile(relative, file, file.size()))
            return undo(Result::WriteFailed, iImage.LastError());
        written += file.size();
        if (progress && total > 0)
            progress(0.5 + 0.5 * double(written) / double(total));
    }
    for (const auto& [name, first] : std::as_const(links)) {
        if (iStop && iStop())
            return undo(Result::Stopped, QStringLiteral("stopped"));
        if (!iImage.AddLink(name, first))
            return undo(Result::WriteFailed, iImage.LastError());
    }
    return Result::Installed;
}

CardInstaller::Result CardInstaller::InstallPlainFile(const CardItem& item,
                                                      const std::function<void(double)>& progress)
{
    const auto target = CardImage::SplitPath(PlainFileTarget(item.name));
    if (item.name.isEmpty() || !target || target->size() != 2)
        return Fail(Result::WriteFailed, QStringLiteral("%1 has no usable file name").arg(item.url));
    // The file is held against the digest the cache validated, before and
    // after the write: without one there is nothing to hold it against.
    if (item.md5.isEmpty())
        return Fail(Result::DigestMismatch,
                    QStringLiteral("%1 has no checksum it was validated against").arg(item.name));
    QFile file(item.file);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(Result::WriteFailed, QStringLiteral("cannot read %1").arg(item.file));
    QCryptographicHash before(QCryptographicHash::Md5);
    if (!before.addData(&file))
        return Fail(Result::WriteFailed, QStringLiteral("cannot read %1").arg(item.file));
    const QByteArray md5 = before.result().toHex();
    if (md5 != item.md5.toLower())
        return Fail(Result::DigestMismatch, QStringLiteral("%1 does not match its MD5").arg(item.name));
    if (progress)
        progress(0.3);
    file.seek(0);
    const QString path = PlainFileTarget(item.name);
    qint64 inodes = 1;
    const qint64 needed = iImage.BytesNeeded(file.size()) + RecordNeed(inodes);
    if (iImage.FreeInodes() < inodes || iImage.FreeBytes() < needed)
        return Fail(
            Result::NoRoom,
            QStringLiteral("no room on the card for %1 and its line in the card's record").arg(item.name));
    if (!iImage.WriteFile(path, file, file.size()))
        return Fail(Result::WriteFailed, iImage.LastError());
    if (progress)
        progress(0.8);
    QCryptographicHash after(QCryptographicHash::Md5);
    if (!iImage.ReadFileTo(path, [&](const char* data, qint64 count) {
            after.addData(QByteArrayView(data, count));
            return !(iStop && iStop());
        })) {
        const QString error = iImage.LastError();
        iImage.Rollback();
        return Fail(Result::WriteFailed, error);
    }
    if (after.result().toHex() != md5) {
        iImage.Rollback();
        return Fail(Result::DigestMismatch,
                    QStringLiteral("%1 reads back from the card changed").arg(item.name));
    }
    return Result::Installed;
}
