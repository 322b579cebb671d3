// The demo title: a small scene drawn, played and steered through the
// game's own Direct3D, XACT, DirectSound and XAPI functions, called at their
// addresses in the supported build with the game's conventions (stack
// arguments, and ECX and EDX for the Fast functions), every call a checked
// call. It is what scripts/run shows without a game.
//
// Once: the device; five textures filled through their locks (swizzled
// A8R8G8B8 with its mip levels, swizzled R5G6B5, DXT1, DXT5 and linear
// A8R8G8B8); a 64 x 64 render-target texture; a vertex buffer of its own
// memory registered and locked, an index buffer; a vertex shader with a
// declaration and an NV2A program, a pixel shader; a light, a material and
// the game's lighting words; an XACT engine with its banks and a looping
// DirectSound buffer; the pad on port 0.
//
// Each frame n (animated from n alone): clears (the background, the floor
// band and the frame number in binary as squares on it, all before the
// first draw, as the game clears); a quad into the render target after its
// own clear; a lit cube through the fixed-function path; an octahedron
// through the vertex program and the pixel shader; the five textures as 1:1
// quads (alpha-tested DXT1); an alpha-blended quad over them; the render
// target drawn 1:1; the swap. The left stick moves the scene (4 pixels a
// frame at full tilt), A plays cue 0 of the sound bank; the pad's changes
// and the ports' comings and goings are logged with the frame number (the
// swaps done so far).
//
// After the first swap it prints "N passed, N failed" and passes test_done
// (or ends at test_failed_done); then it runs until the runtime ends it. A
// check that fails later prints the count again and ends the title.
#include "demo.h"
#include "dsound_guest.h"
#include "swizzle.h"
#include "xapi_title.h"

KSTDCALL(void*, MmAllocateContiguousMemory, uint32_t bytes);

extern const uint8_t demo_vertex_program[], demo_vertex_program_end[];
extern const uint8_t demo_wave_bank[], demo_wave_bank_end[], demo_sound_bank[], demo_sound_bank_end[];

static uint32_t word(uint32_t address) { return *(const volatile uint32_t*)address; }
static void set_word(uint32_t address, uint32_t value) { *(volatile uint32_t*)address = value; }

// ---- arithmetic ----

static double demo_sin(double x) {
    long double r;
    __asm__("fsin" : "=t"(r) : "0"((long double)x));
    return (double)r;
}
static double demo_cos(double x) {
    long double r;
    __asm__("fcos" : "=t"(r) : "0"((long double)x));
    return (double)r;
}

// Row-vector matrices, p x M, as the game's Direct3D uses them.
typedef struct {
    float m[4][4];
} matrix;

static matrix identity(void) {
    matrix r = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return r;
}

static matrix multiply(const matrix* a, const matrix* b) {
    matrix r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float s = 0;
            for (int k = 0; k < 4; k++) s += a->m[i][k] * b->m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

static matrix rotation(int axis, double angle) {
    const float c = (float)demo_cos(angle), s = (float)demo_sin(angle);
    matrix r = identity();
    const int i = axis == 0 ? 1 : 0, j = axis == 2 ? 1 : 2;   // the plane turned
    r.m[i][i] = c;
    r.m[j][j] = c;
    r.m[i][j] = axis == 1 ? -s : s;
    r.m[j][i] = axis == 1 ? s : -s;
    return r;
}

static matrix translation(float x, float y, float z) {
    matrix r = identity();
    r.m[3][0] = x;
    r.m[3][1] = y;
    r.m[3][2] = z;
    return r;
}

// The camera at (0, 0, -6) looking along +z; a 45-degree field at 4:3 from
// z 1 to 20; then the stick's offset in pixels as a shift in clip space.
static matrix view_matrix(void) { return translation(0, 0, 6); }
static matrix projection_matrix(int ox, int oy) {
    const float ys = 2.41421356f, xs = ys * 0.75f, zf = 20, zn = 1;
    matrix p = {{{xs, 0, 0, 0}, {0, ys, 0, 0}, {0, 0, zf / (zf - zn), 1}, {0, 0, -zn * zf / (zf - zn), 0}}};
    matrix shift = identity();
    shift.m[3][0] = 2.0f * (float)ox / SCREEN_W;
    shift.m[3][1] = -2.0f * (float)oy / SCREEN_H;
    return multiply(&p, &shift);
}

static matrix cube_world(uint32_t n) {
    matrix rx = rotation(0, 0.013 * n + 0.5), ry = rotation(1, 0.021 * n), t = translation(-1.6f, -0.55f, 0);
    matrix r = multiply(&rx, &ry);
    return multiply(&r, &t);
}

static matrix octahedron_world(uint32_t n) {
    matrix rz = rotation(2, 0.017 * n + 0.3), ry = rotation(1, -0.027 * n), t = translation(1.6f, -0.55f, 0);
    matrix r = multiply(&rz, &ry);
    return multiply(&r, &t);
}

// ---- textures ----

static uint32_t argb_texel(uint32_t x, uint32_t y) {
    const uint32_t checker = ((x >> 3) ^ (y >> 3)) & 1;
    return 0xFF000000u | (40 + 3 * x) << 16 | (40 + 3 * y) << 8 | (checker ? 220 : 60);
}
static uint16_t r5g6b5_texel(uint32_t x, uint32_t y) {
    return (uint16_t)((x >> 1) << 11 | y << 5 | ((x + y) >> 2 & 31));
}
static uint32_t ring_texel(uint32_t x, uint32_t y) {
    const int dx = (int)x - 32, dy = (int)y - 32, d = dx * dx + dy * dy;
    if (x == y) return 0xFFF0F0F0;
    return d < 28 * 28 && d >= 16 * 16 ? 0xFFE8A040 : 0xFF305070;
}
static uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return (uint16_t)(r << 11 | g << 5 | b); }

