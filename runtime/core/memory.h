// Guest memory: fixed guest ranges mapped in the host process, the record of
// what was mapped, the guest arena and the contiguous window (the layout is
// core/guest.h; the kernel's memory exports are kernel/memory_exports.cpp).
//
// Locks: mem_lock (the tables and both cursors) is taken before the mapping
// mutex inside memory.cpp, never the other way round.
#pragma once
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "core/guest.h"

enum : uint32_t {
    MEM_REGION_MAX = 8192,
    MEM_CONTIGUOUS_MAX = 4096,
};

struct mem_region {
    uint32_t base, size;
};

// Mapped guest ranges (the XBE image, arena blocks, fixed ranges of
// NtAllocateVirtualMemory, device RAM) and the contiguous allocations.
// Guarded by mem_lock, like both cursors.
extern mem_region mem_region_table[MEM_REGION_MAX];
extern uint32_t mem_region_count;
extern mem_region mem_contiguous_table[MEM_CONTIGUOUS_MAX];
extern uint32_t mem_contiguous_count;
extern uint32_t mem_arena_cursor;       // next arena address
extern uint32_t mem_contiguous_cursor;  // next contiguous address
extern pthread_mutex_t mem_lock;

// Makes [address, address+size) zero-filled (pages already mapped keep their
// bytes), readable, writable and executable; 0 when any part of the range is
// held by someone else, with nothing changed.
uint32_t host_map_fixed(uint32_t address, uint32_t size);
// Decommits the range: its pages become inaccessible and zero, the
// reservation stays so the range can be mapped again.
void host_unmap_range(uint32_t address, uint32_t size);

// 0, or -1 after its message.
int mem_map_contiguous_window(void);
// Maps and records a region; the base, or 0.
uint32_t mem_map_region(uint32_t base, uint32_t size);
// A new arena block; null when the arena is exhausted.
void* mem_guest_alloc(size_t size);
// Base (and size) of the first recorded region containing the address, else 0.
uint32_t mem_region_find(uint32_t address, uint32_t* size_out);
// Unmaps and forgets the region with exactly this base; 0, or -1 when none.
int mem_region_free(uint32_t base, uint32_t* size_out);
// A zeroed block of the contiguous window; 0 when it does not fit.
uint32_t mem_contiguous_alloc(uint32_t size, uint32_t alignment, uint32_t lowest, uint32_t highest);
// Size of the last contiguous allocation containing the address, else 0.
uint32_t mem_contiguous_size(uint32_t address);
// Whether a guest or host address can be read (never touches it).
bool mem_is_readable(uint32_t address);
// Whether a short range (at most a page, so its first and last bytes tell)
// can be read; false when it runs past the end of the address space.
bool mem_range_readable(uint32_t address, uint32_t size);
// Whether every byte of a buffer of any size can be read, or with write also
// written (never touches it): pages the runtime mapped are known at once;
// for others (the host heap behind pool blocks, the runtime's own data) the
// host is asked, readability per page and writability per host mapping. A
// size of 0 always can; a range past the end of the address space never.
bool mem_buffer_ok(uint32_t address, uint32_t size, bool write);

// Called by log_init: the game program's reservations become ours once
// /proc/self/maps shows them in place.
void mem_mark_loader_reservations(void);
int mem_is_ours(uint32_t address);       // the ours bit of the address's 64 KB granule
int mem_mapped_bit(uint32_t address);    // the mapped bit of its 4 KB page
int mem_is_guest_address(uint32_t address);
