#pragma once

#include <cstddef>

// The memory the C library's allocator keeps after it is freed.
namespace platform::freed_memory {

// Hands the freed memory that the allocator still holds, in every thread's arena, back to the system
// (malloc_trim(3)). Without it, the peak of large transient work (a recording's processing: its audio,
// requests and replies, the widgets that show the result) stays in the process for the rest of its run. Takes
// a few milliseconds; call it after such work, not in a loop.
void release();

// The resident memory of this process in bytes (from /proc/self/statm); 0 when it cannot be read.
std::size_t residentBytes();

} // namespace platform::freed_memory
