#include "FlashPolicy.h"

#include <QXmlStreamWriter>

bool FlashPolicy::IsPolicyRequest(const QByteArray& buffer)
{
    return buffer.contains("<policy-file-request");
}

QByteArray FlashPolicy::Document(const QString& domain, quint16 port)
{
    QByteArray elements;
    QXmlStreamWriter writer(&elements);
    writer.writeStartElement(QStringLiteral("cross-domain-policy"));
    writer.writeStartElement(QStringLiteral("allow-access-from"));
    writer.writeAttribute(QStringLiteral("domain"), domain);
    writer.writeAttribute(QStringLiteral("to-ports"), QString::number(port));
    writer.writeEndElement();
    writer.writeEndElement();
    QByteArray document = "<?xml version=\"1.0\"?>" + elements;
    document.append('\0');
    return document;
}
