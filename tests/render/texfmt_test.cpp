// Texture formats: descriptions and their refusals, sizes, the swizzle, texel
// and DXT edge cases, level offsets, the texture key and the movie quad. DXT
// against Pillow and ImageMagick, 16-bit texels, the key and the movie pixels
// against Python are in texfmt_check.py.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "render/texfmt.h"

namespace {

uint32_t format_word(uint32_t code, uint32_t log2_w, uint32_t log2_h, uint32_t levels) {
    return code << 8 | log2_w << 20 | log2_h << 24 | levels << 16 | 0x20;
}

uint32_t size_word(uint32_t w, uint32_t h, uint32_t pitch_field) {
    return (w - 1) | (h - 1) << 12 | pitch_field << 24;
}

TEST(TexfmtTables, BitsBytesAndLinearList) {
    struct {
        uint32_t code, bits, bytes;
        bool linear;
    } cases[] = {
        {0x00, 8, 1, false},  {0x01, 8, 1, false},  {0x02, 16, 2, false}, {0x05, 16, 2, false},
        {0x06, 32, 4, false}, {0x07, 32, 4, false}, {0x0A, 32, 0, false}, {0x0B, 8, 0, false},
        {0x0C, 4, 0, false},  {0x0D, 32, 0, false}, {0x0E, 8, 0, false},  {0x0F, 8, 0, false},
        {0x10, 16, 2, true},  {0x12, 32, 4, true},  {0x13, 8, 1, true},   {0x14, 32, 0, true},
        {0x18, 32, 0, true},  {0x19, 8, 1, false},  {0x1A, 16, 2, false}, {0x1B, 8, 1, true},
        {0x1E, 32, 4, true},  {0x1F, 8, 1, true},   {0x20, 16, 2, true},  {0x21, 32, 0, false},
        {0x24, 16, 0, true},  {0x25, 16, 0, true},  {0x26, 32, 0, false}, {0x29, 16, 0, false},
        {0x2A, 32, 0, false}, {0x2D, 16, 0, false}, {0x2E, 32, 0, true},  {0x31, 16, 0, true},
        {0x32, 16, 0, false}, {0x34, 32, 0, false}, {0x35, 16, 0, true},  {0x36, 32, 0, true},
        {0x37, 16, 0, true},  {0x38, 16, 0, false}, {0x39, 32, 0, false}, {0x3A, 32, 4, false},
        {0x3C, 32, 4, false}, {0x3E, 32, 0, false}, {0x3F, 32, 4, true},  {0x41, 32, 4, true},
        {0x42, 32, 0, true},  {0xFF, 32, 0, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(texfmt_bits_per_pixel(c.code), c.bits);
        EXPECT_EQ(texfmt_bytes_per_pixel(c.code), c.bytes);
        EXPECT_EQ(texfmt_is_linear(c.code), c.linear);
    }
    // Every code of the table and above has some size.
    for (uint32_t code = 0; code < 256; code++) EXPECT_GT(texfmt_bits_per_pixel(code), 0u);
}

TEST(TexfmtSizes, PitchAndLevelSize) {
    EXPECT_EQ(texfmt_pitch(TEXFMT_LIN_A8R8G8B8, 100), 448u);  // 400 padded to 64
    EXPECT_EQ(texfmt_pitch(TEXFMT_A8R8G8B8, 100), 400u);      // swizzled: no padding
    EXPECT_EQ(texfmt_pitch(TEXFMT_LIN_L8, 1), 64u);
    EXPECT_EQ(texfmt_pitch(TEXFMT_DXT1, 1), 8u);
    EXPECT_EQ(texfmt_pitch(TEXFMT_DXT1, 13), 32u);
    EXPECT_EQ(texfmt_pitch(TEXFMT_DXT5, 5), 32u);
    EXPECT_EQ(texfmt_level_size(TEXFMT_DXT1, 1, 1), 8u);  // one block for one texel
    EXPECT_EQ(texfmt_level_size(TEXFMT_DXT3, 8, 5), 64u);
    EXPECT_EQ(texfmt_level_size(TEXFMT_R5G6B5, 4, 0), 8u);  // at least one row
    // 64-bit sizes: no wrap for sides no 32-bit product can hold.
    EXPECT_EQ(texfmt_pitch(TEXFMT_A8R8G8B8, 0x40000000u), 0x100000000ull);
    EXPECT_EQ(texfmt_level_size(TEXFMT_A8R8G8B8, 65536, 65536), 0x400000000ull);
}

struct describe_case {
    const char* what;
    uint32_t format_word, size_word;
    int rc;
    texture_desc want;
};

TEST(TexfmtDescribe, AcceptsAndRefuses) {
    const describe_case cases[] = {
        {"swizzled 64x32, 7 levels", format_word(0x06, 6, 5, 7), 0, 0, {0x06, 64, 32, 7, 256, 0, 0}},
        {"no level count is one level", format_word(0x05, 3, 3, 0), 0, 0, {0x05, 8, 8, 1, 16, 0, 0}},
        {"levels clamped to the full chain", format_word(0x00, 2, 1, 15), 0, 0, {0x00, 4, 2, 3, 4, 0, 0}},
        {"DMA context and border bits ignored", format_word(0x0C, 4, 4, 5) | 0x0B, 0, 0,
         {0x0C, 16, 16, 5, 32, 0, 1}},
        {"4096 is the largest side", format_word(0x0F, 12, 0, 1), 0, 0, {0x0F, 4096, 1, 1, 16384, 0, 1}},
        {"linear from the size word", format_word(0x12, 0, 0, 0), size_word(100, 50, 6), 0,
         {0x12, 100, 50, 1, 448, 1, 0}},
        {"linear DXT1, pitch one block row", format_word(0x0C, 0, 0, 4), size_word(100, 9, 3), 0,
         {0x0C, 100, 9, 1, 256, 1, 1}},
        {"dimensionality 3", (format_word(0x06, 2, 2, 1) & ~0xF0u) | 0x30, 0, -1, {0x06, 0, 0, 0, 0, 0, 0}},
        {"dimensionality 1", (format_word(0x06, 2, 2, 1) & ~0xF0u) | 0x10, 0, -1, {0x06, 0, 0, 0, 0, 0, 0}},
        {"cube map", format_word(0x06, 2, 2, 1) | 0x04, 0, -1, {0x06, 0, 0, 0, 0, 0, 0}},
        {"palette P8", format_word(0x0B, 2, 2, 1), 0, -1, {0x0B, 0, 0, 0, 0, 0, 0}},
        {"depth format", format_word(0x2A, 2, 2, 1), 0, -1, {0x2A, 0, 0, 0, 0, 0, 0}},
        {"YUV format", format_word(0x24, 2, 2, 1), size_word(4, 4, 0), -1, {0x24, 0, 0, 0, 0, 0, 0}},
        {"width 8192", format_word(0x06, 13, 2, 1), 0, -1, {0x06, 0, 0, 0, 0, 0, 0}},
        {"height 32768", format_word(0x0C, 2, 15, 1), 0, -1, {0x0C, 0, 0, 0, 0, 0, 0}},
        {"linear pitch below a row", format_word(0x12, 0, 0, 0), size_word(100, 50, 5), -1,
         {0x12, 0, 0, 0, 0, 0, 0}},
        {"linear DXT1 pitch below a block row", format_word(0x0C, 0, 0, 0), size_word(100, 9, 2), -1,
         {0x0C, 0, 0, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        texture_desc d;
        memset(&d, 0xCC, sizeof d);
        ASSERT_EQ(texfmt_describe(c.format_word, c.size_word, &d), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(memcmp(&d, &c.want, sizeof d), 0)
                << d.format << " " << d.width << "x" << d.height << " levels " << d.levels << " pitch "
                << d.pitch << " linear " << d.linear << " compressed " << d.compressed;
        } else {
            EXPECT_EQ(d.format, c.want.format);  // refusals still name the format
        }
    }
    EXPECT_EQ(texfmt_describe(format_word(0x06, 2, 2, 1), 0, nullptr), -1);
}

TEST(TexfmtSizes, LevelsOffsetsAndTotals) {
    texture_desc d;
    ASSERT_EQ(texfmt_describe(format_word(0x06, 6, 5, 7), 0, &d), 0);
    const uint64_t bytes[7] = {8192, 2048, 512, 128, 32, 8, 4};  // 64x32 down to 1x1
    uint64_t offset = 0;
    for (uint32_t l = 0; l < 7; l++) {
        EXPECT_EQ(texfmt_level_bytes(&d, l), bytes[l]) << l;
        EXPECT_EQ(texfmt_total_bytes(&d, l), offset) << l;
        offset += bytes[l];
    }
    EXPECT_EQ(texfmt_texture_bytes(&d), 10924u);
    EXPECT_EQ(texfmt_total_bytes(&d, 9), 10924u);  // only the levels it has
    EXPECT_EQ(texfmt_level_width(&d, 5), 2u);
    EXPECT_EQ(texfmt_level_height(&d, 5), 1u);
    EXPECT_EQ(texfmt_level_width(&d, 40), 1u);

    ASSERT_EQ(texfmt_describe(format_word(0x0C, 4, 4, 5), 0, &d), 0);
    EXPECT_EQ(texfmt_texture_bytes(&d), 128u + 32 + 8 + 8 + 8);  // the last three levels one block each

    // A linear DXT texture: block rows at its pitch.
    ASSERT_EQ(texfmt_describe(format_word(0x0E, 0, 0, 0), size_word(13, 7, 0), &d), 0);
    EXPECT_EQ(texfmt_texture_bytes(&d), 2u * 64);
    ASSERT_EQ(texfmt_describe(format_word(0x12, 0, 0, 0), size_word(100, 50, 6), &d), 0);
    EXPECT_EQ(texfmt_texture_bytes(&d), 50u * 448);
}

// ---- swizzle ----

TEST(TexfmtSwizzle, AddressTable) {
    struct {
        uint32_t w, h;
        std::vector<uint32_t> row_major;
    } cases[] = {
        {4, 4, {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}},
        {8, 2, {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15}},
        {2, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {1, 4, {0, 1, 2, 3}},
        {1, 1, {0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        for (uint32_t y = 0; y < c.h; y++)
            for (uint32_t x = 0; x < c.w; x++)
                EXPECT_EQ(texfmt_swizzle_index(x, y, c.w, c.h), c.row_major[y * c.w + x]) << x << "," << y;
    }
    // x bits 1 and 4 give 1 and 16, y bits 1 and 2 give 2 and 8.
    EXPECT_EQ(texfmt_swizzle_index(5, 3, 64, 32), 27u);
}

// Morton position written another way: the shorter side's bits interleave
// with the other's, the rest of the longer side's bits sit above them.
uint32_t morton_reference(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    uint32_t lw = __builtin_ctz(w), lh = __builtin_ctz(h), common = lw < lh ? lw : lh, out = 0;
    for (uint32_t i = 0; i < common; i++) out |= ((x >> i) & 1) << (2 * i) | ((y >> i) & 1) << (2 * i + 1);
    uint32_t rest = lw > lh ? x >> common : y >> common;
    return out | rest << (2 * common);
}

uint32_t gradient(uint32_t x, uint32_t y) { return 0x80000000u | (x * 4) << 16 | (y * 8) << 8 | ((x + y) & 255); }

TEST(TexfmtSwizzle, GradientBackToLinear) {
    const uint32_t sizes[][2] = {{64, 32}, {32, 64}, {8, 2}, {2, 8}, {1, 4}, {16, 16}, {1, 1}};
    for (auto& s : sizes) {
        uint32_t w = s[0], h = s[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        std::vector<uint32_t> swizzled(w * h);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) swizzled[morton_reference(x, y, w, h)] = gradient(x, y);
        // Rows three texels wider than the level: the padding stays untouched.
        uint32_t pitch = (w + 3) * 4;
        std::vector<uint32_t> linear((w + 3) * h, 0xABABABABu);
        texfmt_swizzle_copy(swizzled.data(), linear.data(), w, h, 4, pitch);
        std::vector<uint32_t> decoded(w * h);
        texture_desc d;
        uint32_t lw = __builtin_ctz(w), lh = __builtin_ctz(h);
        ASSERT_EQ(texfmt_describe(format_word(0x06, lw, lh, 1), 0, &d), 0);
        ASSERT_EQ(texfmt_decode_level(&d, 0, swizzled.data(), decoded.data()), 0);
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
                ASSERT_EQ(linear[y * (w + 3) + x], gradient(x, y)) << x << "," << y;
                ASSERT_EQ(decoded[y * w + x], gradient(x, y)) << x << "," << y;
            }
            for (uint32_t x = w; x < w + 3; x++) ASSERT_EQ(linear[y * (w + 3) + x], 0xABABABABu);
        }
    }
    // One- and two-byte texels move whole.
    uint8_t src8[16], dst8[16];
    uint16_t src16[16], dst16[16];
    for (int i = 0; i < 16; i++) src8[i] = (uint8_t)i, src16[i] = (uint16_t)(0x100 * i + 1);
    texfmt_swizzle_copy(src8, dst8, 4, 4, 1, 4);
    texfmt_swizzle_copy(src16, dst16, 4, 4, 2, 8);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++) {
            EXPECT_EQ(dst8[y * 4 + x], morton_reference(x, y, 4, 4));
            EXPECT_EQ(dst16[y * 4 + x], src16[morton_reference(x, y, 4, 4)]);
        }
}

// ---- texels ----

TEST(TexfmtTexels, EightAndThirtyTwoBitLayouts) {
    struct {
        uint32_t code, raw, want;
    } cases[] = {
        {0x00, 0x80, 0xFF808080},       {0x13, 0x07, 0xFF070707},       {0x01, 0x80, 0x80808080},
        {0x1B, 0x3C, 0x3C3C3C3C},       {0x19, 0x80, 0x80FFFFFF},       {0x1F, 0x00, 0x00FFFFFF},
        {0x1A, 0x1234, 0x12343434},     {0x20, 0xFF00, 0xFF000000},     {0x06, 0x11223344, 0x11223344},
        {0x12, 0x00ABCDEF, 0x00ABCDEF}, {0x07, 0x11223344, 0xFF223344}, {0x1E, 0x00000000, 0xFF000000},
        {0x3A, 0x11223344, 0x11443322}, {0x3F, 0xAABBCCDD, 0xAADDCCBB}, {0x3B, 0x11223344, 0x44332211},
        {0x40, 0x000000FF, 0xFF000000}, {0x3C, 0x11223344, 0x44112233}, {0x41, 0x000000FF, 0xFF000000},
        {0x02, 0x7FFF, 0x00FFFFFF},     {0x02, 0x8000, 0xFF000000},     {0x03, 0x0000, 0xFF000000},
        {0x04, 0xF00F, 0xFF0000FF},     {0x05, 0xF800, 0xFFFF0000},     {0x05, 0x07E0, 0xFF00FF00},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << c.raw);
        uint8_t bytes[4] = {(uint8_t)c.raw, (uint8_t)(c.raw >> 8), (uint8_t)(c.raw >> 16), (uint8_t)(c.raw >> 24)};
        uint32_t out = 0;
        ASSERT_EQ(texfmt_decode_texel(c.code, bytes, &out), 0);
        EXPECT_EQ(out, c.want);
    }
    uint32_t out = 0x12345678;
    uint8_t bytes[4] = {};
    for (uint32_t code : {0x0Bu, 0x08u, 0x0Cu, 0x2Au, 0x24u}) EXPECT_EQ(texfmt_decode_texel(code, bytes, &out), -1);
    EXPECT_EQ(out, 0x12345678u);
}

// The level decoder takes each texel from its swizzled place and converts it
// as the texel decoder does, for every decodable format: 2x2 quads at a time
// (8x4, 2x2) and texel by texel (8x1, 1x8).
TEST(TexfmtTexels, SwizzledLevelsOfEveryFormat) {
    const uint32_t sizes[][2] = {{3, 2}, {1, 1}, {3, 0}, {0, 3}};  // log2 sides
    uint32_t decodable = 0;
    for (uint32_t code = 0; code < 256; code++) {
        uint32_t b = texfmt_bytes_per_pixel(code);
        if (!b) continue;
        decodable++;
        for (auto& s : sizes) {
            texture_desc d;
            ASSERT_EQ(texfmt_describe(format_word(code, s[0], s[1], 1), 0, &d), 0) << code;
            uint32_t w = d.width, h = d.height;
            std::vector<uint8_t> data(w * h * b);
            for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 37 + code * 11 + 5);
            std::vector<uint32_t> out(w * h);
            ASSERT_EQ(texfmt_decode_level(&d, 0, data.data(), out.data()), 0);
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t x = 0; x < w; x++) {
                    uint32_t want;
                    ASSERT_EQ(texfmt_decode_texel(code, &data[morton_reference(x, y, w, h) * b], &want), 0);
                    ASSERT_EQ(out[y * w + x], want) << std::hex << code << std::dec << " " << w << "x" << h
                                                    << " at " << x << "," << y;
                }
        }
    }
    EXPECT_EQ(decodable, 26u);
}

// ---- DXT ----

TEST(TexfmtDxt, ModesAndEdgeTexels) {
    // c0 = pure red, c1 = pure blue. Indices 0, 1, 2, 3 in texels 0 to 3, then all 3.
    const uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xFF, 0xFF, 0xFF};
    uint32_t out[16];
    texfmt_decode_dxt_colour(false, four, out);
    EXPECT_EQ(out[0], 0xFFFF0000u);
    EXPECT_EQ(out[1], 0xFF0000FFu);
    EXPECT_EQ(out[2], 0xFFAA0055u);  // (2*255 + 0)/3 = 170, (0 + 255)/3 = 85
    EXPECT_EQ(out[3], 0xFF5500AAu);
    // c0 <= c1: the midpoint and transparent black.
    const uint8_t three[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xFF, 0xFF, 0xFF};
    texfmt_decode_dxt_colour(false, three, out);
    EXPECT_EQ(out[2], 0xFF7F007Fu);
    EXPECT_EQ(out[3], 0x00000000u);
    EXPECT_EQ(out[15], 0x00000000u);
    // The same block in DXT3/DXT5 always has four colours.
    texfmt_decode_dxt_colour(true, three, out);
    EXPECT_EQ(out[3], 0xFFAA0055u);

