// Swaps 640x480 frames for as long as it runs, as the game does: each frame
// clears the back buffer and its depth (D3DDevice_Clear) to the clear colour
// and, from frame 2 on, draws an orange 64x240 quad (D3DDevice_DrawVerticesUP,
// pre-transformed vertices with a diffuse colour) whose left edge is at
// x = 160 + 8 * min(n, 31) in frame n, so that the first frames' dumps name
// their frame and later frames are all alike. Frame 1 holds only the clear.
// The clear reaches the guest back buffer on the CPU; the quad is drawn by
// the renderer only. The present step takes every frame; the --frames limit,
// a closed window or the test ends the run.
#include "d3d_guest.h"
#include "guest.h"

enum {
    CLEAR_TARGET_AND_DEPTH = 0xF1,
    FVF_XYZRHW_DIFFUSE = 0x044,
    TRIANGLE_STRIP = 6,
    CLEAR_COLOUR = 0xFF203040,
    QUAD_COLOUR = 0xFFC08020,
};

struct vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
};

void title_main(void) {
    // Width, height, format, count, multisample, swap effect, window,
    // windowed, automatic depth, depth format, flags.
    static const uint32_t params[11] = {640, 480, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_DEVICE, 6, 0, 1, 0, 0, (uint32_t)params, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, FVF_XYZRHW_DIFFUSE), 0);
    static struct vertex quad[4];
    for (uint32_t frame = 1;; frame++) {
        CHECK_EQ(CALL_STDCALL(D3D_CLEAR, 6, 0, 0, CLEAR_TARGET_AND_DEPTH, CLEAR_COLOUR, guest_float_bits(1.0f), 0), 0);
        if (frame > 1) {
            const float x0 = 160.0f + 8.0f * (float)(frame < 31 ? frame : 31), x1 = x0 + 64.0f;
            const struct vertex v[4] = {{x0, 120.0f, 0.5f, 1.0f, QUAD_COLOUR},
                                        {x1, 120.0f, 0.5f, 1.0f, QUAD_COLOUR},
                                        {x0, 360.0f, 0.5f, 1.0f, QUAD_COLOUR},
                                        {x1, 360.0f, 0.5f, 1.0f, QUAD_COLOUR}};
            for (int i = 0; i < 4; i++) quad[i] = v[i];
            CHECK_EQ(CALL_STDCALL(D3D_DRAW_VERTICES_UP, 4, TRIANGLE_STRIP, 4, (uint32_t)quad, sizeof(struct vertex)),
                     0);
        }
        CHECK_EQ(CALL_STDCALL(D3D_SWAP, 1, 0), frame);
    }
}
