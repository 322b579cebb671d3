// The kernel's memory exports over guest memory. Every case runs in a fresh
// process (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <string.h>

#include "core/memory.h"
#include "guest_windows.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"
#include "kernel/memory_exports.h"

namespace {

krnl_handler handler(const char* name) {
    for (const mem_export& e : mem_export_list)
        if (strcmp(e.name, name) == 0) return e.handler;
    ADD_FAILURE() << "no export " << name;
    return nullptr;
}

uint64_t call(const char* name, std::initializer_list<uint32_t> list) {
    uint32_t args[16] = {};
    int i = 0;
    for (uint32_t v : list) args[i++] = v;
    return handler(name)(nullptr, args);
}

uint32_t addr(const void* p) { return (uint32_t)(uintptr_t)p; }
uint8_t* ptr(uint32_t a) { return (uint8_t*)(uintptr_t)a; }

}  // namespace

TEST_F(Memory, NtAllocateVirtualMemoryStatuses) {
    // Inside an existing region: success without a new region.
    uint32_t base = 0, size = 0x4000;
    ASSERT_EQ(call("NtAllocateVirtualMemory", {addr(&base), 0, addr(&size), 0x3000, 4}), 0u);
    ptr(base)[0x1000] = 9;
    uint32_t count = mem_region_count;
    uint32_t inner = base + 0x1234, inner_size = 0x100;
    EXPECT_EQ(call("NtAllocateVirtualMemory", {addr(&inner), 0, addr(&inner_size), 0x1000, 4}), 0u);
    EXPECT_EQ(inner, base + 0x1000);
    EXPECT_EQ(inner_size, 0x1000u);
    EXPECT_EQ(mem_region_count, count);
    EXPECT_EQ(ptr(base)[0x1000], 9);

    // A fixed range over someone else's memory.
    ASSERT_NE(test_foreign_page(0x50000000u), nullptr);
    uint32_t fixed = 0x50000000u, fixed_size = 0x1000;
    EXPECT_EQ(call("NtAllocateVirtualMemory", {addr(&fixed), 0, addr(&fixed_size), 0x3000, 4}), 0xC0000017u);
    // Sizes that wrap, zero sizes, null pointers.
    uint32_t any = 0, huge = 0xFFFFF001u;
    EXPECT_EQ(call("NtAllocateVirtualMemory", {addr(&any), 0, addr(&huge), 0x3000, 4}), 0xC0000017u);
    uint32_t top = 0xFFFFE000u, top_size = 0x3000;
    EXPECT_EQ(call("NtAllocateVirtualMemory", {addr(&top), 0, addr(&top_size), 0x3000, 4}), 0xC0000017u);
    uint32_t zero = 0;
    EXPECT_EQ(call("NtAllocateVirtualMemory", {addr(&any), 0, addr(&zero), 0x3000, 4}), 0xC0000017u);
    EXPECT_EQ(call("NtAllocateVirtualMemory", {0, 0, addr(&size), 0x3000, 4}), 0xC000000Du);
    EXPECT_EQ(mem_region_count, count);
}

TEST_F(Memory, NtQueryAndProtect) {
    uint32_t base = 0, size = 0x3000;
    ASSERT_EQ(call("NtAllocateVirtualMemory", {addr(&base), 0, addr(&size), 0x3000, 4}), 0u);
    uint32_t info[7];
    EXPECT_EQ(call("NtQueryVirtualMemory", {base + 0x1800, addr(info)}), 0u);
    const uint32_t inside[7] = {base + 0x1000, base, 4, 0x2000, 0x1000, 4, 0x20000};
    for (int i = 0; i < 7; i++) EXPECT_EQ(info[i], inside[i]) << i;
    EXPECT_EQ(call("NtQueryVirtualMemory", {0x60000123u, addr(info)}), 0u);
    const uint32_t outside[7] = {0x60000000u, 0, 0, 0x1000, 0x10000, 1, 0};
    for (int i = 0; i < 7; i++) EXPECT_EQ(info[i], outside[i]) << i;

    uint32_t pbase = base, psize = 0x1000, old = 0;
    EXPECT_EQ(call("NtProtectVirtualMemory", {addr(&pbase), addr(&psize), 0x02, addr(&old)}), 0u);
    EXPECT_EQ(old, 4u);
}