    // A 1x1 DXT1 level takes one block and gives one texel.
    texture_desc d;
    ASSERT_EQ(texfmt_describe(format_word(0x0C, 0, 0, 1), 0, &d), 0);
    EXPECT_EQ(texfmt_texture_bytes(&d), 8u);
    uint32_t one[2] = {0, 0xDEADBEEF};
    ASSERT_EQ(texfmt_decode_level(&d, 0, three, one), 0);
    EXPECT_EQ(one[0], 0xFF0000FFu);  // index 0 of the block: c0, blue
    EXPECT_EQ(one[1], 0xDEADBEEFu);

    // DXT5 with a0 <= a1: index 6 is 0 and 7 is 255; DXT3 nibbles times 17.
    uint8_t dxt5[16] = {10, 20};
    uint64_t idx = 0;
    for (int i = 0; i < 16; i++) idx |= (uint64_t)(i % 8) << (3 * i);
    for (int i = 0; i < 6; i++) dxt5[2 + i] = (uint8_t)(idx >> (8 * i));
    memcpy(dxt5 + 8, four, 8);
    ASSERT_EQ(texfmt_decode_dxt_block(TEXFMT_DXT5, dxt5, out), 0);
    const uint32_t alpha5[8] = {10, 20, 12, 14, 16, 18, 0, 255};
    for (int i = 0; i < 16; i++) EXPECT_EQ(out[i] >> 24, alpha5[i % 8]) << i;
    EXPECT_EQ(out[3] & 0xFFFFFF, 0x5500AAu);
    dxt5[0] = 200, dxt5[1] = 60;  // a0 > a1: eight values
    ASSERT_EQ(texfmt_decode_dxt_block(TEXFMT_DXT5, dxt5, out), 0);
    const uint32_t alpha7[8] = {200, 60, 180, 160, 140, 120, 100, 80};
    for (int i = 0; i < 8; i++) EXPECT_EQ(out[i] >> 24, alpha7[i]) << i;
    uint8_t dxt3[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    memcpy(dxt3 + 8, four, 8);
    ASSERT_EQ(texfmt_decode_dxt_block(TEXFMT_DXT3, dxt3, out), 0);
    for (int i = 0; i < 16; i++) EXPECT_EQ(out[i] >> 24, (uint32_t)i * 17) << i;
    EXPECT_EQ(texfmt_decode_dxt_block(TEXFMT_A8R8G8B8, dxt3, out), -1);
}

// One solid DXT1 block (colour c0 everywhere).
void solid_block(uint16_t c, uint8_t* b) {
    b[0] = (uint8_t)c, b[1] = (uint8_t)(c >> 8), b[2] = b[3] = 0;
    b[4] = b[5] = b[6] = b[7] = 0;
}

TEST(TexfmtDecode, LevelsOfAChain) {
    texture_desc d;
    ASSERT_EQ(texfmt_describe(format_word(0x0C, 4, 3, 5), 0, &d), 0);  // 16x8, 5 levels
    std::vector<uint8_t> data(texfmt_texture_bytes(&d));
    const uint16_t colours[5] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410};
    for (uint32_t l = 0; l < 5; l++)
        for (uint64_t o = 0; o < texfmt_level_bytes(&d, l); o += 8)
            solid_block(colours[l], &data[texfmt_total_bytes(&d, l) + o]);
    const uint32_t want[5] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF848284};
    for (uint32_t l = 0; l < 5; l++) {
        uint32_t w = texfmt_level_width(&d, l), h = texfmt_level_height(&d, l);
        std::vector<uint32_t> out(w * h + 1, 0x12345678);
        ASSERT_EQ(texfmt_decode_level(&d, l, data.data(), out.data()), 0) << l;
        for (uint32_t i = 0; i < w * h; i++) ASSERT_EQ(out[i], want[l]) << l << " " << i;
        EXPECT_EQ(out[w * h], 0x12345678u);  // nothing past the level
    }
    uint32_t out[4];
    EXPECT_EQ(texfmt_decode_level(&d, 5, data.data(), out), -1);  // past the last level
    EXPECT_EQ(texfmt_decode_level(&d, 0, nullptr, out), -1);
    // Formats without a decoder fail, whatever the description says.
    texture_desc p8 = {TEXFMT_P8, 4, 4, 1, 4, 0, 0};
    EXPECT_EQ(texfmt_decode_level(&p8, 0, data.data(), out), -1);

    // Linear A8R8G8B8 rows at the pitch; the padding is not read into the picture.
    ASSERT_EQ(texfmt_describe(format_word(0x12, 0, 0, 0), size_word(3, 2, 0), &d), 0);
    std::vector<uint32_t> lin(32, 0x99999999);
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 3; x++) lin[y * 16 + x] = gradient(x, y);
    uint32_t pic[6];
    ASSERT_EQ(texfmt_decode_level(&d, 0, lin.data(), pic), 0);
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(pic[i], gradient(i % 3, i / 3));
}

