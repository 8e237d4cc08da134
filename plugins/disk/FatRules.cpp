#include "FatRules.h"

#include <QStringList>

namespace {

// Device names, which FAT takes with any extension.
bool IsReservedName(const QString& part)
{
    const QString base = part.section(QLatin1Char('.'), 0, 0).toUpper();
    static const QSet<QString> kReserved{
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),  QStringLiteral("NUL"),
        QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
        QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
        QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
        QStringLiteral("LPT8"), QStringLiteral("LPT9")};
    return kReserved.contains(base);
}

QString Key(const QString& path)
{
    return path.toCaseFolded();
}

QString Trimmed(const QString& path)
{
    QString text = path;
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

QString FatRules::NameRefusal(const QString& path)
{
    const QString trimmed = Trimmed(path);
    if (trimmed.isEmpty())
        return QStringLiteral("an empty name");
    if (trimmed.size() > kMaxPathLength)
        return QStringLiteral("a path longer than %1 characters").arg(kMaxPathLength);
    for (const QString& part : trimmed.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            return QStringLiteral("an empty part of a path");
        if (part == QLatin1String(".."))
            return QStringLiteral("a path outside its folder");
        if (part.size() > kMaxNameLength)
            return QStringLiteral("a name longer than %1 characters").arg(kMaxNameLength);
        for (const QChar c : part) {
            if (c.unicode() < 0x20 || QStringLiteral("\"*:<>?\\|").contains(c))
                return QStringLiteral("the character %1, which FAT can't hold")
                    .arg(c.unicode() < 0x20 ? QStringLiteral("0x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                            : QString(c));
        }
        if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
            return QStringLiteral("a name ending in a dot or a space, which FAT would drop");
        if (IsReservedName(part))
            return QStringLiteral("the device name %1").arg(part);
    }
    return QString();
}

QString FatRules::SizeRefusal(quint64 size)
{
    if (size > kMaxFileSize)
        return QStringLiteral("%1 bytes, more than a FAT file holds (4 GiB less one byte)").arg(size);
    return QString();
}

QString FatRules::NameSet::Add(const QString& path, bool folder)
{
    const QString trimmed = Trimmed(path);
    const QString key = Key(trimmed);
    const QString seen = iSpelling.value(key);
    if (folder) {
        if (iFiles.contains(key))
            return QStringLiteral("a folder of the same name as the file %1").arg(seen);
        if (!seen.isEmpty() && seen != trimmed)
            return QStringLiteral("the same name on FAT as %1").arg(seen);
        iFolders.insert(key);
    } else {
        if (iFolders.contains(key))
            return QStringLiteral("a file of the same name as the folder %1").arg(seen);
        if (!seen.isEmpty() && seen != trimmed)
            return QStringLiteral("the same name on FAT as %1").arg(seen);
        iFiles.insert(key);
    }
    // Its folders are folders, whether the archive lists them or not.
    const QStringList parts = trimmed.split(QLatin1Char('/'));
    QString parent;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        parent += (i ? QStringLiteral("/") : QString()) + parts.at(i);
        const QString parentKey = Key(parent);
        if (iFiles.contains(parentKey))
            return QStringLiteral("a path through the file %1").arg(iSpelling.value(parentKey));
        const QString parentSeen = iSpelling.value(parentKey);
        if (!parentSeen.isEmpty() && parentSeen != parent)
            return QStringLiteral("the same name on FAT as %1").arg(parentSeen);
        iFolders.insert(parentKey);
        iSpelling.insert(parentKey, parent);
    }
    iSpelling.insert(key, trimmed);
    return QString();
}
