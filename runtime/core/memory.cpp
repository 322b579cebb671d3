// Guest memory. On this host a reservation is a PROT_NONE, MAP_NORESERVE
// anonymous mapping, a commit is mprotect to read-write-execute, and a
// decommit maps a fresh reservation over the pages. Granules the runtime has
// not reserved itself are claimed with MAP_FIXED_NOREPLACE, which fails on
// anything already there, so a mapping never lands on a library, a heap or a
// thread stack.
#include "core/memory.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "core/host.h"
#include "core/log.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

mem_region mem_region_table[MEM_REGION_MAX];
uint32_t mem_region_count;
mem_region mem_contiguous_table[MEM_CONTIGUOUS_MAX];
uint32_t mem_contiguous_count;
uint32_t mem_arena_cursor = GUEST_ARENA_BASE;
uint32_t mem_contiguous_cursor = GUEST_CONTIGUOUS_START;
pthread_mutex_t mem_lock = PTHREAD_MUTEX_INITIALIZER;

// One bit per 64 KB granule: a reservation the runtime made (or was handed).
static uint8_t mem_ours_map[0x100000000ull / GUEST_GRANULE / 8];
// One bit per 4 KB page: committed by the runtime.
static uint8_t mem_mapped_map[0x100000000ull / GUEST_PAGE / 8];
// Serialises claims and commits, so two threads never claim the same granule
// and a failed call's undo cannot touch another call's claim. Taken inside
// mem_lock, never around it.
static pthread_mutex_t mem_map_mutex = PTHREAD_MUTEX_INITIALIZER;

static const int MEM_RESERVE_FLAGS = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
static const int MEM_RWX = PROT_READ | PROT_WRITE | PROT_EXEC;

static int mem_bit(const uint8_t* map, uint32_t i) { return (__atomic_load_n(&map[i >> 3], __ATOMIC_RELAXED) >> (i & 7)) & 1; }

// Sets or clears bits [first, last) with locked byte-wide operations.
static void mem_bits(uint8_t* map, uint32_t first, uint32_t last, int set) {
    uint32_t i = first;
    while (i < last) {
        uint32_t byte = i >> 3;
        uint8_t mask;
        uint32_t next;
        if ((i & 7) == 0 && last - i >= 8) {
            mask = 0xFF;
            next = i + 8;
        } else {
            mask = (uint8_t)(1u << (i & 7));
            next = i + 1;
        }
        if (set) __atomic_fetch_or(&map[byte], mask, __ATOMIC_SEQ_CST);
        else __atomic_fetch_and(&map[byte], (uint8_t)~mask, __ATOMIC_SEQ_CST);
        i = next;
    }
}

int mem_is_ours(uint32_t address) { return mem_bit(mem_ours_map, address / GUEST_GRANULE); }
int mem_mapped_bit(uint32_t address) { return mem_bit(mem_mapped_map, address / GUEST_PAGE); }
int mem_is_guest_address(uint32_t address) { return mem_is_ours(address) || mem_mapped_bit(address); }

// A reservation exactly at [lo, lo+size) that nothing else held; 0 or -1.
static int mem_reserve_new(uint64_t lo, uint64_t size) {
    if (size == 0 || lo + size > 0x100000000ull) return -1;
    void* want = (void*)(uintptr_t)lo;
    void* got = mmap(want, (size_t)size, PROT_NONE, MEM_RESERVE_FLAGS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) return -1;
    if (got != want) {  // a kernel that takes the flag for a hint
        munmap(got, (size_t)size);
        errno = EEXIST;
        return -1;
    }
    return 0;
}

// The next run [*start, *end) of granules that are not ours, at or after g
// and below stop; false when there is none.
static bool mem_foreign_run(uint64_t g, uint64_t stop, uint64_t* start, uint64_t* end) {
    while (g < stop && mem_bit(mem_ours_map, (uint32_t)g)) g++;
    if (g >= stop) return false;
    uint64_t e = g;
    while (e < stop && !mem_bit(mem_ours_map, (uint32_t)e)) e++;
    *start = g;
    *end = e;
    return true;
}

