// Swaps 640x480 frames for as long as it runs, as the game does, each one
// painted by the title itself into the back buffer, through the back
// buffer's own data word: a background of the clear colour and an orange
// 64x240 quad whose left edge is at x = 160 + 8 * min(n, 31) in frame n, so
// that the first frames' dumps name their frame and later frames are all
// alike. The present step takes every frame; the --frames limit, a closed
// window or the test ends the run.
#include "guest.h"

enum {
    CREATE_DEVICE = 0x366840,   // adapter, type, window, flags, parameters, out device
    SWAP = 0x366050,            // flags
    BACK_BUFFER = 0x37F394,
    CLEAR_COLOUR = 0x00203040,
    QUAD_COLOUR = 0x00C08020,
};

static uint32_t word(uint32_t address) { return *(const volatile uint32_t*)address; }

static void paint(uint32_t* pixels, uint32_t width, uint32_t height, uint32_t pitch, uint32_t frame) {
    const uint32_t x0 = width / 4 + 8 * (frame < 31 ? frame : 31), x1 = x0 + 64;
    for (uint32_t y = 0; y < height; y++) {
        uint32_t* row = (uint32_t*)((uint8_t*)pixels + y * pitch);
        const int inside_y = y >= height / 4 && y < height * 3 / 4;
        for (uint32_t x = 0; x < width; x++)
            row[x] = 0xFF000000u | (inside_y && x >= x0 && x < x1 ? QUAD_COLOUR : CLEAR_COLOUR);
    }
}

void title_main(void) {
    const uint32_t width = 640, height = 480;
    // Width, height, format, count, multisample, swap effect, window,
    // windowed, automatic depth, depth format, flags.
    const uint32_t params[11] = {width, height, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};
    CHECK_EQ(CALL_STDCALL(CREATE_DEVICE, 6, 0, 1, 0, 0, (uint32_t)params, 0), 0);
    const uint32_t back = word(BACK_BUFFER);
    uint32_t* pixels = (uint32_t*)(word(back + 4) | 0x80000000u);
    const uint32_t size = word(back + 16);
    const uint32_t pitch = ((size >> 24) + 1) * 64;
    CHECK_EQ((size & 0xFFF) + 1, width);
    t_print("frames: %ux%u, pitch %u\n", width, height, pitch);
    for (uint32_t frame = 1;; frame++) {
        paint(pixels, width, height, pitch, frame);
        CHECK_EQ(CALL_STDCALL(SWAP, 1, 0), frame);
    }
}
