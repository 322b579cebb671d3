// Xbox texture formats. Each texel layout's conversion is written once and
// instantiated for one texel and for four in SSE2 lanes; the level decoders
// choose the format once per level and convert four texels at a time (a 2x2
// quad of a swizzled level is four consecutive texels). Swizzled levels are
// walked with the masked-increment form of the swizzle address: no tables,
// no per-texel bit loop. DXT blocks are decoded straight into the level.
#include "render/texfmt.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

#include "core/guest.h"
#include "render/psdef.h"

// ---- format tables ----

static const uint8_t texfmt_bpp_table[57] = {
    8,  8,  16, 16, 16, 16, 32, 32,  // 0x00
    32, 32, 32, 8,  4,  32, 8,  8,   // 0x08
    16, 16, 32, 8,  32, 32, 16, 16,  // 0x10
    32, 8,  16, 8,  16, 16, 32, 8,   // 0x18
    16, 32, 32, 32, 16, 16, 32, 16,  // 0x20
    16, 16, 32, 32, 16, 16, 32, 32,  // 0x28
    16, 16, 16, 32, 32, 16, 32, 16,  // 0x30
    16,                              // 0x38
};

static bool texfmt_is_dxt(uint32_t format) {
    return format == TEXFMT_DXT1 || format == TEXFMT_DXT3 || format == TEXFMT_DXT5;
}

// In this file the answer decides just the row padding in texfmt_pitch. texfmt_describe takes a
// texture's layout from its size word instead.
bool texfmt_is_linear(uint32_t format) {
    return (format >= 0x10 && format <= 0x18) || (format >= 0x1B && format <= 0x20) || format == 0x24 ||
           format == 0x25 || (format >= 0x2E && format <= 0x31) || (format >= 0x35 && format <= 0x37) ||
           format >= 0x3F;
}

// Formats past the end of the table count as 32 bits. A size here does not mean that the format
// can be decoded; texfmt_bytes_per_pixel tells that.
uint32_t texfmt_bits_per_pixel(uint32_t format) {
    return format < sizeof texfmt_bpp_table ? texfmt_bpp_table[format] : 32;
}

// ---- texel conversions (raw little-endian texel -> ARGB) ----
//
// Each conversion is written once, for a T that is either one texel
// (uint32_t) or four texels in SSE2 lanes (texfmt_v4): shifts, masks and ors
// mean the same on both.

typedef uint32_t texfmt_v4 __attribute__((vector_size(16)));

// Repeats the top bits at the bottom so that the range reaches both ends: 0 stays 0, 31 gives 248
// | 7 = 255 and 16 gives 128 | 4 = 132. The input must already be masked to its field, here and in
// the two helpers below.
template <typename T> static inline T expand5(T v) { return (v << 3) | (v >> 2); }
template <typename T> static inline T expand6(T v) { return (v << 2) | (v >> 4); }
template <typename T> static inline T expand4(T v) { return (v << 4) | v; }  // v x 17
// Needs a value of at most 255, or the copies would run into each other: 0x40 gives 0x404040.
template <typename T> static inline T grey(T v) { return v | v << 8 | v << 16; }

struct conv_l8 {
    template <typename T> static T run(T v) { return grey(v) | 0xFF000000u; }
};
// One byte serves as both alpha and luminance: 0x80 gives 0x80808080.
struct conv_al8 {
    template <typename T> static T run(T v) { return grey(v) | v << 24; }
};
// The colour is white, not black, so that multiplying by the texel leaves the other colour
// unchanged: 0x80 gives 0x80FFFFFF.
struct conv_a8 {
    template <typename T> static T run(T v) { return v << 24 | 0x00FFFFFFu; }
};
struct conv_x1r5g5b5 {
    template <typename T> static T run(T v) {
        return 0xFF000000u | expand5((v >> 10) & 31) << 16 | expand5((v >> 5) & 31) << 8 | expand5(v & 31);
    }
};
struct conv_a1r5g5b5 {
    template <typename T> static T run(T v) {
        // Subtracting the alpha bit from 0 gives all zeros or all ones, so alpha becomes 0 or 255
        // without a branch. A branch could not choose separately for each of four lanes.
        return (conv_x1r5g5b5::run(v) & 0x00FFFFFFu) | ((0u - ((v >> 15) & 1)) & 0xFF000000u);
    }
};
// Each digit is doubled: 0xF80C gives 0xFF8800CC.
struct conv_a4r4g4b4 {
    template <typename T> static T run(T v) {
        return expand4((v >> 12) & 15) << 24 | expand4((v >> 8) & 15) << 16 | expand4((v >> 4) & 15) << 8 |
               expand4(v & 15);
    }
};
// Green has six bits, hence its own expansion: 0x07E0 gives 0xFF00FF00.
struct conv_r5g6b5 {
    template <typename T> static T run(T v) {
        return 0xFF000000u | expand5((v >> 11) & 31) << 16 | expand6((v >> 5) & 63) << 8 | expand5(v & 31);
    }
};
// Alpha is the high byte and luminance the low one: 0x80FF gives 0x80FFFFFF. The shift relies on
// the loaders clearing everything above bit 15.
struct conv_a8l8 {
    template <typename T> static T run(T v) { return (v >> 8) << 24 | grey(v & 0xFF); }
};
struct conv_a8r8g8b8 {
    template <typename T> static T run(T v) { return v; }
};
struct conv_x8r8g8b8 {
    template <typename T> static T run(T v) { return v | 0xFF000000u; }
};
// Alpha and green stay where they are: 0x11223344 gives 0x11443322.
struct conv_a8b8g8r8 {  // swap bits 0-7 with bits 16-23
    template <typename T> static T run(T v) { return (v & 0xFF00FF00u) | (v & 0xFF) << 16 | ((v >> 16) & 0xFF); }
};
// 0x11223344 gives 0x44332211.
struct conv_b8g8r8a8 {  // reverse the four bytes
    template <typename T> static T run(T v) {
        return v >> 24 | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | v << 24;
    }
};
// Alpha moves from the bottom byte to the top: 0x11223344 gives 0x44112233.
struct conv_r8g8b8a8 {  // rotate right by 8 bits
    template <typename T> static T run(T v) { return v >> 8 | v << 24; }
};

