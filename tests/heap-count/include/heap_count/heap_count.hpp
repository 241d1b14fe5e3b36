// The heap allocations made through operator new in this process so far, in
// a program that links ulvo_heap_count (which replaces the global operator
// new and delete). The difference of two readings counts what lay between.
#pragma once

#include <cstdint>

namespace ulvotest {
uint64_t heapAllocations();
}  // namespace ulvotest
