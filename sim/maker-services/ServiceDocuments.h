#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The small documents of the maker's services, built from a scenario's
// parts: the new-items count, the device-type feeds, the job list and the
// traffic summary.
namespace ServiceDocuments {

struct Download
{
    QString url;
    QString name;
    qint64 size = -1; // unknown
};

QByteArray NewItems(const QString& base, const QString& muid, int count);
// One name of a device type for a region ("default", "de_DE", ...).
struct RegionName
{
    QString region;
    QString name;
};

QByteArray DeviceType(const QString& base, const QString& type, const QList<RegionName>& names);
QByteArray DeviceTypeRedirect(const QString& base, const QString& muid, const QString& next);
QByteArray Downloads(const QString& muid, const QList<Download>& downloads);
QByteArray Traffic(const QString& country, qint64 meters);
QByteArray Peek(const QString& muid, int jobs);
// The peek of an in-dash unit's card ("prepare=true"): what the card is to be
// prepared with before its jobs go on it, the files to take off it.
QByteArray Prepare(const QString& muid, int jobs, const QStringList& removals);
QByteArray HomePage();
QByteArray Page(const QString& path);

} // namespace ServiceDocuments