template <uint32_t B>
static inline uint32_t load_texel(const uint8_t* p) {
    // B is a compile-time constant, so one branch survives in each instance. The wider loads use
    // memcpy because guest texels need not be aligned for the host.
    if (B == 1) return *p;
    if (B == 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Four consecutive texels, one per lane.
template <uint32_t B>
static inline texfmt_v4 load_texels4(const uint8_t* p) {
    // Interleaving with zero widens each texel to 32 bits, so a lane holds exactly what load_texel
    // returns. The reads cover 4, 8 or 16 bytes, which is four texels and nothing beyond them.
    __m128i zero = _mm_setzero_si128(), v;
    if (B == 1) {
        uint32_t w;
        memcpy(&w, p, 4);
        v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int)w), zero), zero);
    } else if (B == 2) {
        v = _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i*)p), zero);
    } else {
        v = _mm_loadu_si128((const __m128i*)p);
    }
    return (texfmt_v4)v;
}

// Masks of the swizzle address bits taken from x and from y.
struct swizzle_masks {
    uint32_t x, y;
};

// Address bits are dealt out from the lowest, x before y, until a side runs out; the rest go to
// the longer side. For 8 x 2 that gives x = 1101 and y = 0010 in binary. The test on bit ends the
// loop if all 32 address bits are used up.
static swizzle_masks swizzle_masks_for(uint32_t width, uint32_t height) {
    swizzle_masks s = {0, 0};
    uint32_t bit = 1;
    for (uint32_t m = 1; (m < width || m < height) && bit; m <<= 1) {
        if (m < width) {
            s.x |= bit;
            bit <<= 1;
        }
        if (m < height) {
            s.y |= bit;
            bit <<= 1;
        }
    }
    return s;
}

// The next coordinate spread over a mask: add one in the mask's bits only.
static inline uint32_t swizzle_next(uint32_t spread, uint32_t mask) { return (spread - mask) & mask; }

// Deals the bits in the same order as swizzle_masks_for, but for a single texel: in a 4 x 4 level,
// (2, 1) takes bit 1 from y and bit 2 from x, which is index 6. The two functions have to stay in
// step.
uint32_t texfmt_swizzle_index(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    uint32_t out = 0, bit = 1;
    for (uint32_t m = 1; (m < width || m < height) && bit; m <<= 1) {
        if (m < width) {
            if (x & m) out |= bit;
            bit <<= 1;
        }
        if (m < height) {
            if (y & m) out |= bit;
            bit <<= 1;
        }
    }
    return out;
}

// src is the start of the level and out receives w x h texels without padding. The pitch matters
// only when linear is set.
typedef void (*texfmt_level_fn)(const uint8_t* src, uint32_t pitch, bool linear, uint32_t w, uint32_t h,
                                uint32_t* out);

