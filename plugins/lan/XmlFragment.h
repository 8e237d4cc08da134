#pragma once

#include <QString>
#include <QStringList>

class QXmlStreamReader;

// Writes back as XML text what a reader passes over, so that an element of a
// unit's document can be kept and read again on its own: start tags with
// their attributes and the namespace declarations their prefixes need (the
// declaration may have been on an element that is not kept), escaped text,
// and end tags.
class XmlFragment
{
public:
    static QString StartTag(const QXmlStreamReader& reader);
    static QString Text(const QXmlStreamReader& reader);
    static QString EndTag(const QXmlStreamReader& reader);
    // The element the reader stands on (at its start), with all its content.
    // Leaves the reader on the element's end, or where an error stopped it.
    static QString Element(QXmlStreamReader& reader);

    // Adds " xmlns:prefix=\"uri\"" to a start tag being written, once per
    // prefix (declared holds those of the tag so far); nothing for no prefix
    // or "xml", which is bound without.
    static void Declare(QStringView prefix, QStringView uri, QStringList& declared, QString& text);
};
