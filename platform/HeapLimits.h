#pragma once

namespace Platform {

// Keeps the C heap from holding on to the large buffers a long transfer
// passes through. glibc raises its threshold for serving an allocation from
// its own mapping each time such a mapping is freed, after which the 1 MiB
// pieces of a download or an unpack come from the heaps of the threads that
// touch them and stay resident once freed: tens of megabytes for nothing.
// Called once, first thing in main.
void BoundHeapGrowth();

} // namespace Platform
