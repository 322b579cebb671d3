// Vertex input layouts: FVF codes and declarations as tables of cases worked
// out by hand, the type sizes, and fetches of each type's edges. The fetches
// of random bytes of every type are checked against Python's struct
// (test_vp_fixed.py).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "d3d/vp_layout.h"
#include "vp_test_support.h"

namespace {

// One expected entry of a layout, in the order the case tables write it: register, stream, type
// code, byte offset. The zero field is left out because vpl_expect_entries holds it to 0 for every
// entry.
struct vpl_entry {
    uint32_t reg, stream, type, offset;
};

// Compares entries by position, so the order in which a parser emits them is part of what is
// tested. The text in what names the table row in a failure message.
void vpl_expect_entries(const vp_input_layout& l, const std::vector<vpl_entry>& want, const char* what) {
    // A wrong count leaves this helper before the loop indexes either list, but it does not end
    // the calling test, which goes on to its stream offset checks.
    ASSERT_EQ(l.count, want.size()) << what;
    for (size_t i = 0; i < want.size(); i++) {
        const vp_layout_entry& e = l.entries[i];
        EXPECT_EQ(e.reg, want[i].reg) << what << " entry " << i;
        EXPECT_EQ(e.stream, want[i].stream) << what << " entry " << i;
        EXPECT_EQ(e.type, want[i].type) << what << " entry " << i;
        EXPECT_EQ(e.zero, 0) << what << " entry " << i;
        EXPECT_EQ(e.offset, want[i].offset) << what << " entry " << i;
    }
}

// A size of -1 marks an invalid type, while 0 is a valid size: 0x02 takes no bytes. The last row
// sets a bit above the low byte, so a lookup that masked the code down to 0x12 would fail here.
TEST(Layout, TypeSizes) {
    const struct {
        uint32_t type;
        int size;
    } cases[] = {
        {0x02, 0},  {0x16, 4},  {0x40, 4},  {0x72, 12}, {0x11, 2},  {0x41, 8},  {0x15, 2},  {0x45, 8},
        {0x12, 4},  {0x22, 8},  {0x32, 12}, {0x42, 16}, {0x14, 1},  {0x44, 4},  {0x24, 2},
        {0x00, -1}, {0x01, -1}, {0x52, -1}, {0x13, -1}, {0x06, -1}, {0x47, -1}, {0xF2, -1}, {0x100 | 0x12, -1},
    };
    for (auto& c : cases) EXPECT_EQ(vp_type_size(c.type), c.size) << std::hex << c.type;
    // The size table and the fetch table must agree on which types exist. The test is >= 0 and not
    // > 0 because 0x02 has no bytes but still needs a function, one that gives the defaults.
    for (auto& c : cases) EXPECT_EQ(vp_fetch_function(c.type) != nullptr, c.size >= 0) << std::hex << c.type;
}

// The stride is the sum of the entries' sizes. For 0x142 that is 12 bytes of position, 4 of colour
// and 8 of texture coordinates, 24 in all. From bit 16 up, each set has two format bits: 0 is two
// floats, 1 three, 2 four and 3 one.
TEST(Layout, FvfCodes) {
    const struct {
        uint32_t fvf;
        // -1 for a code that must be rejected; the row's entries are then not looked at.
        int stride;
        uint32_t pretransformed;
        std::vector<vpl_entry> entries;
    } cases[] = {
        // position, diffuse, one set of two floats
        {0x142, 24, 0, {{0, 0, 0x32, 0}, {3, 0, 0x40, 12}, {9, 0, 0x22, 16}}},
        // pre-transformed position, one set
        {0x104, 24, 1, {{0, 0, 0x42, 0}, {9, 0, 0x22, 16}}},
        // blend weights of 1 to 4 floats after the position
        {0x006, 16, 0, {{0, 0, 0x32, 0}, {1, 0, 0x12, 12}}},
        {0x008, 20, 0, {{0, 0, 0x32, 0}, {1, 0, 0x22, 12}}},
        {0x00A, 24, 0, {{0, 0, 0x32, 0}, {1, 0, 0x32, 12}}},
        {0x00C | 0x010, 40, 0, {{0, 0, 0x32, 0}, {1, 0, 0x42, 12}, {2, 0, 0x32, 28}}},
        // no position at all
        {0x040, 4, 0, {{3, 0, 0x40, 0}}},
        {0x000, 0, 0, {}},
        // normal, both colours, two sets of three floats and one float
        {0x2D2 | 1u << 16 | 3u << 18, 48, 0,
         {{0, 0, 0x32, 0}, {2, 0, 0x32, 12}, {3, 0, 0x40, 24}, {4, 0, 0x40, 28}, {9, 0, 0x32, 32}, {10, 0, 0x12, 44}}},
        // a set count of 7 counts as 4; four sets of four floats
        {0x704 | 2u << 16 | 2u << 18 | 2u << 20 | 2u << 22, 80, 1,
         {{0, 0, 0x42, 0}, {9, 0, 0x42, 16}, {10, 0, 0x42, 32}, {11, 0, 0x42, 48}, {12, 0, 0x42, 64}}},
        // the format bits of sets beyond the count are not looked at
        {0x102 | 3u << 18, 20, 0, {{0, 0, 0x32, 0}, {9, 0, 0x22, 12}}},
        // invalid position formats
        {0x00E, -1, 0, {}},
        {0x1DE, -1, 0, {}},
    };
    for (auto& c : cases) {
        vp_input_layout l;
        // The fill makes any field the parser fails to write show up as 0xAB bytes instead of
        // passing as a lucky zero. The 7 in pre does the same for the flag.
        memset(&l, 0xAB, sizeof l);
        uint32_t pre = 7;
        int stride = vp_layout_from_fvf(c.fvf, &l, &pre);
        char what[32];
        snprintf(what, sizeof what, "FVF %#x", c.fvf);
        EXPECT_EQ(stride, c.stride) << what;
        // This is checked before rejected codes are skipped, so the flag must be written as 0 even
        // when the result is -1.
        EXPECT_EQ(pre, c.pretransformed) << what;
        if (stride < 0) continue;
        vpl_expect_entries(l, c.entries, what);
        EXPECT_EQ(l.stream_offset[0], (uint16_t)stride) << what;
        // The OR is 0 only if all three offsets are 0: an FVF layout lies wholly in stream 0.
        EXPECT_EQ(l.stream_offset[1] | l.stream_offset[2] | l.stream_offset[3], 0) << what;
    }
}

// Each stream has its own running offset, which skips and registers advance. A skip of 2 words
// puts the next register at 2 x 4 = 8, and its 12 bytes bring the stream to 20. In the constants
// row, a count of 2 means 2 x 4 = 8 data words to step over.
TEST(Layout, Declarations) {
    const struct {
        const char* what;
        std::vector<uint32_t> tokens;
        // 0 for success or -1, not a stride as in the FVF table.
        int result;
        std::vector<vpl_entry> entries;
        // Where each stream's offset stands after the last token; streams a row does not list are
        // expected at 0.
        uint16_t offsets[4];
    } cases[] = {
        {"skip of 2 words", {decl_stream(0), decl_skip(2), decl_reg(0, 0x32), DECL_END}, 0, {{0, 0, 0x32, 8}}, {20}},
        {"skip of 2 bytes", {decl_stream(0), decl_skip_bytes(2), decl_reg(0, 0x32), DECL_END}, 0, {{0, 0, 0x32, 2}},
         {14}},
        {"streams keep their own offsets",
         {decl_reg(0, 0x32), decl_stream(1), decl_reg(4, 0x40), decl_reg(5, 0x16), decl_stream(3), decl_reg(9, 0x22),
          decl_stream(0), decl_reg(2, 0x16), DECL_END},
         0,
         {{0, 0, 0x32, 0}, {4, 1, 0x40, 0}, {5, 1, 0x16, 4}, {9, 3, 0x22, 0}, {2, 0, 0x16, 12}},
         {16, 8, 0, 8}},
        {"a none register takes no room", {decl_reg(1, 0x02), decl_reg(2, 0x12), DECL_END}, 0,
         {{1, 0, 0x02, 0}, {2, 0, 0x12, 0}}, {4}},
        {"constants' data is skipped, even what looks like a bad token",
         {decl_constants(2, 5), decl_stream(4), 6u << 29, 0, 0, 0, 0, 0, 0, decl_reg(0, 0x42), DECL_END}, 0,
         {{0, 0, 0x42, 0}}, {16}},
        {"kinds 0, 3 and 5 do nothing", {0, 3u << 29 | 0x1234, 5u << 29 | 99, decl_reg(3, 0x40), DECL_END}, 0,
         {{3, 0, 0x40, 0}}, {4}},
        {"the end token ends it, whatever follows", {decl_reg(0, 0x32), DECL_END, decl_stream(9)}, 0, {{0, 0, 0x32, 0}},
         {12}},
        {"stream 4", {decl_stream(4), decl_reg(0, 0x32), DECL_END}, -1, {}, {}},
        {"stream 3 is the last", {decl_stream(3), decl_reg(0, 0x32), DECL_END}, 0, {{0, 3, 0x32, 0}}, {0, 0, 0, 12}},
        {"invalid type", {decl_reg(0, 0x13), DECL_END}, -1, {}, {}},
        {"invalid type (5 components)", {decl_reg(0, 0x52), DECL_END}, -1, {}, {}},
        {"kind 6", {decl_reg(0, 0x32), 6u << 29, DECL_END}, -1, {}, {}},
        {"no end token", {decl_reg(0, 0x32), decl_reg(1, 0x32)}, -1, {}, {}},
        {"constants' data runs past the tokens", {decl_constants(1, 0), 0, 0, DECL_END}, -1, {}, {}},
        {"empty", {}, -1, {}, {}},
    };
    for (auto& c : cases) {
        vp_input_layout l;
        memset(&l, 0xAB, sizeof l);
        int r = vp_parse_declaration(c.tokens.data(), (uint32_t)c.tokens.size(), &l);
        EXPECT_EQ(r, c.result) << c.what;
        if (r != 0) continue;
        vpl_expect_entries(l, c.entries, c.what);
        for (int s = 0; s < 4; s++) EXPECT_EQ(l.stream_offset[s], c.offsets[s]) << c.what << " stream " << s;
    }
}

TEST(Layout, SixteenRegistersAndNotSeventeen) {
    std::vector<uint32_t> t;
    for (uint32_t r = 0; r < 16; r++) t.push_back(decl_reg(r, 0x12));
    t.push_back(DECL_END);
    vp_input_layout l;
    // The checks below read l, which has no initial value, so a failed parse must end the test
    // here.
    ASSERT_EQ(vp_parse_declaration(t.data(), (uint32_t)t.size(), &l), 0);
    EXPECT_EQ(l.count, 16u);
    EXPECT_EQ(l.stream_offset[0], 64);
    EXPECT_EQ(vp_layout_find_register(&l, 15), &l.entries[15]);
    // The extra register goes in before the end token, since tokens after that one are ignored.
    t.insert(t.end() - 1, decl_reg(0, 0x12));
    EXPECT_EQ(vp_parse_declaration(t.data(), (uint32_t)t.size(), &l), -1) << "17 registers";

    // Only the tokens given are read: the end token one past them is not.
    std::vector<uint32_t> u = {decl_reg(0, 0x32), DECL_END};
    EXPECT_EQ(vp_parse_declaration(u.data(), 1, &l), -1);
    EXPECT_EQ(vp_parse_declaration(u.data(), 2, &l), 0);
    EXPECT_EQ(vp_layout_find_register(&l, 0), &l.entries[0]);
    // The same l held registers 0 to 15 earlier, so a null here shows that a new parse replaces
    // the old entries.
    EXPECT_EQ(vp_layout_find_register(&l, 1), nullptr);
}

// Components a type does not supply must come out as 0, 0, 0, 1. In the first row the bytes make
// the little-endian word 0x801FFFFF: the low 11 bits are 0x7FF, or -1, the next 11 are 0x3FF, or
// 1023, and the top 10 are 0x200, or -512.
TEST(Layout, FetchEdges) {
    const struct {
        uint32_t type;
        std::vector<uint8_t> bytes;
        float want[4];
    } cases[] = {
        // 11:11:10: x = -1 (all ones), y = 1023, z = -512 (below -1)
        {0x16, {0xFF, 0xFF, 0x1F, 0x80}, {-1.0f / 1023, 1.0f, -512.0f / 511, 1}},
        {0x16, {0x00, 0x00, 0x00, 0x00}, {0, 0, 0, 1}},
        // colour bytes are B, G, R, A
        {0x40, {0x10, 0x20, 0x30, 0x40}, {0x30 / 255.0f, 0x20 / 255.0f, 0x10 / 255.0f, 0x40 / 255.0f}},
        // two floats and a homogeneous one: z stays 0
        {0x72, {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40}, {1, 2, 0, 3}},
        // normalised shorts reach below -1 at -32768
        {0x21, {0x00, 0x80, 0xFF, 0x7F}, {-32768.0f / 32767, 1, 0, 1}},
        {0x15, {0xFB, 0xFF}, {-5, 0, 0, 1}},
        {0x34, {255, 0, 51}, {1, 0, 0.2f, 1}},
        {0x12, {0, 0, 0x80, 0xBF}, {-1, 0, 0, 1}},
        {0x02, {1, 2, 3, 4}, {0, 0, 0, 1}},
        // an invalid type gives the defaults
        {0x13, {1, 2, 3, 4}, {0, 0, 0, 1}},
    };
    for (auto& c : cases) {
        // The two arrays start with different values, neither of them a default, so a component
        // that a fetch leaves unwritten fails the checks below.
        float out[4] = {9, 9, 9, 9}, direct[4] = {8, 8, 8, 8};
        std::vector<uint8_t> b = c.bytes;
        // Pads short rows to 16 bytes, the largest type size, so that no fetch reads past the
        // vector.
        b.resize(16);
        vp_fetch_attribute(c.type, b.data(), out);
        // Exact equality, with no tolerance: the wanted values are written as the same single
        // divisions, such as -512.0f / 511.
        for (int k = 0; k < 4; k++) EXPECT_EQ(out[k], c.want[k]) << std::hex << c.type << " component " << k;
        vp_fetch_fn f = vp_fetch_function(c.type);
        if (!f) continue;
        f(b.data(), direct);
        // Compares bits, which is stricter than the check above: 0 and -0 would differ here.
        EXPECT_EQ(memcmp(out, direct, sizeof out), 0) << std::hex << c.type;
    }
}

}   // namespace
