// Calls replaced Direct3D functions at their addresses in the supported
// build, as the game would, and reports what the installer left there: the
// stubs of two records and the return address of a traced call.
#include "d3d_guest.h"
#include "guest.h"

// hook_calls_asm.S: calls D3DDevice_SetTextureState_BumpEnv (abcdef01, 2,
// feedface) and returns what it returned.
uint32_t traced_bump_env(void);
extern char traced_bump_env_return[];

static uint8_t byte_at(uint32_t address) { return *(const volatile uint8_t*)address; }
static uint32_t word_at(uint32_t address) { return *(const volatile uint32_t*)address; }

// The stub an entry jumps to, or 0 when the entry is no jump.
static uint32_t stub_of(uint32_t entry) {
    if (byte_at(entry) != 0xE9) return 0;
    return entry + 5 + word_at(entry + 1);
}

static void print_stub(const char* name, uint32_t entry) {
    uint32_t stub = stub_of(entry);
    CHECK(stub != 0);
    if (!stub) return;
    static const char hex[] = "0123456789abcdef";
    char text[16 * 3 + 1];
    for (int i = 0; i < 16; i++) {
        uint8_t b = byte_at(stub + i);
        text[3 * i] = hex[b >> 4];
        text[3 * i + 1] = hex[b & 15];
        text[3 * i + 2] = i == 15 ? 0 : ' ';
    }
    t_print("stub %s at %08x calls %08x: %s\n", name, stub, stub + 10 + word_at(stub + 6), text);
}

void title_main(void) {
    // Each callee pops exactly its argument bytes and keeps EBX, ESI, EDI and EBP.
    CHECK_EQ(CALL_FASTCALL(D3D_BLOCK_UNTIL_IDLE, 0xC0FFEE, 0xBEEF, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_PS_TEXTURE_MODES, 1, 7), 0);
    CHECK_EQ(CALL_STDCALL(D3D_IS_BUSY, 1, 0x1234), 0);   // never busy
    CHECK_EQ(CALL_STDCALL(D3D_SET_TEXCOORD_INDEX, 2, 0, 1), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TILE, 2, 1, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_BUMP_ENV, 3, 0, 1, 2), 0);

    CHECK_EQ(traced_bump_env(), 0);
    t_print("traced call returns to %08x\n", (uint32_t)traced_bump_env_return);

    print_stub("D3DDevice_BlockUntilIdle?", D3D_BLOCK_UNTIL_IDLE);
    print_stub("D3DDevice_CreateTexture2", D3D_CREATE_TEXTURE);
}
