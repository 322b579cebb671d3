// Guest memory: mapping, the arena and the contiguous window (the kernel's
// memory exports: kernel/memory_exports). Every case runs in a fresh process
// (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "guest_windows.h"
#include "test_support.h"
#include "core/memory.h"

namespace {

// Checks guest memory through the allocators' own records and through the mappings the process
// really has. A typical case asks for memory at a fixed or chosen address, then looks the result
// up with mem_region_find, mem_is_ours, mem_mapped_bit or test_maps_at. Refused requests are
// followed by checks that cursors, records and mappings are as before. Expected addresses are
// exact constants, so they hold only while the cursors stand at their starting values, and the
// calls inside a case depend on their order.
uint32_t addr(const void* p) { return (uint32_t)(uintptr_t)p; }
uint8_t* ptr(uint32_t a) { return (uint8_t*)(uintptr_t)a; }

}  // namespace

TEST_F(Memory, LoaderReservationsAreOurs) {
    EXPECT_TRUE(mem_is_ours(0x10000));
    EXPECT_TRUE(mem_is_ours(0x714fff));
    // The granule the reservation only partly covered was completed.
    EXPECT_TRUE(mem_is_ours(0x71ffff));
    EXPECT_TRUE(mem_is_ours(0x80000000u));
    EXPECT_TRUE(mem_is_ours(0x87ffffffu));
    EXPECT_FALSE(mem_is_ours(0x88000000u));
    EXPECT_FALSE(mem_is_ours(GUEST_ARENA_BASE));
    // Owned and mapped are separate states: a reserved range is ours, but its mapped bit stays
    // clear until something is committed there.
    EXPECT_FALSE(mem_mapped_bit(0x80000000u));
}

TEST_F(Memory, ArenaBlocksHaveGuardGaps) {
    // One page of data plus one guard page is 0x2000 bytes, which rounds up to one 64 KB granule,
    // so consecutive small blocks start 0x10000 apart.
    EXPECT_EQ(addr(mem_guest_alloc(4096)), 0x10000000u);
    EXPECT_EQ(addr(mem_guest_alloc(4096)), 0x10010000u);
    // 64 KB + 1 page: the gap still holds a page, so the next block moves on two granules.
    EXPECT_EQ(addr(mem_guest_alloc(0x10000)), 0x10020000u);
    EXPECT_EQ(mem_arena_cursor, 0x10040000u);
    uint32_t size = 0;
    // Any address inside a block finds its base; 0x10020fff is in the middle of the third one.
    EXPECT_EQ(mem_region_find(0x10020fffu, &size), 0x10020000u);
    EXPECT_EQ(size, 0x10000u);
    // The first byte past the block lies in its guard gap: below the cursor, yet part of no
    // region.
    EXPECT_EQ(mem_region_find(0x10030000u, &size), 0u);
    EXPECT_EQ(test_maps_at(0x10000000).perms[2], 'x');
}

TEST_F(Memory, ArenaSkipsForeignMapping) {
    uint8_t* other = (uint8_t*)test_foreign_page(GUEST_ARENA_BASE);
    ASSERT_NE(other, nullptr);
    memset(other, 0x5A, 0x1000);
    uint8_t* block = (uint8_t*)mem_guest_alloc(4096);
    // The foreign page takes only 4 KB, but the block lands 1 MB further on, not in the next
    // granule.
    EXPECT_EQ(addr(block), 0x10100000u);
    EXPECT_EQ(other[0], 0x5A);
    EXPECT_EQ(other[0xFFF], 0x5A);
    EXPECT_FALSE(mem_is_ours(GUEST_ARENA_BASE));
    EXPECT_TRUE(mem_is_ours(0x10100000u));
    EXPECT_FALSE(mem_mapped_bit(GUEST_ARENA_BASE));
}

