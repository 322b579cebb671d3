// Sets blend and other device state through the replaced functions, as the
// game would, and checks which of the game's Direct3D words they write: only
// Direct3D_SetPushBufferSize? writes any (its two arguments); every other
// word of the game's Direct3D data keeps the pattern the title put there.
#include "d3d_guest.h"
#include "guest.h"

enum {
    // The game's Direct3D words lie in [WORDS_START, WORDS_END).
    WORDS_START = 0x37D4D8,
    WORDS_END = 0x380144,
    KICKOFF_SIZE = 0x38013C,
    PUSH_BUFFER_SIZE = 0x380140,
    NEVER_MAPPED = 0x2000,   // below the image: a bad pointer of the game
};

static volatile uint32_t* word(uint32_t address) { return (volatile uint32_t*)address; }
static uint32_t pattern(uint32_t address) { return 0xA5000000u | address; }

static float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
static float material[17];
static float light[26];
static uint32_t viewport[6] = {0, 0, 640, 480, 0, 0x3F800000};

void title_main(void) {
    for (uint32_t a = WORDS_START; a < WORDS_END; a += 4) *word(a) = pattern(a);

    // Blending as the game sets it: enable, factors, equation, constant, mask;
    // then two methods the draws do not need.
    static const uint32_t blend[][2] = {{0x304, 1},     {0x344, 0x302},      {0x348, 0x303}, {0x350, 0x8006},
                                        {0x34C, 0x80FF0000}, {0x358, 0x01010101}, {0x308, 5},     {0x400, 5}};
    for (unsigned i = 0; i < sizeof blend / sizeof blend[0]; i++)
        CHECK_EQ(CALL_FASTCALL(D3D_SET_RENDER_STATE_SIMPLE, blend[i][0], blend[i][1], 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_CULL_MODE, 1, 0x900), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_Z_ENABLE, 1, 1), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_SHADOW_FUNC, 1, 0xE), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_FOG_COLOR, 1, 0xFF808080), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, 0x152), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_STREAM_SOURCE, 3, 0, 0x80010000, 24), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_STREAM_SOURCE, 3, 4, 0x80010000, 24), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TEXTURE, 2, 0, 0x80020000), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TEXTURE, 2, 4, 0x80020000), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TRANSFORM, 2, 6, (uint32_t)matrix), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TRANSFORM, 2, 2, (uint32_t)matrix), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_MATERIAL, 1, (uint32_t)material), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_LIGHT, 2, 0, (uint32_t)light), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_LIGHT, 2, 32, (uint32_t)light), 0);
    CHECK_EQ(CALL_STDCALL(D3D_LIGHT_ENABLE, 2, 0, 1), 0);
    CHECK_EQ(CALL_STDCALL(D3D_LIGHT_ENABLE, 2, 32, 1), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_VIEWPORT, 1, (uint32_t)viewport), 0);

    // Blocks that cannot be read change nothing and never fault.
    CHECK_EQ(CALL_STDCALL(D3D_SET_TRANSFORM, 2, 0, NEVER_MAPPED), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_MATERIAL, 1, NEVER_MAPPED), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_LIGHT, 2, 1, NEVER_MAPPED), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_VIEWPORT, 1, NEVER_MAPPED), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_VIEWPORT, 1, 0), 0);

    CHECK_EQ(CALL_FASTCALL(D3D_INSERT_FENCE, 0, 0, 0), 1);
    CHECK_EQ(CALL_FASTCALL(D3D_INSERT_FENCE, 0, 0, 0), 2);

    CHECK_EQ(CALL_STDCALL(D3D_SET_PUSH_BUFFER_SIZE, 2, 0x80000, 0x2000), 0);
    CHECK_EQ(*word(PUSH_BUFFER_SIZE), 0x80000);
    CHECK_EQ(*word(KICKOFF_SIZE), 0x2000);

    uint32_t changed = 0;
    for (uint32_t a = WORDS_START; a < WORDS_END; a += 4) {
        if (a == KICKOFF_SIZE || a == PUSH_BUFFER_SIZE || *word(a) == pattern(a)) continue;
        t_print("game word %08x changed to %08x\n", a, *word(a));
        changed++;
    }
    CHECK_EQ(changed, 0);
}
