#include "CardBackup.h"

#include "FileSync.h"
#include "UnitBroker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace {

constexpr qint64 kPiece = 1024 * 1024;
const char* const kRecord = "backup.ini";
const char* const kImage = "card.img";

std::optional<CardBackup::Stage> StageFromName(const QString& name)
{
    for (auto stage :
         {CardBackup::Stage::Prepared, CardBackup::Stage::Installing, CardBackup::Stage::Restoring}) {
        if (name == QLatin1String(CardBackup::StageName(stage)))
            return stage;
    }
    return std::nullopt;
}

} // namespace

const char* CardBackup::StageName(Stage stage)
{
    switch (stage) {
    case Stage::Prepared:
        return "prepared";
    case Stage::Installing:
        return "installing";
    case Stage::Restoring:
        return "restoring";
    }
    return "";
}

QString CardBackup::Folder(const QString& userDataPath, const QString& muid)
{
    return QDir(userDataPath).filePath(QStringLiteral("CardBackups/") + muid.toUpper());
}

bool CardBackup::MakeFolder(const QString& userDataPath, const QString& muid)
{
    const QString folder = Folder(userDataPath, muid);
    if (!QDir().mkpath(folder))
        return false;
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    return QFile::setPermissions(QFileInfo(folder).path(), ownerOnly) && QFile::setPermissions(folder, ownerOnly);
}

QString CardBackup::ImagePath(const QString& userDataPath, const QString& muid)
{
    return QDir(Folder(userDataPath, muid)).filePath(QLatin1String(kImage));
}

std::optional<CardBackup> CardBackup::Find(const QString& userDataPath, const QString& muid)
{
    if (muid.isEmpty())
        return std::nullopt;
    const QString record = QDir(Folder(userDataPath, muid)).filePath(QLatin1String(kRecord));
    if (!QFileInfo(record).isFile() || QFileInfo(record).size() > 4096 ||
        !QFileInfo(ImagePath(userDataPath, muid)).isFile())
        return std::nullopt;
    QSettings settings(record, QSettings::IniFormat);
    CardBackup backup;
    backup.muid = settings.value(QStringLiteral("MUID")).toString();
    backup.imageName = settings.value(QStringLiteral("ImageName")).toString();
    backup.created = QDateTime::fromString(settings.value(QStringLiteral("Created")).toString(), Qt::ISODate);
    backup.digest = settings.value(QStringLiteral("Digest")).toByteArray();
    backup.imageSize = settings.value(QStringLiteral("ImageSize"), -1).toLongLong();
    backup.uuid = settings.value(QStringLiteral("Uuid")).toByteArray();
    const auto stage = StageFromName(settings.value(QStringLiteral("Stage")).toString());
    if (settings.status() != QSettings::NoError || !stage ||
        backup.muid.compare(muid, Qt::CaseInsensitive) != 0 || !backup.created.isValid() ||
        backup.imageName.isEmpty() || backup.imageName.contains(QLatin1Char('/')))
        return std::nullopt;
    backup.stage = *stage;
    return backup;
}

bool CardBackup::BelongsTo(const Card& card) const
{
    if (card.imageName != imageName || card.imageSize != imageSize || imageSize < 0)
        return false;
    if (!card.muid.isEmpty())
        return card.muid.compare(muid, Qt::CaseInsensitive) == 0;
    return card.damaged && !card.uuid.isEmpty() && card.uuid.compare(uuid, Qt::CaseInsensitive) == 0;
}

std::optional<CardBackup> CardBackup::FindFor(const QString& userDataPath, const Card& card)
{
    const QDir folder(QDir(userDataPath).filePath(QStringLiteral("CardBackups")));
    QStringList names = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    names = names.mid(0, kMaxBackups);
    std::optional<CardBackup> found;
    for (const QString& name : std::as_const(names)) {
        if (!UnitBroker::IsValidMUID(name))
            continue;
        const auto backup = Find(userDataPath, name);
        if (backup && backup->BelongsTo(card) && (!found || backup->created > found->created))
            found = backup;
    }
    return found;
}

bool CardBackup::Save(const QString& userDataPath) const
{
    const QString folder = Folder(userDataPath, muid);
    if (!MakeFolder(userDataPath, muid))
        return false;
    QSaveFile file(QDir(folder).filePath(QLatin1String(kRecord)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "[General]\n";
    text += "MUID=" + muid.toUtf8() + '\n';
    text += "ImageName=" + imageName.toUtf8() + '\n';
    text += "Created=" + created.toUTC().toString(Qt::ISODate).toUtf8() + '\n';
    text += QByteArray("Stage=") + StageName(stage) + '\n';
    text += "Digest=" + digest + '\n';
    text += "ImageSize=" + QByteArray::number(imageSize) + '\n';
    if (!uuid.isEmpty())
        text += "Uuid=" + uuid + '\n';
    file.write(text);
    return file.commit();
}

void CardBackup::Remove(const QString& userDataPath, const QString& muid)
{
    if (muid.isEmpty())
        return;
    QDir(Folder(userDataPath, muid)).removeRecursively();
}

bool CardBackup::HasRoomForBackup(qint64 imageSize, qint64 freeBytes)
{
    if (imageSize < 0 || freeBytes < 0)
        return false;
    return freeBytes - kSpareBytes >= imageSize;
}

QString CardBackup::DateText() const
{
    return created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

std::optional<QByteArray> CardBackup::Digest(const QString& path, const std::function<bool()>& stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        if (stop && stop())
            return std::nullopt;
        const QByteArray piece = file.read(kPiece);
        if (piece.isEmpty() && file.error() != QFileDevice::NoError)
            return std::nullopt;
        hash.addData(piece);
    }
    return hash.result().toHex();
}

std::optional<QByteArray> CardBackup::CopyVerified(const QString& source, const QString& target,
                                                   const std::function<bool(double)>& progress,
                                                   QString* error)
{
    const auto fail = [error](const QString& text) -> std::optional<QByteArray> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    QFile out(target);
    // The card's own image is written in place (ReadWrite, no truncation), as
    // the unit's file may not be made anew; a copy on the PC starts empty.
    if (!out.open(QIODevice::ReadWrite))
        return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    const qint64 size = in.size();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 done = 0;
    while (done < size) {
        if (progress && !progress(size ? double(done) / double(size) : 1.0))
            return fail(QStringLiteral("the copy was stopped"));
        const QByteArray piece = in.read(kPiece);
        if (piece.isEmpty())
            return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        if (out.write(piece) != piece.size())
            return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        hash.addData(piece);
        done += piece.size();
    }
    if (out.size() > size && !out.resize(size))
        return fail(QStringLiteral("cannot cut %1 to size").arg(target));
    if (!out.flush() || !Platform::SyncFile(out.handle()))
        return fail(QStringLiteral("cannot flush %1").arg(target));
    out.close();
    const QByteArray copied = hash.result().toHex();
    const auto readBack = Digest(target, progress ? std::function<bool()>([&] { return !progress(1.0); })
                                                  : std::function<bool()>());
    if (!readBack)
        return fail(QStringLiteral("cannot read %1 back").arg(target));
    if (*readBack != copied)
        return fail(QStringLiteral("%1 does not read back as it was written").arg(target));
    return copied;
}