// Releases the claims of granules [g0, g_stop) that are not ours (made by the
// failing call, which marks them ours only once it has succeeded).
static void mem_undo_claims(uint64_t g0, uint64_t g_stop) {
    uint64_t start, end;
    for (uint64_t g = g0; mem_foreign_run(g, g_stop, &start, &end); g = end)
        munmap((void*)(uintptr_t)(start * GUEST_GRANULE), (size_t)((end - start) * GUEST_GRANULE));
}

uint32_t host_map_fixed(uint32_t address, uint32_t size) {
    if (size == 0 || !guest_range_fits(address, size)) return 0;
    uint64_t lo = address & ~(uint64_t)(GUEST_PAGE - 1);
    uint64_t hi = guest_round_up((uint64_t)address + size, GUEST_PAGE);
    uint64_t g0 = lo / GUEST_GRANULE, g1 = guest_round_up(hi, GUEST_GRANULE) / GUEST_GRANULE;

    pthread_mutex_lock(&mem_map_mutex);
    host_memtrace_region("map", (uint32_t)lo, (uint32_t)hi);
    // Acceptance, granule by granule: ours, or free enough to be claimed now.
    uint64_t start, end;
    for (uint64_t g = g0; mem_foreign_run(g, g1, &start, &end); g = end) {
        if (mem_reserve_new(start * GUEST_GRANULE, (end - start) * GUEST_GRANULE) != 0) {
            mem_undo_claims(g0, start);
            pthread_mutex_unlock(&mem_map_mutex);
            return 0;
        }
    }
    // Commit. Pages already committed keep their bytes; reserved ones come in zeroed.
    if (mprotect((void*)(uintptr_t)lo, (size_t)(hi - lo), MEM_RWX) != 0) {
        // Put back the pages this call made accessible before the failure.
        for (uint64_t p = lo; p < hi; p += GUEST_PAGE)
            if (!mem_bit(mem_mapped_map, (uint32_t)(p / GUEST_PAGE)) && mem_bit(mem_ours_map, (uint32_t)(p / GUEST_GRANULE)))
                mprotect((void*)(uintptr_t)p, GUEST_PAGE, PROT_NONE);
        mem_undo_claims(g0, g1);
        pthread_mutex_unlock(&mem_map_mutex);
        return 0;
    }
    mem_bits(mem_ours_map, (uint32_t)g0, (uint32_t)g1, 1);
    mem_bits(mem_mapped_map, (uint32_t)(lo / GUEST_PAGE), (uint32_t)(hi / GUEST_PAGE), 1);
    pthread_mutex_unlock(&mem_map_mutex);
    host_memtrace_ok((uint32_t)lo, (uint32_t)hi);
    return address;
}

void host_unmap_range(uint32_t address, uint32_t size) {
    if (size == 0) return;
    uint64_t lo = address & ~(uint64_t)(GUEST_PAGE - 1);
    uint64_t hi = guest_round_up((uint64_t)address + size, GUEST_PAGE);
    if (hi > 0x100000000ull) hi = 0x100000000ull;
    pthread_mutex_lock(&mem_map_mutex);
    mem_bits(mem_mapped_map, (uint32_t)(lo / GUEST_PAGE), (uint32_t)(hi / GUEST_PAGE), 0);
    host_memtrace_region("unmap", (uint32_t)lo, (uint32_t)hi);
    // Only inside our own reservations: a fresh reservation over the pages
    // drops their contents and keeps the range for a later mapping.
    uint64_t p = lo;
    while (p < hi) {
        if (!mem_is_ours((uint32_t)p)) {
            p = guest_round_up(p + 1, GUEST_GRANULE);
            continue;
        }
        uint64_t end = p;
        while (end < hi && mem_is_ours((uint32_t)end)) end = guest_round_up(end + 1, GUEST_GRANULE);
        if (end > hi) end = hi;
        mmap((void*)(uintptr_t)p, (size_t)(end - p), PROT_NONE, MEM_RESERVE_FLAGS | MAP_FIXED, -1, 0);
        p = end;
    }
    pthread_mutex_unlock(&mem_map_mutex);
}

// Whether [lo, hi) is wholly covered by anonymous PROT_NONE mappings.
static int mem_is_bare_reservation(uint32_t lo, uint32_t hi) {
    uint64_t a = lo;
    while (a < hi) {
        uint32_t start, end;
        int prot;
        char path[64];
        if (!host_maps_query((uint32_t)a, &start, &end, &prot, path, sizeof path)) return 0;
        if (prot != 0 || path[0]) return 0;
        a = end ? end : 0x100000000ull;
    }
    return 1;
}

