// For unit tests that touch guest memory: reserves the guest windows the way
// TheVantrels does before the runtime is loaded, then lets the memory
// component adopt them as log_init would. Safe to call more than once.
#pragma once

// 0, or -1 when a window could not be reserved (something already there).
int test_reserve_guest_windows(void);

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "core/memory.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

// A mapping the runtime did not make.
inline void* test_foreign_page(uint32_t address) {
    void* want = (void*)(uintptr_t)address;
    void* got = mmap(want, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    return got == want ? got : nullptr;
}

// What /proc/self/maps says about an address, read here on its own.
struct test_maps_entry {
    bool found;
    uint32_t start, end;
    char perms[5];
};

inline test_maps_entry test_maps_at(uint32_t address) {
    test_maps_entry e = {};
    FILE* f = fopen("/proc/self/maps", "r");
    if (!f) return e;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        unsigned long long lo, hi;
        char perms[8];
        if (sscanf(line, "%llx-%llx %7s", &lo, &hi, perms) != 3) continue;
        if (address >= lo && address < hi) {
            e.found = true;
            e.start = (uint32_t)lo;
            e.end = (uint32_t)hi;
            memcpy(e.perms, perms, 4);
            break;
        }
    }
    fclose(f);
    return e;
}

// Fixtures: the guest windows reserved; Window also has the contiguous window mapped.
class Memory : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(test_reserve_guest_windows(), 0); }
};

class Window : public Memory {
  protected:
    void SetUp() override {
        Memory::SetUp();
        ASSERT_EQ(mem_map_contiguous_window(), 0);
    }
};
