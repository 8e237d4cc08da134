#include "XmlFragment.h"

#include <QStringList>
#include <QXmlStreamReader>

void XmlFragment::Declare(QStringView prefix, QStringView uri, QStringList& declared, QString& text)
{
    if (prefix.isEmpty() || prefix == QLatin1String("xml") || declared.contains(prefix))
        return;
    declared.append(prefix.toString());
    text += QStringLiteral(" xmlns:%1=\"%2\"").arg(prefix.toString(), uri.toString().toHtmlEscaped());
}

QString XmlFragment::StartTag(const QXmlStreamReader& reader)
{
    QString text = QLatin1Char('<') + reader.qualifiedName().toString();
    QStringList declared;
    Declare(reader.prefix(), reader.namespaceUri(), declared, text);
    for (const QXmlStreamAttribute& attribute : reader.attributes()) {
        Declare(attribute.prefix(), attribute.namespaceUri(), declared, text);
        text += QStringLiteral(" %1=\"%2\"")
                    .arg(attribute.qualifiedName().toString(), attribute.value().toString().toHtmlEscaped());
    }
    return text + QLatin1Char('>');
}

QString XmlFragment::Text(const QXmlStreamReader& reader)
{
    return reader.text().toString().toHtmlEscaped();
}

QString XmlFragment::EndTag(const QXmlStreamReader& reader)
{
    return QStringLiteral("</%1>").arg(reader.qualifiedName().toString());
}

QString XmlFragment::Element(QXmlStreamReader& reader)
{
    QString text = StartTag(reader);
    for (int depth = 1; depth > 0 && !reader.atEnd();) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            text += StartTag(reader);
            break;
        case QXmlStreamReader::Characters:
            text += Text(reader);
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            text += EndTag(reader);
            break;
        default:
            break;
        }
    }
    return text;
}