template <uint32_t B, typename CONV>
static void decode_plain(const uint8_t* src, uint32_t pitch, bool linear, uint32_t w, uint32_t h,
                         uint32_t* out) {
    if (linear) {
        for (uint32_t y = 0; y < h; y++, out += w) {
            const uint8_t* row = src + (size_t)y * pitch;
            uint32_t x = 0;
            // The vector loop stops while four whole texels remain, so neither the read nor the
            // write leaves the row. With w = 7 it converts texels 0 to 3 and the loop below does
            // 4, 5 and 6.
            for (; x + 4 <= w; x += 4)
                _mm_storeu_si128((__m128i*)(out + x), (__m128i)CONV::run(load_texels4<B>(row + x * B)));
            for (; x < w; x++) out[x] = CONV::run(load_texel<B>(row + x * B));
        }
        return;
    }
    swizzle_masks s = swizzle_masks_for(w, h);
    // Needs both sides even. A 4 x 1 level has no y bit at address bit 1, so its consecutive
    // texels are no 2x2 quad, and it takes the texel loop at the end.
    if (w % 2 == 0 && h % 2 == 0) {
        // Address bits 0 and 1 are x and y bit 0: each 2x2 quad is four
        // texels in a row, converted together and walked a quad at a time.
        uint32_t qx = s.x & ~1u, qy = s.y & ~2u, sy = 0;
        for (uint32_t y = 0; y < h; y += 2, out += 2 * w) {
            uint32_t sx = 0;
            for (uint32_t x = 0; x < w; x += 2) {
                __m128i v = (__m128i)CONV::run(load_texels4<B>(src + (size_t)(sx | sy) * B));
                // Lanes 0 and 1 are the quad's upper row and lanes 2 and 3 its lower one, so the
                // two halves go to rows y and y + 1 of the output.
                _mm_storel_epi64((__m128i*)(out + x), v);
                _mm_storel_epi64((__m128i*)(out + w + x), _mm_unpackhi_epi64(v, v));
                // With bit 0 missing from the mask, a step moves two texels in x. In an 8 x 8
                // level qx is 0x14 and sx runs 0, 4, 0x10, 0x14, the addresses of x = 0, 2, 4 and
                // 6.
                sx = swizzle_next(sx, qx);
            }
            sy = swizzle_next(sy, qy);
        }
        return;
    }
    uint32_t sy = 0;
    for (uint32_t y = 0; y < h; y++, out += w) {
        uint32_t sx = 0;
        for (uint32_t x = 0; x < w; x++) {
            out[x] = CONV::run(load_texel<B>(src + (size_t)(sx | sy) * B));
            // Subtracting the mask carries across the bits that belong to the other axis. With the
            // 4-wide mask 0101, sx runs 0, 1, 4, 5 and then wraps to 0.
            sx = swizzle_next(sx, s.x);
        }
        sy = swizzle_next(sy, s.y);
    }
}

// Fixes the template to a plain function, so that the table entries can hold its address.
template <typename CONV> static uint32_t convert_one(uint32_t raw) { return CONV::run(raw); }

// Holds the texel size, the single-texel conversion and the level decoder of one layout. The last
// two come from the same CONV, so a lone texel and a whole level cannot disagree.
struct texfmt_conversion {
    uint32_t bytes;
    uint32_t (*one)(uint32_t raw);
    texfmt_level_fn level;
};

// B has to match the stored size of the texel; the conversion itself carries no size that could be
// checked against it.
#define TEXFMT_CONV(B, C) static const texfmt_conversion texfmt_##C = {B, convert_one<C>, decode_plain<B, C>}
TEXFMT_CONV(1, conv_l8);
TEXFMT_CONV(1, conv_al8);
TEXFMT_CONV(1, conv_a8);
TEXFMT_CONV(2, conv_a1r5g5b5);
TEXFMT_CONV(2, conv_x1r5g5b5);
TEXFMT_CONV(2, conv_a4r4g4b4);
TEXFMT_CONV(2, conv_r5g6b5);
TEXFMT_CONV(2, conv_a8l8);
TEXFMT_CONV(4, conv_a8r8g8b8);
TEXFMT_CONV(4, conv_x8r8g8b8);
TEXFMT_CONV(4, conv_a8b8g8r8);
TEXFMT_CONV(4, conv_b8g8r8a8);
TEXFMT_CONV(4, conv_r8g8b8a8);
#undef TEXFMT_CONV

// The conversion of a decodable uncompressed format, or null.
static const texfmt_conversion* texfmt_conversion_for(uint32_t format) {
    // The swizzled and the linear variant of a layout share an entry, because they differ in where
    // a texel lies and not in what its bits mean.
    switch (format) {
    case TEXFMT_L8: case TEXFMT_LIN_L8: return &texfmt_conv_l8;
    case TEXFMT_AL8: case TEXFMT_LIN_AL8: return &texfmt_conv_al8;
    case TEXFMT_A8: case TEXFMT_LIN_A8: return &texfmt_conv_a8;
    case TEXFMT_A1R5G5B5: case TEXFMT_LIN_A1R5G5B5: return &texfmt_conv_a1r5g5b5;
    case TEXFMT_X1R5G5B5: case TEXFMT_LIN_X1R5G5B5: return &texfmt_conv_x1r5g5b5;
    case TEXFMT_A4R4G4B4: case TEXFMT_LIN_A4R4G4B4: return &texfmt_conv_a4r4g4b4;
    case TEXFMT_R5G6B5: case TEXFMT_LIN_R5G6B5: return &texfmt_conv_r5g6b5;
    case TEXFMT_A8L8: case TEXFMT_LIN_A8L8: return &texfmt_conv_a8l8;
    case TEXFMT_A8R8G8B8: case TEXFMT_LIN_A8R8G8B8: return &texfmt_conv_a8r8g8b8;
    case TEXFMT_X8R8G8B8: case TEXFMT_LIN_X8R8G8B8: return &texfmt_conv_x8r8g8b8;
    case TEXFMT_A8B8G8R8: case TEXFMT_LIN_A8B8G8R8: return &texfmt_conv_a8b8g8r8;
    case TEXFMT_B8G8R8A8: case TEXFMT_LIN_B8G8R8A8: return &texfmt_conv_b8g8r8a8;
    case TEXFMT_R8G8B8A8: case TEXFMT_LIN_R8G8B8A8: return &texfmt_conv_r8g8b8a8;
    default: return nullptr;
    }
}

// 0 means that there is no uncompressed conversion, and DXT formats give 0 too. texfmt_describe
// uses this as its test for support.
uint32_t texfmt_bytes_per_pixel(uint32_t format) {
    const texfmt_conversion* c = texfmt_conversion_for(format);
    return c ? c->bytes : 0;
}

