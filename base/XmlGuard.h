#pragma once

#include "harborbase_export.h"

#include <QByteArray>
#include <QString>

// The first look at every XML document from outside (a server, a unit, the
// web page): one pass in linear time that refuses elements nested deeper than
// a limit, before a parser that keeps paths, trees or fragments of the
// document spends time or stack on it. A document that is not well-formed
// passes when it nests within the limit; its own parser reports it.
class HARBORBASE_EXPORT XmlGuard
{
public:
    static constexpr int kMaximumDepth = 64;

    // False, with the reason in error, when elements nest deeper than maximumDepth.
    static bool Admit(const QByteArray& document, QString* error = nullptr, int maximumDepth = kMaximumDepth);
    static bool Admit(const QString& document, QString* error = nullptr, int maximumDepth = kMaximumDepth);
};
