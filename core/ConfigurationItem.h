#pragma once

#include "harborcore_export.h"

#include <QString>

// One entry of the configuration feed.
class HARBORCORE_EXPORT ConfigurationItem
{
public:
    struct Enclosure
    {
        QString url;
        QString type;
        int length = 0;

        bool operator==(const Enclosure& other) const
        {
            return url == other.url && type == other.type && length == other.length;
        }
        bool operator!=(const Enclosure& other) const { return !(*this == other); }
    };

    // The traffic notice of the feed.
    struct Traffic
    {
        static constexpr int kDefaultFactor = 1000;

        QString country;
        int factor = kDefaultFactor;
        QString text;
        QString units;
    };

    const QString& title() const { return iTitle; }
    const QString& link() const { return iLink; }
    const Enclosure& enclosure() const { return iEnclosure; }
    const QString& summary() const { return iSummary; }
    const QString& id() const { return iId; }
    const QString& updated() const { return iUpdated; }
    const QString& content() const { return iContent; }

    void SetTitle(const QString& title) { iTitle = title; }
    void SetLink(const QString& link) { iLink = link; }
    void SetEnclosure(const Enclosure& enclosure) { iEnclosure = enclosure; }
    void SetSummary(const QString& summary) { iSummary = summary; }
    void SetId(const QString& id) { iId = id; }
    void SetUpdated(const QString& updated) { iUpdated = updated; }
    void SetContent(const QString& content) { iContent = content; }
    void Clear();

    bool operator==(const ConfigurationItem& other) const;
    bool operator!=(const ConfigurationItem& other) const { return !(*this == other); }

    // The last part of the enclosure URL, after its final "/".
    QString IconFileName() const;
    // The local file for the item's icon in the user-data folder.
    QString GetFilePath() const;
    // Whether the icon's file name stays a plain name in its folder: not
    // empty, "." or "..", and without a separator, also once decoded.
    static bool IsPlainFileName(const QString& name);

private:
    QString iTitle;
    QString iLink;
    Enclosure iEnclosure;
    QString iSummary;
    QString iId;
    QString iUpdated;
    QString iContent;
};