int texfmt_decode_texel(uint32_t format, const void* texel, uint32_t* out) {
    const texfmt_conversion* c = texfmt_conversion_for(format);
    // DXT formats end here as well, since a single texel of a block cannot be decoded without the
    // rest. On failure nothing is written.
    if (!c || !texel || !out) return -1;
    const uint8_t* p = (const uint8_t*)texel;
    uint32_t raw = c->bytes == 1 ? load_texel<1>(p) : c->bytes == 2 ? load_texel<2>(p) : load_texel<4>(p);
    *out = c->one(raw);
    return 0;
}

// ---- pitches and sizes ----

static uint32_t texfmt_block_bytes(uint32_t format) { return format == TEXFMT_DXT1 ? 8 : 16; }

// Bytes of one row of texels (of blocks for DXT), without padding.
static uint64_t texfmt_row_bytes(uint32_t format, uint32_t width) {
    // Part blocks count as whole ones: a DXT1 row 5 texels wide takes 2 blocks, or 16 bytes. The
    // 64-bit arithmetic keeps large widths from wrapping.
    if (texfmt_is_dxt(format)) return ((uint64_t)width + 3) / 4 * texfmt_block_bytes(format);
    // Rounds up to a whole byte for 4-bit texels: 3 of them are 12 bits and take 2 bytes.
    return ((uint64_t)width * texfmt_bits_per_pixel(format) + 7) / 8;
}

uint64_t texfmt_pitch(uint32_t format, uint32_t width) {
    uint64_t row = texfmt_row_bytes(format, width);
    // Linear rows are padded to 64 bytes, the same unit in which a size word counts its pitch: 100
    // texels of 16 bits are 200 bytes and take 256.
    if (!texfmt_is_dxt(format) && texfmt_is_linear(format)) row = (row + 63) & ~(uint64_t)63;
    return row;
}

// Rows of a level: of texels, or of 4-texel blocks for DXT; at least 1.
static uint64_t texfmt_rows(uint32_t format, uint32_t height) {
    uint64_t rows = texfmt_is_dxt(format) ? ((uint64_t)height + 3) / 4 : height;
    return rows ? rows : 1;
}

uint64_t texfmt_level_size(uint32_t format, uint32_t width, uint32_t height) {
    return texfmt_pitch(format, width) * texfmt_rows(format, height);
}

int texfmt_describe(uint32_t format_word, uint32_t size_word, texture_desc* out) {
    if (!out) return -1;
    // The structure is cleared and its format stored before the checks, so after a -1 the format
    // can still be read while later fields may be unset.
    memset(out, 0, sizeof *out);
    uint32_t format = (format_word >> 8) & 0xFF;
    out->format = format;
    // The mask leaves bits 0, 1 and 3 free: 0x29 passes, while 0x2C fails because bit 2 is set.
    if ((format_word & 0xF4) != 0x20) return -1;  // 2-D only; no cube maps
    out->compressed = texfmt_is_dxt(format);
    if (!out->compressed && texfmt_bytes_per_pixel(format) == 0) return -1;
    // A nonzero size word marks the linear layout and supplies its dimensions. With zero the sides
    // come from the format word as powers of two.
    out->linear = size_word != 0;
    if (size_word) {
        // Each field is stored less one, the pitch in units of 64 bytes: 0x090EF27F is 640 wide
        // and 240 high with a pitch of 10 x 64 = 640 bytes.
        out->width = (size_word & 0xFFF) + 1;
        out->height = ((size_word >> 12) & 0xFFF) + 1;
        out->pitch = ((size_word >> 24) + 1) * 64;
        out->levels = 1;
        // A pitch shorter than a row would make rows overlap and the
        // texture's byte range too short for its texels.
        if (out->pitch < texfmt_row_bytes(format, out->width)) return -1;
        return 0;
    }
    uint32_t log2_w = (format_word >> 20) & 15, log2_h = (format_word >> 24) & 15;
    if (log2_w > TEXFMT_MAX_LOG2_SIDE || log2_h > TEXFMT_MAX_LOG2_SIDE) return -1;
    out->width = 1u << log2_w;
    out->height = 1u << log2_h;
    out->pitch = (uint32_t)texfmt_pitch(format, out->width);
    uint32_t levels = (format_word >> 16) & 15;
    // A full chain halves the longer side down to 1, so 16 x 4 has 1 + 4 = 5 levels. A stored
    // count of 9 is cut to 5, and 0 is taken as one level.
    uint32_t full = 1 + (log2_w > log2_h ? log2_w : log2_h);
    out->levels = levels == 0 ? 1 : levels > full ? full : levels;
    return 0;
}

uint32_t texfmt_level_width(const texture_desc* desc, uint32_t level) {
    // A shift by 32 or more is undefined in C++, hence the test on level. Sides stop at 1, so a
    // width of 16 is still 1 at level 6.
    uint32_t w = level < 32 ? desc->width >> level : 0;
    return w ? w : 1;
}

uint32_t texfmt_level_height(const texture_desc* desc, uint32_t level) {
    uint32_t h = level < 32 ? desc->height >> level : 0;
    return h ? h : 1;
}

