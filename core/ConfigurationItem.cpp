#include "ConfigurationItem.h"

#include "SystemConfig.h"

#include <QDir>
#include <QUrl>

void ConfigurationItem::Clear()
{
    *this = ConfigurationItem();
}

bool ConfigurationItem::operator==(const ConfigurationItem& other) const
{
    return iTitle == other.iTitle && iLink == other.iLink && iEnclosure == other.iEnclosure &&
           iSummary == other.iSummary && iId == other.iId && iUpdated == other.iUpdated &&
           iContent == other.iContent;
}

QString ConfigurationItem::IconFileName() const
{
    return iEnclosure.url.mid(iEnclosure.url.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ConfigurationItem::GetFilePath() const
{
    QString folder = SystemConfig::GetUserDataPath();
    if (!folder.endsWith(QDir::separator()) && !folder.endsWith(QLatin1Char('/')))
        folder += QDir::separator();
    return folder + IconFileName();
}

bool ConfigurationItem::IsPlainFileName(const QString& name)
{
    // Decoded repeatedly, so that "%252F" can't turn into a separator later.
    QString decoded = name;
    for (int round = 0; round < 4; ++round) {
        const QString next = QUrl::fromPercentEncoding(decoded.toUtf8());
        if (next == decoded)
            break;
        decoded = next;
    }
    for (const QString& candidate : {name, decoded}) {
        const QString trimmed = candidate.trimmed();
        if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
            return false;
        if (candidate.contains(QLatin1Char('/')) || candidate.contains(QLatin1Char('\\')) ||
            candidate.contains(QChar(0)))
            return false;
    }
    return true;
}