// Marks the granules of [lo, hi) as ours; a partly covered end granule only
// when the rest of it can be reserved too.
static void mem_adopt_reservation(uint32_t lo, uint32_t hi) {
    uint64_t g_lo = lo & ~(uint64_t)(GUEST_GRANULE - 1), g_hi = guest_round_up(hi, GUEST_GRANULE);
    uint64_t first = g_lo / GUEST_GRANULE, last = g_hi / GUEST_GRANULE;
    if (g_lo < lo && !mem_is_ours((uint32_t)g_lo) && mem_reserve_new(g_lo, lo - g_lo) != 0) first++;
    if (g_hi > hi && !mem_bit(mem_ours_map, (uint32_t)(last - 1)) && mem_reserve_new(hi, g_hi - hi) != 0) last--;
    if (first < last) mem_bits(mem_ours_map, (uint32_t)first, (uint32_t)last, 1);
}

void mem_mark_loader_reservations(void) {
    pthread_mutex_lock(&mem_map_mutex);
    if (mem_is_bare_reservation(GUEST_IMAGE_LOW, GUEST_IMAGE_HIGH)) mem_adopt_reservation(GUEST_IMAGE_LOW, GUEST_IMAGE_HIGH);
    if (mem_is_bare_reservation(GUEST_WINDOW_BASE, GUEST_WINDOW_END)) mem_adopt_reservation(GUEST_WINDOW_BASE, GUEST_WINDOW_END);
    pthread_mutex_unlock(&mem_map_mutex);
}

bool mem_is_readable(uint32_t address) {
    if (mem_mapped_bit(address)) return true;
    return host_probe_readable(address, 1) != 0;
}

bool mem_range_readable(uint32_t address, uint32_t size) {
    return size != 0 && guest_range_fits(address, size) && mem_is_readable(address) &&
           mem_is_readable(address + size - 1);
}

bool mem_buffer_ok(uint32_t address, uint32_t size, bool write) {
    if (size == 0) return true;
    if (!guest_range_fits(address, size)) return false;
    const uint64_t last = (uint64_t)address + size - 1;
    uint64_t page = address & ~(uint64_t)(GUEST_PAGE - 1);
    while (page <= last) {
        uint32_t i = (uint32_t)(page / GUEST_PAGE);
        if ((i & 7) == 0 && __atomic_load_n(&mem_mapped_map[i >> 3], __ATOMIC_RELAXED) == 0xFF) {
            page += 8 * GUEST_PAGE;   // eight mapped pages at once
            continue;
        }
        if (mem_bit(mem_mapped_map, i)) {
            page += GUEST_PAGE;
            continue;
        }
        if (!write) {
            if (!host_probe_readable((uint32_t)page, 1)) return false;
            page += GUEST_PAGE;
            continue;
        }
        uint32_t end;
        int prot;
        if (!host_maps_query((uint32_t)page, 0, &end, &prot, 0, 0)) return false;
        if ((prot & (PROT_READ | PROT_WRITE)) != (PROT_READ | PROT_WRITE)) return false;
        if (end == 0) return true;   // the mapping reaches the top of the address space
        page = end;
    }
    return true;
}

int mem_map_contiguous_window(void) {
    if (!host_map_fixed(GUEST_WINDOW_BASE, GUEST_WINDOW_SIZE)) {
        log_fprintf(stderr, "cannot map the contiguous window at %08x\n", GUEST_WINDOW_BASE);
        return -1;
    }
    return 0;
}

static void mem_record_locked(uint32_t base, uint32_t size) {
    if (mem_region_count < MEM_REGION_MAX) mem_region_table[mem_region_count++] = {base, size};
}

uint32_t mem_map_region(uint32_t base, uint32_t size) {
    uint64_t rounded = guest_round_up(size, GUEST_PAGE);
    if (rounded == 0 || rounded > 0xFFFFFFFFull) return 0;
    if (!host_map_fixed(base, (uint32_t)rounded)) return 0;
    pthread_mutex_lock(&mem_lock);
    mem_record_locked(base, (uint32_t)rounded);
    pthread_mutex_unlock(&mem_lock);
    return base;
}

