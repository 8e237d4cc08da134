#include "HeapLimits.h"

namespace Platform {

// The process heap gives large blocks back by itself.
void BoundHeapGrowth() {}

} // namespace Platform
