#include "Scenario.h"

#include <QDir>

namespace {

QDateTime NowInSeconds()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return now.addMSecs(-now.time().msec());
}

} // namespace

Scenario::Scenario(const QJsonObject& data, const QString& folder, const QString& base)
    : iData(data), iFolder(folder), iBase(base), iLoaded(NowInSeconds())
{
    // Keys of devices are MUIDs, compared in upper case.
    QJsonObject devices;
    const QJsonObject given = iData.value(QLatin1String("devices")).toObject();
    for (auto it = given.begin(); it != given.end(); ++it)
        devices.insert(it.key().toUpper(), it.value());
    iData.insert(QLatin1String("devices"), devices);
}

QJsonObject Scenario::Device(const QString& muid) const
{
    return Section(QStringLiteral("devices")).value(muid.toUpper()).toObject();
}

bool Scenario::HasDevice(const QString& muid) const
{
    return Section(QStringLiteral("devices")).contains(muid.toUpper());
}

void Scenario::PatchDevice(const QString& muid, const QJsonObject& patch)
{
    QJsonObject devices = Section(QStringLiteral("devices"));
    QJsonObject device = devices.value(muid.toUpper()).toObject();
    for (auto it = patch.begin(); it != patch.end(); ++it)
        device.insert(it.key(), it.value());
    devices.insert(muid.toUpper(), device);
    iData.insert(QLatin1String("devices"), devices);
}

void Scenario::Merge(const QJsonObject& patch)
{
    for (auto it = patch.begin(); it != patch.end(); ++it)
        iData.insert(it.key(), it.value());
    if (patch.contains(QLatin1String("devices")))
        *this = Scenario(iData, iFolder, iBase);
    iLoaded = NowInSeconds();
}

QString Scenario::Path(const QString& relative) const
{
    if (relative.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(iFolder).absoluteFilePath(relative));
}

QDateTime Scenario::FeedModified() const
{
    const QString given = Section(QStringLiteral("feed")).value(QLatin1String("lastModified")).toString();
    QDateTime modified = QDateTime::fromString(given, Qt::ISODate);
    if (!modified.isValid())
        return iLoaded;
    modified = modified.toUTC();
    return modified.addMSecs(-modified.time().msec());
}
