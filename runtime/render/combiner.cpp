// Combiner programs and render state: building a program from the game's
// pixel-shader definition, the pass-through default, the frame's program
// table, the persistent specialisation blocks, and the translation of a
// render state into Vulkan codes (the pipeline key).
//
// The program table is frame-local (renderer_begin_frame empties it), and a
// program whose hash collides with a different one is appended again each
// time it is set. The block table lives as long as the renderer; a colliding
// block probes on to the next key, so every distinct block gets one index.
#include <math.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "render/psdef.h"
#include "render/renderer_internal.h"

// Turns shader definitions into fixed-size combiner programs, gives programs and specialisation
// blocks small indices, and packs a render state into one key. A program made by
// renderer_program_from_shader or renderer_program_default can go to renderer_program_index for
// its slot in the program table, and to renderer_program_variant for the index of the block that
// holds its structure without its constants. Both lookups hash first and then compare the bytes,
// so an equal hash alone does not merge two different entries.
static const uint64_t FNV_BASIS = 0x14650FB0739D8483ull;
static const uint64_t FNV_PRIME = 0x100000001B3ull;

static std::vector<combiner_program> renderer_programs;
static std::unordered_map<uint64_t, uint32_t> renderer_program_map;
static std::vector<uint32_t> renderer_blocks;   // RENDERER_SPEC_WORDS words per block
static std::unordered_map<uint64_t, uint32_t> renderer_block_map;
static renderer_hash_fn renderer_hash_override;

// The hash and the later memcmp read the record's raw bytes, which is why the functions that make
// a program zero it before filling it in.
static uint64_t renderer_program_hash(const combiner_program* p) {
    if (renderer_hash_override) return renderer_hash_override((const uint32_t*)p, 56);
    const uint8_t* b = (const uint8_t*)p;
    uint64_t h = FNV_BASIS;
    for (size_t i = 0; i < sizeof *p; i++) {
        h ^= b[i];
        h *= FNV_PRIME;
    }
    return h;
}

static uint64_t renderer_block_hash(const uint32_t* words) {
    if (renderer_hash_override) return renderer_hash_override(words, RENDERER_SPEC_WORDS);
    uint64_t h = FNV_BASIS;
    for (int i = 0; i < RENDERER_SPEC_WORDS; i++) {
        h ^= words[i];
        h *= FNV_PRIME;
    }
    return h;
}

// Replaces both hashes; null brings the built-in ones back. Switch only while the tables are
// empty, since entries stored under the old keys might not be found and a block could get a second
// index.
void renderer_program_hash_seam(renderer_hash_fn fn) { renderer_hash_override = fn; }

uint32_t renderer_pack_colour(float r, float g, float b, float a) {
    const float v[4] = {a, r, g, b};
    uint32_t out = 0;
    for (float x : v) {
        uint32_t c;
        if (!(x > 0.0f)) c = 0;   // NaN too
        else if (x >= 1.0f) c = 255;
        else c = (uint32_t)(255.0f * x + 0.5f);
        out = (out << 8) | c;
    }
    return out;
}

void renderer_unpack_colour(uint32_t c, float out[4]) {
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = (c >> 24) / 255.0f;
}

void renderer_program_default(combiner_program* out) {
    memset(out, 0, sizeof *out);
    out->combiners = 1;
    out->rgb_in[0] = 0x08040000;      // A = T0, B = V0
    out->alpha_in[0] = 0x18141010;    // T0 alpha times V0 alpha
    out->rgb_out[0] = 0xC0;           // AB to R0
    out->alpha_out[0] = 0xC0;
    out->tex_modes = 1;
    out->fog = 0xFF000000;
}

