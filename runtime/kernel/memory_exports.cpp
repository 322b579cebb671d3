// The kernel's memory exports over the guest memory of core/memory.h.
#include "kernel/memory_exports.h"

#include <stdlib.h>
#include <string.h>

#include "core/guest.h"
#include "core/memory.h"
#include "core/xstatus.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"

// Only MEM_RELEASE is tested on input; the other values are only written out as answers to the
// guest.
enum : uint32_t {
    MEM_RELEASE = 0x8000,
    MEM_COMMIT_STATE = 0x1000,
    MEM_FREE_STATE = 0x10000,
    MEM_PRIVATE_TYPE = 0x20000,
    GUEST_PAGE_NOACCESS = 0x01,
    GUEST_PAGE_READWRITE = 0x04,
};

// (BaseAddress*, ZeroBits, RegionSize*, AllocationType, Protect)
static uint64_t NtAllocateVirtualMemory(gate_frame*, uint32_t* args) {
    // Base and size are in-out dwords in guest memory: read as the request and overwritten only on
    // success, so a failed call leaves both unchanged. The allocation type and protection are not
    // looked at, so a reserve and a commit take the same path.
    uint32_t* base_io = (uint32_t*)guest_ptr(args[0]);
    uint32_t* size_io = (uint32_t*)guest_ptr(args[2]);
    if (!base_io || !size_io) return XSTATUS_INVALID_PARAMETER;
    uint32_t want = *base_io;
    uint32_t base;
    uint64_t size;
    // A base below one page, zero included, leaves the choice of address to the allocator.
    if (want < GUEST_PAGE) {
        size = guest_round_up(*size_io, GUEST_PAGE);
        // Rounding is done in 64 bits because a size within the last page below 4 GB rounds up to
        // 0x100000000, which the dword written back could not hold.
        if (size == 0 || size > 0xFFFFFFFFull) return XSTATUS_NO_MEMORY;
        void* block = mem_guest_alloc((size_t)size);
        if (!block) return XSTATUS_NO_MEMORY;
        base = (uint32_t)(uintptr_t)block;
    } else {
        // The pages that hold [want, want + size), also for a base inside a page.
        base = want & ~(GUEST_PAGE - 1);
        // The end is rounded from want, not from base, or the last bytes could be left out. With 4
        // KB pages, want 0x12345 and size 0x1000 give base 0x12000, end 0x14000 and size 0x2000.
        uint64_t end = guest_round_up((uint64_t)want + *size_io, GUEST_PAGE);
        size = end - base;
        // Zero is tested on the request itself: for a base inside a page the rounded size would
        // still be one page. The range check comes before size is narrowed to 32 bits for the
        // mapping.
        if (*size_io == 0 || !guest_range_fits(base, end - base)) return XSTATUS_NO_MEMORY;
        uint32_t region_size;
        uint32_t region = mem_region_find(base, &region_size);
        // A region size of 0 means that no region holds base. A request wholly inside an existing
        // region, such as a commit after a reserve, succeeds without mapping again; one that runs
        // past the region's end goes to mem_map_region.
        int inside = region_size && end <= (uint64_t)region + region_size;
        if (!inside && !mem_map_region(base, (uint32_t)size)) return XSTATUS_NO_MEMORY;
    }
    *base_io = base;
    *size_io = (uint32_t)size;
    return XSTATUS_SUCCESS;
}

// (BaseAddress*, RegionSize*, FreeType)
static uint64_t NtFreeVirtualMemory(gate_frame*, uint32_t* args) {
    if (!(args[2] & MEM_RELEASE)) return XSTATUS_SUCCESS;  // decommit: all memory stays committed
    uint32_t* base_io = (uint32_t*)guest_ptr(args[0]);
    uint32_t* size_io = (uint32_t*)guest_ptr(args[1]);
    if (!base_io) return XSTATUS_INVALID_PARAMETER;
    uint32_t size;
    // The size the caller passes in is never read: the region is released by its base, and its own
    // size is reported back.
    if (mem_region_free(*base_io, &size) != 0) return XSTATUS_INVALID_PARAMETER;
    if (size_io) *size_io = size;
    return XSTATUS_SUCCESS;
}

