#include "HeapLimits.h"

#include <malloc.h>

namespace Platform {

void BoundHeapGrowth()
{
    // A fixed threshold also turns off the one that moves: every allocation
    // of 256 KiB or more is a mapping of its own, given back when freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Not an arena per thread: the few threads that move data share two.
    mallopt(M_ARENA_MAX, 2);
}

} // namespace Platform