TEST_F(Memory, FailedRequestLeavesCursor) {
    // Something foreign near the top: 1.5 GB from the cursor cannot be had.
    ASSERT_NE(test_foreign_page(0x6FF00000u), nullptr);
    testing::internal::CaptureStderr();
    // From 0x10000000 this would end at 0x70000000, so the foreign page at 0x6FF00000 lies inside
    // the range and the whole request fails.
    EXPECT_EQ(mem_guest_alloc(0x60000000u), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "guest arena exhausted (1610612736 bytes)\n");
    EXPECT_EQ(mem_arena_cursor, GUEST_ARENA_BASE);
    EXPECT_FALSE(test_maps_at(GUEST_ARENA_BASE).found) << "the failed claim was not undone";
    EXPECT_EQ(addr(mem_guest_alloc(4096)), GUEST_ARENA_BASE);
    // Past the end of the arena at once.
    EXPECT_EQ(mem_guest_alloc(0x60000000u), nullptr);
    // From 0x10010000 the same size would end at 0x70010000.
    EXPECT_EQ(mem_arena_cursor, 0x10010000u);
    // Rounding that would wrap.
    EXPECT_EQ(mem_guest_alloc(0xFFFFF001u), nullptr);
    EXPECT_EQ(mem_guest_alloc(0), nullptr);
    // 0xFFFFF001 rounded up to a page is 0x100000000, which is 0 in 32 bits; without a check it
    // would pass for a tiny request. Neither it nor the zero size may move the cursor.
    EXPECT_EQ(mem_arena_cursor, 0x10010000u);
}

TEST(WindowMapping, HeldBySomeoneElse) {
    // Only the last page of the window is taken, yet nothing of it may stay mapped: it is had
    // whole or not at all. The case uses no fixture because under Memory the range at 80000000 is
    // already ours at the start.
    ASSERT_NE(test_foreign_page(0x87FFF000u), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(mem_map_contiguous_window(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot map the contiguous window at 80000000\n");
    EXPECT_FALSE(test_maps_at(0x80000000u).found);
    EXPECT_FALSE(mem_is_ours(0x80000000u));
}

TEST_F(Memory, PartialClaimIsUndone) {
    ASSERT_EQ(host_map_fixed(0x20000000u, 0x1000), 0x20000000u);
    memset(ptr(0x20000000u), 0x77, 0x1000);
    ASSERT_NE(test_foreign_page(0x20020000u), nullptr);
    // Claims 0x1fff0000 first, keeps 0x20000000 (ours), then meets the foreign page.
    EXPECT_EQ(host_map_fixed(0x1FFF0000u, 0x40000), 0u);
    // Undoing covers just the granules this call claimed. The one at 0x20000000 was ours before,
    // so it keeps its ownership, its mapped bit and its contents.
    EXPECT_FALSE(test_maps_at(0x1FFF0000u).found);
    EXPECT_FALSE(test_maps_at(0x20010000u).found);
    EXPECT_FALSE(mem_is_ours(0x1FFF0000u));
    EXPECT_FALSE(mem_is_ours(0x20010000u));
    EXPECT_FALSE(mem_mapped_bit(0x1FFF0000u));
    EXPECT_TRUE(mem_mapped_bit(0x20000000u));
    EXPECT_EQ(ptr(0x20000000u)[0xFFF], 0x77);
    // The foreign page that stopped the claim is neither replaced nor reprotected.
    EXPECT_EQ(test_maps_at(0x20020000u).perms[1], 'w');
}

TEST_F(Memory, MapFixedRefusesEmptyAndWrappingRanges) {
    EXPECT_EQ(host_map_fixed(0x30000000u, 0), 0u);
    // The end would be 0x100001000, past the 32-bit address space. Zero is the failure result
    // here, since a success returns the address.
    EXPECT_EQ(host_map_fixed(0xFFFFF000u, 0x2000), 0u);
    EXPECT_EQ(mem_map_region(0x30000000u, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(mem_region_count, 0u);
}

TEST_F(Memory, ImageRangeMapsInsideTheReservation) {
    // The size is rounded up to whole pages: 0x6FF001 becomes 0x700000, so the region ends at
    // 0x710000 and 0x70ffff is its last byte.
    EXPECT_EQ(mem_map_region(0x10000, 0x6FF001), 0x10000u);
    uint32_t size = 0;
    EXPECT_EQ(mem_region_find(0x700000, &size), 0x10000u);
    EXPECT_EQ(size, 0x700000u);
    EXPECT_EQ(ptr(0x10000)[0], 0);
    EXPECT_EQ(ptr(0x70ffff)[0], 0);
    test_maps_entry e = test_maps_at(0x10000);
    EXPECT_STREQ(e.perms, "rwxp");
    // The rest of the reservation stays reserved.
    EXPECT_STREQ(test_maps_at(0x710000).perms, "---p");
    EXPECT_FALSE(mem_is_readable(0x710000));
}

TEST_F(Window, ContiguousAllocations) {
    // 100 bytes take a full page, and the first block starts 64 KB into the window. There is no
    // guard gap: the cursor moves by 0x1000 only. A highest address of 0 sets no limit.
    EXPECT_EQ(mem_contiguous_alloc(100, 0, 0, 0), 0x80010000u);
    EXPECT_EQ(mem_contiguous_cursor, 0x80011000u);
    // Alignment.
    uint32_t a = mem_contiguous_alloc(0x1000, 0x100000, 0, 0);
    // The cursor at 0x80011000 moves up to the next multiple of 0x100000; the space passed over
    // belongs to no block.
    EXPECT_EQ(a, 0x80100000u);
    // Lowest acceptable address (physical) becomes a window address.
    uint32_t b = mem_contiguous_alloc(0x1000, 0, 0x01000000, 0xFFFFFFFFu);
    EXPECT_EQ(b, 0x81000000u);
    // Highest: the last byte must lie at or below it.
    uint32_t cursor = mem_contiguous_cursor;
    // The next block would be physical 0x01001000 to 0x01001FFF, so a limit of 0x01000000 refuses
    // it and a limit of exactly 0x01001FFF lets it through.
    EXPECT_EQ(mem_contiguous_alloc(0x1000, 0, 0, 0x01000000), 0u);
    EXPECT_EQ(mem_contiguous_alloc(0x1000, 0, 0, 0x01001FFF), 0x81001000u);
    // Alignments up to a page, powers of two or not, mean a page.
    for (uint32_t small : {1u, 3u, 0x0C00u, 0x1000u}) {
        cursor = mem_contiguous_cursor;
        EXPECT_EQ(mem_contiguous_alloc(0x1000, small, 0, 0), cursor) << small;
    }
    cursor = mem_contiguous_cursor;
    // Too large, wrapping sizes and bad alignments leave the cursor.
    EXPECT_EQ(mem_contiguous_alloc(200u << 20, 0, 0, 0), 0u);
    EXPECT_EQ(mem_contiguous_alloc(0xFFFFF001u, 0, 0, 0), 0u);
    EXPECT_EQ(mem_contiguous_alloc(0x1000, 0x3000, 0, 0), 0u);
    EXPECT_EQ(mem_contiguous_alloc(0x1000, 0x80000000u, 0, 0), 0u);
    // 200 MB exceeds the 128 MB window. 0x3000 is above a page and no power of two. 0x80000000 is
    // one, but the next multiple above the cursor is 2^32.
    EXPECT_EQ(mem_contiguous_cursor, cursor);
    EXPECT_EQ(mem_contiguous_size(0x80100fffu), 0x1000u);
    // This address was skipped when the second block was aligned, so no block holds it.
    EXPECT_EQ(mem_contiguous_size(0x80011000u), 0u);
    // The window is not a region.
    EXPECT_EQ(mem_region_count, 0u);
}

// Past the end of either table, allocations still succeed but are not recorded.
TEST_F(Window, FullTablesStillAllocate) {
    for (uint32_t i = 0; i < MEM_REGION_MAX; i++) ASSERT_NE(mem_guest_alloc(4096), nullptr) << i;
    EXPECT_EQ(mem_region_count, (uint32_t)MEM_REGION_MAX);
    uint32_t last = mem_region_table[MEM_REGION_MAX - 1].base;
    EXPECT_EQ(mem_region_find(last, nullptr), last);
    uint32_t extra = addr(mem_guest_alloc(4096));
    ASSERT_EQ(extra, last + 0x10000);
    // The unrecorded block is real memory, so a result of 0 from mem_region_find does not prove
    // that an address is unmapped.
    EXPECT_TRUE(mem_is_readable(extra));
    EXPECT_EQ(mem_region_count, (uint32_t)MEM_REGION_MAX);
    EXPECT_EQ(mem_region_find(extra, nullptr), 0u);

    for (uint32_t i = 0; i < MEM_CONTIGUOUS_MAX; i++) ASSERT_NE(mem_contiguous_alloc(4096, 0, 0, 0), 0u) << i;
    EXPECT_EQ(mem_contiguous_count, (uint32_t)MEM_CONTIGUOUS_MAX);
    uint32_t top = mem_contiguous_cursor - 0x1000;
    EXPECT_EQ(mem_contiguous_size(top), 0x1000u);
    // Dirties the page that comes next, to show that a block is zeroed even when the table has no
    // room to record it.
    memset(ptr(mem_contiguous_cursor), 0xAB, 0x1000);
    uint32_t more = mem_contiguous_alloc(4096, 0, 0, 0);
    ASSERT_EQ(more, top + 0x1000);
    EXPECT_EQ(ptr(more)[0xFFF], 0);
    EXPECT_EQ(mem_contiguous_count, (uint32_t)MEM_CONTIGUOUS_MAX);
    EXPECT_EQ(mem_contiguous_size(more), 0u);
}

TEST_F(Window, ContiguousBlocksAreZeroed) {
    memset(ptr(0x80010000u), 0xEE, 0x3000);
    uint32_t a = mem_contiguous_alloc(0x2000, 0, 0, 0);
    ASSERT_EQ(a, 0x80010000u);
    for (uint32_t i = 0; i < 0x2000; i++) ASSERT_EQ(ptr(a)[i], 0) << i;
    // Three pages were dirtied and two allocated: clearing stops at the end of the block.
    EXPECT_EQ(ptr(0x80012000u)[0], 0xEE);
}

TEST_F(Memory, IsReadable) {
    static int own_data = 1;
    // The probe also answers for the runtime's own data. addr keeps the low 32 bits, so this
    // relies on static data lying below 4 GB.
    EXPECT_TRUE(mem_is_readable(addr(&own_data)));
    EXPECT_FALSE(mem_is_readable(0));
    EXPECT_FALSE(mem_is_readable(0x80000000u));  // reserved, not committed
    ASSERT_EQ(host_map_fixed(0x40000000u, 0x1000), 0x40000000u);
    EXPECT_TRUE(mem_mapped_bit(0x40000000u));
    EXPECT_TRUE(mem_is_readable(0x40000fffu));
    // Readability goes by page: the next page is refused although it shares the 64 KB granule.
    EXPECT_FALSE(mem_is_readable(0x40001000u));
}

// Where a sandbox refuses process_vm_readv, the probe still answers.
static int readable_without_process_vm_readv(void) {
    // Codes 10 and 11 mean the set-up failed, 1 to 3 that the probe answered wrongly.
    if (test_deny_syscall(SYS_process_vm_readv, EPERM) != 0) return 10;
    static int own_data = 1;
    char byte;
    struct iovec local = {&byte, 1}, remote = {&own_data, 1};
    // Makes sure the call really is refused; otherwise the checks below would pass without testing
    // the other way of probing.
    if (syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0) != -1 || errno != EPERM) return 11;
    if (!mem_is_readable(addr(&own_data))) return 1;
    if (mem_is_readable(0)) return 2;
    if (mem_is_readable(0x80000000u)) return 3;  // reserved, not committed
    return 0;
}

TEST_F(Memory, IsReadableInASandbox) {
    // The threadsafe style runs the test binary afresh for the child, and the denied system call
    // stays confined to that process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(readable_without_process_vm_readv()), ::testing::ExitedWithCode(0), "");
}

namespace {
void* alloc_many(void* out) {
    uint32_t* blocks = (uint32_t*)out;
    for (int i = 0; i < 64; i++) {
        // Sizes run from 0x1000 to 0x1000 + 63 * 0x100 = 0x4F00, so block and guard page still fit
        // one granule. The 64 rounds must match EACH, the length of the row passed in.
        blocks[i] = addr(mem_guest_alloc(0x1000 + (uint32_t)i * 0x100));
        // Offset 0xFFF exists in the smallest block too. A failed allocation is stored as 0 and
        // left for the main thread to report.
        if (blocks[i]) ptr(blocks[i])[0x1000 - 1] = (uint8_t)i;
    }
    return nullptr;
}
}  // namespace

TEST_F(Memory, ConcurrentArenaBlocksNeverOverlap) {
    enum { THREADS = 4, EACH = 64 };
    static uint32_t blocks[THREADS][EACH];
    pthread_t t[THREADS];
    // Each thread writes only its own row, so the rows need no lock; they are read after all
    // threads are joined.
    for (int i = 0; i < THREADS; i++) ASSERT_EQ(pthread_create(&t[i], nullptr, alloc_many, blocks[i]), 0);
    for (int i = 0; i < THREADS; i++) pthread_join(t[i], nullptr);
    std::vector<uint32_t> all;
    for (auto& row : blocks)
        for (uint32_t b : row) {
            ASSERT_NE(b, 0u);
            ASSERT_EQ(b % 0x10000, 0u);
            all.push_back(b);
        }
    std::sort(all.begin(), all.end());
    // Every block is at most 0x1400 bytes and has a 64 KB granule of its own.
    for (size_t i = 1; i < all.size(); i++) EXPECT_GE(all[i] - all[i - 1], 0x10000u);
    EXPECT_EQ(mem_region_count, (uint32_t)(THREADS * EACH));
    // Blocks sharing memory would have overwritten each other's tag.
    for (int i = 0; i < THREADS; i++)
        for (int k = 0; k < EACH; k++) EXPECT_EQ(ptr(blocks[i][k])[0xFFF], (uint8_t)k);
}

TEST_F(Memory, MemtraceReportsMappings) {
    setenv("MOVRA_MEMTRACE", "30000000-30100000", 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(mem_map_region(0x30000000u, 0x2000), 0x30000000u);
    ASSERT_EQ(mem_map_region(0x40000000u, 0x1000), 0x40000000u);  // outside the traced range
    ASSERT_EQ(mem_region_free(0x30000000u, nullptr), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The end is exclusive: 30000000 + 2000. Pieces of the line are searched for because the
    // thread number varies.
    EXPECT_NE(out.find("[memtrace] map 30000000-30002000 thread "), std::string::npos) << out;
    EXPECT_NE(out.find(": free - protect 0x1 allocation 00000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find(": ok\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[memtrace] unmap 30000000-30002000 thread "), std::string::npos) << out;
    // The map line shows the range as it was before the call, free; the unmap line shows it still
    // committed, before it goes.
    EXPECT_NE(out.find("commit private protect 0x40 allocation 30000000 (ours)"), std::string::npos) << out;
    EXPECT_EQ(out.find("40000000"), std::string::npos) << out;
}