uint64_t texfmt_level_bytes(const texture_desc* desc, uint32_t level) {
    // A linear texture's rows are its pitch apart (block rows for DXT).
    if (desc->linear) return texfmt_rows(desc->format, desc->height) * desc->pitch;
    // Small DXT levels still take a whole block: level 2 of an 8 x 8 DXT1 texture is 2 x 2 texels
    // and 8 bytes.
    return texfmt_level_size(desc->format, texfmt_level_width(desc, level), texfmt_level_height(desc, level));
}

// The sum of the first n levels is also the offset of level n, and texfmt_decode_level uses it
// that way. For a swizzled 16 x 16 texture of 32-bit texels, level 2 starts at 1024 + 256 = 1280.
uint64_t texfmt_total_bytes(const texture_desc* desc, uint32_t n) {
    if (n > desc->levels) n = desc->levels;
    uint64_t total = 0;
    for (uint32_t l = 0; l < n; l++) total += texfmt_level_bytes(desc, l);
    return total;
}

uint64_t texfmt_texture_bytes(const texture_desc* desc) { return texfmt_total_bytes(desc, desc->levels); }

// ---- DXT ----

static inline void dxt_palette(bool four_colour, const uint8_t* block, uint32_t* pal) {
    // The endpoints are 16-bit values, so the shift by 11 alone isolates red; green and blue need
    // masks.
    uint32_t c0 = bytes_get16(block), c1 = bytes_get16(block + 2);
    uint32_t r0 = expand5(c0 >> 11), g0 = expand6((c0 >> 5) & 63), b0 = expand5(c0 & 31);
    uint32_t r1 = expand5(c1 >> 11), g1 = expand6((c1 >> 5) & 63), b1 = expand5(c1 & 31);
    pal[0] = 0xFF000000u | r0 << 16 | g0 << 8 | b0;
    pal[1] = 0xFF000000u | r1 << 16 | g1 << 8 | b1;
    // In DXT1 the order of the raw endpoints selects the mode, so they are compared before
    // expansion. DXT3 and DXT5 pass true, because their colour half has four colours whatever the
    // order.
    if (four_colour || c0 > c1) {
        // The two extra colours lie a third of the way in from each end: channels of 255 and 0
        // give 170 and 85. The division binds tighter than the shift, so each channel is finished
        // before it is moved into place.
        pal[2] = 0xFF000000u | (2 * r0 + r1) / 3 << 16 | (2 * g0 + g1) / 3 << 8 | (2 * b0 + b1) / 3;
        pal[3] = 0xFF000000u | (r0 + 2 * r1) / 3 << 16 | (g0 + 2 * g1) / 3 << 8 | (b0 + 2 * b1) / 3;
    } else {
        // Three-colour mode has one midpoint, and index 3 is transparent black with alpha 0.
        pal[2] = 0xFF000000u | (r0 + r1) / 2 << 16 | (g0 + g1) / 2 << 8 | (b0 + b1) / 2;
        pal[3] = 0;
    }
}

// The eight DXT5 alpha values, in the top byte.
static inline void dxt5_alpha_table(const uint8_t* block, uint32_t* table) {
    uint32_t a0 = block[0], a1 = block[1];
    table[0] = a0 << 24;
    table[1] = a1 << 24;
    // The order of the endpoints selects the mode here too. When a0 is larger there are six steps
    // between them: 255 and 0 give 218 for k = 1 and 36 for k = 6. Otherwise there are four steps,
    // and the last two entries are exactly 0 and 255.
    if (a0 > a1) {
        for (uint32_t k = 1; k <= 6; k++) table[1 + k] = ((7 - k) * a0 + k * a1) / 7 << 24;
    } else {
        for (uint32_t k = 1; k <= 4; k++) table[1 + k] = ((5 - k) * a0 + k * a1) / 5 << 24;
        table[6] = 0;
        table[7] = 0xFF000000u;
    }
}

