#include "FlashTrace.h"

#include <QRegularExpression>

const char* const FlashTrace::kRedacted = "[redacted]";

QString FlashTrace::RedactTokens(const QString& text)
{
    // token="..." or token='...', also with blanks around the "=".
    static const QRegularExpression attribute(QStringLiteral("(\\btoken\\s*=\\s*)(\"[^\"]*\"|'[^']*')"),
                                              QRegularExpression::CaseInsensitiveOption);
    // <token>...</token>, also with a namespace prefix.
    static const QRegularExpression element(QStringLiteral("(<(?:\\w+:)?token\\b[^>]*>)[^<]*(</)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString redacted = QString::fromLatin1(kRedacted);
    QString result = text;
    result.replace(attribute, QStringLiteral("\\1\"") + redacted + QStringLiteral("\""));
    result.replace(element, QStringLiteral("\\1") + redacted + QStringLiteral("\\2"));
    return result;
}

QString FlashTrace::RedactTokens(const QByteArray& utf8)
{
    return RedactTokens(QString::fromUtf8(utf8));
}

bool FlashTrace::CarriesToken(const QString& messageType)
{
    return messageType == QLatin1String("TOKN") || messageType == QLatin1String("TOKR");
}

QString FlashTrace::Content(const QString& messageType, const QByteArray& content)
{
    if (CarriesToken(messageType))
        return RedactTokens(content);
    return QString::fromUtf8(content);
}
