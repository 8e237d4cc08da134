#pragma once

#include "harbornet_export.h"

#include <QHostAddress>
#include <QList>
#include <QString>

class IniFile;

// Where a request that comes from outside (a unit through the relay or the
// proxy, a redirect from a server) may lead. A unit needs the maker's
// services and the public internet, nothing else:
// - the configured endpoints (the hosts and ports of the maker's services in
//   installation's settings, the user's [Config] and [UrlRewrite], and
//   [LocalProxy] AllowedHosts) are allowed whatever they resolve to; the
//   service addresses the configuration feed wrote are not among them;
// - any other target is allowed only at a public address that is none of
//   this machine's own: never loopback, link-local, private, unique-local,
//   multicast or reserved ranges, and never their IPv4-mapped or embedded
//   forms.
// The rule is a plain value: the endpoints and this machine's addresses are
// given to it, so every case can be tried on its own. The caller checks the
// address it actually connects to, never one it looked up earlier.
class HARBORNET_EXPORT PeerAddressRule
{
public:
    struct Endpoint
    {
        QString host;  // normal form (NormalHost)
        int port = -1; // -1: every port of the host
        bool operator==(const Endpoint& other) const { return host == other.host && port == other.port; }
    };

    PeerAddressRule() = default;
    PeerAddressRule(const QList<Endpoint>& allowed, const QList<QHostAddress>& ownAddresses);

    // host:port is one of the configured endpoints (by name or, for an
    // endpoint given as an address, by that address).
    bool IsConfigured(const QString& host, quint16 port) const;
    // A target that is not configured may go to this address.
    bool IsAllowedAddress(const QHostAddress& address) const;
    // The target as asked for (host, port) and the address it leads to.
    bool Allows(const QString& host, quint16 port, const QHostAddress& address) const;

    // The installation's settings (the shipped application settings): every
    // http or https address among the values of [App], [Config] and
    // [UrlRewrite] (the maker's services as installed), and the entries of
    // [LocalProxy] AllowedHosts.
    static QList<Endpoint> ConfiguredEndpoints(const IniFile& settings);
    // The user's preferences: the same, but never [App]. There the
    // configuration feed writes its service addresses, and the feed is a
    // peer of the maker's: an address it names is reached under the address
    // rule like any other target, so that it can't open this machine or its
    // network to a unit.
    static QList<Endpoint> UserEndpoints(const IniFile& preferences);
    // "host", "host:port", "[v6]:port", separated by commas or spaces;
    // entries that can't be read are skipped.
    static QList<Endpoint> ParseHostList(const QString& text);

    // Not in a range that stays inside a machine or a local network.
    static bool IsPublic(const QHostAddress& address);
    // The address a host names without a look-up: the usual forms and the
    // old numeric ones ("2130706433", "0177.0.0.1", "0x7f.1", "127.1"),
    // "[v6]"; null for a name.
    static QHostAddress NumericHost(const QString& host);
    // Lower case, without brackets and a trailing dot; a numeric host as its
    // address in the usual form.
    static QString NormalHost(const QString& host);

    const QList<Endpoint>& AllowedEndpoints() const { return iAllowed; }
    // One more configured endpoint.
    void Allow(const Endpoint& endpoint);

private:
    QList<Endpoint> iAllowed;
    QList<QHostAddress> iOwnAddresses;
};
