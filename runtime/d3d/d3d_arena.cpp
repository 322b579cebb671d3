#include "d3d/d3d_arena.h"

#include "core/guest.h"
#include "core/memory.h"

static uint32_t d3d_arena_cursor, d3d_arena_limit;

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