// Colour block (bx, by): four-colour, except every third block, whose
// end points are ordered for three colours and index 3 (transparent).
static void dxt_colour_block(uint32_t bx, uint32_t by, int three, uint8_t* out) {
    uint16_t c0 = rgb565(2 * bx, 4 * by, 31 - bx), c1 = rgb565(31 - 2 * by, 63 - 4 * bx, 2 * by);
    if (c0 == c1) c1 ^= 0x0841;
    if (three != (c0 <= c1)) {
        uint16_t t = c0;
        c0 = c1;
        c1 = t;
    }
    // A diagonal ramp across the block, from c0 in the top left corner.
    static const uint8_t ramp[4] = {0, 2, 3, 1};
    uint32_t indices = 0;
    for (uint32_t i = 0; i < 16; i++) indices |= (uint32_t)ramp[((i & 3) + (i >> 2) + 1) / 2 & 3] << (2 * i);
    out[0] = (uint8_t)c0, out[1] = (uint8_t)(c0 >> 8), out[2] = (uint8_t)c1, out[3] = (uint8_t)(c1 >> 8);
    for (int k = 0; k < 4; k++) out[4 + k] = (uint8_t)(indices >> (8 * k));
}

static void dxt1_block(uint32_t bx, uint32_t by, uint8_t* out) { dxt_colour_block(bx, by, (bx + by) % 3 == 0, out); }

static void dxt5_block(uint32_t bx, uint32_t by, uint8_t* out) {
    out[0] = (uint8_t)(255 - 8 * bx);
    out[1] = (uint8_t)(8 * by);
    uint64_t indices = 0;
    for (uint32_t i = 0; i < 16; i++) indices |= (uint64_t)((3 * i + bx) & 7) << (3 * i);
    for (int k = 0; k < 6; k++) out[2 + k] = (uint8_t)(indices >> (8 * k));
    dxt_colour_block(bx, by, 0, out + 8);
}

enum { TEX_ARGB, TEX_R5G6B5, TEX_DXT1, TEX_DXT5, TEX_LINEAR, TEXTURES };
static const uint32_t texture_formats[TEXTURES] = {0x06, 0x05, 0x0C, 0x0F, 0x12};
static const uint32_t texture_levels[TEXTURES] = {7, 1, 1, 1, 1};
static uint32_t textures[TEXTURES];

// Locks level l and checks the pitch the game expects.
static uint8_t* lock_level(uint32_t texture, uint32_t level, uint32_t pitch) {
    uint32_t locked[2] = {0, 0};
    CHECK_EQ(CALL_STDCALL(D3D_LOCK_RECT, 5, texture, level, (uint32_t)locked, 0, 0), 0);
    CHECK_EQ(locked[0], pitch);
    return (uint8_t*)locked[1];
}

