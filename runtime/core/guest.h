// The guest address space: its layout (shared with the game program, which
// reserves the image range and the contiguous window before it loads the
// runtime), the 4 GB wrap check, and the helpers that read and write guest
// words in place. Guest memory and the host share one address space, so a
// guest address is a host pointer once it is known to be mapped; the
// mapping itself is core/memory.h. Header only: the game program uses it too.
#pragma once
#include <stdint.h>
#include <string.h>

enum : uint32_t {
    GUEST_PAGE = 0x1000,
    GUEST_GRANULE = 0x10000,
    // What the game program reserves for the runtime before loading it: the
    // range of the game's image (based at 0x10000) and the console's
    // contiguous-memory window.
    GUEST_IMAGE_LOW = 0x10000,
    GUEST_IMAGE_HIGH = 0x715000,
    GUEST_WINDOW_BASE = 0x80000000u,
    GUEST_WINDOW_END = 0x88000000u,
    GUEST_WINDOW_SIZE = GUEST_WINDOW_END - GUEST_WINDOW_BASE,
    GUEST_CONTIGUOUS_START = 0x80010000u,   // the window's first allocation
    // Guest allocations (thread stacks, system memory, NtAllocateVirtualMemory).
    GUEST_ARENA_BASE = 0x10000000u,
    GUEST_ARENA_END = 0x70000000u,
};

// Code addresses, as the reports and the patches judge them. The game's own
// code runs from GUEST_CODE_START to GUEST_GAME_CODE_END, its statically
// linked libraries follow up to GUEST_CODE_END; nothing the game runs lies
// at or above GUEST_CODE_LIMIT. A fault below GUEST_IMAGE_SCOPE_END is always
// the game image's.
enum : uint32_t {
    GUEST_CODE_START = 0x11000,
    GUEST_GAME_CODE_END = 0x35D000,
    GUEST_CODE_END = 0x40D000,
    GUEST_CODE_LIMIT = 0x60000000u,
    GUEST_IMAGE_SCOPE_END = 0x1000000,
};

// The 4 GB wrap check: whether [address, address + size) lies inside the
// 32-bit address space (a range may end exactly at its top).
static inline bool guest_range_fits(uint32_t address, uint64_t size) {
    return (uint64_t)address + size <= 0x100000000ull;
}

// v rounded up to a multiple of to (a power of two), without 32-bit overflow.
static inline uint64_t guest_round_up(uint64_t v, uint64_t to) { return (v + to - 1) & ~(to - 1); }

static inline void* guest_ptr(uint32_t address) { return (void*)(uintptr_t)address; }
static inline uint32_t guest_address_of(const void* p) { return (uint32_t)(uintptr_t)p; }

// Words in guest memory, read and written in place. The writers take an
// optional guest out-pointer: address 0 writes nothing.
static inline uint32_t guest_read32(uint32_t address) { return *(const volatile uint32_t*)guest_ptr(address); }
static inline void guest_write32(uint32_t address, uint32_t value) {
    if (address) *(volatile uint32_t*)guest_ptr(address) = value;
}
static inline void guest_write8(uint32_t address, uint8_t value) {
    if (address) *(volatile uint8_t*)guest_ptr(address) = value;
}

// Little-endian words in byte buffers (records, stubs, file headers), at
// any alignment.
static inline uint16_t bytes_get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
static inline uint32_t bytes_get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline void bytes_put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
static inline void bytes_put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
static inline void bytes_put64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }
