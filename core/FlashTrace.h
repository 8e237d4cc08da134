#pragma once

#include "harborcore_export.h"

#include <QByteArray>
#include <QString>

// Log text of browser link traffic. Login tokens are secrets: wherever a
// document may carry one, the trace shows it redacted.
class HARBORCORE_EXPORT FlashTrace
{
public:
    static const char* const kRedacted;

    // The text with the value of every "token" attribute and the text of
    // every "token" element replaced.
    static QString RedactTokens(const QString& text);
    static QString RedactTokens(const QByteArray& utf8);

    // Whether the content of a message of this type can carry a token.
    static bool CarriesToken(const QString& messageType);

    // The content as it may be logged for a message of that type.
    static QString Content(const QString& messageType, const QByteArray& content);
};