static void make_textures(void) {
    for (int t = 0; t < TEXTURES; t++) {
        textures[t] = CALL_STDCALL(D3D_CREATE_TEXTURE, 7, TEXTURE_SIZE, TEXTURE_SIZE, 1, texture_levels[t], 0,
                                   texture_formats[t], 3);
        CHECK(textures[t] != 0);
        CHECK_EQ(CALL_STDCALL(D3D_GET_TYPE, 1, textures[t]), 3);
        CHECK_EQ((word(textures[t] + 12) >> 8) & 0xFF, texture_formats[t]);
        CHECK_EQ((word(textures[t] + 12) >> 16) & 15, texture_levels[t]);
    }
    for (uint32_t l = 0, s = TEXTURE_SIZE; l < texture_levels[TEX_ARGB]; l++, s >>= 1) {
        uint32_t* p = (uint32_t*)lock_level(textures[TEX_ARGB], l, s * 4);
        for (uint32_t y = 0; y < s; y++)
            for (uint32_t x = 0; x < s; x++) p[swizzled(x, y, s, s)] = argb_texel(x, y);
    }
    uint16_t* p16 = (uint16_t*)lock_level(textures[TEX_R5G6B5], 0, 128);
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++) p16[swizzled(x, y, 64, 64)] = r5g6b5_texel(x, y);
    // DXT blocks go row by row at the pitch of a row of blocks.
    uint8_t* d1 = lock_level(textures[TEX_DXT1], 0, 16 * 8);
    uint8_t* d5 = lock_level(textures[TEX_DXT5], 0, 16 * 16);
    for (uint32_t by = 0; by < 16; by++)
        for (uint32_t bx = 0; bx < 16; bx++) {
            dxt1_block(bx, by, d1 + by * 128 + bx * 8);
            dxt5_block(bx, by, d5 + by * 256 + bx * 16);
        }
    // The linear texture through a rectangle lock of its lower half, then the rest.
    uint32_t locked[2] = {0, 0};
    const int32_t lower[4] = {0, 32, 64, 64};
    CHECK_EQ(CALL_STDCALL(D3D_LOCK_RECT, 5, textures[TEX_LINEAR], 0, (uint32_t)locked, (uint32_t)lower, 0), 0);
    const uint32_t base = word(textures[TEX_LINEAR] + 4) | 0x80000000u;
    CHECK_EQ(locked[0], 256);
    CHECK_EQ(locked[1], base + 32 * 256);
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++) ((uint32_t*)(base + y * 256))[x] = ring_texel(x, y);
    CHECK_EQ(word(textures[TEX_LINEAR] + 16), 63 | 63 << 12 | 3 << 24);
}

// ---- geometry ----