uint32_t renderer_program_from_shader(const uint32_t* d, const uint32_t* constants, uint32_t fog,
                                      combiner_program* out) {
    memset(out, 0, sizeof *out);
    const uint32_t count = d[PSDEF_COMBINERS];
    // Bits 12 and 16 are dropped here because the loop below uses them up in resolving the
    // constants; definitions that differ in them alone but pick the same constants give equal
    // programs.
    out->combiners = count & 0x1FF;
    for (int i = 0; i < 8; i++) {
        out->rgb_in[i] = d[PSDEF_RGB_IN + i];
        out->alpha_in[i] = d[PSDEF_ALPHA_IN + i];
        out->rgb_out[i] = d[PSDEF_RGB_OUT + i];
        out->alpha_out[i] = d[PSDEF_ALPHA_OUT + i];
        // With bit 12 set each stage reads its own four bits, otherwise all use the lowest four.
        // For a mapping of 0x21, stage 1 takes constants[2] with the bit and constants[1] without
        // it. 15 selects the definition's own constant, so constants needs entries 0 to 14.
        uint32_t n0 = (count & (1u << 12)) ? (d[PSDEF_C0_MAPPING] >> (4 * i)) & 15 : d[PSDEF_C0_MAPPING] & 15;
        uint32_t n1 = (count & (1u << 16)) ? (d[PSDEF_C1_MAPPING] >> (4 * i)) & 15 : d[PSDEF_C1_MAPPING] & 15;
        out->c0[i] = n0 == 15 ? d[PSDEF_CONST0 + i] : constants[n0];
        out->c1[i] = n1 == 15 ? d[PSDEF_CONST1 + i] : constants[n1];
    }
    out->final_abcd = d[PSDEF_FINAL_ABCD];
    out->final_efg = d[PSDEF_FINAL_EFG];
    uint32_t f0 = d[PSDEF_FINAL_CONSTS] & 15, f1 = (d[PSDEF_FINAL_CONSTS] >> 4) & 15;
    out->final_c0 = f0 == 15 ? d[PSDEF_FINAL_CONST0] : constants[f0];
    out->final_c1 = f1 == 15 ? d[PSDEF_FINAL_CONST1] : constants[f1];
    out->tex_modes = d[PSDEF_TEX_MODES];
    out->fog = fog;
    return fog;
}

uint32_t renderer_program_texture_mode(const combiner_program* program, int stage) {
    return (program->tex_modes >> (5 * stage)) & 31;
}

uint32_t renderer_program_index(const combiner_program* program) {
    uint64_t h = renderer_program_hash(program);
    auto hit = renderer_program_map.find(h);
    if (hit != renderer_program_map.end() && memcmp(&renderer_programs[hit->second], program, sizeof *program) == 0)
        return hit->second;
    renderer_programs.push_back(*program);
    uint32_t index = (uint32_t)renderer_programs.size() - 1;
    // On a collision the map keeps naming the first program, which later lookups can still find.
    if (hit == renderer_program_map.end()) renderer_program_map.emplace(h, index);
    return index;
}

// Constants and fog are left out, so programs that differ only in them share one block.
void renderer_program_block_make(const combiner_program* p, uint32_t shadow, uint32_t* w) {
    w[0] = p->combiners;
    for (int i = 0; i < 8; i++) {
        w[1 + i] = p->rgb_in[i];
        w[9 + i] = p->alpha_in[i];
        w[17 + i] = p->rgb_out[i];
        w[25 + i] = p->alpha_out[i];
    }
    w[33] = p->final_abcd;
    w[34] = p->final_efg;
    w[35] = p->tex_modes;
    w[36] = shadow;
}

uint32_t renderer_program_variant(const combiner_program* program, uint32_t shadow) {
    uint32_t block[RENDERER_SPEC_WORDS];
    renderer_program_block_make(program, shadow, block);
    uint64_t key = renderer_block_hash(block);
    // Walks from the hash to the first free key. A block whose own key is taken by another is
    // stored further on, so removing single entries would cut the chain and hide the blocks behind
    // the gap.
    for (;;) {
        auto hit = renderer_block_map.find(key);
        if (hit == renderer_block_map.end()) break;
        if (memcmp(&renderer_blocks[(size_t)hit->second * RENDERER_SPEC_WORDS], block, sizeof block) == 0)
            return hit->second;
        key++;
    }
    uint32_t index = (uint32_t)(renderer_blocks.size() / RENDERER_SPEC_WORDS);
    renderer_blocks.insert(renderer_blocks.end(), block, block + RENDERER_SPEC_WORDS);
    renderer_block_map.emplace(key, index);
    return index;
}

uint32_t renderer_program_count(void) { return (uint32_t)renderer_programs.size(); }

const combiner_program* renderer_program_table(uint32_t* count) {
    *count = (uint32_t)renderer_programs.size();
    return renderer_programs.data();
}

