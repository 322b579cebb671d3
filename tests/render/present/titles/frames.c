// Swaps frames for as long as it runs, as the game does, each one painted by
// the title itself into the back buffer it locks through its own data word:
// a background of the clear colour and an orange quad that moves 8 pixels
// to the right every frame (frame n's quad starts at x = 160 + 8 * (n % 32)),
// so that a dump names its frame. The present step takes every frame; the
// --frames limit, a closed window or the test ends the run.
//
// The device's size is 640x480 unless the title's word at `frame_size` is
// changed (width in the low half, height in the high half).
#include "guest.h"

enum {
    CREATE_DEVICE = 0x366840,   // adapter, type, window, flags, parameters, out device
    SWAP = 0x366050,            // flags
    BACK_BUFFER = 0x37F394,
    CLEAR_COLOUR = 0x00203040,
    QUAD_COLOUR = 0x00C08020,
};

static uint32_t word(uint32_t address) { return *(const volatile uint32_t*)address; }

volatile uint32_t frame_size = 640 | 480u << 16;

static void paint(uint32_t* pixels, uint32_t width, uint32_t height, uint32_t pitch, uint32_t frame) {
    const uint32_t x0 = width / 4 + 8 * (frame % 32), x1 = x0 + width / 2 - 8 * 31;
    for (uint32_t y = 0; y < height; y++) {
        uint32_t* row = (uint32_t*)((uint8_t*)pixels + y * pitch);
        const int inside_y = y >= height / 4 && y < height * 3 / 4;
        for (uint32_t x = 0; x < width; x++)
            row[x] = 0xFF000000u | (inside_y && x >= x0 && x < x1 ? QUAD_COLOUR : CLEAR_COLOUR);
    }
}

void title_main(void) {
    const uint32_t width = frame_size & 0xFFFF, height = frame_size >> 16;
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
