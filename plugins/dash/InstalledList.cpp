#include "InstalledList.h"

const char* const InstalledList::kPath = "system/installed.txt";

InstalledList InstalledList::Parse(const QByteArray& text)
{
    InstalledList list;
    for (const QByteArray& raw : text.left(int(kMaxSize)).split('\n')) {
        const QByteArray line = raw.trimmed();
        const int space = line.indexOf(' ');
        if (space <= 0 || list.iEntries.size() >= kMaxEntries)
            continue;
        const QByteArray md5 = line.left(space).toLower();
        const QString url = QString::fromUtf8(line.mid(space + 1)).trimmed();
        if (url.isEmpty() || md5.size() > 64)
            continue;
        list.Add(url, md5);
    }
    return list;
}

QByteArray InstalledList::ToText() const
{
    QByteArray text;
    for (const Entry& entry : iEntries)
        text += entry.md5 + ' ' + entry.url.toUtf8() + '\n';
    return text;
}

bool InstalledList::Contains(const QString& url, const QByteArray& md5) const
{
    for (const Entry& entry : iEntries) {
        if (entry.url == url)
            return !md5.isEmpty() && entry.md5 == md5.toLower();
    }
    return false;
}

namespace {

qint64 LineBytes(const InstalledList::Entry& entry)
{
    return entry.md5.size() + 1 + entry.url.toUtf8().size() + 1;
}

} // namespace

void InstalledList::Add(const QString& url, const QByteArray& md5)
{
    bool replaced = false;
    for (Entry& entry : iEntries) {
        if (entry.url == url) {
            iBytes -= LineBytes(entry);
            entry.md5 = md5.toLower();
            iBytes += LineBytes(entry);
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        iEntries.append({md5.toLower(), url});
        iBytes += LineBytes(iEntries.constLast());
    }
    // The record stays one its reader takes (kMaxEntries lines, kMaxSize
    // bytes): the oldest lines make room, and the job they name is written
    // again on a later arrival. The line just added stays.
    while (iEntries.size() > 1 && (iEntries.size() > kMaxEntries || iBytes > kMaxSize) &&
           iEntries.first().url != url) {
        iBytes -= LineBytes(iEntries.first());
        iEntries.removeFirst();
    }
}
