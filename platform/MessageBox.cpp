#include "MessageBox.h"

namespace Platform {

QString ConsoleMessageLine(const QString& caption, const QString& text)
{
    return caption + QStringLiteral(": ") + text;
}

MessageAnswer ConsoleAnswer(const QString& reply, const MessageStyle& style)
{
    if (style.buttons == MessageButtons::Ok) {
        return MessageAnswer::Ok;
    }
    const QString word = reply.trimmed().toLower();
    if (word == QLatin1String("ok") || word == QLatin1String("o") || word == QLatin1String("y") ||
        word == QLatin1String("yes")) {
        return MessageAnswer::Ok;
    }
    if (word == QLatin1String("cancel") || word == QLatin1String("c") || word == QLatin1String("n") ||
        word == QLatin1String("no")) {
        return MessageAnswer::Cancel;
    }
    return style.cancelIsDefault ? MessageAnswer::Cancel : MessageAnswer::Ok;
}

} // namespace Platform
