// Clears every frame to a colour of its own, as the game clears its back
// buffer, and swaps, for as long as it runs: frame n (the n-th swap) is
// all COLOURS[(n - 1) % 5]. The --frames limit ends the run.
#include "d3d_guest.h"
#include "guest.h"

enum {
    CLEAR_ALL = 0xF1,   // the colour's four channels and the depth
    ONE = 0x3F800000,   // 1.0f
};

static const uint32_t COLOURS[5] = {0xFFC02010, 0xFF10A040, 0xFF2040D0, 0xFFE0C020, 0xFF8020A0};
static const uint32_t params[11] = {64, 48, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};

void title_main(void) {
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_DEVICE, 6, 0, 1, 0, 0, (uint32_t)params, 0), 0);
    for (uint32_t n = 1;; n++) {
        CHECK_EQ(CALL_STDCALL(D3D_CLEAR, 6, 0, 0, CLEAR_ALL, COLOURS[(n - 1) % 5], ONE, 0), 0);
        CHECK_EQ(CALL_STDCALL(D3D_SWAP, 1, 0), n);
    }
}
