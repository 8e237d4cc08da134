#include "LoopbackPeer.h"

namespace Platform {
namespace LoopbackPeer {

// The owner of a loopback peer's socket would come from the extended TCP
// tables (the owning process, then its token); until that is written the
// check lets every peer through, as before.
bool IsSameUser(const QHostAddress&, quint16, const QHostAddress&, quint16, QString*)
{
    return true;
}

bool IsSameUser(qintptr, QString*)
{
    return true;
}

} // namespace LoopbackPeer
} // namespace Platform
