// The game's movie quad as the tests set it up: a Y plane (swizzled L8,
// normalised coordinates), U and V planes at half size (linear L8, texel
// coordinates), the YUV pixel shader with BT.601 in its constants, FVF
// 0x244 and the quad over the whole back buffer.
#pragma once
#include <stdint.h>
#include <string.h>

#include <vector>

#include "d3d_draw_support.h"
#include "render/psdef.h"

// BT.601 (studio range) as the shader's constants hold it: offsets 16, 128,
// 128; the red and blue rows are bytes / 255 x 4, the green row
// (2 x byte / 255 - 1) x 2.
enum : uint32_t {
    D3D_MOVIE_OFFSETS = 0x00108080,     // stage 2, constant 0
    D3D_MOVIE_RED_ROW = 0x004A0066,     // stage 3, constant 0: 1.1608 Y + 1.6 V
    D3D_MOVIE_GREEN_ROW = 0x00CA674C,   // stage 4, constant 0: 1.1686 Y - 0.3843 U - 0.8078 V
    D3D_MOVIE_BLUE_ROW = 0x004A8000,    // stage 3, constant 1: 1.1608 Y + 2.0078 U
};

inline std::vector<uint32_t> d3d_movie_definition(void) {
    static const uint32_t rgb_in[7] = {0xC8C1C9C2, 0xCAC1C821, 0xC820E120, 0xC8C1C8C2,
                                       0xC841C0C0, 0xCCC1C9C2, 0xCAC1CC21};
    static const uint32_t rgb_out[7] = {0x800, 0x800, 0x800, 0xE30CA, 0x92090, 0xC00, 0xC00};
    std::vector<uint32_t> d(PSDEF_WORDS, 0);
    d[PSDEF_COMBINERS] = 0x11007;
    d[PSDEF_TEX_MODES] = 0x421;
    d[PSDEF_FINAL_ABCD] = 0xF00;
    d[PSDEF_FINAL_EFG] = 0x0C040000;
    for (int i = 0; i < 7; i++) d[PSDEF_RGB_IN + i] = rgb_in[i], d[PSDEF_RGB_OUT + i] = rgb_out[i];
    d[PSDEF_CONST0 + 2] = D3D_MOVIE_OFFSETS;
    d[PSDEF_CONST0 + 3] = D3D_MOVIE_RED_ROW;
    d[PSDEF_CONST0 + 4] = D3D_MOVIE_GREEN_ROW;
    d[PSDEF_CONST1 + 3] = D3D_MOVIE_BLUE_ROW;
    return d;
}

struct movie_vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u0, v0, u1, v1;
};
static_assert(sizeof(movie_vertex) == 36, "FVF 0x244");

struct d3d_test_movie {
    uint32_t width = 0, height = 0;        // of the Y plane and the quad
    uint32_t y_plane = 0, u_plane = 0, v_plane = 0, shader = 0, vertices = 0;

    // Textures and shader for width x height (powers of two); the planes'
    // bytes given row by row (y: width x height, u and v: half of each side).
    bool make(uint32_t w, uint32_t h, const uint8_t* y, const uint8_t* u, const uint8_t* v) {
        width = w, height = h;
        y_plane = d3d_test_texture(w, h, 0x00);
        u_plane = d3d_test_texture(w / 2, h / 2, 0x13);
        v_plane = d3d_test_texture(w / 2, h / 2, 0x13);
        if (!y_plane || !u_plane || !v_plane) return false;
        uint8_t* ys = (uint8_t*)d3d_test_pixels(y_plane);
        for (uint32_t r = 0; r < h; r++)
            for (uint32_t c = 0; c < w; c++) ys[texfmt_swizzle_index(c, r, w, h)] = y[r * w + c];
        const uint32_t pitch = (uint32_t)texfmt_pitch(0x13, w / 2);
        for (uint32_t r = 0; r < h / 2; r++) {
            memcpy((uint8_t*)d3d_test_pixels(u_plane) + r * pitch, u + r * (w / 2), w / 2);
            memcpy((uint8_t*)d3d_test_pixels(v_plane) + r * pitch, v + r * (w / 2), w / 2);
        }
        std::vector<uint32_t> def = d3d_movie_definition();
        uint32_t handle = 0;
        d3d_test_call(D3DDevice_CreatePixelShader, {d3d_test_guest(def), guest_address_of(&handle)});
        shader = handle;
        // The quad over the whole target: pixel edges at -0.5 as the game
        // draws it; set 0 normalised (swizzled Y), set 1 in texels.
        const float l = -0.5f, t = -0.5f, r = (float)w - 0.5f, b = (float)h - 0.5f;
        const float cu = (float)(w / 2) - 0.5f, cv = (float)(h / 2) - 0.5f;
        const movie_vertex q[4] = {{l, t, 0, 1, 0xFFFFFFFF, 0, 0, -0.5f, -0.5f},
                                   {r, t, 0, 1, 0xFFFFFFFF, 1, 0, cu, -0.5f},
                                   {r, b, 0, 1, 0xFFFFFFFF, 1, 1, cu, cv},
                                   {l, b, 0, 1, 0xFFFFFFFF, 0, 1, -0.5f, cv}};
        vertices = d3d_test_guest(q, sizeof q);
        return handle && vertices;
    }
    // The state the game sets before the quad.
    void bind() const {
        d3d_test_set_fvf(D3D_MOVIE_FVF);
        d3d_test_call(D3DDevice_SetPixelShader, {shader});
        d3d_test_set_texture(0, y_plane);
        d3d_test_set_texture(1, u_plane);
        d3d_test_set_texture(2, v_plane);
    }
    void draw() const { d3d_test_draw_up(8, 4, vertices, D3D_MOVIE_STRIDE); }
};