struct screen_vertex {   // FVF_SCREEN_DIFFUSE_TEX1
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
struct plain_vertex {   // FVF_SCREEN_DIFFUSE
    float x, y, z, rhw;
    uint32_t diffuse;
};
struct lit_vertex {   // FVF_XYZ_NORMAL
    float x, y, z, nx, ny, nz;
};
struct program_vertex {   // the vertex shader's declaration
    float x, y, z;
    uint32_t colour;
};

// Face f of the cube: its outward normal and two edges across it, chosen so
// that the corners (- a + b, + a + b, + a - b, - a - b) run clockwise seen
// from outside, the game's front faces.
static const int8_t cube_faces[6][3][3] = {
    {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
};
static const float CUBE_HALF = 0.6f, OCTAHEDRON_RADIUS = 0.9f;
static const uint32_t octahedron_colours[8] = {0xFFE04040, 0xFF40E040, 0xFF4040E0, 0xFFE0E040,
                                               0xFFE040E0, 0xFF40E0E0, 0xFFF09030, 0xFF9030F0};

// The game's vertex buffer object (common: one reference, type 0; data: an
// offset until registered).
static uint32_t vertex_buffer[4] = {0x00000001, 0, 0, 0};
static uint32_t cube_indices;   // the index buffer's data
static struct program_vertex octahedron[24];
static uint16_t octahedron_indices[24];

static void make_geometry(void) {
    struct lit_vertex* memory = (struct lit_vertex*)kthunk_MmAllocateContiguousMemory(24 * sizeof *memory);
    CHECK(memory != 0);
    CHECK_EQ(CALL_STDCALL(D3D_REGISTER, 2, (uint32_t)vertex_buffer, (uint32_t)memory & 0x0FFFFFFF), 0);
    CHECK_EQ(vertex_buffer[1], (uint32_t)memory & 0x0FFFFFFF);
    CHECK_EQ(CALL_STDCALL(D3D_GET_TYPE, 1, (uint32_t)vertex_buffer), 6);
    struct lit_vertex* v = (struct lit_vertex*)CALL_STDCALL(D3D_VERTEX_BUFFER_LOCK, 2, (uint32_t)vertex_buffer, 0);
    CHECK_EQ((uint32_t)v, (uint32_t)memory);
    const uint32_t ib = CALL_STDCALL(D3D_CREATE_INDEX_BUFFER, 1, 36 * 2);
    CHECK(ib != 0);
    CHECK_EQ(CALL_STDCALL(D3D_GET_TYPE, 1, ib), 7);
    cube_indices = word(ib + 4);
    uint16_t* index = (uint16_t*)cube_indices;
    static const int8_t corner[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int f = 0; f < 6; f++) {
        const int8_t(*face)[3] = cube_faces[f];
        for (int c = 0; c < 4; c++) {
            float p[3];
            for (int k = 0; k < 3; k++)
                p[k] = CUBE_HALF * (float)(face[0][k] + corner[c][0] * face[1][k] + corner[c][1] * face[2][k]);
            struct lit_vertex* out = &v[4 * f + c];
            out->x = p[0], out->y = p[1], out->z = p[2];
            out->nx = face[0][0], out->ny = face[0][1], out->nz = face[0][2];
        }
        static const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
        for (int k = 0; k < 6; k++) index[6 * f + k] = (uint16_t)(4 * f + quad[k]);
    }
    // Face (sx, sy, sz) of the octahedron: its three corners, clockwise
    // seen from outside.
    for (int f = 0; f < 8; f++) {
        const float sx = f & 1 ? -1.0f : 1.0f, sy = f & 2 ? -1.0f : 1.0f, sz = f & 4 ? -1.0f : 1.0f;
        const float r = OCTAHEDRON_RADIUS;
        struct program_vertex a = {sx * r, 0, 0, 0}, b = {0, sy * r, 0, 0}, c = {0, 0, sz * r, 0};
        if (sx * sy * sz < 0) {
            struct program_vertex t = b;
            b = c;
            c = t;
        }
        a.colour = b.colour = c.colour = octahedron_colours[f];
        octahedron[3 * f] = a, octahedron[3 * f + 1] = b, octahedron[3 * f + 2] = c;
        for (int k = 0; k < 3; k++) octahedron_indices[3 * f + k] = (uint16_t)(3 * f + k);
    }
}

// ---- shaders ----

// Position (three floats) and colour from stream 0.
static const uint32_t declaration[] = {0x20000000, 0x40320000, 0x40400002, 0xFFFFFFFF};
static uint32_t vertex_shader;
static uint32_t pixel_shader;

// One general combiner: R0 = V0 x C0 in colour and alpha (the vertex colour
// tinted by pixel-shader constant 0); no textures, no final combiner.
static uint32_t tint_definition[60];
static const float tint[4] = {1.0f, 0.85f, 0.7f, 1.0f};

static void make_shaders(void) {
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_VERTEX_SHADER, 4, (uint32_t)declaration, (uint32_t)demo_vertex_program,
                          (uint32_t)&vertex_shader, 0),
             0);
    CHECK_EQ(vertex_shader & 1, 1);
    CHECK_EQ(word(vertex_shader & ~1u), 0x31485356);   // "VSH1"
    tint_definition[0] = 0x14110000;    // alpha inputs of stage 0: V0 alpha, C0 alpha
    tint_definition[34] = 0x04010000;   // RGB inputs of stage 0: V0, C0
    tint_definition[26] = 0xC0;         // alpha outputs: A x B to R0
    tint_definition[45] = 0xC0;         // RGB outputs: A x B to R0
    tint_definition[53] = 1;            // one combiner, C0 from the constants' mapping
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_PIXEL_SHADER, 2, (uint32_t)tint_definition, (uint32_t)&pixel_shader), 0);
    CHECK(pixel_shader != 0);
}

// ---- lights ----

// The game's light record: a type word, then floats.
static const struct {
    uint32_t type;
    float diffuse[4], specular[4], ambient[4], position[3], direction[3];
    float range, falloff, attenuation[3], theta, phi;
} light = {3, {1.0f, 0.95f, 0.85f, 1}, {0, 0, 0, 0}, {0.15f, 0.15f, 0.15f, 1}, {0, 0, 0}, {0.5f, -0.7f, 0.6f},
           0, 0, {0, 0, 0}, 0, 0};   // directional
static const float material[17] = {
    0.35f, 0.65f, 1.0f, 1,   // diffuse
    0.35f, 0.65f, 1.0f, 1,   // ambient
    0, 0, 0, 0,              // specular
    0.02f, 0.02f, 0.05f, 0,  // emissive
    0,                       // power
};

