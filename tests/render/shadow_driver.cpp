// Draws a depth-only pass into a 24-bit depth surface and samples it with
// the combiner shader's shadow lookup, one tile per case, in the same frame;
// writes the read-back frames for test_shadow_gpu.py to judge.
//
//   shadow_driver CASES OUT
//
// CASES (little-endian 32-bit words): "SHDW", map side, tile width, tile
// height, frame width, frame height, soft (0/1), rectangle count, then per
// rectangle x0, y0, x1, y1 (texels of the map) and z (float), drawn in order
// with depth test less-or-equal; case count, then per case the compare
// function, the texture mode (1 or 2), the reference r and q (floats) and the
// texture coordinates u0, v0, u1, v1 (floats) at the tile's top-left and
// bottom-right corners. Stage 0's coordinate is (u q, v q, r q, q). Tiles
// fill each frame row by row; OUT gets the frames' 0x00RRGGBB pixels.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "render/renderer.h"

static int fail(const char* what) {
    fprintf(stderr, "shadow_driver: %s\n", what);
    return 1;
}

struct rect {
    uint32_t x0, y0, x1, y1;
    float z;
};
struct shadow_case {
    uint32_t func, mode;
    float r, q, u0, v0, u1, v1;
};

static void quad(frame_vertex* v, float x0, float y0, float x1, float y1, float z) {
    memset(v, 0, 4 * sizeof *v);
    const float x[4] = {x0, x1, x1, x0}, y[4] = {y0, y0, y1, y1};
    for (int k = 0; k < 4; k++) {
        v[k].position[0] = x[k];
        v[k].position[1] = y[k];
        v[k].position[2] = z;
        v[k].position[3] = 1.0f;
        v[k].diffuse = 0xFFFFFFFFu;
    }
}

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: shadow_driver CASES OUT");
    FILE* f = fopen(argv[1], "rb");
    if (!f) return fail("cannot open the cases");
    uint32_t head[8];
    if (fread(head, 4, 8, f) != 8 || head[0] != 0x57444853u) return fail("bad header");
    const uint32_t side = head[1], tw = head[2], th = head[3], fw = head[4], fh = head[5];
    std::vector<rect> rects(head[7]);
    uint32_t count = 0;
    if (fread(rects.data(), sizeof(rect), rects.size(), f) != rects.size() || fread(&count, 4, 1, f) != 1)
        return fail("short rectangles");
    std::vector<shadow_case> cases(count);
    if (fread(cases.data(), sizeof(shadow_case), count, f) != count) return fail("short cases");
    fclose(f);
    const uint32_t per_row = fw / tw, per_frame = per_row * (fh / th);
    if (!per_frame) return fail("tiles larger than the frame");

    renderer_options o = {};
    o.samples = 1;
    o.shadow_soft = (int32_t)head[6];
    renderer_set_options(&o);
    if (renderer_init((int32_t)fw, (int32_t)fh)) return fail(renderer_last_error());
    const uint32_t map = renderer_offscreen_create(0x1000u << 8 | 2, 0, 2, (int32_t)side, (int32_t)side);
    if (!map) return fail(renderer_last_error());
    FILE* out = fopen(argv[2], "wb");
    if (!out) return fail("cannot write the frames");
    std::vector<uint32_t> pixels((size_t)fw * fh);
    static const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    for (uint32_t first = 0; first < count; first += per_frame) {
        renderer_begin_frame(0, 0, 0, 0);
        // The depth map, drawn every frame into the same surface.
        renderer_set_target(0, map);
        renderer_clear(2, 0, 1.0f);
        const float map_viewport[6] = {0, 0, (float)side, (float)side, 0, 1};
        for (const rect& r : rects) {
            frame_vertex v[4];
            const float s = (float)side;
            quad(v, 2 * r.x0 / s - 1, 1 - 2 * r.y0 / s, 2 * r.x1 / s - 1, 1 - 2 * r.y1 / s, r.z);
            renderer_draw(map_viewport, 1, v, 4, indices, 6);
        }
        renderer_set_target(0, 0);
        renderer_clear(1, 0xFF800080u, 1.0f);
        for (uint32_t i = first; i < count && i < first + per_frame; i++) {
            const shadow_case& c = cases[i];
            combiner_program p;
            renderer_program_default(&p);   // T0 times the white diffuse colour
            p.tex_modes = c.mode;
            p.shadow_func = c.func;
            renderer_set_program(&p);
            renderer_bind_texture(0, map);
            frame_vertex v[4];
            quad(v, -1, 1, 1, -1, 0);
            const float u[4] = {c.u0, c.u1, c.u1, c.u0}, w[4] = {c.v0, c.v0, c.v1, c.v1};
            for (int k = 0; k < 4; k++) {
                v[k].tex[0][0] = u[k] * c.q;
                v[k].tex[0][1] = w[k] * c.q;
                v[k].tex[0][2] = c.r * c.q;
                v[k].tex[0][3] = c.q;
            }
            const uint32_t slot = i - first;
            const float viewport[6] = {(float)(slot % per_row * tw), (float)(slot / per_row * th), (float)tw,
                                       (float)th, 0, 1};
            renderer_draw(viewport, 0, v, 4, indices, 6);
        }
        if (renderer_end_frame(pixels.data(), fw * 4)) return fail(renderer_last_error());
        fwrite(pixels.data(), 4, pixels.size(), out);
    }
    fclose(out);
    renderer_shutdown();
    return 0;
}