// ---- texture key ----

TEST(TexfmtKey, SamplesOnlyWhatItSays) {
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + 3);
    uint64_t k = texfmt_hash_texture(0x80001000, 0x10621, 0, data.data(), data.size());
    EXPECT_NE(k, texfmt_hash_texture(0x80002000, 0x10621, 0, data.data(), data.size()));
    EXPECT_NE(k, texfmt_hash_texture(0x80001000, 0x10622, 0, data.data(), data.size()));
    EXPECT_NE(k, texfmt_hash_texture(0x80001000, 0x10621, 1, data.data(), data.size()));
    // Samples every 64 bytes (4096 >> 6): a byte between samples keeps the key,
    // a sampled byte or one of the first or last 16 changes it.
    data[64 * 5 + 9] ^= 1;
    EXPECT_EQ(k, texfmt_hash_texture(0x80001000, 0x10621, 0, data.data(), data.size()));
    for (size_t at : {(size_t)64 * 5 + 2, (size_t)15, data.size() - 16}) {
        std::vector<uint8_t> changed = data;
        changed[at] ^= 1;
        EXPECT_NE(k, texfmt_hash_texture(0x80001000, 0x10621, 0, changed.data(), changed.size())) << at;
    }
    // No data: the words alone.
    EXPECT_EQ(texfmt_hash_texture(1, 2, 3, nullptr, 100), texfmt_hash_texture(1, 2, 3, data.data(), 0));
}

