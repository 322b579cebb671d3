#include "d3d/d3d_arena.h"

#include "core/guest.h"
#include "core/memory.h"

// A bump cursor through blocks: what does not fit the rest of the current
// block takes a new block from take, and the rest of the old one is abandoned.
struct d3d_bump {
    uint32_t cursor, limit;
};
static d3d_bump d3d_arena, d3d_pool;

static uint32_t d3d_bump_cut(d3d_bump* b, uint32_t rounded, uint32_t block_size, uint32_t (*take)(uint32_t)) {
    if (b->cursor == 0 || b->limit - b->cursor < rounded) {
        uint32_t block = take(block_size);
        if (!block) return 0;
        b->cursor = block;
        b->limit = block + block_size;
    }
    uint32_t at = b->cursor;
    b->cursor += rounded;
    return at;
}

static uint32_t d3d_arena_take(uint32_t size) { return guest_address_of(mem_guest_alloc(size)); }
static uint32_t d3d_pool_take(uint32_t size) { return mem_contiguous_alloc(size, GUEST_PAGE, 0, 0); }

uint32_t d3d_arena_alloc(uint32_t size) {
    uint64_t rounded = guest_round_up(size ? size : 1, 16);
    if (rounded > 0xFFFFFFFFull) return 0;
    if (rounded > D3D_ARENA_BLOCK) return d3d_arena_take((uint32_t)rounded);
    return d3d_bump_cut(&d3d_arena, (uint32_t)rounded, D3D_ARENA_BLOCK, d3d_arena_take);
}

// A block becomes current only when something is cut from it, so the
// current block never has a whole 1 MB left: the area is always a new block.
uint32_t d3d_arena_alloc_block(void) { return d3d_arena_take(D3D_ARENA_BLOCK); }

uint32_t d3d_pool_alloc(uint64_t bytes) {
    uint64_t rounded = guest_round_up(bytes ? bytes : 1, D3D_POOL_ROUNDING);
    if (rounded > GUEST_WINDOW_SIZE) return 0;
    if (rounded > D3D_POOL_LARGEST_CUT) return d3d_pool_take((uint32_t)rounded);
    return d3d_bump_cut(&d3d_pool, (uint32_t)rounded, D3D_POOL_BLOCK, d3d_pool_take);
}
