// Plays a video frame as the game does, for as long as it runs: one quad of
// D3DDevice_DrawVerticesUP over the whole 256x128 back buffer, whose three
// textures are the Y plane (swizzled L8, 256x128, normalised coordinates)
// and the U and V planes (linear L8, 128x64, coordinates in texels), and
// whose pixel shader is the game's YUV shader with BT.601 (studio range) in
// its constants. The runtime draws it on the CPU; the test compares the
// frame dump with ffmpeg's conversion of the same planes.
//
// Y (x, y) = 16 + (7x + 3y) % 220; U (x, y) = 64 + (5x + 2y) % 128;
// V (x, y) = 64 + (3x + 7y) % 128.
#include "d3d_guest.h"
#include "guest.h"
#include "swizzle.h"

enum { W = 256, H = 128 };

struct vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u0, v0, u1, v1;
};

static uint32_t word(uint32_t address) { return *(const volatile uint32_t*)address; }
static uint8_t* texels(uint32_t texture) { return (uint8_t*)(word(texture + 4) | 0x80000000u); }

// The game's YUV shader: 60 words, the conversion in four constants.
static void movie_definition(uint32_t* d) {
    static const uint32_t rgb_in[7] = {0xC8C1C9C2, 0xCAC1C821, 0xC820E120, 0xC8C1C8C2,
                                       0xC841C0C0, 0xCCC1C9C2, 0xCAC1CC21};
    static const uint32_t rgb_out[7] = {0x800, 0x800, 0x800, 0xE30CA, 0x92090, 0xC00, 0xC00};
    for (int i = 0; i < 60; i++) d[i] = 0;
    d[53] = 0x11007;      // combiners
    d[54] = 0x421;        // texture modes: stages 0-2 2-D
    d[8] = 0xF00;         // final combiner ABCD
    d[9] = 0x0C040000;    // final combiner EFG
    for (int i = 0; i < 7; i++) d[34 + i] = rgb_in[i], d[45 + i] = rgb_out[i];
    d[10 + 2] = 0x00108080;   // offsets 16, 128, 128
    d[10 + 3] = 0x004A0066;   // red: 1.1608 Y + 1.6 V
    d[10 + 4] = 0x00CA674C;   // green: 1.1686 Y - 0.3843 U - 0.8078 V
    d[18 + 3] = 0x004A8000;   // blue: 1.1608 Y + 2.0078 U
}

static uint32_t definition[60];
static const struct vertex quad[4] = {
    {-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0, -0.5f, -0.5f},
    {W - 0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0, W / 2 - 0.5f, -0.5f},
    {W - 0.5f, H - 0.5f, 0, 1, 0xFFFFFFFF, 1, 1, W / 2 - 0.5f, H / 2 - 0.5f},
    {-0.5f, H - 0.5f, 0, 1, 0xFFFFFFFF, 0, 1, -0.5f, H / 2 - 0.5f},
};

void title_main(void) {
    const uint32_t params[11] = {W, H, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_DEVICE, 6, 0, 1, 0, 0, (uint32_t)params, 0), 0);
    uint32_t y = CALL_STDCALL(D3D_CREATE_TEXTURE, 7, W, H, 1, 1, 0, 0x00, 3);
    uint32_t u = CALL_STDCALL(D3D_CREATE_TEXTURE, 7, W / 2, H / 2, 1, 1, 0, 0x13, 3);
    uint32_t v = CALL_STDCALL(D3D_CREATE_TEXTURE, 7, W / 2, H / 2, 1, 1, 0, 0x13, 3);
    CHECK(y && u && v);
    const uint32_t pitch = ((word(u + 16) >> 24) + 1) * 64;
    for (uint32_t r = 0; r < H; r++)
        for (uint32_t c = 0; c < W; c++) texels(y)[swizzled(c, r, W, H)] = (uint8_t)(16 + (7 * c + 3 * r) % 220);
    for (uint32_t r = 0; r < H / 2; r++)
        for (uint32_t c = 0; c < W / 2; c++) {
            texels(u)[r * pitch + c] = (uint8_t)(64 + (5 * c + 2 * r) % 128);
            texels(v)[r * pitch + c] = (uint8_t)(64 + (3 * c + 7 * r) % 128);
        }
    movie_definition(definition);
    uint32_t shader = 0;
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_PIXEL_SHADER, 2, (uint32_t)definition, (uint32_t)&shader), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_PIXEL_SHADER, 1, shader), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, 0x244), 0);
    CALL_STDCALL(D3D_SET_TEXTURE, 2, 0, y);
    CALL_STDCALL(D3D_SET_TEXTURE, 2, 1, u);
    CALL_STDCALL(D3D_SET_TEXTURE, 2, 2, v);
    t_print("movie frames: %ux%u, planes at pitch %u\n", W, H, pitch);
    for (uint32_t frame = 1;; frame++) {
        CHECK_EQ(CALL_STDCALL(D3D_DRAW_VERTICES_UP, 4, 8, 4, (uint32_t)quad, sizeof(struct vertex)), 0);
        CHECK_EQ(CALL_STDCALL(D3D_SWAP, 1, 0), frame);
    }
}