// (BaseAddress, MEMORY_BASIC_INFORMATION*)
static uint64_t NtQueryVirtualMemory(gate_frame*, uint32_t* args) {
    uint32_t* info = (uint32_t*)guest_ptr(args[1]);
    if (!info) return XSTATUS_INVALID_PARAMETER;
    uint32_t page = args[0] & ~(GUEST_PAGE - 1);
    uint32_t size;
    uint32_t region = mem_region_find(args[0], &size);
    if (size) {
        info[0] = page;
        info[1] = region;
        info[2] = GUEST_PAGE_READWRITE;
        // The size counts from the queried page to the region's end, not from the region's start:
        // a region at 0x10000 of 0x5000 bytes queried at 0x12345 gives page 0x12000 and size
        // 0x3000.
        info[3] = (uint32_t)((uint64_t)region + size - page);
        info[4] = MEM_COMMIT_STATE;
        info[5] = GUEST_PAGE_READWRITE;
        info[6] = MEM_PRIVATE_TYPE;
    } else {
        // A free address is reported as a single page, not as the whole gap, so a caller that
        // walks the address space crosses a gap page by page.
        info[0] = page;
        info[1] = 0;
        info[2] = 0;
        info[3] = GUEST_PAGE;
        info[4] = MEM_FREE_STATE;
        info[5] = GUEST_PAGE_NOACCESS;
        info[6] = 0;
    }
    return XSTATUS_SUCCESS;
}

// (BaseAddress*, RegionSize*, NewProtect, OldProtect*)
static uint64_t NtProtectVirtualMemory(gate_frame*, uint32_t* args) {
    // No protection is changed; the old one is reported as read-write, as NtQueryVirtualMemory
    // does for mapped memory.
    uint32_t* old = (uint32_t*)guest_ptr(args[3]);
    if (old) *old = GUEST_PAGE_READWRITE;
    return XSTATUS_SUCCESS;
}

// (NumberOfBytes)
static uint64_t MmAllocateContiguousMemory(gate_frame*, uint32_t* args) {
    return mem_contiguous_alloc(args[0], GUEST_PAGE, 0, 0xFFFFFFFFu);
}

// (NumberOfBytes, LowestAcceptableAddress, HighestAcceptableAddress, Alignment, ProtectionType)
static uint64_t MmAllocateContiguousMemoryEx(gate_frame*, uint32_t* args) {
    // The export takes the alignment after the address limits, the allocator before them, hence
    // the changed order.
    return mem_contiguous_alloc(args[0], args[3], args[1], args[2]);
}

// (BaseAddress)
static uint64_t MmGetPhysicalAddress(gate_frame*, uint32_t* args) {
    uint32_t a = args[0];
    // Inside the window the top bit is cleared, so 0x80010000 there becomes 0x00010000; an address
    // outside it is returned unchanged.
    return a >= GUEST_WINDOW_BASE && a < GUEST_WINDOW_END ? a & 0x7FFFFFFFu : a;
}

// (NumberOfBytes, Protect)
static uint64_t MmAllocateSystemMemory(gate_frame*, uint32_t* args) { return (uint32_t)(uintptr_t)mem_guest_alloc(args[0]); }

// (BaseAddress, NumberOfBytes): the pages freed
static uint64_t MmFreeSystemMemory(gate_frame*, uint32_t* args) {
    uint32_t size;
    // A base that cannot be freed counts as 0 pages, the export's only sign of failure.
    if (mem_region_free(args[0], &size) != 0) return 0;
    return size / GUEST_PAGE;
}

// (BaseAddress)
static uint64_t MmQueryAllocationSize(gate_frame*, uint32_t* args) {
    // Contiguous blocks are asked first; for other addresses the size of the region found is the
    // answer, and 0 if there is none.
    uint32_t size = mem_contiguous_size(args[0]);
    if (size) return size;
    mem_region_find(args[0], &size);
    return size;
}

static uint64_t MmQueryAddressProtect(gate_frame*, uint32_t*) { return GUEST_PAGE_READWRITE; }

