// Heap allocations counted while a function runs. The unit binary is linked
// with malloc, calloc, realloc and aligned_alloc wrapped (-Wl,--wrap), so
// every allocation the runtime's code makes passes through alloc_count.cpp.
#pragma once
#include <stdint.h>

void test_allocation_counting(bool on);
uint32_t test_allocations_counted(void);

template <class F>
uint32_t test_count_allocations(F fn) {
    test_allocation_counting(true);
    fn();
    test_allocation_counting(false);
    return test_allocations_counted();
}
