// The D3D arena: where the Direct3D replacements cut the small objects the
// game holds (shader handle blocks, pixel-shader objects, resource objects)
// out of guest memory. A bump cursor runs through 1 MB blocks of the guest
// arena; a request that does not fit the rest of the current block takes a
// new block and the rest of the old one is abandoned. Nothing is freed.
//
// The texture pools: where the pixel data of textures and surfaces goes, in
// the contiguous window (the game reads it through physical addresses).
// Data of at most 1 MB is cut from 4 MB blocks by a bump cursor, larger data
// gets a contiguous allocation of its own; sizes round up to 128 bytes.
//
// No lock: the game creates its Direct3D objects from one thread at a time.
#pragma once
#include <stdint.h>

enum : uint32_t {
    D3D_ARENA_BLOCK = 0x100000,
    D3D_POOL_BLOCK = 0x400000,
    D3D_POOL_LARGEST_CUT = 0x100000,   // data above this gets its own allocation
    D3D_POOL_ROUNDING = 128,
};

// size bytes (rounded up to 16), zero-filled, 16-byte aligned: the guest
// address, or 0 when guest memory is exhausted. A request above one block
// gets a guest allocation of its own.
uint32_t d3d_arena_alloc(uint32_t size);
// One whole block (the device's push-buffer area), beside the current block,
// which stays current. 0 when guest memory is exhausted.
uint32_t d3d_arena_alloc_block(void);

// bytes of pixel data (64-bit, so that the callers' size arithmetic cannot
// wrap), rounded up to 128, zero-filled: the contiguous-window address
// (0x8xxxxxxx), or 0 when the window has no room or the size is absurd.
uint32_t d3d_pool_alloc(uint64_t bytes);
