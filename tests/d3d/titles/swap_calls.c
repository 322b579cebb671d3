// Ends three frames with the replaced D3DDevice_Swap, as the game would,
// with no present step to take them: the swap counts, its words in the
// game's Direct3D data, and the game's own writes into the push buffer,
// which the swap puts back every time (and reports once).
#include "d3d_guest.h"
#include "guest.h"

enum {
    SWAP_FLAGS = 0x37D4D8,
    PUSH_POINTER = 0x37D980,
    SWAP_COUNT = 0x37FDF8,
    BACK_BUFFER = 0x37F394,
};

static uint32_t word(uint32_t address) { return *(const volatile uint32_t*)address; }
static void set_word(uint32_t address, uint32_t value) { *(volatile uint32_t*)address = value; }

static const uint32_t params[11] = {64, 32, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};

void title_main(void) {
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_DEVICE, 6, 0, 1, 0, 0, (uint32_t)params, 0), 0);
    uint32_t push = word(PUSH_POINTER);
    CHECK(push != 0);

    // The game's own code moved the push-buffer pointer by 64 bytes.
    set_word(PUSH_POINTER, push + 64);
    set_word(SWAP_FLAGS, 0);
    CHECK_EQ(CALL_STDCALL(D3D_SWAP, 1, 0), 1);
    CHECK_EQ(word(PUSH_POINTER), push);
    CHECK_EQ(word(SWAP_COUNT), 1);
    CHECK_EQ(word(SWAP_FLAGS), 0xFF1000);

    CHECK_EQ(CALL_STDCALL(D3D_GET_TYPE, 1, word(BACK_BUFFER)), 1);
    CHECK_EQ(CALL_STDCALL(D3D_GET_TYPE, 1, word(BACK_BUFFER)), 1);
    set_word(PUSH_POINTER, push + 128);
    CHECK_EQ(CALL_STDCALL(D3D_SWAP, 1, 1), 2);
    CHECK_EQ(word(PUSH_POINTER), push);
    CHECK_EQ(word(SWAP_COUNT), 2);

    CHECK_EQ(CALL_STDCALL(D3D_SWAP, 1, 4), 3);
    CHECK_EQ(word(SWAP_COUNT), 3);
}
