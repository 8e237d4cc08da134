#include "HttpMessage.h"

#include <QLocale>

namespace {

bool ParseHeaders(const QList<QByteArray>& lines, HttpMessage& message)
{
    message.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        message.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

} // namespace

QByteArray HttpMessage::Header(const QByteArray& name) const
{
    const QByteArray wanted = name.toLower();
    for (const auto& header : headers) {
        if (header.first == wanted)
            return header.second;
    }
    return QByteArray();
}

qint64 HttpMessage::ContentLength() const
{
    bool ok = false;
    const qint64 length = Header("content-length").toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

qsizetype HttpMessage::HeaderEnd(const QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    return end < 0 ? -1 : end + 4;
}

bool HttpMessage::ParseRequest(const QByteArray& block, HttpMessage& message)
{
    const QList<QByteArray> lines = block.split('\n');
    const QList<QByteArray> parts = lines.value(0).trimmed().split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1."))
        return false;
    message.method = parts[0].toUpper();
    message.target = parts[1];
    return ParseHeaders(lines, message);
}

bool HttpMessage::ParseResponse(const QByteArray& block, HttpMessage& message)
{
    const QList<QByteArray> lines = block.split('\n');
    const QByteArray statusLine = lines.value(0).trimmed();
    if (!statusLine.startsWith("HTTP/1."))
        return false;
    bool ok = false;
    message.status = statusLine.split(' ').value(1).toInt(&ok);
    return ok && ParseHeaders(lines, message);
}

QByteArray FormatHttpDate(const QDateTime& time, HttpDateForm form)
{
    const QDateTime utc = time.toUTC();
    const QLocale c = QLocale::c();
    switch (form) {
    case HttpDateForm::Rfc1123:
        return c.toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " GMT";
    case HttpDateForm::Rfc850:
        return c.toString(utc, QStringLiteral("dddd, dd-MMM-yy hh:mm:ss")).toLatin1() + " GMT";
    case HttpDateForm::Asctime: {
        // The day of the month is padded with a space: "Thu Dec  4 01:00:42 2026".
        const QByteArray day = QByteArray::number(utc.date().day()).rightJustified(2, ' ');
        return c.toString(utc, QStringLiteral("ddd MMM ")).toLatin1() + day +
               c.toString(utc, QStringLiteral(" hh:mm:ss yyyy")).toLatin1();
    }
    case HttpDateForm::Short:
        return c.toString(utc, QStringLiteral("ddd MMM d hh:mm yyyy")).toLatin1();
    case HttpDateForm::None:
        break;
    }
    return QByteArray();
}
