// Draws that each read 80 pages of vertices, three a frame, for as long as
// it runs: a strip of 20480 pre-transformed vertices (16 bytes each, in the
// title's own image), all of them transformed. The test counts the memory
// probes the runtime asks the host for while it records them.
#include "d3d_guest.h"
#include "guest.h"

enum { VERTICES = 20480 };   // 80 pages of 16-byte vertices

struct vertex {
    float x, y, z, rhw;
};
static struct vertex strip[VERTICES];

void title_main(void) {
    const uint32_t params[11] = {64, 64, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_DEVICE, 6, 0, 1, 0, 0, (uint32_t)params, 0), 0);
    for (uint32_t i = 0; i < VERTICES; i++) {
        strip[i].x = (float)(i % 64);
        strip[i].y = (float)(i % 2 ? 40 : 8);
        strip[i].rhw = 1;
    }
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, 0x004), 0);
    t_print("draw pages: 3 draws of %u vertices a frame\n", VERTICES);
    for (uint32_t frame = 1;; frame++) {
        for (int d = 0; d < 3; d++)
            CHECK_EQ(CALL_STDCALL(D3D_DRAW_VERTICES_UP, 4, 6, VERTICES, (uint32_t)strip, 16), 0);
        CHECK_EQ(CALL_STDCALL(D3D_SWAP, 1, 0), frame);
    }
}