TEST_F(Window, MmExports) {
    uint32_t a = (uint32_t)call("MmAllocateContiguousMemory", {0x1800});
    EXPECT_EQ(a, 0x80010000u);
    EXPECT_EQ(call("MmQueryAllocationSize", {a + 0x1fff}), 0x2000u);
    uint32_t b = (uint32_t)call("MmAllocateContiguousMemoryEx", {0x1000, 0x01000000, 0xFFFFFFFFu, 0x10000, 4});
    EXPECT_EQ(b, 0x81000000u);
    EXPECT_EQ(call("MmAllocateContiguousMemoryEx", {0x1000, 0, 0xFFFFFFFFu, 0x1800, 4}), 0u);
    EXPECT_EQ(call("MmAllocateContiguousMemory", {200u << 20}), 0u);
    EXPECT_EQ(call("MmGetPhysicalAddress", {0x81234567u}), 0x01234567u);
    EXPECT_EQ(call("MmGetPhysicalAddress", {0x10000000u}), 0x10000000u);
    EXPECT_EQ(call("MmGetPhysicalAddress", {0x88000000u}), 0x88000000u);
    EXPECT_EQ(call("MmFreeContiguousMemory", {a}), 0u);
    EXPECT_EQ(call("MmPersistContiguousMemory", {a, 0x1000, 1}), 0u);
    EXPECT_EQ(mem_contiguous_size(a), 0x2000u);  // never freed

    uint32_t s = (uint32_t)call("MmAllocateSystemMemory", {0x2001, 4});
    EXPECT_EQ(s, 0x10000000u);
    EXPECT_EQ(call("MmQueryAllocationSize", {s + 0x2fff}), 0x3000u);
    EXPECT_EQ(call("MmQueryAllocationSize", {0x60000000u}), 0u);
    EXPECT_EQ(call("MmFreeSystemMemory", {s, 0x2001}), 3u);
    EXPECT_EQ(call("MmFreeSystemMemory", {s, 0x2001}), 0u);
    EXPECT_EQ(call("MmAllocateSystemMemory", {0x70000000u, 4}), 0u);

    EXPECT_EQ(call("MmQueryAddressProtect", {s}), 4u);
    EXPECT_EQ(call("MmSetAddressProtect", {s, 0x1000, 2}), 0u);
    EXPECT_EQ(call("MmLockUnlockBufferPages", {s, 0x1000, 0}), 0u);
    EXPECT_EQ(call("MmLockUnlockPhysicalPage", {s, 0}), 0u);

    uint32_t stats[9];
    memset(stats, 0xFF, sizeof stats);
    stats[0] = 36;
    EXPECT_EQ(call("MmQueryStatistics", {addr(stats)}), 0u);
    const uint32_t want[9] = {36, 0x4000, 0x2000, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 9; i++) EXPECT_EQ(stats[i], want[i]) << i;
    stats[0] = 32;
    EXPECT_EQ(call("MmQueryStatistics", {addr(stats)}), 0xC000000Du);
    EXPECT_EQ(call("MmQueryStatistics", {0}), 0xC000000Du);
}

TEST(Pool, ExExports) {
    uint32_t p = (uint32_t)call("ExAllocatePoolWithTag", {100, 0x656D6F4D});
    ASSERT_NE(p, 0u);
    for (int i = 0; i < 100; i++) EXPECT_EQ(ptr(p)[i], 0);
    EXPECT_EQ(call("ExQueryPoolBlockSize", {p}), 100u);
    EXPECT_EQ(call("ExFreePool", {p}), 0u);
    EXPECT_EQ(call("ExFreePool", {0}), 0u);
    // size + 16 would wrap.
    EXPECT_EQ(call("ExAllocatePoolWithTag", {0xFFFFFFF8u, 0}), 0u);
}

TEST(Pool, ClaimGpuInstanceMemoryIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint32_t padding = 0;
    EXPECT_EXIT(call("MmClaimGpuInstanceMemory", {0x5000, addr(&padding)}), ::testing::ExitedWithCode(3), "");
}

TEST(Exports, TwentyOneInOrdinalOrder) {
    const uint32_t want[MEM_EXPORT_COUNT] = {15, 17, 23, 165, 166, 167, 168, 171, 172, 173, 175,
                                             176, 178, 179, 180, 181, 182, 184, 199, 204, 217};
    for (int i = 0; i < MEM_EXPORT_COUNT; i++) {
        EXPECT_EQ(mem_export_list[i].ordinal, want[i]);
        EXPECT_NE(mem_export_list[i].handler, nullptr);
        EXPECT_STREQ(mem_export_list[i].name, krnl_export_table[want[i]].name);
    }
    mem_register_exports();
    for (uint32_t ordinal : want) EXPECT_TRUE(krnl_is_implemented(ordinal)) << ordinal;
}

TEST_F(Memory, DecommitKeepsMemoryAndReleaseFreesIt) {
    uint32_t base = 0, size = 0x2800;
    ASSERT_EQ(call("NtAllocateVirtualMemory", {addr(&base), 0, addr(&size), 0x3000, 4}), 0u);
    EXPECT_EQ(base, 0x10000000u);
    EXPECT_EQ(size, 0x3000u);
    memset(ptr(base), 0x11, size);
    EXPECT_STREQ(test_maps_at(base).perms, "rwxp");

    uint32_t fbase = base, fsize = 0x1000;
    EXPECT_EQ(call("NtFreeVirtualMemory", {addr(&fbase), addr(&fsize), 0x4000}), 0u);
    EXPECT_TRUE(mem_is_readable(base));
    EXPECT_EQ(ptr(base)[0x2fff], 0x11);

    fsize = 0;
    EXPECT_EQ(call("NtFreeVirtualMemory", {addr(&fbase), addr(&fsize), 0x8000}), 0u);
    EXPECT_EQ(fsize, 0x3000u);
    test_maps_entry e = test_maps_at(base);
    ASSERT_TRUE(e.found) << "released range must stay reserved";
    EXPECT_STREQ(e.perms, "---p");
    EXPECT_LE(e.start, base);
    EXPECT_GE(e.end, base + 0x3000);
    EXPECT_FALSE(mem_mapped_bit(base));
    EXPECT_FALSE(mem_is_readable(base));
    EXPECT_EQ(mem_region_find(base, nullptr), 0u);
    EXPECT_EQ(call("NtFreeVirtualMemory", {addr(&fbase), addr(&fsize), 0x8000}), 0xC000000Du);

    // Mapped again at the same place, it comes back zeroed.
    uint32_t again = base, again_size = 0x1000;
    EXPECT_EQ(call("NtAllocateVirtualMemory", {addr(&again), 0, addr(&again_size), 0x3000, 4}), 0u);
    EXPECT_EQ(again, base);
    EXPECT_EQ(ptr(base)[0], 0);
}

TEST_F(Window, AllocationInsideTheWindowKeepsLiveBytes) {
    memset(ptr(0x80500000u), 0x42, 0x2000);
    uint32_t base = 0x80500800u, size = 0x1000;
    EXPECT_EQ(call("NtAllocateVirtualMemory", {addr(&base), 0, addr(&size), 0x1000, 4}), 0u);
    EXPECT_EQ(base, 0x80500000u);
    EXPECT_EQ(size, 0x2000u);  // the pages that hold [0x80500800, 0x80501800)
    EXPECT_EQ(ptr(0x80500000u)[0], 0x42);
    EXPECT_EQ(ptr(0x80501fffu)[0], 0x42);
}
