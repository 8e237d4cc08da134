#include "FatRules.h"

#include <QRandomGenerator>
#include <QSet>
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

FatRules::NameSet::NameSet()
    : iFormSeed(size_t(QRandomGenerator::global()->generate64())),
      iSpellingSeed(size_t(QRandomGenerator::global()->generate64()))
{
}

QString FatRules::NameSet::Put(const QString& spelling, bool folder, const QString& shown)
{
    const quint64 form = qHash(Key(spelling), iFormSeed);
    const quint64 value = (quint64(qHash(spelling, iSpellingSeed)) << 1) | (folder ? 1 : 0);
    const auto it = iNames.constFind(form);
    if (it == iNames.cend()) {
        if (iNames.size() >= kMaxNames)
            return QStringLiteral("more files and folders than one install may hold (%1)").arg(kMaxNames);
        iNames.insert(form, value);
        return QString();
    }
    const bool wasFolder = it.value() & 1;
    if (folder && !wasFolder)
        return QStringLiteral("a folder of the same name as a file: %1").arg(shown);
    if (!folder && wasFolder)
        return QStringLiteral("a file of the same name as a folder: %1").arg(shown);
    if ((it.value() >> 1) != (value >> 1))
        return QStringLiteral("the same name on FAT as another entry, in other letters: %1").arg(shown);
    return QString();
}

QString FatRules::NameSet::Add(const QString& path, bool folder)
{
    const QString trimmed = Trimmed(path);
    QString refusal = Put(trimmed, folder, trimmed);
    if (!refusal.isEmpty())
        return refusal;
    // Its folders are folders, whether the archive lists them or not.
    const QStringList parts = trimmed.split(QLatin1Char('/'));
    QString parent;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        parent += (i ? QStringLiteral("/") : QString()) + parts.at(i);
        refusal = Put(parent, true, parent);
        if (!refusal.isEmpty())
            return refusal.startsWith(QLatin1String("a folder of the same name as a file"))
                       ? QStringLiteral("a path through the file %1").arg(parent)
                       : refusal;
    }
    return QString();
}
