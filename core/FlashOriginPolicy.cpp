#include "FlashOriginPolicy.h"

#include <QStringList>

#include <optional>

namespace {

struct Origin
{
    QString scheme;
    QString host;
    int port = -1;
};

int DefaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    return -1;
}

bool IsSchemeChar(QChar c, bool first)
{
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        return true;
    return !first && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
                      c == QLatin1Char('-') || c == QLatin1Char('.'));
}

// Dot-separated labels of letters, digits and hyphens; a rule may begin
// with "*." for the subdomains of the rest.
bool IsHostName(const QString& host, bool wildcard)
{
    QString rest = host;
    if (wildcard && rest.startsWith(QLatin1String("*.")))
        rest = rest.mid(2);
    const QStringList labels = rest.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        for (const QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
            if (!ok)
                return false;
        }
    }
    return true;
}

bool IsIPv6Literal(const QString& inside)
{
    if (inside.isEmpty())
        return false;
    for (const QChar c : inside) {
        const bool ok = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                        (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || c == QLatin1Char(':') ||
                        c == QLatin1Char('.');
        if (!ok)
            return false;
    }
    return true;
}

// Reads "scheme://host[:port]" and nothing else: no path, query, fragment,
// user information or backslash, so that no part of the text can make the
// host look like another one. Nothing when the text is no such origin.
std::optional<Origin> Parse(const QString& text, bool wildcard)
{
    const QString trimmed = text.trimmed().toLower();
    const qsizetype separator = trimmed.indexOf(QLatin1String("://"));
    if (separator <= 0)
        return std::nullopt;
    Origin origin;
    origin.scheme = trimmed.left(separator);
    for (qsizetype i = 0; i < origin.scheme.size(); ++i) {
        if (!IsSchemeChar(origin.scheme.at(i), i == 0))
            return std::nullopt;
    }
    const QString authority = trimmed.mid(separator + 3);

    QString portText;
    bool hasPort = false;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0 || !IsIPv6Literal(authority.mid(1, close - 1)))
            return std::nullopt;
        origin.host = authority.left(close + 1);
        const QString rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = rest.mid(1);
            hasPort = true;
        }
    } else {
        const qsizetype colon = authority.indexOf(QLatin1Char(':'));
        origin.host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0) {
            portText = authority.mid(colon + 1);
            hasPort = true;
        }
        if (!IsHostName(origin.host, wildcard))
            return std::nullopt;
    }
    if (!hasPort) {
        origin.port = DefaultPort(origin.scheme);
        return origin;
    }
    if (portText.isEmpty() || portText.size() > 5)
        return std::nullopt;
    for (const QChar c : portText) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    origin.port = portText.toInt();
    if (origin.port <= 0 || origin.port > 65535)
        return std::nullopt;
    return origin;
}

bool HostMatches(const QString& host, const QString& pattern)
{
    if (pattern.startsWith(QLatin1String("*."))) {
        const QString suffix = pattern.mid(1); // ".example.com"
        return host.size() > suffix.size() && host.endsWith(suffix);
    }
    return host == pattern;
}

} // namespace

bool FlashOriginPolicy::IsAllowed(const QString& origin, const QStringList& allowedOrigins)
{
    const std::optional<Origin> page = Parse(origin, false);
    if (!page)
        return false;
    for (const QString& allowed : allowedOrigins) {
        const std::optional<Origin> rule = Parse(allowed, true);
        if (rule && rule->scheme == page->scheme && rule->port == page->port &&
            HostMatches(page->host, rule->host))
            return true;
    }
    return false;
}
