// Heap allocations made anywhere in the process (the plugin, libFLAC, libogg,
// the host), counted by standing in for the C allocator's entry points.
#pragma once

#include <cstdint>

namespace bench {

// Allocation calls (malloc, calloc, realloc, the aligned ones) made so far.
uint64_t HeapAllocations();

} // namespace bench
