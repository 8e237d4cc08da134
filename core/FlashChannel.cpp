#include "FlashChannel.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

void FlashChannel::AddFragmentXML(QXmlStreamWriter& writer, const QString& fragment)
{
    QXmlStreamReader reader(fragment);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            writer.writeStartElement(reader.name().toString());
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                writer.writeAttribute(attribute.name().toString(), attribute.value().toString());
            break;
        case QXmlStreamReader::Characters:
            writer.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            break;
        default:
            break;
        }
    }
}
