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

void InstalledList::Add(const QString& url, const QByteArray& md5)
{
    for (Entry& entry : iEntries) {
        if (entry.url == url) {
            entry.md5 = md5.toLower();
            return;
        }
    }
    if (iEntries.size() < kMaxEntries)
        iEntries.append({md5.toLower(), url});
}
