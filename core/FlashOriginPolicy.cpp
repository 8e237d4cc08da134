#include "FlashOriginPolicy.h"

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

// Splits "scheme://host[:port]"; nothing when the text is no origin (a path,
// user information, "null", a bad port).
std::optional<Origin> Parse(const QString& text)
{
    const QString trimmed = text.trimmed().toLower();
    const qsizetype separator = trimmed.indexOf(QLatin1String("://"));
    if (separator <= 0)
        return std::nullopt;
    Origin origin;
    origin.scheme = trimmed.left(separator);
    QString authority = trimmed.mid(separator + 3);
    if (authority.isEmpty() || authority.contains(QLatin1Char('/')) || authority.contains(QLatin1Char('@')))
        return std::nullopt;

    QString portText;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        origin.host = authority.left(close + 1);
        const QString rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = rest.mid(1);
        }
    } else {
        const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
        origin.host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0)
            portText = authority.mid(colon + 1);
    }
    if (origin.host.isEmpty())
        return std::nullopt;
    if (portText.isEmpty()) {
        origin.port = DefaultPort(origin.scheme);
    } else {
        bool ok = false;
        origin.port = portText.toInt(&ok);
        if (!ok || origin.port <= 0 || origin.port > 65535)
            return std::nullopt;
    }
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
    const std::optional<Origin> page = Parse(origin);
    if (!page || page->host.contains(QLatin1Char('*')))
        return false;
    for (const QString& allowed : allowedOrigins) {
        const std::optional<Origin> rule = Parse(allowed);
        if (rule && rule->scheme == page->scheme && rule->port == page->port &&
            HostMatches(page->host, rule->host))
            return true;
    }
    return false;
}
