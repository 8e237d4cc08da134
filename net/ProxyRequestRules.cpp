#include "ProxyRequestRules.h"

#include <QHostAddress>
#include <QStringList>

namespace {

bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArray("!#$%&'*+-.^_`|~").contains(c);
}

bool IsDigits(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// No control character or space: such a host would end or split the request
// line it is written into.
bool IsPlainHost(const QByteArray& host)
{
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F)
            return false;
    }
    return true;
}

// A decimal number of at most 18 digits (no sign, no spaces); -1 otherwise.
qint64 Number(const QByteArray& text)
{
    if (!IsDigits(text) || text.size() > 18)
        return -1;
    return text.toLongLong();
}

} // namespace

bool ProxyRequestRules::IsRequestLine(const QByteArray& line)
{
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    if (first < 1 || last <= first + 1)
        return false;
    for (qsizetype i = 0; i < first; ++i) {
        if (!IsTokenChar(line.at(i)))
            return false;
    }
    for (qsizetype i = first + 1; i < last; ++i) {
        const auto c = static_cast<unsigned char>(line.at(i));
        if (c <= ' ' || c == 0x7F)
            return false;
    }
    const QByteArray version = line.mid(last + 1);
    return version.size() == 8 && version.startsWith("HTTP/1.") && version.at(7) >= '0' &&
           version.at(7) <= '9';
}

bool ProxyRequestRules::SplitHostPort(const QByteArray& text, QString& host, quint16& port, bool portRequired)
{
    QByteArray hostPart = text;
    QByteArray portPart;
    qsizetype colon = -1;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return false;
        hostPart = text.mid(1, close - 1);
        if (close + 1 < text.size() && text.at(close + 1) == ':')
            colon = close + 1;
    } else {
        colon = text.lastIndexOf(':');
        if (colon >= 1)
            hostPart = text.left(colon);
        else if (colon == 0)
            return false;
    }
    if (!IsPlainHost(hostPart))
        return false;
    if (colon >= 1) {
        portPart = text.mid(colon + 1);
        bool ok = false;
        const uint value = IsDigits(portPart) ? portPart.toUInt(&ok) : 0;
        if (!ok || value == 0 || value > 65535)
            return false;
        port = static_cast<quint16>(value);
    } else if (portRequired) {
        return false;
    }
    host = QString::fromLatin1(hostPart).toLower();
    return !host.isEmpty();
}

bool ProxyRequestRules::IsAbsoluteHttp(const QByteArray& target)
{
    return target.left(7).toLower() == "http://";
}

bool ProxyRequestRules::IsForwardableTarget(const QByteArray& target)
{
    return target.startsWith('/') || (IsAbsoluteHttp(target) && target.size() > 7);
}

bool ProxyRequestRules::IsTargetNameAllowed(const QString& host, quint16 port, const PeerAddressRule& rule)
{
    if (rule.IsConfigured(host, port))
        return true;
    const QString name = PeerAddressRule::NormalHost(host);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return false;
    const QHostAddress numeric = PeerAddressRule::NumericHost(name);
    return numeric.isNull() || rule.IsAllowedAddress(numeric);
}

ProxyRequestRules::ConnectVerdict ProxyRequestRules::CheckConnectTarget(const QString& host, quint16 port,
                                                                        const QList<quint16>& ports,
                                                                        const PeerAddressRule& rule)
{
    if (!ports.contains(port))
        return ConnectVerdict::PortNotAllowed;
    return IsTargetNameAllowed(host, port, rule) ? ConnectVerdict::Allowed
                                                 : ConnectVerdict::AddressNotAllowed;
}

QList<quint16> ProxyRequestRules::ParseConnectPorts(const QString& text)
{
    QList<quint16> ports;
    const QStringList words =
        QString(text).replace(QLatin1Char(','), QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        bool ok = false;
        const uint value = word.toUInt(&ok);
        if (ok && value > 0 && value <= 65535 && !ports.contains(static_cast<quint16>(value)))
            ports.append(static_cast<quint16>(value));
    }
    return ports;
}

QByteArray ProxyRequestRules::HeaderValue(const QByteArray& headerBlock, const QByteArray& name)
{
    const QByteArray wanted = name.toLower();
    const QList<QByteArray> lines = headerBlock.split('\n');
    // The first line is the request line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == wanted)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

bool ProxyRequestRules::HasConflictingFraming(const QByteArray& headerBlock)
{
    bool hasLength = false;
    bool hasEncoding = false;
    QByteArray lastCoding;
    qint64 length = -1;
    const QList<QByteArray> lines = headerBlock.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "transfer-encoding") {
            hasEncoding = true;
            const QList<QByteArray> codings = line.mid(colon + 1).split(',');
            lastCoding = codings.last().trimmed().toLower();
        } else if (name == "content-length") {
            const qint64 value = Number(line.mid(colon + 1).trimmed());
            // Repeated lines must agree, and each must be one number.
            if (value < 0 || (hasLength && value != length))
                return true;
            hasLength = true;
            length = value;
        }
    }
    // A body whose codings don't end in chunked ends only with the
    // connection: its length can't be known.
    return hasEncoding && (hasLength || lastCoding != "chunked");
}

qint64 ProxyRequestRules::BodyLength(const QByteArray& headerBlock)
{
    if (!HeaderValue(headerBlock, "transfer-encoding").isEmpty())
        return -1;
    return qMax<qint64>(Number(HeaderValue(headerBlock, "content-length")), 0);
}

ProxyRequestRules::ByteRange ProxyRequestRules::ResolveRange(const QByteArray& value, qint64 size)
{
    ByteRange whole;
    const qsizetype equals = value.indexOf('=');
    if (equals < 0 || value.left(equals).trimmed().toLower() != "bytes")
        return whole;
    const QByteArray ranges = value.mid(equals + 1).trimmed();
    const qsizetype dash = ranges.indexOf('-');
    if (ranges.contains(',') || dash < 0)
        return whole;
    const QByteArray firstText = ranges.left(dash).trimmed();
    const QByteArray lastText = ranges.mid(dash + 1).trimmed();

    ByteRange range;
    range.kind = ByteRange::Partial;
    if (firstText.isEmpty()) {
        // The last N bytes.
        const qint64 suffix = Number(lastText);
        if (suffix < 0)
            return whole;
        if (suffix == 0 || size == 0) {
            range.kind = ByteRange::Unsatisfiable;
            return range;
        }
        range.first = qMax<qint64>(0, size - suffix);
        range.last = size - 1;
        return range;
    }
    const qint64 first = Number(firstText);
    const qint64 last = lastText.isEmpty() ? size - 1 : Number(lastText);
    if (first < 0 || (!lastText.isEmpty() && last < 0))
        return whole;
    if (first >= size || (!lastText.isEmpty() && last < first)) {
        range.kind = ByteRange::Unsatisfiable;
        return range;
    }
    range.first = first;
    range.last = qMin(last, size - 1);
    return range;
}

QByteArray ProxyRequestRules::ReasonPhrase(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 203:
        return "Non-Authoritative Information";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return code >= 200 && code < 300 ? "OK" : "Error";
    }
}

ProxyRequestRules::CheckedTarget ProxyRequestRules::AtCheckedAddress(const QUrl& url,
                                                                     const QHostAddress& address)
{
    CheckedTarget target{url, url.host(QUrl::FullyEncoded).toLatin1()};
    target.url.setHost(address.toString());
    if (target.hostHeader.contains(':'))
        target.hostHeader = '[' + target.hostHeader + ']';
    if (url.port() >= 0)
        target.hostHeader += ':' + QByteArray::number(url.port());
    return target;
}
