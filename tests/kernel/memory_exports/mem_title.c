// Memory exports called by a title through its kernel thunks, with their
// success and failure statuses.
#include "guest.h"

KSTDCALL(uint32_t, NtAllocateVirtualMemory, uint32_t* base, uint32_t zero_bits, uint32_t* size, uint32_t type,
         uint32_t protect);
KSTDCALL(uint32_t, NtFreeVirtualMemory, uint32_t* base, uint32_t* size, uint32_t type);
KSTDCALL(uint32_t, NtQueryVirtualMemory, uint32_t base, uint32_t* info);
KSTDCALL(uint32_t, NtProtectVirtualMemory, uint32_t* base, uint32_t* size, uint32_t protect, uint32_t* old);
KSTDCALL(uint32_t, MmAllocateContiguousMemory, uint32_t size);
KSTDCALL(uint32_t, MmAllocateContiguousMemoryEx, uint32_t size, uint32_t lowest, uint32_t highest, uint32_t alignment,
         uint32_t protect);
KSTDCALL(void, MmFreeContiguousMemory, uint32_t base);
KSTDCALL(void, MmPersistContiguousMemory, uint32_t base, uint32_t size, uint32_t persist);
KSTDCALL(uint32_t, MmGetPhysicalAddress, uint32_t base);
KSTDCALL(uint32_t, MmAllocateSystemMemory, uint32_t size, uint32_t protect);
KSTDCALL(uint32_t, MmFreeSystemMemory, uint32_t base, uint32_t size);
KSTDCALL(uint32_t, MmQueryAllocationSize, uint32_t base);
KSTDCALL(uint32_t, MmQueryAddressProtect, uint32_t base);
KSTDCALL(void, MmSetAddressProtect, uint32_t base, uint32_t size, uint32_t protect);
KSTDCALL(uint32_t, MmLockUnlockBufferPages, uint32_t base, uint32_t size, uint32_t unlock);
KSTDCALL(uint32_t, MmLockUnlockPhysicalPage, uint32_t base, uint32_t unlock);
KSTDCALL(uint32_t, MmQueryStatistics, uint32_t* stats);
KSTDCALL(uint32_t, ExAllocatePoolWithTag, uint32_t size, uint32_t tag);
KSTDCALL(void, ExFreePool, uint32_t block);
KSTDCALL(uint32_t, ExQueryPoolBlockSize, uint32_t block);

#define NT(name, n, ...) CALL_STDCALL(kthunk_##name, n, ##__VA_ARGS__)

static void virtual_memory(void) {
    uint32_t base = 0, size = 0x2800;
    CHECK_EQ(NT(NtAllocateVirtualMemory, 5, (uint32_t)&base, 0, (uint32_t)&size, 0x3000, 4), 0);
    CHECK(base >= 0x10000000 && base < 0x70000000 && (base & 0xFFFF) == 0);
    CHECK_EQ(size, 0x3000);
    uint8_t* p = (uint8_t*)base;
    CHECK_EQ(p[0] | p[0x2FFF], 0);
    p[0x2FFF] = 0x5A;

    // A range inside the block: no new mapping, the bytes stay.
    uint32_t inner = base + 0x1100, inner_size = 0x10;
    CHECK_EQ(NT(NtAllocateVirtualMemory, 5, (uint32_t)&inner, 0, (uint32_t)&inner_size, 0x1000, 4), 0);
    CHECK_EQ(inner, base + 0x1000);
    CHECK_EQ(inner_size, 0x1000);
    CHECK_EQ(p[0x2FFF], 0x5A);

    uint32_t info[7];
    CHECK_EQ(NT(NtQueryVirtualMemory, 2, base + 0x2000, (uint32_t)info), 0);
    CHECK_EQ(info[0], base + 0x2000);
    CHECK_EQ(info[1], base);
    CHECK_EQ(info[3], 0x1000);
    CHECK_EQ(info[4], 0x1000);
    CHECK_EQ(info[6], 0x20000);
    CHECK_EQ(NT(NtQueryVirtualMemory, 2, 0x6FFF0000, (uint32_t)info), 0);
    CHECK_EQ(info[4], 0x10000);
    CHECK_EQ(info[5], 1);

    uint32_t pbase = base, psize = 0x1000, old = 0;
    CHECK_EQ(NT(NtProtectVirtualMemory, 4, (uint32_t)&pbase, (uint32_t)&psize, 2, (uint32_t)&old), 0);
    CHECK_EQ(old, 4);

    // Decommit does nothing: still readable.
    uint32_t fbase = base, fsize = 0x1000;
    CHECK_EQ(NT(NtFreeVirtualMemory, 3, (uint32_t)&fbase, (uint32_t)&fsize, 0x4000), 0);
    CHECK_EQ(p[0x2FFF], 0x5A);
    fsize = 0;
    CHECK_EQ(NT(NtFreeVirtualMemory, 3, (uint32_t)&fbase, (uint32_t)&fsize, 0x8000), 0);
    CHECK_EQ(fsize, 0x3000);
    CHECK_EQ(NT(NtFreeVirtualMemory, 3, (uint32_t)&fbase, (uint32_t)&fsize, 0x8000), 0xC000000D);

    uint32_t any = 0, huge = 0xFFFFF001;
    CHECK_EQ(NT(NtAllocateVirtualMemory, 5, (uint32_t)&any, 0, (uint32_t)&huge, 0x3000, 4), 0xC0000017);
    uint32_t top = 0xFFFFE000, top_size = 0x3000;
    CHECK_EQ(NT(NtAllocateVirtualMemory, 5, (uint32_t)&top, 0, (uint32_t)&top_size, 0x3000, 4), 0xC0000017);
}

