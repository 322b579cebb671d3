// Draws for the renderer's tests and benchmark (no test framework here):
// a quad over a viewport, and the usual alpha blending.
#pragma once
#include <string.h>

#include "render/renderer.h"

// A quad over the whole clip square (so over the whole viewport), texture
// coordinates (0, 0) at the top-left corner to (1, 1) at the bottom-right,
// the same in all four stages, at depth z.
struct test_quad {
    frame_vertex v[4];
    uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    explicit test_quad(uint32_t diffuse = 0xFFFFFFFFu, float z = 0.0f, float u0 = 0, float v0 = 0, float u1 = 1,
                       float v1 = 1) {
        memset(v, 0, sizeof v);
        const float corner[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
        for (int k = 0; k < 4; k++) {
            v[k].position[0] = corner[k][0];
            v[k].position[1] = corner[k][1];
            v[k].position[2] = z;
            v[k].position[3] = 1.0f;
            v[k].diffuse = diffuse;
            for (int s = 0; s < 4; s++) {
                v[k].tex[s][0] = uv[k][0];
                v[k].tex[s][1] = uv[k][1];
                v[k].tex[s][3] = 1.0f;
            }
        }
    }
    // Drawn into the rectangle (x, y, w, h) of the current target.
    void draw(float x, float y, float w, float h, int uses_depth = 0) const {
        const float viewport[6] = {x, y, w, h, 0.0f, 1.0f};
        renderer_draw(viewport, uses_depth, v, 4, idx, 6);
    }
};

// Source alpha over the frame (one minus source alpha), for the draws after it.
inline void set_alpha_blending(void) {
    render_state s;
    render_state_defaults(&s);
    s.blend_enable = 1;
    s.src_factor = 0x302;
    s.dst_factor = 0x303;
    renderer_set_state(&s);
}
