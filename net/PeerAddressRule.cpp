#include "PeerAddressRule.h"

#include "IniFile.h"

#include <QStringList>
#include <QUrl>

#include <arpa/inet.h>

namespace {

bool InRange(quint32 address, quint32 network, int prefix)
{
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return (address & mask) == (network & mask);
}

bool IsPublicV4(quint32 a)
{
    struct Range
    {
        quint32 network;
        int prefix;
    };
    // Ranges that stay inside a machine, a local network or a provider's
    // network, or that are no unicast destination at all.
    static const Range kLocal[] = {
        {0x00000000, 8},  // "this network", 0.0.0.0
        {0x0A000000, 8},  // private
        {0x64400000, 10}, // shared address space (carrier NAT)
        {0x7F000000, 8},  // loopback
        {0xA9FE0000, 16}, // link-local
        {0xAC100000, 12}, // private
        {0xC0000000, 24}, // protocol assignments
        {0xC0A80000, 16}, // private
        {0xC6120000, 15}, // benchmarking
        {0xE0000000, 4},  // multicast
        {0xF0000000, 4},  // reserved and broadcast
    };
    for (const Range& range : kLocal) {
        if (InRange(a, range.network, range.prefix))
            return false;
    }
    return true;
}

quint32 V4At(const Q_IPV6ADDR& bytes, int offset)
{
    return (quint32(bytes[offset]) << 24) | (quint32(bytes[offset + 1]) << 16) |
           (quint32(bytes[offset + 2]) << 8) | quint32(bytes[offset + 3]);
}

bool AllZero(const Q_IPV6ADDR& bytes, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

bool IsPublicV6(const Q_IPV6ADDR& b)
{
    // Forms that carry an IPv4 address are judged by that address: mapped
    // (::ffff:a.b.c.d), compatible (::a.b.c.d, :: and ::1 among them),
    // NAT64 (64:ff9b::a.b.c.d) and 6to4 (2002:aabb:ccdd::).
    if (AllZero(b, 0, 10) && b[10] == 0xFF && b[11] == 0xFF)
        return IsPublicV4(V4At(b, 12));
    if (AllZero(b, 0, 12))
        return false;
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && AllZero(b, 4, 12))
        return IsPublicV4(V4At(b, 12));
    if (b[0] == 0x20 && b[1] == 0x02)
        return IsPublicV4(V4At(b, 2));
    if ((b[0] & 0xFE) == 0xFC) // unique-local fc00::/7
        return false;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) // link-local fe80::/10
        return false;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) // site-local fec0::/10
        return false;
    if (b[0] == 0xFF) // multicast
        return false;
    if (b[0] == 0x01 && b[1] == 0x00 && AllZero(b, 2, 8)) // discard 100::/64
        return false;
    return true;
}

// The same address whatever form it came in: an IPv4-mapped IPv6 address
// is its IPv4 address.
QHostAddress Plain(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4);
    QHostAddress copy = address;
    copy.setScopeId(QString());
    return copy;
}

} // namespace

PeerAddressRule::PeerAddressRule(const QList<Endpoint>& allowed, const QList<QHostAddress>& ownAddresses)
    : iAllowed(allowed)
{
    for (const QHostAddress& address : ownAddresses)
        iOwnAddresses.append(Plain(address));
}

void PeerAddressRule::Allow(const Endpoint& endpoint)
{
    const Endpoint normal{NormalHost(endpoint.host), endpoint.port};
    if (!iAllowed.contains(normal))
        iAllowed.append(normal);
}

QHostAddress PeerAddressRule::NumericHost(const QString& host)
{
    QString text = host.trimmed();
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2);
    if (text.contains(QLatin1Char(':'))) {
        QHostAddress v6;
        return v6.setAddress(text) ? v6 : QHostAddress();
    }
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (text.isEmpty())
        return QHostAddress();
    // inet_aton reads the old forms too (one to four parts, each decimal,
    // octal with a leading 0 or hex with 0x), which the system's resolver
    // also takes for addresses; it stops at the first blank, so anything
    // but those characters is a name.
    for (const QChar c : text) {
        const char latin = c.toLatin1();
        const bool allowed = (latin >= '0' && latin <= '9') || (latin >= 'a' && latin <= 'f') ||
                             (latin >= 'A' && latin <= 'F') || latin == 'x' || latin == 'X' || latin == '.';
        if (!allowed)
            return QHostAddress();
    }
    in_addr address{};
    if (::inet_aton(text.toLatin1().constData(), &address) == 0)
        return QHostAddress();
    return QHostAddress(ntohl(address.s_addr));
}