static void set_lights(void) {
    CHECK_EQ(CALL_STDCALL(D3D_SET_LIGHT, 2, 0, (uint32_t)&light), 0);
    CHECK_EQ(CALL_STDCALL(D3D_LIGHT_ENABLE, 2, 0, 1), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_MATERIAL, 1, (uint32_t)material), 0);
    // What the game's library keeps in its own words.
    set_word(GAME_LIGHTING, 1);
    set_word(GAME_SPECULAR, 0);
    set_word(GAME_LOCAL_VIEWER, 0);
    set_word(GAME_COLOUR_VERTEX, 0);
    set_word(GAME_AMBIENT, 0xFF262626);
    CHECK_EQ(CALL_STDCALL(D3D_SET_NORMALIZE_NORMALS, 1, 1), 0);
}

// ---- sound ----

static uint32_t engine, wave_bank, sound_bank;
static const struct dsound_tone hum = {2, 16, 48000, 4800, {220, 330}, {3000, 3000}};

static void start_sound(void) {
    CHECK_EQ(CALL_STDCALL(XACT_ENGINE_CREATE, 2, 0, (uint32_t)&engine), 0);
    CHECK_EQ(CALL_STDCALL(XACT_REGISTER_WAVE_BANK, 4, engine, (uint32_t)demo_wave_bank,
                          (uint32_t)(demo_wave_bank_end - demo_wave_bank), (uint32_t)&wave_bank),
             0);
    CHECK_EQ(CALL_STDCALL(XACT_CREATE_SOUND_BANK, 4, engine, (uint32_t)demo_sound_bank,
                          (uint32_t)(demo_sound_bank_end - demo_sound_bank), (uint32_t)&sound_bank),
             0);
    const uint32_t ds = dsound_guest_create();
    CHECK(ds != 0);
    const uint32_t buffer = dsound_guest_buffer(ds, &hum, dsound_tone_bytes(&hum));
    CHECK(buffer != 0);
    CHECK_EQ(dsound_tone_fill(buffer, &hum, dsound_tone_bytes(&hum) / 2), 2);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_SET_VOLUME, 2, buffer, 0), 0);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_PLAY, 4, buffer, 0, 0, DSOUND_GUEST_LOOPING), 0);
}

static void play_cue(uint32_t frame) {
    uint32_t play[4] = {0, 0, 0, 0}, cue = 0;   // cue index 0
    CHECK_EQ(CALL_STDCALL(XACT_PLAY_EX, 3, sound_bank, (uint32_t)play, (uint32_t)&cue), 0);
    t_print("frame %u: cue 0 plays\n", frame);
}

// ---- the pad ----

static uint32_t handles[4];
static struct x_gamepad last_pad[4];
static int stick_x, stick_y;   // the scene's offset in pixels

static const char* const button_names[8] = {"up", "down", "left", "right", "start", "back", "lthumb", "rthumb"};
static const char* const analog_names[8] = {"a", "b", "x", "y", "black", "white", "lt", "rt"};

static void log_pad(uint32_t frame, uint32_t port, const struct x_gamepad* p) {
    char text[200];
    uint32_t at = 0;
    for (int i = 0; i < 16; i++) {
        const int on = i < 8 ? (p->buttons >> i) & 1 : p->analog[i - 8] > 64;
        const char* name = i < 8 ? button_names[i] : analog_names[i - 8];
        if (!on) continue;
        if (at) text[at++] = '+';
        for (const char* c = name; *c; c++) text[at++] = *c;
    }
    if (!at)
        for (const char* c = "none"; *c; c++) text[at++] = *c;
    text[at] = 0;
    t_print("frame %u: port %u: buttons %s, sticks %d %d %d %d\n", frame, port, text, p->lx, p->ly, p->rx, p->ry);
}

static int step(int16_t axis) {
    if (axis > -8192 && axis < 8192) return 0;
    return (int)axis * 4 / 32767;
}

static int clamp(int v, int limit) { return v < -limit ? -limit : v > limit ? limit : v; }

static void open_pads(void) {
    if (x_byte_at(X_INIT_DEVICES) == 0xE9) CHECK_EQ(XCALL(X_INIT_DEVICES, 2, 0, 0), 0);
    CHECK_EQ(XCALL(X_GET_DEVICES, 1, GAMEPAD), 1);
    handles[0] = XCALL(X_INPUT_OPEN, 4, GAMEPAD, 0, 0, 0);
    CHECK(handles[0] != 0);
    struct x_capabilities caps;
    CHECK_EQ(XCALL(X_INPUT_GET_CAPABILITIES, 2, handles[0], &caps), 0);
    CHECK_EQ(caps.sub_type, 1);
}

