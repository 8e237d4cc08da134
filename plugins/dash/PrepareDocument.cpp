#include "PrepareDocument.h"

#include "CardImage.h"
#include "CardInstaller.h"

#include <QXmlStreamReader>

std::optional<PrepareDocument> PrepareDocument::Parse(const QByteArray& bytes)
{
    if (bytes.size() > kMaxSize)
        return std::nullopt;
    QXmlStreamReader reader(bytes);
    PrepareDocument document;
    bool root = false;
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (++depth > 8)
            return std::nullopt;
        if (!root) {
            if (reader.name() != QLatin1String("prepare"))
                return std::nullopt;
            root = true;
            continue;
        }
        if (reader.name() != QLatin1String("remove") || depth != 2)
            continue;
        const auto parts = CardImage::SplitPath(reader.attributes().value(QLatin1String("path")).toString());
        if (!parts || parts->isEmpty() || CardInstaller::IsReserved(*parts))
            continue;
        if (document.removals.size() >= kMaxRemovals)
            break;
        const QString path = parts->join(QLatin1Char('/'));
        if (!document.removals.contains(path))
            document.removals << path;
    }
    if (reader.hasError() || !root)
        return std::nullopt;
    return document;
}
