#include "UnitVolume.h"

#include "UnitBroker.h"
#include "VolumeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

const char* const UnitVolume::kMakerFolder = "ZORVIK";
const char* const UnitVolume::kIdentityFile = "UnitInfo.xml";
const char* const UnitVolume::kContentFolder = "Content";
const char* const UnitVolume::kRecordFile = "Installed.xml";
const char* const UnitVolume::kStagingFolder = "Staging";

namespace {

// The path itself, not what it points to: a link is never followed.
bool IsLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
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
    QByteArray document;
    switch (VolumeFile::Read(path, kMaxIdentitySize, document)) {
    case VolumeFile::Status::Read:
        return ParseIdentity(document, identity, error);
    case VolumeFile::Status::Missing:
        error = QStringLiteral("no %1").arg(path);
        return Verdict::NoIdentity;
    case VolumeFile::Status::Unreadable:
        error = QStringLiteral("no %1").arg(path);
        break;
    case VolumeFile::Status::NotAFile:
        error = QStringLiteral("%1 is not a file").arg(path);
        break;
    case VolumeFile::Status::TooLarge:
        error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxIdentitySize);
        break;
    }
    return Verdict::Malformed;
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