// Reads every open port; the stick of port 0 moves the scene, A plays the cue.
static void read_pads(uint32_t frame) {
    uint32_t inserted = 0, removed = 0;
    if (XCALL(X_GET_DEVICE_CHANGES, 3, GAMEPAD, &inserted, &removed)) {
        t_print("frame %u: ports inserted %x, removed %x\n", frame, inserted, removed);
        for (uint32_t p = 1; p < 4; p++) {
            if (removed >> p & 1 && handles[p]) {
                CHECK_EQ(XCALL(X_INPUT_CLOSE, 1, handles[p]), 0);
                handles[p] = 0;
            }
            if (inserted >> p & 1) {
                handles[p] = XCALL(X_INPUT_OPEN, 4, GAMEPAD, p, 0, 0);
                CHECK(handles[p] != 0);
            }
        }
    }
    for (uint32_t p = 0; p < 4; p++) {
        if (!handles[p]) continue;
        struct x_state s;
        CHECK_EQ(XCALL(X_INPUT_GET_STATE, 2, handles[p], &s), 0);
        if (memcmp(&s.pad, &last_pad[p], sizeof s.pad) != 0) {
            log_pad(frame, p, &s.pad);
            if (p == 0 && s.pad.analog[0] > 64 && last_pad[0].analog[0] <= 64) play_cue(frame);
        }
        last_pad[p] = s.pad;
    }
    stick_x = clamp(stick_x + step(last_pad[0].lx), STICK_MAX);
    stick_y = clamp(stick_y - step(last_pad[0].ly), STICK_MAX * 3 / 5);
}

// ---- the frame ----

static uint32_t back_buffer, depth_surface, target_texture, target_surface;
static const uint32_t device_parameters[11] = {SCREEN_W, SCREEN_H, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};

static void make_device(void) {
    uint32_t device = 0;
    CHECK_EQ(CALL_STDCALL(D3D_CREATE_DEVICE, 6, 0, 1, 0, 0x40, (uint32_t)device_parameters, (uint32_t)&device), 0);
    CHECK_EQ(device, 0x37D980);
    back_buffer = CALL_STDCALL(D3D_GET_BACK_BUFFER, 1, 0);
    CHECK_EQ(back_buffer, word(GAME_BACK_BUFFER));
    depth_surface = CALL_STDCALL(D3D_GET_DEPTH_STENCIL, 0);
    CHECK(depth_surface != 0);
    uint32_t desc[7];
    CHECK_EQ(CALL_STDCALL(D3D_GET_DESC, 2, back_buffer, (uint32_t)desc), 0);
    CHECK_EQ(desc[0], 0x1E);
    CHECK_EQ(desc[5], SCREEN_W);
    CHECK_EQ(desc[6], SCREEN_H);
    // The game keeps its references; the counts stay above one.
    CHECK_EQ(CALL_STDCALL(D3D_RELEASE, 1, back_buffer), 1);
    CHECK_EQ(CALL_STDCALL(D3D_RELEASE, 1, depth_surface), 1);
    target_texture = CALL_STDCALL(D3D_CREATE_TEXTURE, 7, 64, 64, 1, 1, 1, 0x06, 3);
    CHECK(target_texture != 0);
    target_surface = CALL_STDCALL(D3D_GET_SURFACE_LEVEL, 2, target_texture, 0);
    CHECK_EQ(word(target_surface + 4), word(target_texture + 4));
    CHECK_EQ(CALL_STDCALL(D3D_INSERT_FENCE, 0), 1);
    CHECK_EQ(CALL_STDCALL(D3D_INSERT_FENCE, 0), 2);
}

static void render_state(uint32_t method, uint32_t value) {
    CHECK_EQ(CALL_FASTCALL(D3D_SET_RENDER_STATE_SIMPLE, method, value, 0), 0);
}

static void draw_quad_list(const void* vertices, uint32_t count, uint32_t stride) {
    CHECK_EQ(CALL_STDCALL(D3D_DRAW_VERTICES_UP, 4, PRIM_QUAD_LIST, count, (uint32_t)vertices, stride), 0);
}

static void screen_rect(struct screen_vertex* q, float x, float y, float w, float h, float u1, float v1) {
    const float xs[4] = {x, x + w, x + w, x}, ys[4] = {y, y, y + h, y + h};
    const float us[4] = {0, u1, u1, 0}, vs[4] = {0, 0, v1, v1};
    for (int k = 0; k < 4; k++) {
        struct screen_vertex v = {xs[k], ys[k], 0, 1, 0xFFFFFFFF, us[k], vs[k]};
        q[k] = v;
    }
}