// Writes a block's cw x ch texels (at most 4 x 4) to rows stride texels
// apart. FULL blocks have cw = ch = 4, which lets the loops unroll.
template <uint32_t FORMAT, bool FULL>
static inline __attribute__((always_inline)) void dxt_block_to(const uint8_t* block, uint32_t* out,
                                                              size_t stride, uint32_t cw, uint32_t ch) {
    // Overwriting the parameters with constants is what makes the loop counts known at compile
    // time.
    if (FULL) cw = ch = 4;
    uint32_t pal[4];
    if (FORMAT == TEXFMT_DXT1) {
        dxt_palette(false, block, pal);
        // Each texel row has one byte of indices, leftmost texel in the lowest two bits: a first
        // byte of 0xE4 picks colours 0, 1, 2, 3.
        uint32_t idx = bytes_get32(block + 4);
#pragma GCC unroll 4
        for (uint32_t r = 0; r < ch; r++) {
            uint32_t bits = idx >> (8 * r);
#pragma GCC unroll 4
            for (uint32_t c = 0; c < cw; c++) out[r * stride + c] = pal[(bits >> (2 * c)) & 3];
        }
        return;
    }
    // The first eight bytes of a DXT3 or DXT5 block are alpha; the colour half follows in the DXT1
    // arrangement.
    dxt_palette(true, block + 8, pal);
    for (int i = 0; i < 4; i++) pal[i] &= 0x00FFFFFFu;  // the alpha replaces the top byte
    uint32_t idx = bytes_get32(block + 12);
    if (FORMAT == TEXFMT_DXT3) {
        // 4-bit alpha, low nibble first: one 16-bit row of it per texel row.
#pragma GCC unroll 4
        for (uint32_t r = 0; r < ch; r++) {
            uint32_t bits = idx >> (8 * r), alpha = bytes_get16(block + 2 * r);
#pragma GCC unroll 4
            for (uint32_t c = 0; c < cw; c++)
                out[r * stride + c] = pal[(bits >> (2 * c)) & 3] | ((alpha >> (4 * c)) & 15) * 17 << 24;
        }
        return;
    }
    uint32_t table[8];
    dxt5_alpha_table(block, table);
    // 3-bit indices in two 24-bit halves of the 48-bit field, two rows each.
    uint32_t halves[2] = {(uint32_t)(block[2] | block[3] << 8 | block[4] << 16),
                          (uint32_t)(block[5] | block[6] << 8 | block[7] << 16)};
#pragma GCC unroll 4
    for (uint32_t r = 0; r < ch; r++) {
        // A row takes 4 x 3 = 12 alpha bits, so row 3 comes from the second half, shifted down by
        // 12.
        uint32_t bits = idx >> (8 * r), alpha = halves[r >> 1] >> (12 * (r & 1));
#pragma GCC unroll 4
        for (uint32_t c = 0; c < cw; c++)
            out[r * stride + c] = pal[(bits >> (2 * c)) & 3] | table[(alpha >> (3 * c)) & 7];
    }
}

// Takes the 8-byte colour half alone, without the alpha half of a DXT3 or DXT5 block, and writes
// 16 texels row by row. Here the caller chooses the palette mode.
void texfmt_decode_dxt_colour(bool four_colour, const void* block, uint32_t* out) {
    uint32_t pal[4];
    dxt_palette(four_colour, (const uint8_t*)block, pal);
    uint32_t idx = bytes_get32((const uint8_t*)block + 4);
    for (int i = 0; i < 16; i++) out[i] = pal[(idx >> (2 * i)) & 3];
}

// The output is 16 texels in four rows with no gap. A null pointer or a format that is not DXT
// gives -1 with nothing written.
int texfmt_decode_dxt_block(uint32_t format, const void* block, uint32_t* out) {
    if (!block || !out) return -1;
    const uint8_t* b = (const uint8_t*)block;
    switch (format) {
    case TEXFMT_DXT1: dxt_block_to<TEXFMT_DXT1, true>(b, out, 4, 4, 4); return 0;
    case TEXFMT_DXT3: dxt_block_to<TEXFMT_DXT3, true>(b, out, 4, 4, 4); return 0;
    case TEXFMT_DXT5: dxt_block_to<TEXFMT_DXT5, true>(b, out, 4, 4, 4); return 0;
    default: return -1;
    }
}

template <uint32_t FORMAT>
static void decode_dxt_level(const uint8_t* src, size_t row_pitch, uint32_t w, uint32_t h, uint32_t* out) {
    const uint32_t block_bytes = FORMAT == TEXFMT_DXT1 ? 8 : 16;
    uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    for (uint32_t by = 0; by < bh; by++) {
        const uint8_t* block = src + by * row_pitch;
        uint32_t* dst = out + (size_t)by * 4 * w;
        // The last block row may stick out below the level, and its surplus texel rows must not be
        // written.
        uint32_t ch = h - by * 4 < 4 ? h - by * 4 : 4;
        // The fast path needs whole blocks in both directions. For 10 x 6, the first block row has
        // two full blocks and one clipped to 2 texels; the second is 2 texels high, so full is 0
        // and its three blocks are all clipped.
        uint32_t full = ch == 4 ? w / 4 : 0;
        uint32_t bx = 0;
        for (; bx < full; bx++, block += block_bytes) dxt_block_to<FORMAT, true>(block, dst + bx * 4, w, 4, 4);
        for (; bx < bw; bx++, block += block_bytes) {
            uint32_t cw = w - bx * 4 < 4 ? w - bx * 4 : 4;
            dxt_block_to<FORMAT, false>(block, dst + bx * 4, w, cw, ch);
        }
    }
}

// data points at the texture's first level whatever level is asked for, and out must hold the
// level's width times height in texels.
int texfmt_decode_level(const texture_desc* desc, uint32_t level, const void* data, uint32_t* out) {
    if (!desc || !data || !out || level >= desc->levels) return -1;
    const uint8_t* src = (const uint8_t*)data + texfmt_total_bytes(desc, level);
    uint32_t w = texfmt_level_width(desc, level), h = texfmt_level_height(desc, level);
    if (desc->compressed) {
        // Block rows follow each other; a linear texture's are its pitch apart.
        size_t row_pitch = desc->linear ? desc->pitch : (size_t)texfmt_row_bytes(desc->format, w);
        switch (desc->format) {
        case TEXFMT_DXT1: decode_dxt_level<TEXFMT_DXT1>(src, row_pitch, w, h, out); return 0;
        case TEXFMT_DXT3: decode_dxt_level<TEXFMT_DXT3>(src, row_pitch, w, h, out); return 0;
        case TEXFMT_DXT5: decode_dxt_level<TEXFMT_DXT5>(src, row_pitch, w, h, out); return 0;
        default: return -1;
        }
    }
    const texfmt_conversion* c = texfmt_conversion_for(desc->format);
    if (!c) return -1;
    // The level decoder gets the pitch of level 0, which suits both layouts: linear textures have
    // one level, and the swizzled walk does not use a pitch.
    c->level(src, desc->pitch, desc->linear != 0, w, h, out);
    return 0;
}

