// Creates the device and textures through the replaced functions, as the
// game would, and checks what the game can see: its Direct3D words, the
// buffers' objects and descriptions, and a linear texture locked and filled
// through the locked rectangle, read back through the texture's own data
// word. Prints the words for the log check.
#include "d3d_guest.h"
#include "guest.h"

static uint32_t word(uint32_t address) { return *(const volatile uint32_t*)address; }

// Width, height, format, count, multisample, swap effect, window, windowed,
// automatic depth, depth format, flags.
static const uint32_t params[11] = {320, 240, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};

static void check_desc(uint32_t surface, const uint32_t* want) {
    uint32_t desc[7];
    CHECK_EQ(CALL_STDCALL(D3D_GET_DESC, 2, surface, (uint32_t)desc), 0);
    for (int i = 0; i < 7; i++) CHECK_EQ(desc[i], want[i]);
}

void title_main(void) {
    uint32_t device = 0;
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_DEVICE, 6, 0, 1, 0, 0, (uint32_t)params, (uint32_t)&device), 0);
    CHECK_EQ(device, 0x37D980);
    t_print("words 37d978=%08x 37e2b8=%x 37d980=%08x 37d984=%08x\n", word(0x37D978), word(0x37E2B8), word(0x37D980),
            word(0x37D984));
    t_print("words 37f384=%08x 37f388=%08x 37f394=%08x 37f398=%08x 37f39c=%08x\n", word(0x37F384), word(0x37F388),
            word(0x37F394), word(0x37F398), word(0x37F39C));
    CHECK_EQ(word(0x37D978), 0x37D980);
    CHECK_EQ(word(0x37E2B8), 1);
    CHECK_EQ(word(0x37D984), word(0x37D980) + 0xFF000);
    CHECK_EQ(word(0x37F384), word(0x37F394));

    uint32_t back = word(0x37F394);
    CHECK_EQ(CALL_STDCALL(D3D_GET_BACK_BUFFER, 1, 0), back);
    CHECK_EQ(word(back), 0x01050002);   // made with one reference, one added
    CHECK_EQ(CALL_STDCALL(D3D_RELEASE, 1, back), 1);
    CHECK_EQ(CALL_STDCALL(D3D_GET_TYPE, 1, back), 1);
    static const uint32_t back_desc[7] = {0x1E, 1, 1, 320 * 240 * 4, 0x11, 320, 240};
    check_desc(back, back_desc);
    static const uint32_t depth_desc[7] = {0x2E, 1, 2, 320 * 240 * 4, 0x11, 320, 240};
    check_desc(word(0x37F388), depth_desc);
    uint32_t mode[5] = {0};
    CHECK_EQ(CALL_STDCALL(D3D_ENUM_ADAPTER_MODES, 3, 0, 0, (uint32_t)mode), 0);
    CHECK_EQ(mode[0], 640);
    CHECK_EQ(mode[4], 0x1E);

    // A linear A8R8G8B8 texture, locked and filled row by row at the pitch.
    uint32_t texture = CALL_STDCALL(D3D_CREATE_TEXTURE, 7, 64, 32, 1, 1, 0, 0x12, 3);
    CHECK(texture != 0);
    CHECK_EQ(word(texture), 0x01040001);
    CHECK_EQ(word(texture + 12), 0x00011221);
    CHECK_EQ(word(texture + 16), 63 | 31 << 12 | 3 << 24);
    uint32_t locked[2] = {0, 0};
    CHECK_EQ(CALL_STDCALL(D3D_LOCK_RECT, 5, texture, 0, (uint32_t)locked, 0, 0), 0);
    CHECK_EQ(locked[0], 256);
    CHECK_EQ(locked[1], word(texture + 4) | 0x80000000);
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 64; x++)
            *(volatile uint32_t*)(locked[1] + y * locked[0] + 4 * x) = 0xFF000000 | y << 8 | x;
    uint32_t wrong = 0, data = word(texture + 4) | 0x80000000;
    for (uint32_t i = 0; i < 64 * 32; i++) wrong += word(data + 4 * i) != (0xFF000000 | (i / 64) << 8 | (i % 64));
    CHECK_EQ(wrong, 0);
    t_print("texture %08x data %08x pitch %u first %08x last %08x\n", texture, data, locked[0], word(data),
            word(data + 4 * (64 * 32 - 1)));
    uint32_t level = CALL_STDCALL(D3D_GET_SURFACE_LEVEL, 2, texture, 0);
    CHECK_EQ(word(level + 4), word(texture + 4));
    CHECK_EQ(word(level + 20), texture);
    static const uint32_t level_desc[7] = {0x12, 1, 0, 256 * 32, 0x11, 64, 32};
    check_desc(level, level_desc);

    // A swizzled texture asking for more levels than it has.
    uint32_t mipped = CALL_STDCALL(D3D_CREATE_TEXTURE, 7, 256, 64, 1, 20, 0, 0x06, 3);
    CHECK_EQ(word(mipped + 12), 0x06890621);
    CHECK_EQ(word(mipped + 16), 0);
}
