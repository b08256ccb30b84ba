// Copying bytes out of a memory mapping of a file without trusting that the
// file still has them: a program that ignores the lock may cut the file while
// it is mapped, and touching the lost part raises SIGBUS. GuardedCopy catches
// that one fault and reports it as a failed copy, which the caller treats as a
// short read.
#pragma once

#include <cstddef>

namespace platform::run {

// Copies n bytes from src (inside a file mapping) to dst. False when the
// mapping no longer has them. The first call installs the SIGBUS handler; a
// fault outside a guarded copy gets the disposition that was there before.
bool GuardedCopy(void* dst, const void* src, size_t n);

// Runs fn(arg), which reads a mapping; false when the mapping no longer had
// what fn touched. REQUIRES: fn creates no object with a destructor (a fault
// leaves fn without unwinding) and writes only through arg.
bool GuardedRun(void (*fn)(void*), void* arg);

}  // namespace platform::run
