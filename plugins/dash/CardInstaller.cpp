#include "CardInstaller.h"

#include "CachedJobs.h"
#include "CardImage.h"
#include "Cargobox.h"
#include "ITarEntryCheck.h"
#include "IThreadInterrupt.h"
#include "TarArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

class StopFlag : public IThreadInterrupt
{
public:
    explicit StopFlag(const std::function<bool()>& stop) : iStop(stop) {}
    bool IsInterrupted() override { return iStop && iStop(); }

private:
    const std::function<bool()>& iStop;
};

// Every entry of a card's package, before it is staged: links and special
// files are refused (the job fails and names the entry; nothing of the
// package reaches the card), and so is anything in the card's own folders.
class CardEntryCheck : public ITarEntryCheck
{
public:
    bool Admit(const QString& entryName, quint64, Kind kind, QString& refusal) override
    {
        QString name = entryName;
        while (name.startsWith(QLatin1String("./")))
            name.remove(0, 2);
        if (kind == Kind::Folder && (name.isEmpty() || name == QLatin1String(".")))
            return true;
        if (kind == Kind::Other)
            refusal = QStringLiteral("a link or a special file, which a card does not take");
        else if (!TarArchive::IsSafeEntryName(name))
            refusal = QStringLiteral("a path outside the content folder");
        else if (const auto parts = CardImage::SplitPath(name); parts && CardInstaller::IsReserved(*parts))
            refusal = QStringLiteral("in a folder that belongs to the card or its user");
        if (refusal.isEmpty())
            return true;
        if (iFirstRefused.isEmpty())
            iFirstRefused = QStringLiteral("%1: %2").arg(name, refusal);
        return false;
    }

    QString iFirstRefused;
};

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

CardInstaller::Result CardInstaller::Install(const CardItem& item,
                                             const std::function<void(double)>& progress)
{
    iMessage.clear();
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
    CardEntryCheck check;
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
    // already kept every entry below the staging folder and made no links.
    QStringList folders;
    QStringList files;
    qint64 total = 0;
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
            files << relative;
            total += info.size();
        }
    }
    folders.sort();
    files.sort();
    // The whole package must fit, in blocks and in inodes, before its first
    // file is written, so that a full card never holds half a package. A
    // replaced file's old blocks are let go only once the job is on the card.
    qint64 needed = 0;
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
    const qint64 freeBytes = iImage.FreeBytes();
    const qint64 freeInodes = iImage.FreeInodes();
    if (needed > freeBytes || inodes > freeInodes)
        return Fail(Result::NoRoom,
                    QStringLiteral("%1 needs %2 bytes and %3 inodes on the card, %4 bytes and "
                                   "%5 inodes are free")
                        .arg(item.name)
                        .arg(needed)
                        .arg(inodes)
                        .arg(freeBytes)
                        .arg(freeInodes));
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
    if (iImage.FreeInodes() < 1)
        return Fail(Result::NoRoom, QStringLiteral("no free inode on the card for %1").arg(item.name));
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