// ---- movie quad ----

void movie_definition(uint32_t* d) {
    const uint32_t in[7] = {0xC8C1C9C2, 0xCAC1C821, 0xC820E120, 0xC8C1C8C2, 0xC841C0C0, 0xCCC1C9C2, 0xCAC1CC21};
    const uint32_t out[7] = {0x800, 0x800, 0x800, 0xE30CA, 0x92090, 0xC00, 0xC00};
    memset(d, 0, 240);
    d[8] = 0xF00;
    d[9] = 0x0C0400FF;
    memcpy(d + 34, in, sizeof in);
    memcpy(d + 45, out, sizeof out);
    d[53] = 0x11007;
    d[54] = 0x421;
    d[12] = 0xFF102030;  // stage 2 constant 0: offsets
    d[13] = 0x00FF0033;  // stage 3 constant 0: red row
    d[14] = 0x0080FF00;  // stage 4 constant 0: green row
    d[21] = 0x00000080;  // stage 3 constant 1: blue row
}

TEST(TexfmtMovie, MatchAndMatrix) {
    uint32_t d[60];
    movie_definition(d);
    float m[12];
    ASSERT_TRUE(texfmt_movie_match(d, m));
    const float want[12] = {16 / 255.f, 32 / 255.f, 48 / 255.f, 4, 0, 51 / 255.f * 4,
                            (float)((2 * 128 / 255.0 - 1) * 2), 2, -2, 0, 0, 128 / 255.f * 4};
    for (int i = 0; i < 12; i++) EXPECT_FLOAT_EQ(m[i], want[i]) << i;

    struct {
        int word;
        uint32_t value;
        bool match;
    } changes[] = {
        {53, 0x11007 | 0xFFEE0F00, true},  // bits outside the mask do not matter
        {53, 0x11006, false}, {53, 0x01007, false}, {53, 0x10007, false},
        {54, 0x422, false},   {8, 0xF01, false},
        {9, 0x0C040000, true}, {9, 0x0C040100, false}, {9, 0x0C03FFFF, false},
        {34, 0xC8C1C9C3, false}, {40, 0xCAC1CC20, false}, {41, 0x12345678, true},  // stage 7 is free
        {45, 0x801, false}, {51, 0xC01, false}, {52, 0x1, true},
        {0, 0xFFFFFFFF, true}, {59, 0xFFFFFFFF, true},
    };
    for (auto& c : changes) {
        uint32_t e[60];
        memcpy(e, d, sizeof e);
        e[c.word] = c.value;
        EXPECT_EQ(texfmt_movie_match(e, m), c.match) << c.word << " " << std::hex << c.value;
    }
    EXPECT_FALSE(texfmt_movie_match(nullptr, m));
}

