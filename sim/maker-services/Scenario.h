#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// What the simulated services offer: the scenario file's JSON document, with
// "@BASE@" already replaced by the simulator's own address. Paths in it are
// relative to the scenario file's folder; device keys (MUIDs) are upper case.
class Scenario
{
public:
    Scenario() = default;
    Scenario(const QJsonObject& data, const QString& folder, const QString& base);

    const QJsonObject& Data() const { return iData; }
    QJsonObject Section(const QString& key) const { return iData.value(key).toObject(); }
    QJsonArray List(const QString& key) const { return iData.value(key).toArray(); }

    QJsonObject Device(const QString& muid) const;
    bool HasDevice(const QString& muid) const;
    void PatchDevice(const QString& muid, const QJsonObject& patch);
    // Replaces top-level keys; the feed counts as changed.
    void Merge(const QJsonObject& patch);

    // A path of the scenario made absolute against its folder.
    QString Path(const QString& relative) const;
    // The simulator's address followed by a path ("/ods").
    QString Url(const QString& path) const { return iBase + path; }
    QString Base() const { return iBase; }

    // The configuration feed's Last-Modified: the scenario's feed.lastModified,
    // else when it was loaded or last merged, in whole seconds.
    QDateTime FeedModified() const;

private:
    QJsonObject iData;
    QString iFolder;
    QString iBase;
    QDateTime iLoaded;
};