static void plain_rect(struct plain_vertex* q, float x, float y, float w, float h, uint32_t colour) {
    const float xs[4] = {x, x + w, x + w, x}, ys[4] = {y, y, y + h, y + h};
    for (int k = 0; k < 4; k++) {
        struct plain_vertex v = {xs[k], ys[k], 0, 1, colour};
        q[k] = v;
    }
}

static void clear(uint32_t count, const int32_t* rects, uint32_t flags, uint32_t colour) {
    CHECK_EQ(CALL_STDCALL(D3D_CLEAR, 6, count, (uint32_t)rects, flags, colour, guest_float_bits(1.0f), 0), 0);
}

// The background, the floor band and the frame number in binary on it.
static void clears(uint32_t n) {
    clear(0, 0, CLEAR_TARGET | CLEAR_ZBUFFER, BACKGROUND);
    const int32_t floor_rect[4] = {0, FLOOR_Y, SCREEN_W, SCREEN_H};
    clear(1, floor_rect, CLEAR_TARGET, FLOOR);
    int32_t squares[COUNTER_BITS][4];
    uint32_t count = 0;
    for (int i = 0; i < COUNTER_BITS; i++) {
        if (!(n >> i & 1)) continue;
        int32_t* r = squares[count++];
        r[0] = 16 + 18 * i, r[1] = 446, r[2] = r[0] + 12, r[3] = 458;
    }
    if (count) clear(count, &squares[0][0], CLEAR_TARGET, COUNTER_BIT);
}

static void draw_target(uint32_t n) {
    CHECK_EQ(CALL_STDCALL(D3D_SET_RENDER_TARGET, 2, target_surface, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_Z_ENABLE, 1, 0), 0);
    clear(0, 0, CLEAR_TARGET, TARGET_CLEAR);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TEXTURE, 2, 0, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, FVF_SCREEN_DIFFUSE), 0);
    struct plain_vertex q[4];
    plain_rect(q, (float)(8 + n % 32), 20, 24, 24, TARGET_QUAD);
    draw_quad_list(q, 4, sizeof q[0]);
    CHECK_EQ(CALL_STDCALL(D3D_SET_RENDER_TARGET, 2, back_buffer, depth_surface), 0);
}

static void draw_cube(uint32_t n) {
    matrix world = cube_world(n), view = view_matrix(), projection = projection_matrix(stick_x, stick_y);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TRANSFORM, 2, 0, (uint32_t)&view), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TRANSFORM, 2, 1, (uint32_t)&projection), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TRANSFORM, 2, 6, (uint32_t)&world), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, FVF_XYZ_NORMAL), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_STREAM_SOURCE, 3, 0, (uint32_t)vertex_buffer, sizeof(struct lit_vertex)), 0);
    CHECK_EQ(CALL_STDCALL(D3D_DRAW_INDEXED_VERTICES, 3, PRIM_TRIANGLE_LIST, 36, cube_indices), 0);
}

static void draw_octahedron(uint32_t n) {
    matrix world = octahedron_world(n), view = view_matrix(), projection = projection_matrix(stick_x, stick_y);
    matrix wv = multiply(&world, &view), all = multiply(&wv, &projection);
    // Constants 0-3: the columns of the matrix (one DP4 each); 4: the tint.
    float columns[16];
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) columns[4 * c + r] = all.m[r][c];
    const float colour[4] = {1.0f, (float)(0.8 + 0.2 * demo_sin(0.05 * n)), 1.0f, 1.0f};
    CHECK_EQ(CALL_FASTCALL(D3D_SET_VS_CONSTANTS, 0, (uint32_t)columns, 1, 16), 0);
    CHECK_EQ(CALL_FASTCALL(D3D_SET_VS_CONSTANT_1, 4, (uint32_t)colour, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, vertex_shader), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_PIXEL_SHADER, 1, pixel_shader), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_PS_CONSTANT, 3, 0, (uint32_t)tint, 1), 0);
    CHECK_EQ(CALL_STDCALL(D3D_DRAW_INDEXED_VERTICES_UP, 5, PRIM_TRIANGLE_LIST, 24, (uint32_t)octahedron_indices,
                          (uint32_t)octahedron, sizeof octahedron[0]),
             0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_PIXEL_SHADER, 1, 0), 0);
}

// The strip bobs 0 to 8 pixels down and back, a pixel every other frame.
static uint32_t strip_bob(uint32_t n) {
    const uint32_t t = (n / 2) % 16;
    return t < 8 ? t : 16 - t;
}