// Undoes the swizzle without converting texels. A nonzero B makes the memcpy size a constant,
// which compilers turn into a plain load and store; 0 stands for a size known only at run time.
// Bytes between the end of a row and dst_pitch are not touched.
template <uint32_t B>
static void swizzle_copy_rows(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, uint32_t bpt,
                              uint32_t pitch) {
    swizzle_masks s = swizzle_masks_for(w, h);
    uint32_t sy = 0;
    for (uint32_t y = 0; y < h; y++, dst += pitch) {
        uint32_t sx = 0;
        for (uint32_t x = 0; x < w; x++) {
            // B is the texel size when known at compile time, else bpt.
            uint32_t n = B ? B : bpt;
            memcpy(dst + (size_t)x * n, src + (size_t)(sx | sy) * n, n);
            sx = swizzle_next(sx, s.x);
        }
        sy = swizzle_next(sy, s.y);
    }
}

void texfmt_swizzle_copy(const void* src, void* dst, uint32_t width, uint32_t height, uint32_t bpt,
                         uint32_t dst_pitch) {
    const uint8_t* s = (const uint8_t*)src;
    uint8_t* d = (uint8_t*)dst;
    switch (bpt) {
    case 1: swizzle_copy_rows<1>(s, d, width, height, bpt, dst_pitch); break;
    case 2: swizzle_copy_rows<2>(s, d, width, height, bpt, dst_pitch); break;
    case 4: swizzle_copy_rows<4>(s, d, width, height, bpt, dst_pitch); break;
    default: swizzle_copy_rows<0>(s, d, width, height, bpt, dst_pitch); break;
    }
}

// ---- texture key ----

