#include "DownloadList.h"

#include "Logger.h"
#include "ServerRequest.h"
#include "XmlGuard.h"

#include <QUrl>
#include <QXmlStreamReader>

QStringList DownloadList::Urls(const QByteArray& document)
{
    const char* const tag = "DownloadList::Urls";
    QStringList urls;
    QString refused;
    if (!XmlGuard::Admit(document, &refused)) {
        Logger::LogWarning(tag, QStringLiteral("download list refused: %1").arg(refused));
        return urls;
    }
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
            Logger::LogWarning(tag, QStringLiteral("address skipped, not http or https: %1").arg(url));
            continue;
        }
        urls << url;
    }
    return urls;
}
