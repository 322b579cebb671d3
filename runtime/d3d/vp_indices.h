// A draw's primitives as a triangle list: the indices of its triangles, in
// the order the primitive type draws them. Points and lines give none.
#pragma once
#include <stdint.h>

enum {
    VP_PRIMITIVE_TRIANGLE_LIST = 5,
    VP_PRIMITIVE_TRIANGLE_STRIP = 6,
    VP_PRIMITIVE_TRIANGLE_FAN = 7,
    VP_PRIMITIVE_QUAD_LIST = 8,
    VP_PRIMITIVE_QUAD_STRIP = 9,
    VP_PRIMITIVE_POLYGON = 10,
};

// Writes the triangles of count vertices of the primitive type into out and
// returns how many indices it wrote: it stops at the first triangle that
// would not fit capacity or would use a vertex at or past count (a quad
// whose first triangle fits and second does not gives its first alone).
uint32_t vp_expand_indices(uint32_t type, uint32_t count, uint32_t* out, uint32_t capacity);
// Room enough for any type: 4 x count - 6, 0 below 3 vertices (64-bit, as
// counts come from the game).
uint64_t vp_triangle_index_bound(uint32_t count);