TEST(TexfmtMovie, ClipsAndClamps) {
    uint8_t y[4] = {0, 255, 128, 64}, u[4] = {255, 255, 255, 255}, v[4] = {0, 0, 0, 0};
    texfmt_movie_plane planes[3] = {
        {y, 2, 2, 2, 0, 0, 1, 1},
        {u, 2, 2, 2, -5, -5, 50, 50},  // far past the plane: clamped to its texels
        {v, 2, 2, 2, 0, 0, 1, 1},
    };
    // Red from Y alone, green from U alone, blue from V alone, no offsets.
    const float m[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint32_t target[6 * 4];
    for (auto& p : target) p = 0xDEADBEEF;
    texfmt_movie_draw_cpu(target, 6 * 4, 6, 4, 3, 2, 3, 9, planes, m);   // empty width
    texfmt_movie_draw_cpu(target, 6 * 4, 6, 4, 0, 5, 6, 9, planes, m);   // below the clip
    texfmt_movie_draw_cpu(target, 6 * 4, 6, 4, -9, 0, -1, 4, planes, m);  // left of it
    for (auto p : target) ASSERT_EQ(p, 0xDEADBEEFu);
    // A 2x2 quad hanging over the bottom-right corner: only (5,3) is drawn,
    // from Y's first texel and U's last.
    texfmt_movie_draw_cpu(target, 6 * 4, 6, 4, 5, 3, 7, 5, planes, m);
    for (int i = 0; i < 24; i++) EXPECT_EQ(target[i], i == 23 ? 0x0000FF00u : 0xDEADBEEFu) << i;
    // The whole 2x2 plane onto 2x2 pixels: each texel once.
    texfmt_movie_draw_cpu(target, 6 * 4, 6, 4, 0, 0, 2, 2, planes, m);
    EXPECT_EQ(target[0], 0x0000FF00u);
    EXPECT_EQ(target[1], 0x00FFFF00u);
    EXPECT_EQ(target[6], 0x0080FF00u);  // 128/255 * 255 + 0.5
    EXPECT_EQ(target[7], 0x0040FF00u);
    EXPECT_EQ(target[2], 0xDEADBEEFu);
}

}  // namespace
