#include "DeviceTypeFeed.h"

#include "XmlGuard.h"

#include <QStringList>
#include <QXmlStreamReader>

DeviceTypeFeed DeviceTypeFeed::Read(const QByteArray& body, const QString& locale)
{
    DeviceTypeFeed feed;
    if (!XmlGuard::Admit(body))
        return feed;
    bool chosen = false;
    QStringList open;
    QXmlStreamReader reader(body);
    auto path = [&open]() {
        return open.isEmpty() ? QString() : open.join(QLatin1Char('/')) + QLatin1Char('/');
    };
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement()) {
            if (!open.isEmpty())
                open.removeLast();
            continue;
        }
        if (!reader.isStartElement())
            continue;
        const QString element = reader.name().toString();
        const QString at = path();
        if (element == QLatin1String("id") && at == QLatin1String("feed/")) {
            if (reader.readElementText().contains(QLatin1String("?muid"), Qt::CaseInsensitive))
                feed.redirect = true;
            continue; // readElementText consumed the end element
        }
        if (feed.redirect && element == QLatin1String("link") && at == QLatin1String("feed/entry/")) {
            feed.nextUrl = reader.attributes().value(QLatin1String("href")).toString();
            return feed;
        }
        if (!feed.redirect && element == QLatin1String("name") &&
            at == QLatin1String("feed/entry/content/device-type/names/")) {
            const QString region = reader.attributes().value(QLatin1String("region")).toString();
            const QString text = reader.readElementText();
            if (region == locale) {
                feed.name = text;
                chosen = true;
            } else if (!chosen && (region.isEmpty() || region == QLatin1String("default"))) {
                feed.name = text;
                chosen = true;
            }
            continue;
        }
        open << element;
    }
    return feed;
}
