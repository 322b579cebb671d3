/*
 * Passes the wrapped heap calls on to the real allocator and adds one to a shared counter while
 * counting is on. The linker's --wrap option sends calls of malloc to __wrap_malloc and resolves
 * __real_malloc to the original. Switching on clears the counter first; switching off keeps it to
 * be read.
 */
#include "alloc_count.h"

#include <stddef.h>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
}

static bool counting;
static uint32_t counted;

void test_allocation_counting(bool on) {
    if (on) counted = 0;
    __atomic_store_n(&counting, on, __ATOMIC_SEQ_CST);
}

uint32_t test_allocations_counted(void) { return __atomic_load_n(&counted, __ATOMIC_SEQ_CST); }

static void count(void) {
    if (__atomic_load_n(&counting, __ATOMIC_RELAXED)) __atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED);
}

extern "C" {
void* __wrap_malloc(size_t size) {
    count();
    return __real_malloc(size);
}
void* __wrap_calloc(size_t n, size_t size) {
    count();
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t size) {
    count();
    return __real_realloc(p, size);
}
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
    count();
    return __real_aligned_alloc(alignment, size);
}
}
