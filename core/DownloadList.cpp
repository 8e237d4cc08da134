#include "DownloadList.h"

#include "Logger.h"
#include "ServerRequest.h"
#include "XmlGuard.h"

#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

// Skipped addresses are named one by one up to this many, then only counted.
constexpr int kNamedSkips = 8;

} // namespace

QStringList DownloadList::Urls(const QByteArray& document)
{
    const char* const tag = "DownloadList::Urls";
    QStringList urls;
    QString refused;
    if (!XmlGuard::Admit(document, &refused)) {
        Logger::LogWarning(tag, QStringLiteral("download list refused: %1").arg(refused));
        return urls;
    }
    QSet<QString> seen;
    int skipped = 0;
    int repeated = 0;
    int beyond = 0;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("url"))
            continue;
        const QString url = reader.readElementText().trimmed();
        if (url.isEmpty())
            continue;
        // Content comes from the web only: a local file or resource named
        // here is never opened, nor anything about it reported back.
        if (!ServerRequest::IsWebAddress(QUrl(url))) {
            if (++skipped <= kNamedSkips)
                Logger::LogWarning(tag, QStringLiteral("address skipped, not http or https: %1").arg(url));
            continue;
        }
        // Every address makes a cache item (and one for its checksum) and a
        // line in the cache's status file: a list that repeats itself or names
        // addresses without end must not make the cache grow with it.
        if (seen.contains(url)) {
            ++repeated;
            continue;
        }
        if (urls.size() >= kMaxUrls) {
            ++beyond;
            continue;
        }
        seen.insert(url);
        urls << url;
    }
    if (skipped > kNamedSkips)
        Logger::LogWarning(tag, QStringLiteral("%1 addresses skipped, not http or https").arg(skipped));
    if (repeated > 0)
        Logger::LogInformation(tag, QStringLiteral("%1 repeated addresses taken once").arg(repeated));
    if (beyond > 0)
        Logger::LogWarning(tag, QStringLiteral("the download list names more than %1 addresses; %2 left out")
                                    .arg(kMaxUrls)
                                    .arg(beyond));
    return urls;
}

bool DownloadList::IsWholeList(const QByteArray& document)
{
    if (!XmlGuard::Admit(document, nullptr))
        return false;
    QXmlStreamReader reader(document);
    QString root;
    while (!reader.atEnd()) {
        reader.readNext();
        if (root.isEmpty() && reader.isStartElement())
            root = reader.name().toString();
    }
    return !reader.hasError() && root == QLatin1String("downloads");
}
