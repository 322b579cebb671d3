// What the draw, clear and statistics tests share: the Direct3D layer back at
// its start with a device, guest memory to hand the draws, the replacements
// called as the dispatcher would, and the recording list read back.
#pragma once
#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/memory.h"
#include "d3d/d3d_arena.h"
#include "d3d/d3d_clear.h"
#include "d3d/d3d_draw.h"
#include "d3d/d3d_frame.h"
#include "d3d/d3d_shaders.h"
#include "d3d/d3d_state.h"
#include "d3d/d3d_stats.h"
#include "d3d_swap_support.h"

enum : uint32_t {
    D3D_TEST_FVF_XYZ = 0x002,
    D3D_TEST_FVF_XYZRHW = 0x004,
    D3D_TEST_FVF_NORMAL = 0x010,
    D3D_TEST_FVF_DIFFUSE = 0x040,
    D3D_TEST_FVF_TEX1 = 0x100,
    D3D_TEST_FVF_TEX2 = 0x200,
    D3D_TEST_TRIANGLE_LIST = 5,
    D3D_TEST_TRIANGLE_STRIP = 6,
    D3D_TEST_QUAD_LIST = 8,
    D3D_TEST_TEXTURE = 3,   // CreateTexture2's resource types
    D3D_TEST_CUBE = 5,
};

// The state of a fresh process with a device of that size and format: no
// shaders, counters, statistics, frames or swaps; the options at their
// defaults (the caller may set others before the device is made).
inline bool d3d_test_fresh_draw_state(uint32_t width = 64, uint32_t height = 32, uint32_t format = 0x07) {
    if (!d3d_test_fresh_swap_state()) return false;
    memset(&d3d_device, 0, sizeof d3d_device);
    d3d_state_reset_render();
    d3d_vertex_shader_reset();
    d3d_draw_reset();
    d3d_clear_reset();
    d3d_stats_reset();
    return d3d_test_create_device(width, height, format) == 0;
}

// A copy of the bytes in guest memory (the D3D arena, mapped by the runtime).
inline uint32_t d3d_test_guest(const void* bytes, size_t size) {
    uint32_t at = d3d_arena_alloc((uint32_t)size);
    if (at) memcpy(guest_ptr(at), bytes, size);
    return at;
}
template <class T>
uint32_t d3d_test_guest(const std::vector<T>& v) {
    return d3d_test_guest(v.data(), v.size() * sizeof(T));
}

// Three guest pages whose middle one is a hole; a guard gap follows the third.
struct d3d_test_holes {
    uint32_t base = 0;
    d3d_test_holes() {
        void* p = mem_guest_alloc(3 * GUEST_PAGE);
        if (!p) return;
        base = guest_address_of(p);
        host_unmap_range(base + GUEST_PAGE, GUEST_PAGE);
    }
    uint32_t page(int i) const { return base + (uint32_t)i * GUEST_PAGE; }
    uint32_t hole() const { return page(1); }
};

// The replacements with their stack arguments.
inline void d3d_test_draw_up(uint32_t type, uint32_t count, uint32_t data, uint32_t stride) {
    d3d_test_call(D3DDevice_DrawVerticesUP, {type, count, data, stride});
}
inline void d3d_test_draw_indexed_up(uint32_t type, uint32_t count, uint32_t indices, uint32_t data, uint32_t stride) {
    d3d_test_call(D3DDevice_DrawIndexedVerticesUP, {type, count, indices, data, stride});
}
inline void d3d_test_set_fvf(uint32_t fvf) { d3d_test_call(D3DDevice_SetVertexShader, {fvf}); }
inline void d3d_test_set_texture(uint32_t stage, uint32_t texture) {
    d3d_test_call(D3DDevice_SetTexture, {stage, texture});
}
// A texture of the format (its pixels at d3d_test_pixels), or 0.
inline uint32_t d3d_test_texture(uint32_t width, uint32_t height, uint32_t format, uint32_t type = D3D_TEST_TEXTURE) {
    return d3d_test_call(D3DDevice_CreateTexture2, {width, height, 1, 1, 0, format, type});
}
inline void* d3d_test_pixels(uint32_t resource) { return guest_ptr(guest_read32(resource + 4) | D3D_PHYSICAL); }

// The recording list's last draw op, or null.
inline const frame_op* d3d_test_last_op(void) {
    const frame_ops* list = &frame_ops_recording;
    for (uint32_t i = list->op_count; i-- > 0;)
        if (list->ops[i].kind == FRAME_OP_DRAW) return &list->ops[i];
    return nullptr;
}

inline d3d_draw_counts d3d_test_counts(void) {
    d3d_draw_counts c;
    d3d_draw_counts_get(&c);
    return c;
}

// The end of a frame as the swap ends it for the recording list (no
// hand-over): the list recycled into the pool and the next one taken.
inline void d3d_test_next_frame(void) {
    pthread_mutex_lock(&d3d_lock);
    frame_ops_recycle(&frame_ops_recording);
    frame_ops_start(&frame_ops_recording);
    pthread_mutex_unlock(&d3d_lock);
}