QString PeerAddressRule::NormalHost(const QString& host)
{
    // Blanks and trailing dots come off in any order ("a. ", "a .", a dot
    // after a non-ASCII blank), so that the result is its own normal form and
    // a number behind them is judged as the address it is.
    QString name = host.toLower();
    for (;;) {
        name = name.trimmed();
        if (!name.endsWith(QLatin1Char('.')))
            break;
        name.chop(1);
    }
    QHostAddress numeric = NumericHost(host);
    if (numeric.isNull())
        numeric = NumericHost(name);
    if (!numeric.isNull())
        return Plain(numeric).toString();
    return name;
}

bool PeerAddressRule::IsPublic(const QHostAddress& address)
{
    if (address.isNull())
        return false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return IsPublicV4(address.toIPv4Address());
    return IsPublicV6(address.toIPv6Address());
}

bool PeerAddressRule::IsConfigured(const QString& host, quint16 port) const
{
    const QString name = NormalHost(host);
    for (const Endpoint& endpoint : iAllowed) {
        if (endpoint.host == name && (endpoint.port < 0 || endpoint.port == port))
            return true;
    }
    return false;
}

bool PeerAddressRule::IsAllowedAddress(const QHostAddress& address) const
{
    const QHostAddress plain = Plain(address);
    return IsPublic(plain) && !iOwnAddresses.contains(plain);
}

bool PeerAddressRule::Allows(const QString& host, quint16 port, const QHostAddress& address) const
{
    if (IsConfigured(host, port))
        return true;
    // An endpoint given as an address is the same service under any name.
    if (!address.isNull() && IsConfigured(Plain(address).toString(), port))
        return true;
    return IsAllowedAddress(address);
}

QList<PeerAddressRule::Endpoint> PeerAddressRule::ParseHostList(const QString& text)
{
    QList<Endpoint> endpoints;
    const QStringList words =
        QString(text).replace(QLatin1Char(','), QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        QString host = word;
        int port = -1;
        const qsizetype close = word.indexOf(QLatin1Char(']'));
        const qsizetype colon = word.lastIndexOf(QLatin1Char(':'));
        const bool bracketed = word.startsWith(QLatin1Char('['));
        // A bare IPv6 address has colons but no port.
        const bool hasPort =
            bracketed ? colon > close : (colon > 0 && word.indexOf(QLatin1Char(':')) == colon);
        if (hasPort) {
            bool ok = false;
            port = word.mid(colon + 1).toInt(&ok);
            if (!ok || port <= 0 || port > 65535)
                continue;
            host = word.left(colon);
        }
        host = NormalHost(host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host);
        if (host.isEmpty() || host.contains(QLatin1Char('/')) || host.contains(QLatin1Char('@')))
            continue;
        const Endpoint endpoint{host, port};
        if (!endpoints.contains(endpoint))
            endpoints.append(endpoint);
    }
    return endpoints;
}

namespace {

QList<PeerAddressRule::Endpoint> EndpointsIn(const IniFile& settings, const QStringList& sections)
{
    using Endpoint = PeerAddressRule::Endpoint;
    QList<Endpoint> endpoints;
    for (const QString& name : sections) {
        for (const QString& key : settings.Keys(name)) {
            QString value;
            if (!settings.GetKeyValue(name, key, value))
                continue;
            const QUrl url(value.trimmed(), QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || url.host().isEmpty() ||
                (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                continue;
            const Endpoint endpoint{PeerAddressRule::NormalHost(url.host()),
                                    url.port(scheme == QLatin1String("https") ? 443 : 80)};
            if (!endpoints.contains(endpoint))
                endpoints.append(endpoint);
        }
    }
    QString extra;
    if (settings.GetKeyValue(QStringLiteral("LocalProxy"), QStringLiteral("AllowedHosts"), extra)) {
        for (const Endpoint& endpoint : PeerAddressRule::ParseHostList(extra)) {
            if (!endpoints.contains(endpoint))
                endpoints.append(endpoint);
        }
    }
    return endpoints;
}

} // namespace

QList<PeerAddressRule::Endpoint> PeerAddressRule::ConfiguredEndpoints(const IniFile& settings)
{
    return EndpointsIn(settings,
                       {QStringLiteral("App"), QStringLiteral("Config"), QStringLiteral("UrlRewrite")});
}

QList<PeerAddressRule::Endpoint> PeerAddressRule::UserEndpoints(const IniFile& preferences)
{
    return EndpointsIn(preferences, {QStringLiteral("Config"), QStringLiteral("UrlRewrite")});
}