static void draw_strip(uint32_t n) {
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, FVF_SCREEN_DIFFUSE_TEX1), 0);
    for (int t = 0; t < TEXTURES; t++) {
        struct screen_vertex q[4];
        // A linear texture is addressed in texels.
        const float extent = t == TEX_LINEAR ? (float)TEXTURE_SIZE : 1.0f;
        screen_rect(q, (float)(STRIP_X + STRIP_STEP * t + stick_x), (float)(STRIP_Y + strip_bob(n) + stick_y),
                    TEXTURE_SIZE, TEXTURE_SIZE, extent, extent);
        CHECK_EQ(CALL_STDCALL(D3D_SET_TEXTURE, 2, 0, textures[t]), 0);
        if (t == TEX_DXT1) {   // its transparent texels leave the background
            render_state(NV_ALPHA_TEST, 1);
            render_state(NV_ALPHA_FUNC, GL_GREATER);
            render_state(NV_ALPHA_REF, 0x80);
        }
        draw_quad_list(q, 4, sizeof q[0]);
        if (t == TEX_DXT1) render_state(NV_ALPHA_TEST, 0);
    }
}

static void draw_glass(uint32_t n) {
    CHECK_EQ(CALL_STDCALL(D3D_SET_TEXTURE, 2, 0, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, FVF_SCREEN_DIFFUSE), 0);
    render_state(NV_BLEND_ENABLE, 1);
    render_state(NV_BLEND_SRC, GL_SRC_ALPHA);
    render_state(NV_BLEND_DST, GL_ONE_MINUS_SRC_ALPHA);
    render_state(NV_BLEND_EQUATION, GL_FUNC_ADD);
    struct plain_vertex q[4];
    plain_rect(q, (float)(24 + (3 * n) % 420 + stick_x), (float)(72 + stick_y), GLASS_W, GLASS_H, GLASS_COLOUR);
    draw_quad_list(q, 4, sizeof q[0]);
    render_state(NV_BLEND_ENABLE, 0);
}

static void show_target(void) {
    CHECK_EQ(CALL_STDCALL(D3D_SET_VERTEX_SHADER, 1, FVF_SCREEN_DIFFUSE_TEX1), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TEXTURE, 2, 0, target_texture), 0);
    struct screen_vertex q[4];
    screen_rect(q, (float)(TARGET_X + stick_x), (float)(TARGET_Y + stick_y), 64, 64, 1, 1);
    draw_quad_list(q, 4, sizeof q[0]);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TEXTURE, 2, 0, 0), 0);
}

static void draw_frame(uint32_t n) {
    clears(n);
    draw_target(n);
    const uint32_t viewport[6] = {0, 0, SCREEN_W, SCREEN_H, guest_float_bits(0.0f), guest_float_bits(1.0f)};
    CHECK_EQ(CALL_STDCALL(D3D_SET_VIEWPORT, 1, (uint32_t)viewport), 0);
    // The meshes: depth-tested, back faces culled.
    CHECK_EQ(CALL_STDCALL(D3D_SET_Z_ENABLE, 1, 1), 0);
    render_state(NV_DEPTH_FUNC, GL_LEQUAL);
    render_state(NV_DEPTH_MASK, 1);
    CHECK_EQ(CALL_STDCALL(D3D_SET_CULL_MODE, 1, CULL_CCW), 0);
    draw_cube(n);
    draw_octahedron(n);
    // The flat parts over them, without depth or culling.
    CHECK_EQ(CALL_STDCALL(D3D_SET_Z_ENABLE, 1, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_CULL_MODE, 1, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_TEXCOORD_INDEX, 2, 0, 0), 0);
    draw_strip(n);
    draw_glass(n);
    show_target();
}

void title_main(void) {
    t_print("Movra demo: WASD or the left stick moves the scene, Space or A plays a sound\n");
    make_device();
    make_textures();
    make_geometry();
    make_shaders();
    set_lights();
    CHECK_EQ(CALL_STDCALL(D3D_SET_SHADER_CONSTANT_MODE, 1, 0), 0);
    CHECK_EQ(CALL_STDCALL(D3D_SET_BORDER_COLOR, 2, 0, 0), 0);
    render_state(NV_COLOUR_MASK, 0x01010101);
    start_sound();
    open_pads();
    for (uint32_t frame = 0;;) {
        read_pads(frame);
        CALL_STDCALL(XACT_DO_WORK, 0);
        draw_frame(frame + 1);
        const uint32_t swapped = CALL_STDCALL(D3D_SWAP, 1, 0);
        CHECK_EQ(swapped, frame + 1);
        frame = swapped;
        if (frame == 1) {
            if (test_checkpoint()) kthunk_HalReturnToFirmware(0);
        } else if (test_failed_count()) {
            test_finish();
        }
    }
}
