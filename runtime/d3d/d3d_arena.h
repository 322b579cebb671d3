// The D3D arena: where the Direct3D replacements cut the small objects the
// game holds (shader handle blocks, pixel-shader objects, resource objects)
// out of guest memory. A bump cursor runs through 1 MB blocks of the guest
// arena; a request that does not fit the rest of the current block takes a
// new block and the rest of the old one is abandoned. Nothing is freed.
//
// No lock: the game creates its Direct3D objects from one thread at a time.
#pragma once
#include <stdint.h>

enum : uint32_t { D3D_ARENA_BLOCK = 0x100000 };

// size bytes (rounded up to 16), zero-filled, 16-byte aligned: the guest
// address, or 0 when guest memory is exhausted. A request above one block
// gets a guest allocation of its own.
uint32_t d3d_arena_alloc(uint32_t size);