static void contiguous_memory(void) {
    uint32_t a = NT(MmAllocateContiguousMemory, 1, 0x1800);
    CHECK(a >= 0x80010000 && a < 0x88000000 && (a & 0xFFF) == 0);
    CHECK_EQ(NT(MmQueryAllocationSize, 1, a + 0x1FFF), 0x2000);
    CHECK_EQ(NT(MmGetPhysicalAddress, 1, a), a & 0x7FFFFFFF);
    CHECK_EQ(NT(MmGetPhysicalAddress, 1, 0x12345678), 0x12345678);
    uint32_t b = NT(MmAllocateContiguousMemoryEx, 5, 0x1000, 0x01000000, 0xFFFFFFFF, 0x10000, 4);
    CHECK(b >= 0x81000000 && (b & 0xFFFF) == 0);
    CHECK_EQ(NT(MmAllocateContiguousMemoryEx, 5, 0x1000, 0, 0xFFFFFFFF, 0x1800, 4), 0);
    CHECK_EQ(NT(MmAllocateContiguousMemory, 1, 200u << 20), 0);
    NT(MmFreeContiguousMemory, 1, a);
    NT(MmPersistContiguousMemory, 3, a, 0x1000, 1);
    CHECK_EQ(NT(MmQueryAllocationSize, 1, a), 0x2000);
}

static void system_memory(void) {
    uint32_t s = NT(MmAllocateSystemMemory, 2, 0x2001, 4);
    CHECK(s >= 0x10000000 && s < 0x70000000);
    CHECK_EQ(NT(MmQueryAllocationSize, 1, s + 0x2FFF), 0x3000);
    CHECK_EQ(NT(MmQueryAddressProtect, 1, s), 4);
    NT(MmSetAddressProtect, 3, s, 0x1000, 2);
    CHECK_EQ(NT(MmLockUnlockBufferPages, 3, s, 0x1000, 0), 0);
    CHECK_EQ(NT(MmLockUnlockPhysicalPage, 2, s, 0), 0);
    CHECK_EQ(NT(MmFreeSystemMemory, 2, s, 0x2001), 3);
    CHECK_EQ(NT(MmFreeSystemMemory, 2, s, 0x2001), 0);

    uint32_t stats[9] = {36, 7, 7, 7, 7, 7, 7, 7, 7};
    CHECK_EQ(NT(MmQueryStatistics, 1, (uint32_t)stats), 0);
    CHECK_EQ(stats[1], 0x4000);
    CHECK_EQ(stats[2], 0x2000);
    CHECK_EQ(stats[3] | stats[4] | stats[5] | stats[6] | stats[7] | stats[8], 0);
    stats[0] = 40;
    CHECK_EQ(NT(MmQueryStatistics, 1, (uint32_t)stats), 0xC000000D);
}

static void pool(void) {
    uint32_t p = NT(ExAllocatePoolWithTag, 2, 100, 0x6D656D54);
    CHECK(p != 0);
    CHECK_EQ(NT(ExQueryPoolBlockSize, 1, p), 100);
    CHECK_EQ(((uint8_t*)p)[99], 0);
    NT(ExFreePool, 1, p);
    CHECK_EQ(NT(ExAllocatePoolWithTag, 2, 0xFFFFFFF8, 0), 0);
}

void title_main(void) {
    virtual_memory();
    contiguous_memory();
    system_memory();
    pool();
}