// (MM_STATISTICS*): nine dwords, the first its length
static uint64_t MmQueryStatistics(gate_frame*, uint32_t* args) {
    uint32_t* stats = (uint32_t*)guest_ptr(args[0]);
    // The caller must set the first dword to 36, nine dwords of four bytes, before the call;
    // otherwise nothing is written.
    if (!stats || stats[0] != 36) return XSTATUS_INVALID_PARAMETER;
    stats[1] = 0x4000;  // total physical pages (64 MB)
    // Both page counts are constants and do not follow what the other exports allocate or free.
    stats[2] = 0x2000;  // available pages
    for (int i = 3; i < 9; i++) stats[i] = 0;
    return XSTATUS_SUCCESS;
}

static uint64_t MmClaimGpuInstanceMemory(gate_frame* frame, uint32_t*) {
    krnl_fatal(frame, "MmClaimGpuInstanceMemory (GPU instance memory) reached");
}

// Pool blocks: 16 bytes of header whose first dword is the size.
// (NumberOfBytes, Tag)
static uint64_t ExAllocatePoolWithTag(gate_frame*, uint32_t* args) {
    uint32_t size = args[0];
    // The largest size accepted is 0xFFFFFFEF, so that adding the header cannot pass 32 bits.
    if (size > 0xFFFFFFFFu - 16) return 0;
    uint32_t* block = (uint32_t*)calloc(1, (size_t)size + 16);
    if (!block) return 0;
    block[0] = size;
    // Four dwords are the 16 header bytes, so the guest's pointer keeps the block's 16-byte
    // alignment. ExFreePool and ExQueryPoolBlockSize step back by the same amount and so take only
    // pointers returned here.
    return (uint32_t)(uintptr_t)(block + 4);
}

// (P)
static uint64_t ExFreePool(gate_frame*, uint32_t* args) {
    if (args[0]) free((uint32_t*)guest_ptr(args[0]) - 4);
    return 0;
}

// (PoolBlock)
static uint64_t ExQueryPoolBlockSize(gate_frame*, uint32_t* args) { return args[0] ? ((uint32_t*)guest_ptr(args[0]))[-4] : 0; }

// The entry count must match MEM_EXPORT_COUNT: with fewer, the rest would be zeroed and registered
// as ordinal 0 with a null handler.
const mem_export mem_export_list[MEM_EXPORT_COUNT] = {
    {15, "ExAllocatePoolWithTag", ExAllocatePoolWithTag},
    {17, "ExFreePool", ExFreePool},
    {23, "ExQueryPoolBlockSize", ExQueryPoolBlockSize},
    {165, "MmAllocateContiguousMemory", MmAllocateContiguousMemory},
    {166, "MmAllocateContiguousMemoryEx", MmAllocateContiguousMemoryEx},
    {167, "MmAllocateSystemMemory", MmAllocateSystemMemory},
    {168, "MmClaimGpuInstanceMemory", MmClaimGpuInstanceMemory},
    {171, "MmFreeContiguousMemory", krnl_return_zero},
    {172, "MmFreeSystemMemory", MmFreeSystemMemory},
    {173, "MmGetPhysicalAddress", MmGetPhysicalAddress},
    {175, "MmLockUnlockBufferPages", krnl_return_zero},
    {176, "MmLockUnlockPhysicalPage", krnl_return_zero},
    {178, "MmPersistContiguousMemory", krnl_return_zero},
    {179, "MmQueryAddressProtect", MmQueryAddressProtect},
    {180, "MmQueryAllocationSize", MmQueryAllocationSize},
    {181, "MmQueryStatistics", MmQueryStatistics},
    {182, "MmSetAddressProtect", krnl_return_zero},
    {184, "NtAllocateVirtualMemory", NtAllocateVirtualMemory},
    {199, "NtFreeVirtualMemory", NtFreeVirtualMemory},
    {204, "NtProtectVirtualMemory", NtProtectVirtualMemory},
    {217, "NtQueryVirtualMemory", NtQueryVirtualMemory},
};

void mem_register_exports(void) {
    for (const mem_export& e : mem_export_list) krnl_register_handler(e.ordinal, e.handler);
}