void* mem_guest_alloc(size_t size) {
    uint64_t rounded = guest_round_up(size, GUEST_PAGE);
    if (rounded == 0) return 0;
    pthread_mutex_lock(&mem_lock);
    uint32_t cursor = mem_arena_cursor;
    while ((uint64_t)cursor + rounded <= GUEST_ARENA_END) {
        if (host_map_fixed(cursor, (uint32_t)rounded)) {
            // A guard gap of at least one page before the next block.
            mem_arena_cursor = (uint32_t)guest_round_up((uint64_t)cursor + rounded + GUEST_PAGE, GUEST_GRANULE);
            mem_record_locked(cursor, (uint32_t)rounded);
            pthread_mutex_unlock(&mem_lock);
            return (void*)(uintptr_t)cursor;
        }
        cursor = (uint32_t)guest_round_up((uint64_t)cursor + 0x100000, GUEST_GRANULE);
    }
    // A request that fails as a whole leaves the cursor where it was, so
    // smaller requests still find the room below.
    pthread_mutex_unlock(&mem_lock);
    log_fprintf(stderr, "guest arena exhausted (%zu bytes)\n", rounded > 0xFFFFFFFFull ? size : (size_t)rounded);
    return 0;
}

uint32_t mem_region_find(uint32_t address, uint32_t* size_out) {
    uint32_t base = 0, size = 0;
    pthread_mutex_lock(&mem_lock);
    for (uint32_t i = 0; i < mem_region_count; i++) {
        const mem_region* r = &mem_region_table[i];
        if (address >= r->base && (uint64_t)address < (uint64_t)r->base + r->size) {
            base = r->base;
            size = r->size;
            break;
        }
    }
    pthread_mutex_unlock(&mem_lock);
    if (size_out) *size_out = size;
    return base;
}

int mem_region_free(uint32_t base, uint32_t* size_out) {
    uint32_t size = 0;
    int found = 0;
    pthread_mutex_lock(&mem_lock);
    for (uint32_t i = 0; i < mem_region_count; i++)
        if (mem_region_table[i].base == base) {
            size = mem_region_table[i].size;
            mem_region_table[i] = mem_region_table[--mem_region_count];
            found = 1;
            break;
        }
    pthread_mutex_unlock(&mem_lock);
    if (!found) return -1;
    host_unmap_range(base, size);
    if (size_out) *size_out = size;
    return 0;
}

uint32_t mem_contiguous_alloc(uint32_t size, uint32_t alignment, uint32_t lowest, uint32_t highest) {
    uint64_t rounded = guest_round_up(size, GUEST_PAGE);
    if (rounded > GUEST_WINDOW_SIZE) return 0;
    // Alignments up to a page become a page; a larger one must be a power of two.
    uint64_t align = alignment > GUEST_PAGE ? alignment : GUEST_PAGE;
    if (align & (align - 1)) return 0;
    pthread_mutex_lock(&mem_lock);
    uint64_t start = guest_round_up(mem_contiguous_cursor, align);
    uint64_t low = lowest ^ GUEST_WINDOW_BASE;
    if (start < low) start = guest_round_up(low, align);
    if (start + rounded > GUEST_WINDOW_END ||
        (highest != 0 && start + rounded - 1 - GUEST_WINDOW_BASE > highest)) {
        pthread_mutex_unlock(&mem_lock);
        return 0;
    }
    mem_contiguous_cursor = (uint32_t)(start + rounded);
    if (mem_contiguous_count < MEM_CONTIGUOUS_MAX) mem_contiguous_table[mem_contiguous_count++] = {(uint32_t)start, (uint32_t)rounded};
    pthread_mutex_unlock(&mem_lock);
    memset((void*)(uintptr_t)start, 0, (size_t)rounded);
    return (uint32_t)start;
}

uint32_t mem_contiguous_size(uint32_t address) {
    uint32_t size = 0;
    pthread_mutex_lock(&mem_lock);
    for (uint32_t i = mem_contiguous_count; i-- > 0;) {
        const mem_region* r = &mem_contiguous_table[i];
        if (address >= r->base && (uint64_t)address < (uint64_t)r->base + r->size) {
            size = r->size;
            break;
        }
    }
    pthread_mutex_unlock(&mem_lock);
    return size;
}
