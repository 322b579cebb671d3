// Draws 320x240 frames as the game does, for as long as it runs: a clear,
// then ten textured quads through D3DDevice_DrawVerticesUP (pre-transformed
// vertices, FVF 0x144), five with a swizzled and five with a linear texture
// (texel coordinates), each modulated by a colour of its own; then three
// draws that record nothing: vertices at an unmapped address (unsupported),
// no vertices at all, and points. The --frames limit ends the run; the test
// reads the frame dump, the exit report and the statistics.
//
// Quad q (0-9) covers the 32 x 32 pixels from (16 + 64 (q % 5), 40 + 96 (q / 5)).
// Texel (x, y) of the swizzled texture: red 8x, green 8y, blue 8 (x ^ y);
// of the linear one: red 255 - 8x, green 4 (x + y), blue 8y; alpha 255.
#include "d3d_guest.h"
#include "guest.h"
#include "swizzle.h"

enum {
    FVF = 0x144,
    SIDE = 32,
    UNMAPPED = 0x8000,   // below the lowest address a process can map
    ONE = 0x3F800000,    // 1.0f: the depth cleared to
};

struct vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

static const uint32_t colours[10] = {0xFFFFFFFF, 0xFF808080, 0xFFFF8040, 0xFF40FF80, 0xFF8040FF,
                                     0xFFFFFFFF, 0xFFC0C0C0, 0xFF20A0FF, 0xFFFF2060, 0xFF60FF20};
static struct vertex quads[10][4];

static uint32_t word(uint32_t address) { return *(const volatile uint32_t*)address; }
static uint32_t* texels(uint32_t texture) { return (uint32_t*)(word(texture + 4) | 0x80000000u); }

static uint32_t make_textures(uint32_t* linear) {
    uint32_t swz = CALL_STDCALL(D3D_CREATE_TEXTURE, 7, SIDE, SIDE, 1, 1, 0, 0x06, 3);
    *linear = CALL_STDCALL(D3D_CREATE_TEXTURE, 7, SIDE, SIDE, 1, 1, 0, 0x12, 3);
    CHECK(swz != 0);
    CHECK(*linear != 0);
    uint32_t pitch = ((word(*linear + 16) >> 24) + 1) * 64;
    CHECK_EQ(pitch, SIDE * 4);
    for (uint32_t y = 0; y < SIDE; y++)
        for (uint32_t x = 0; x < SIDE; x++) {
            texels(swz)[swizzled(x, y, SIDE, SIDE)] = 0xFF000000u | (8 * x) << 16 | (8 * y) << 8 | (8 * (x ^ y) & 0xFF);
            texels(*linear)[y * SIDE + x] = 0xFF000000u | (255 - 8 * x) << 16 | (4 * (x + y)) << 8 | 8 * y;
        }
    return swz;
}

static void make_quads(void) {
    for (int q = 0; q < 10; q++) {
        const float x0 = 16 + 64 * (q % 5), y0 = 40 + 96 * (q / 5), x1 = x0 + SIDE, y1 = y0 + SIDE;
        // Odd quads take the linear texture, addressed in texels.
        const float t = q & 1 ? SIDE : 1;
        const struct vertex v[4] = {{x0, y0, 0, 1, colours[q], 0, 0},
                                    {x1, y0, 0, 1, colours[q], t, 0},
                                    {x1, y1, 0, 1, colours[q], t, t},
                                    {x0, y1, 0, 1, colours[q], 0, t}};
        memcpy(quads[q], v, sizeof v);
    }
}

void title_main(void) {
    // Width, height, format, count, multisample, swap effect, window,
    // windowed, automatic depth, depth format, flags.
    const uint32_t params[11] = {320, 240, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_DEVICE, 6, 0, 1, 0, 0, (uint32_t)params, 0), 0);
    uint32_t linear = 0, swz = make_textures(&linear);
    make_quads();
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, FVF), 0);
    t_print("draw frames: 10 quads and 3 empty draws a frame\n");
    for (uint32_t frame = 1;; frame++) {
        CHECK_EQ(CALL_STDCALL(D3D_CLEAR, 6, 0, 0, 0xF1, 0xFF204060, ONE, 0), 0);
        for (int q = 0; q < 10; q++) {
            CALL_STDCALL(D3D_SET_TEXTURE, 2, 0, q & 1 ? linear : swz);
            CHECK_EQ(CALL_STDCALL(D3D_DRAW_VERTICES_UP, 4, 8, 4, (uint32_t)quads[q], sizeof(struct vertex)), 0);
        }
        CHECK_EQ(CALL_STDCALL(D3D_DRAW_VERTICES_UP, 4, 5, 3, UNMAPPED, sizeof(struct vertex)), 0);
        CHECK_EQ(CALL_STDCALL(D3D_DRAW_VERTICES_UP, 4, 5, 3, 0, sizeof(struct vertex)), 0);
        CHECK_EQ(CALL_STDCALL(D3D_DRAW_VERTICES_UP, 4, 1, 3, (uint32_t)quads[0], sizeof(struct vertex)), 0);
        CHECK_EQ(CALL_STDCALL(D3D_SWAP, 1, 0), frame);
    }
}
