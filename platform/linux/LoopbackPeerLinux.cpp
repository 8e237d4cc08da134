#include "LoopbackPeer.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {
namespace LoopbackPeer {
namespace {

// An IPv4-mapped IPv6 address is its IPv4 address.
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

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6), as the kernel
// prints them: each 32-bit word in the machine's own byte order.
bool ParseEndpoint(const QByteArray& text, QHostAddress& address, quint16& port)
{
    const int colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    bool ok = false;
    port = quint16(text.mid(colon + 1).toUInt(&ok, 16));
    if (!ok)
        return false;
    quint8 bytes[16];
    for (int word = 0; word < colon / 8; ++word) {
        const quint32 value = text.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (colon == 8) {
        quint32 v4 = 0;
        for (int i = 0; i < 4; ++i)
            v4 = (v4 << 8) | bytes[i];
        address = QHostAddress(v4);
    } else {
        address = Plain(QHostAddress(bytes));
    }
    return true;
}

// The owner of the socket at `from` connected to `to`, from one of the
// kernel's tables; -1 when no row has it.
qint64 OwnerIn(const QString& table, const QHostAddress& from, quint16 fromPort, const QHostAddress& to,
               quint16 toPort)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The first line names the columns.
    file.readLine();
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 8)
            continue;
        QHostAddress localAddress, remoteAddress;
        quint16 localPort = 0, remotePort = 0;
        if (!ParseEndpoint(fields.at(1), localAddress, localPort) ||
            !ParseEndpoint(fields.at(2), remoteAddress, remotePort))
            continue;
        if (localPort != fromPort || remotePort != toPort || localAddress != from || remoteAddress != to)
            continue;
        bool ok = false;
        const qint64 uid = fields.at(7).toLongLong(&ok);
        return ok ? uid : -1;
    }
    return -1;
}

// A socket address as Qt's address and port; false for a family other than IP.
bool FromSockaddr(const sockaddr_storage& storage, QHostAddress& address, quint16& port)
{
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        address = QHostAddress(ntohl(v4.sin_addr.s_addr));
        port = ntohs(v4.sin_port);
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        address = QHostAddress(v6.sin6_addr.s6_addr);
        port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

} // namespace

bool IsSameUser(qintptr socketDescriptor, QString* reason)
{
    sockaddr_storage peer{}, local{};
    socklen_t peerLength = sizeof(peer), localLength = sizeof(local);
    QHostAddress peerAddress, localAddress;
    quint16 peerPort = 0, localPort = 0;
    if (::getpeername(int(socketDescriptor), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ::getsockname(int(socketDescriptor), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        !FromSockaddr(peer, peerAddress, peerPort) || !FromSockaddr(local, localAddress, localPort)) {
        if (reason)
            *reason = QStringLiteral("the connection has no IP peer");
        return false;
    }
    return IsSameUser(peerAddress, peerPort, localAddress, localPort, reason);
}

bool IsSameUser(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local, quint16 localPort,
                QString* reason)
{
    const QHostAddress from = Plain(peer);
    const QHostAddress to = Plain(local);
    // The peer's own row: its end is the local address of that socket. An
    // IPv4 peer may have an IPv6 socket (an IPv4-mapped address in tcp6).
    qint64 owner = OwnerIn(QStringLiteral("/proc/net/tcp"), from, peerPort, to, localPort);
    if (owner < 0)
        owner = OwnerIn(QStringLiteral("/proc/net/tcp6"), from, peerPort, to, localPort);
    if (owner == qint64(::getuid()))
        return true;
    if (reason) {
        *reason =
            owner < 0
                ? QStringLiteral("no socket of this machine is at %1:%2").arg(from.toString()).arg(peerPort)
                : QStringLiteral("the peer at %1:%2 is user %3")
                      .arg(from.toString())
                      .arg(peerPort)
                      .arg(owner);
    }
    return false;
}

} // namespace LoopbackPeer
} // namespace Platform
