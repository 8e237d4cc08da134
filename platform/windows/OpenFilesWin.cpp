#include "OpenFiles.h"

namespace Platform {

// Sockets and files are handles without a per-process limit worth counting.
long long OpenFileLimit()
{
    return -1;
}

bool RaiseOpenFileLimit(long long*, long long*)
{
    return false;
}

int OpenFileCount()
{
    return -1;
}

} // namespace Platform