// The pointer, like that of renderer_program_table, goes stale once a new entry makes its vector
// grow.
const uint32_t* renderer_program_block(uint32_t index) {
    return &renderer_blocks[(size_t)index * RENDERER_SPEC_WORDS];
}

// Program indices end here in either case; block indices stay valid unless blocks_too is set.
void renderer_program_tables_clear(int blocks_too) {
    renderer_programs.clear();
    renderer_program_map.clear();
    if (blocks_too) {
        renderer_blocks.clear();
        renderer_block_map.clear();
    }
}

// ---- render state ----

void render_state_defaults(render_state* out) {
    // These values give the key 0x1C000 without depth and 0x3DC000 with it: three colour bits,
    // then depth use, depth write and compare code 3 (less or equal).
    out->blend_enable = 0;
    out->src_factor = 1;
    out->dst_factor = 0;
    out->blend_equation = 0x8006;
    out->blend_colour = 0;
    out->write_mask = 0x01010101;
    out->depth_write = 1;
    out->depth_func = 0x203;
    out->cull_mode = 0;
}

// The frame has no usable destination alpha: it counts as 1.
uint32_t renderer_blend_factor(uint32_t value, int destination) {
    switch (value) {
    case 0: return VK_BLEND_FACTOR_ZERO;
    case 1: return VK_BLEND_FACTOR_ONE;
    case 0x300: return VK_BLEND_FACTOR_SRC_COLOR;
    case 0x301: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case 0x302: return VK_BLEND_FACTOR_SRC_ALPHA;
    case 0x303: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case 0x304: return VK_BLEND_FACTOR_ONE;
    case 0x305: return VK_BLEND_FACTOR_ZERO;
    case 0x306: return VK_BLEND_FACTOR_DST_COLOR;
    case 0x307: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    // Source-alpha saturate is min(source alpha, 1 - destination alpha), which is 0 when
    // destination alpha counts as 1.
    case 0x308: return VK_BLEND_FACTOR_ZERO;
    case 0x8001: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case 0x8002: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case 0x8003: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
    case 0x8004: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
    // An unknown value falls back to one for the source and zero for the destination, which with
    // add is a plain overwrite.
    default: return destination ? VK_BLEND_FACTOR_ZERO : VK_BLEND_FACTOR_ONE;
    }
}

uint32_t renderer_blend_op(uint32_t value) {
    switch (value) {
    case 0x8007: return VK_BLEND_OP_MIN;
    case 0x8008: return VK_BLEND_OP_MAX;
    case 0x800A: return VK_BLEND_OP_SUBTRACT;
    case 0x800B:
    case 0xF005: return VK_BLEND_OP_REVERSE_SUBTRACT;
    default: return VK_BLEND_OP_ADD;
    }
}

uint32_t renderer_compare_op(uint32_t value) {
    if (value < 0x200 || value > 0x207) value = 0x203;
    return value - 0x200;   // never .. always in the same order as Vulkan's
}

// Bits 0-4 and 5-9 hold the factors, 10-12 the operation, 20-22 the comparison. Fields of a
// disabled feature stay zero, so states that differ only in unused settings share a key. Source
// alpha with one minus source alpha and add gives 6 | 7 << 5 | 1 << 13 = 0x20E6 before the mask
// bits. The blend colour and the mask's top byte do not enter the key.
uint32_t renderer_state_to_vulkan(const render_state* s, int uses_depth) {
    uint32_t key = 0;
    if (s->blend_enable) {
        key |= renderer_blend_factor(s->src_factor, 0);
        key |= renderer_blend_factor(s->dst_factor, 1) << 5;
        key |= renderer_blend_op(s->blend_equation) << 10;
        key |= 1u << 13;
    }
    if (s->write_mask & 0x00FF0000) key |= 1u << 14;   // red
    if (s->write_mask & 0x0000FF00) key |= 1u << 15;   // green
    if (s->write_mask & 0x000000FF) key |= 1u << 16;   // blue
    if (uses_depth) {
        key |= 1u << 18;
        if (s->depth_write) key |= 1u << 19;
        key |= renderer_compare_op(s->depth_func) << 20;
    }
    if (s->cull_mode == 0x901) key |= 1u << 23;
    if (s->cull_mode == 0x900) key |= 1u << 24;
    return key;
}
