/*
 * Reserves both guest address windows as inaccessible mappings on the first call and keeps the
 * outcome for later ones.
 */
#include "guest_windows.h"

#include <stdint.h>
#include <sys/mman.h>

#include "core/memory.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

static int test_reserve(uint32_t begin, uint32_t end) {
    void* want = (void*)(uintptr_t)begin;
    void* got = mmap(want, end - begin, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == want) return 0;
    // Kernels that do not know the flag treat the address as a hint and may map elsewhere; that
    // mapping is released.
    if (got != MAP_FAILED) munmap(got, end - begin);
    return -1;
}

int test_reserve_guest_windows(void) {
    static int result = 1;
    if (result == 1) {
        result = 0;
        if (test_reserve(GUEST_IMAGE_LOW, GUEST_IMAGE_HIGH) != 0) result = -1;
        if (test_reserve(GUEST_WINDOW_BASE, GUEST_WINDOW_END) != 0) result = -1;
        mem_mark_loader_reservations();
    }
    return result;
}
