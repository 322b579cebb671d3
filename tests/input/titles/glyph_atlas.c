// Draws an icon atlas as the game draws its button prompts, for as long as
// it runs: 640x480 frames cleared to grey, then the 256 x 256 atlas of
// glyph_atlas.py (A8R8G8B8, swizzled; its bytes copied into the texture from
// glyph_atlas_data.S) on a quad at (192, 112), one texel a pixel, through
// D3DDevice_DrawVerticesUP (pre-transformed vertices, white, FVF 0x144).
// The atlas has the content hash of the game's icon atlas, so the present
// step paints key caps over its glyphs when they are wanted; the --frames
// limit ends the run and the test reads the frame dump.
#include "d3d_guest.h"
#include "guest.h"

enum {
    FVF = 0x144,
    QUAD_LIST = 8,
    SIDE = 256,
    X0 = 192,
    Y0 = 112,
    ONE = 0x3F800000,   // 1.0f: the depth cleared to
};

struct vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

extern const uint8_t glyph_atlas[], glyph_atlas_end[];

static uint32_t word(uint32_t address) { return *(const volatile uint32_t*)address; }

void title_main(void) {
    // Width, height, format, count, multisample, swap effect, window,
    // windowed, automatic depth, depth format, flags.
    static const uint32_t params[11] = {640, 480, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_DEVICE, 6, 0, 1, 0, 0, (uint32_t)params, 0), 0);
    const uint32_t atlas = CALL_STDCALL(D3D_CREATE_TEXTURE, 7, SIDE, SIDE, 1, 1, 0, 0x06, 3);
    CHECK(atlas != 0);
    CHECK_EQ(glyph_atlas_end - glyph_atlas, SIDE * SIDE * 4);
    memcpy((void*)(word(atlas + 4) | 0x80000000u), glyph_atlas, SIDE * SIDE * 4);
    static const struct vertex quad[4] = {{X0, Y0, 0, 1, 0xFFFFFFFF, 0, 0},
                                          {X0 + SIDE, Y0, 0, 1, 0xFFFFFFFF, 1, 0},
                                          {X0 + SIDE, Y0 + SIDE, 0, 1, 0xFFFFFFFF, 1, 1},
                                          {X0, Y0 + SIDE, 0, 1, 0xFFFFFFFF, 0, 1}};
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, FVF), 0);
    t_print("glyph atlas: the icon atlas on a quad\n");
    for (uint32_t frame = 1;; frame++) {
        CHECK_EQ(CALL_STDCALL(D3D_CLEAR, 6, 0, 0, 0xF1, 0xFF404040, ONE, 0), 0);
        CALL_STDCALL(D3D_SET_TEXTURE, 2, 0, atlas);
        CHECK_EQ(CALL_STDCALL(D3D_DRAW_VERTICES_UP, 4, QUAD_LIST, 4, (uint32_t)quad, sizeof(struct vertex)), 0);
        CHECK_EQ(CALL_STDCALL(D3D_SWAP, 1, 0), frame);
    }
}
