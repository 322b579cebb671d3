// Creates and sets vertex and pixel shaders through the replaced functions,
// as the game would, and checks what the game can see: the results, the
// handle blocks ("VSH1" and the record index), the pixel-shader objects with
// their copies, and that bad pointers of the game change nothing and never
// fault. The trampoline checks that each callee pops exactly its argument
// bytes (the constants' fastcall forms included).
#include "d3d_guest.h"
#include "guest.h"

enum {
    VSH1 = 0x31485356,
    NEVER_MAPPED = 0x2000,   // below the image: a bad pointer of the game
};

static uint32_t word(uint32_t address) { return *(const volatile uint32_t*)address; }

// Position (3 floats) and diffuse from stream 0, then the end token.
static const uint32_t declaration[] = {0x20000000, 0x40320000, 0x40400003, 0xFFFFFFFF};
// One instruction (MOV o0, v0 in spirit: any fields decode).
static const uint32_t microcode[] = {0x78 | 1u << 16, 0, 0x0020001B, 0x0436106C, 0x0F0F8001};
static float constants[4 * 16];
static uint8_t definition[240];

static uint32_t create_vertex_shader(uint32_t decl, uint32_t code) {
    uint32_t handle = 0;
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_VERTEX_SHADER, 4, decl, code, (uint32_t)&handle, 0), 0);
    CHECK_EQ(handle & 1, 1);
    return handle & ~1u;
}

void title_main(void) {
    for (int i = 0; i < 64; i++) constants[i] = 0.25f * (float)i;
    for (int i = 0; i < 240; i++) definition[i] = (uint8_t)(3 * i + 1);

    uint32_t block = create_vertex_shader((uint32_t)declaration, (uint32_t)microcode);
    CHECK_EQ(word(block), VSH1);
    CHECK_EQ(word(block + 4), 0);
    block = create_vertex_shader((uint32_t)declaration, 0);
    CHECK_EQ(word(block + 4), 1);
    block = create_vertex_shader(NEVER_MAPPED, NEVER_MAPPED);   // a record with nothing valid
    CHECK_EQ(word(block), VSH1);
    CHECK_EQ(word(block + 4), 2);
    block = create_vertex_shader(0, (uint32_t)microcode);       // no declaration: no record
    CHECK_EQ(word(block), 0);
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_VERTEX_SHADER, 4, (uint32_t)declaration, 0, 0, 0), 0);   // no out pointer

    CHECK_EQ(CALL_FASTCALL(D3D_SET_VS_CONSTANT_1, 191, (uint32_t)constants, 0), 0);
    CHECK_EQ(CALL_FASTCALL(D3D_SET_VS_CONSTANT_1, 192, (uint32_t)constants, 0), 0);
    CHECK_EQ(CALL_FASTCALL(D3D_SET_VS_CONSTANT_1, 3, NEVER_MAPPED, 0), 0);
    CHECK_EQ(CALL_FASTCALL(D3D_SET_VS_CONSTANTS, 190, (uint32_t)constants, 1, 16), 0);
    CHECK_EQ(CALL_FASTCALL(D3D_SET_VS_CONSTANTS, 0, NEVER_MAPPED, 1, 16), 0);

    uint32_t object = 0;
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_PIXEL_SHADER, 2, (uint32_t)definition, (uint32_t)&object), 0);
    CHECK(object != 0);
    CHECK_EQ(word(object), 1);
    CHECK_EQ(word(object + 4), 1);
    CHECK_EQ(word(object + 8), object + 12);
    uint32_t differ = 0;
    for (int i = 0; i < 240; i++) differ += *(const volatile uint8_t*)(object + 12 + i) != definition[i];
    CHECK_EQ(differ, 0);
    uint32_t unread = 0;
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_PIXEL_SHADER, 2, NEVER_MAPPED, (uint32_t)&unread), 0);
    CHECK(unread != 0 && unread != object);
    CHECK_EQ(word(unread + 12), 0);

    CHECK_EQ(CALL_STDCALL(D3D_SET_PIXEL_SHADER_PROGRAM, 1, (uint32_t)definition), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_PIXEL_SHADER, 1, object), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_PIXEL_SHADER, 1, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_PIXEL_SHADER, 1, NEVER_MAPPED), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_PS_CONSTANT, 3, 15, (uint32_t)constants, 4), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_PS_CONSTANT, 3, 0, NEVER_MAPPED, 2), 0);
}
