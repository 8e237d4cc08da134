#pragma once

#include "harborcore_export.h"

#include <QString>

class QXmlStreamWriter;

// The browser link channel: the protocol on top of the framed connections.
class HARBORCORE_EXPORT FlashChannel
{
public:
    // Copies an XML fragment (elements, attributes in their order and text)
    // into the document being written. Comments, processing instructions and
    // document types are skipped; copying stops at the first parse error and
    // what was written until then stays.
    static void AddFragmentXML(QXmlStreamWriter& writer, const QString& fragment);
};
