#include "UnitVolume.h"

#include "UnitBroker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const UnitVolume::kMakerFolder = "ZORVIK";
const char* const UnitVolume::kIdentityFile = "UnitInfo.xml";
const char* const UnitVolume::kContentFolder = "Content";
const char* const UnitVolume::kRecordFile = "Installed.xml";
const char* const UnitVolume::kStagingFolder = "Staging";

namespace {

bool IsLink(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

UnitVolume::UnitVolume(const QString& mountPath) : iMountPath(QDir::cleanPath(mountPath)) {}

QString UnitVolume::MakerFolder() const
{
    return iMountPath + QLatin1Char('/') + QLatin1String(kMakerFolder);
}

QString UnitVolume::IdentityPath() const
{
    return MakerFolder() + QLatin1Char('/') + QLatin1String(kIdentityFile);
}

QString UnitVolume::ContentFolder() const
{
    return MakerFolder() + QLatin1Char('/') + QLatin1String(kContentFolder);
}

QString UnitVolume::RecordPath() const
{
    return MakerFolder() + QLatin1Char('/') + QLatin1String(kRecordFile);
}

QString UnitVolume::StagingFolder() const
{
    return MakerFolder() + QLatin1Char('/') + QLatin1String(kStagingFolder);
}

bool UnitVolume::NoLinkOnTheWay(const QString& root, const QString& relative)
{
    QString path = QDir::cleanPath(root);
    if (IsLink(path))
        return false;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        if (IsLink(path))
            return false;
    }
    return true;
}

UnitVolume::Verdict UnitVolume::ReadIdentity(Identity& identity, QString& error) const
{
    const QString path = IdentityPath();
    if (!QFileInfo(MakerFolder()).isDir()) {
        error = QStringLiteral("no folder %1").arg(QLatin1String(kMakerFolder));
        return Verdict::NoIdentity;
    }
    if (!NoLinkOnTheWay(iMountPath,
                        QLatin1String(kMakerFolder) + QLatin1Char('/') + QLatin1String(kIdentityFile))) {
        error = QStringLiteral("%1 is reached through a symbolic link").arg(path);
        return Verdict::Malformed;
    }
    // Opened without following a link (checked above, and again here in
    // case it was swapped in between) and read to a bound.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = QStringLiteral("no %1").arg(path);
        return errno == ENOENT ? Verdict::NoIdentity : Verdict::Malformed;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = QStringLiteral("%1 is not a file").arg(path);
        return Verdict::Malformed;
    }
    QByteArray document(int(kMaxIdentitySize + 1), Qt::Uninitialized);
    qint64 total = 0;
    while (total < document.size()) {
        const ssize_t n = ::read(fd, document.data() + total, size_t(document.size() - total));
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    if (total > kMaxIdentitySize) {
        error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxIdentitySize);
        return Verdict::Malformed;
    }
    document.truncate(int(total));
    return ParseIdentity(document, identity, error);
}

UnitVolume::Verdict UnitVolume::ParseIdentity(const QByteArray& document, Identity& identity, QString& error)
{
    identity = Identity();
    QXmlStreamReader reader(document);
    int depth = 0;
    bool rootSeen = false;
    QString freeSpace;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                if (reader.name() != QLatin1String("unitinfo")) {
                    error = QStringLiteral("root element %1, not unitinfo").arg(reader.name());
                    return Verdict::Malformed;
                }
                rootSeen = true;
                continue;
            }
            if (depth != 2)
                continue;
            // The unit's elements hold text; whatever they nest is read past.
            const QString name = reader.name().toString();
            const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            --depth; // readElementText consumed the end element
            if (text.size() > kMaxTextLength) {
                error = QStringLiteral("%1 is too long").arg(name);
                return Verdict::Malformed;
            }
            if (name == QLatin1String("muid"))
                identity.iMuid = text;
            else if (name == QLatin1String("name"))
                identity.iName = text;
            else if (name == QLatin1String("model"))
                identity.iModel = text;
            else if (name == QLatin1String("softwareversion"))
                identity.iSoftwareVersion = text;
            else if (name == QLatin1String("freespace"))
                freeSpace = text;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (reader.hasError() || !rootSeen) {
        error = reader.hasError() ? reader.errorString() : QStringLiteral("empty");
        return Verdict::Malformed;
    }
    if (!freeSpace.isEmpty()) {
        bool ok = false;
        const qint64 value = freeSpace.toLongLong(&ok);
        if (!ok || value < 0) {
            error = QStringLiteral("freespace is not a number of bytes");
            return Verdict::Malformed;
        }
        identity.iFreeSpace = value;
    }
    if (!UnitBroker::IsValidMUID(identity.iMuid)) {
        error = QStringLiteral("MUID \"%1\" refused").arg(identity.iMuid.left(64));
        return Verdict::InvalidMuid;
    }
    identity.iMuid = identity.iMuid.toUpper();
    return Verdict::Unit;
}
