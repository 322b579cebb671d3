/*
 * Generates a draw's triangle indices by formula, one loop per primitive type. Each loop has no
 * bound of its own: add stores a triangle and returns false at the first one that does not fit,
 * which ends the loop.
 */
#include "d3d/vp_indices.h"

namespace {

// The triangles written so far; arithmetic in 64 bits, so that no vertex
// number of a count near 2^32 can wrap back into range.
struct vp_triangles {
    uint32_t* out;
    uint32_t capacity, count, n;
    bool add(uint64_t a, uint64_t b, uint64_t c) {
        // n grows by 3 only after this test, so it stays at or below capacity and the subtraction
        // cannot wrap.
        if (capacity - n < 3 || a >= count || b >= count || c >= count) return false;
        out[n] = (uint32_t)a, out[n + 1] = (uint32_t)b, out[n + 2] = (uint32_t)c;
        n += 3;
        return true;
    }
};

}  // namespace

uint32_t vp_expand_indices(uint32_t type, uint32_t count, uint32_t* out, uint32_t capacity) {
    vp_triangles t = {out, capacity, count, 0};
    switch (type) {
    case VP_PRIMITIVE_TRIANGLE_LIST:
        for (uint64_t k = 0; t.add(3 * k, 3 * k + 1, 3 * k + 2); k++) {
        }
        break;
    case VP_PRIMITIVE_TRIANGLE_STRIP:
        // Odd triangles swap their first two vertices to keep the winding: j = 1 gives 2, 1, 3.
        for (uint64_t j = 0; j & 1 ? t.add(j + 1, j, j + 2) : t.add(j, j + 1, j + 2); j++) {
        }
        break;
    case VP_PRIMITIVE_TRIANGLE_FAN:
    case VP_PRIMITIVE_POLYGON:
        for (uint64_t i = 1; t.add(0, i, i + 1); i++) {
        }
        break;
    case VP_PRIMITIVE_QUAD_LIST:
        for (uint64_t k = 0; t.add(4 * k, 4 * k + 1, 4 * k + 2) && t.add(4 * k, 4 * k + 2, 4 * k + 3); k++) {
        }
        break;
    case VP_PRIMITIVE_QUAD_STRIP:
        for (uint64_t k = 0; t.add(2 * k, 2 * k + 1, 2 * k + 3) && t.add(2 * k, 2 * k + 3, 2 * k + 2); k++) {
        }
        break;
    default: break;   // points and lines
    }
    return t.n;
}

uint64_t vp_triangle_index_bound(uint32_t count) { return count < 3 ? 0 : 4 * (uint64_t)count - 6; }
