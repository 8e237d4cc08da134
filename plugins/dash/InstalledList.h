#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the program has installed on a card, kept inside the card's image as
// "system/installed.txt", one job a line: "<md5 hex> <url>". A job whose URL
// and MD5 are listed is on the card already and is not written again, so an
// install cut off half-way is finished later without fetching or writing twice.
class InstalledList
{
public:
    static const char* const kPath;
    static constexpr qint64 kMaxSize = 1024 * 1024;
    static constexpr int kMaxEntries = 10000;

    struct Entry
    {
        QByteArray md5;
        QString url;
    };

    static InstalledList Parse(const QByteArray& text);
    QByteArray ToText() const;

    bool Contains(const QString& url, const QByteArray& md5) const;
    // Replaces any entry of the same URL. A list that would pass
    // kMaxEntries lines or kMaxSize bytes (what the reader takes) lets its
    // oldest lines go, so that what is written always reads back.
    void Add(const QString& url, const QByteArray& md5);
    const QList<Entry>& Entries() const { return iEntries; }

private:
    QList<Entry> iEntries;
    qint64 iBytes = 0; // of ToText()
};
