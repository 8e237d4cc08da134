#include "XmlGuard.h"

#include <QXmlStreamReader>

namespace {

bool AdmitReader(QXmlStreamReader& reader, QString* error, int maximumDepth)
{
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > maximumDepth) {
                if (error)
                    *error = QStringLiteral("elements nest deeper than %1 levels (line %2)")
                                 .arg(maximumDepth)
                                 .arg(reader.lineNumber());
                return false;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Invalid:
            return true; // not well-formed: the document's parser says so
        default:
            break;
        }
    }
    return true;
}

} // namespace

bool XmlGuard::Admit(const QByteArray& document, QString* error, int maximumDepth)
{
    QXmlStreamReader reader(document);
    return AdmitReader(reader, error, maximumDepth);
}

bool XmlGuard::Admit(const QString& document, QString* error, int maximumDepth)
{
    QXmlStreamReader reader(document);
    return AdmitReader(reader, error, maximumDepth);
}
