#pragma once

// How many files (descriptors) the process may open and has open.
namespace Platform {

// The soft limit of open files; a negative number when there is none or it
// can't be read.
long long OpenFileLimit();

// Raises the soft limit to the hard limit. True when it was raised, with the
// limits before and after; false when it already was the hard limit or the
// system refused.
bool RaiseOpenFileLimit(long long* before, long long* after);

// Files open now; a negative number when the system can't tell.
int OpenFileCount();

} // namespace Platform
