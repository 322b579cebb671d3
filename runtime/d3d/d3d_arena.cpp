#include "d3d/d3d_arena.h"

#include "core/guest.h"
#include "core/memory.h"

static uint32_t d3d_arena_cursor, d3d_arena_limit;
static uint32_t d3d_pool_cursor, d3d_pool_limit;

uint32_t d3d_arena_alloc(uint32_t size) {
    uint64_t rounded = guest_round_up(size ? size : 1, 16);
    if (rounded > 0xFFFFFFFFull) return 0;
    if (rounded > D3D_ARENA_BLOCK) return guest_address_of(mem_guest_alloc((size_t)rounded));
    if (d3d_arena_cursor == 0 || d3d_arena_limit - d3d_arena_cursor < rounded) {
        uint32_t block = guest_address_of(mem_guest_alloc(D3D_ARENA_BLOCK));
        if (!block) return 0;
        d3d_arena_cursor = block;
        d3d_arena_limit = block + D3D_ARENA_BLOCK;
    }
    uint32_t at = d3d_arena_cursor;
    d3d_arena_cursor += (uint32_t)rounded;
    return at;
}

// A block becomes current only when something is cut from it, so the
// current block never has a whole 1 MB left: the area is always a new block.
uint32_t d3d_arena_alloc_block(void) { return guest_address_of(mem_guest_alloc(D3D_ARENA_BLOCK)); }

uint32_t d3d_pool_alloc(uint64_t bytes) {
    uint64_t rounded = guest_round_up(bytes ? bytes : 1, D3D_POOL_ROUNDING);
    if (rounded > GUEST_WINDOW_SIZE) return 0;
    if (rounded > D3D_POOL_LARGEST_CUT) return mem_contiguous_alloc((uint32_t)rounded, GUEST_PAGE, 0, 0);
    if (d3d_pool_cursor == 0 || d3d_pool_limit - d3d_pool_cursor < rounded) {
        uint32_t block = mem_contiguous_alloc(D3D_POOL_BLOCK, GUEST_PAGE, 0, 0);
        if (!block) return 0;
        d3d_pool_cursor = block;
        d3d_pool_limit = block + D3D_POOL_BLOCK;
    }
    uint32_t at = d3d_pool_cursor;
    d3d_pool_cursor += (uint32_t)rounded;
    return at;
}
