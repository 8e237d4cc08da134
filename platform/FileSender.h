#pragma once

#include <QtGlobal>

// Hands file content to a connected socket inside the kernel, without copying
// it through the program's memory.
namespace Platform {

// Sends up to count bytes of the open file (its native handle) from offset to
// the non-blocking socket. Returns the bytes sent, 0 when the socket can take
// nothing now, or -1 when this is not possible here (the caller copies then).
qint64 SendFileToSocket(qintptr socket, qintptr fileHandle, qint64 offset, qint64 count);

} // namespace Platform
