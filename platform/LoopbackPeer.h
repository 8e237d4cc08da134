#pragma once

#include <QHostAddress>
#include <QString>

// Who is at the other end of a connection over this machine's loopback. A
// local service meant for the user who runs the program (a page for the
// user's browser) serves a peer only when the peer's socket is that user's:
// on a machine with other users, any of them can reach 127.0.0.1.
namespace Platform {
namespace LoopbackPeer {

// The connection from peer (address, port) to our local (address, port)
// belongs, at the peer's end, to the user who runs this process. False when
// the peer's socket is another user's, or when its owner can't be found (it
// is not on this machine, or it closed already). Where the system can't tell
// (Windows), true. reason, when given, says why not.
bool IsSameUser(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local, quint16 localPort,
                QString* reason = nullptr);

// The same for a connected socket, by its native descriptor (before a Qt
// socket takes it).
bool IsSameUser(qintptr socketDescriptor, QString* reason = nullptr);

} // namespace LoopbackPeer
} // namespace Platform