uint64_t texfmt_fnv1a(uint64_t h, const void* data, size_t bytes) {
    // Takes the running hash as an argument and returns it, so separate pieces can be chained; the
    // first call starts from TEXFMT_FNV_BASIS.
    const uint8_t* p = (const uint8_t*)data;
    for (size_t i = 0; i < bytes; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

static uint64_t fnv_u32(uint64_t h, uint32_t v) {
    // The bytes are split off by shifts, so the hash does not depend on the host's byte order.
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return texfmt_fnv1a(h, b, 4);
}

// The key mixes the address and both description words with samples of the data, so its cost stays
// bounded for large textures: at most 32 edge bytes and 64 samples of 4 bytes.
uint64_t texfmt_hash_texture(uint32_t address, uint32_t format_word, uint32_t size_word, const void* data,
                             uint64_t bytes) {
    uint64_t h = fnv_u32(fnv_u32(fnv_u32(TEXFMT_FNV_BASIS, address), format_word), size_word);
    if (!data || bytes == 0) return h;
    const uint8_t* p = (const uint8_t*)data;
    // Below 16 bytes the head and the tail are the same bytes, hashed twice; the length still
    // never exceeds the data.
    size_t edge = bytes < 16 ? (size_t)bytes : 16;
    h = texfmt_fnv1a(h, p, edge);
    h = texfmt_fnv1a(h, p + (bytes - edge), edge);
    if (bytes >= 256) {
        // A 64th of the size, rounded down to a multiple of 4: 1000 bytes give a step of 12, and
        // the last sample starts at 756. Below 256 bytes the step would be 0 and all samples would
        // read the same place.
        uint64_t step = (bytes >> 6) & ~(uint64_t)3;
        for (uint64_t k = 0; k < 64; k++) h = texfmt_fnv1a(h, p + k * step, 4);
    }
    return h;
}

// ---- movie quad ----

bool texfmt_movie_match(const uint32_t* def, float* out) {
    static const uint32_t rgb_inputs[7] = {0xC8C1C9C2, 0xCAC1C821, 0xC820E120, 0xC8C1C8C2,
                                           0xC841C0C0, 0xCCC1C9C2, 0xCAC1CC21};
    static const uint32_t rgb_outputs[7] = {0x800, 0x800, 0x800, 0xE30CA, 0x92090, 0xC00, 0xC00};
    // Recognises one particular pixel shader by its combiner setup. The constants are left out of
    // the comparison because they carry the colour conversion, which is returned in out; a null
    // out asks for the match alone.
    if (!def) return false;
    if ((def[PSDEF_COMBINERS] & 0x110FF) != 0x11007) return false;
    if (def[PSDEF_TEX_MODES] != 0x421) return false;
    if (def[PSDEF_FINAL_ABCD] != 0xF00) return false;
    // Unsigned subtraction makes this a range test that leaves the low byte free: smaller values
    // wrap to huge ones and fail as well.
    if (def[PSDEF_FINAL_EFG] - 0x0C040000u >= 256) return false;
    for (int i = 0; i < 7; i++)
        if (def[PSDEF_RGB_IN + i] != rgb_inputs[i] || def[PSDEF_RGB_OUT + i] != rgb_outputs[i])
            return false;
    if (!out) return true;
    // The constants hold 3 offsets and a 3 x 3 matrix, one byte per entry. out gets the offsets
    // first, then the red, green and blue rows, which is the order that texfmt_movie_draw_cpu
    // expects in m.
    uint32_t offsets = def[PSDEF_CONST0 + 2], row_r = def[PSDEF_CONST0 + 3];
    uint32_t row_g = def[PSDEF_CONST0 + 4], row_b = def[PSDEF_CONST1 + 3];
    for (int c = 0; c < 3; c++) {
        int shift = 16 - 8 * c;  // r, g, b of the ARGB word
        out[c] = (float)(((offsets >> shift) & 0xFF) / 255.0);
        out[3 + c] = (float)(((row_r >> shift) & 0xFF) / 255.0 * 4);
        // The green row is signed: bytes 0 to 255 map to -2 to 2. The red and blue rows run from 0
        // to 4.
        out[6 + c] = (float)((2 * (((row_g >> shift) & 0xFF) / 255.0) - 1) * 2);
        out[9 + c] = (float)(((row_b >> shift) & 0xFF) / 255.0 * 4);
    }
    return true;
}

// Texel index along one axis of a plane for destination coordinate d.
static inline uint32_t movie_texel(int d, int d0, int d1, float t0, float t1, uint32_t size) {
    // Maps the centre of the pixel into the texture range and rounds to the nearest index. With 0
    // to 4 mapped onto 0 to 8, d = 1 gives 1.5 / 4 x 8 = 3.
    double t = floor((d + 0.5 - d0) / (d1 - d0) * ((double)t1 - t0) + t0 + 0.5);
    // Written as a negation so that a NaN also ends at 0 before the conversion to an integer. The
    // upper end is clamped to the last texel, and a size of 0 yields index 0.
    if (!(t > 0)) return 0;
    double last = size ? size - 1.0 : 0.0;
    return t < last ? (uint32_t)t : (uint32_t)last;
}

static inline uint32_t movie_channel(double v) {
    // The negated test sends NaN to 0 too. Values in between are rounded, so 0.5 becomes 128.
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return (uint32_t)(int)(255 * v + 0.5);
}

void texfmt_movie_draw_cpu(void* dst, uint32_t dst_pitch, int clip_width, int clip_height, int x0, int y0,
                           int x1, int y1, const texfmt_movie_plane* planes, const float* m) {
    if (!dst || !planes || !m || x1 <= x0 || y1 <= y0) return;
    // Clipping narrows the loops but not the mapping: movie_texel still gets the full x0 to x1 and
    // y0 to y1, so a quad partly off the target is cut and not squeezed.
    int xa = x0 > 0 ? x0 : 0, xb = x1 < clip_width ? x1 : clip_width;
    int ya = y0 > 0 ? y0 : 0, yb = y1 < clip_height ? y1 : clip_height;
    if (xa >= xb || ya >= yb) return;
    const double off[3] = {m[0], m[1], m[2]};
    // Columns are the same on every row: worked out once per span.
    enum { SPAN = 256 };
    uint32_t cols[3][SPAN];
    // Spans keep the column tables at a fixed size on the stack for a target of any width. The
    // price is that the row pointers are worked out again for each span.
    for (int xs = xa; xs < xb; xs += SPAN) {
        int xe = xb - xs < SPAN ? xb : xs + SPAN;
        for (int p = 0; p < 3; p++)
            for (int x = xs; x < xe; x++)
                cols[p][x - xs] = movie_texel(x, x0, x1, planes[p].u0, planes[p].u1, planes[p].width);
        for (int y = ya; y < yb; y++) {
            const uint8_t* rows[3];
            for (int p = 0; p < 3; p++)
                rows[p] = planes[p].data +
                          (size_t)movie_texel(y, y0, y1, planes[p].v0, planes[p].v1, planes[p].height) *
                              planes[p].pitch;
            // The pitch counts bytes, so the row is found through a byte pointer before the cast
            // back to texels.
            uint32_t* out = (uint32_t*)((uint8_t*)dst + (size_t)y * dst_pitch) + xs;
            for (int x = xs; x < xe; x++) {
                double s0 = rows[0][cols[0][x - xs]] / 255.0 - off[0];
                double s1 = rows[1][cols[1][x - xs]] / 255.0 - off[1];
                double s2 = rows[2][cols[2][x - xs]] / 255.0 - off[2];
                // Each plane supplies one input of the matrix, with its offset already removed,
                // and m[3] to m[5] weigh the three for red.
                double r = (double)m[3] * s0 + (double)m[4] * s1 + (double)m[5] * s2;
                double g = (double)m[6] * s0 + (double)m[7] * s1 + (double)m[8] * s2;
                double b = (double)m[9] * s0 + (double)m[10] * s1 + (double)m[11] * s2;
                // The top byte is written as 0.
                out[x - xs] = movie_channel(r) << 16 | movie_channel(g) << 8 | movie_channel(b);
            }
        }
    }
}
