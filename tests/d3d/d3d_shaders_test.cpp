// Vertex and pixel shaders: the handles and records CreateVertexShader
// makes (the skinned flag, valid and invalid declarations and microcode, the
// 64-shader table), declarations and definitions that run into an unmapped
// page, the constants with their ranges clipped, the pixel-shader object and
// the current pixel shader, the D3D arena they are cut from, and the
// lighting state of a lit draw built from the device state.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include "core/memory.h"
#include "d3d/d3d_arena.h"
#include "d3d/d3d_lighting.h"
#include "d3d/d3d_shaders.h"
#include "d3d/d3d_state.h"
#include "render/renderer.h"
#include "d3d_test_support.h"
#include "vp_asm.h"
#include "vp_test_support.h"

namespace {

// Which of the two vertex-shader constant functions a case calls.
enum { SET_CONSTANT_1, SET_CONSTANTS };

// Two pages, the second unreadable: what lies at its end runs into a hole.
struct dsh_edge {
    // Stays null when the mapping fails. A constructor cannot use the ASSERT macros, so each test
    // checks this pointer before it uses the pages.
    uint8_t* page = nullptr;
    dsh_edge() {
        void* p = mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        page = (uint8_t*)p;
        // The second page stays reserved but unreadable. Leaving it out of the mapping could put
        // some other readable memory right behind the first page.
        mprotect(page + 0x1000, 0x1000, PROT_NONE);
    }
    ~dsh_edge() {
        if (page) munmap(page, 0x2000);
    }
    // words placed so that the first `readable` of them end the readable page.
    uint32_t place(const std::vector<uint32_t>& words, size_t readable) {
        // Counts back from the hole: with 3 readable words the first lies at page + 0xFF4 and the
        // third ends at page + 0x1000.
        uint8_t* at = page + 0x1000 - 4 * readable;
        // Copies the readable words only, since writing the rest would fault in this very
        // function. To the reader they are the part that cannot be read.
        memcpy(at, words.data(), 4 * readable);
        return guest_address_of(at);
    }
};

class Shaders : public ::testing::Test {
  protected:
    // Empties the shader table, so record numbers and the count start at 0 in each test. The arena
    // is not reset, and handles differ from test to test.
    void SetUp() override { d3d_vertex_shader_reset(); }

    // CreateVertexShader's result, and the handle it stored.
    static uint32_t create(const uint32_t* declaration, const uint32_t* microcode, uint32_t* handle) {
        // Takes host pointers, which suits whole arrays. The tests that aim at a hole have guest
        // addresses already and use create_at.
        return create_at(guest_address_of(declaration), guest_address_of(microcode), handle);
    }
    static uint32_t create_at(uint32_t declaration, uint32_t microcode, uint32_t* handle) {
        // The handle is stored through the third argument, and the return value is the result
        // code, 0 for success.
        return d3d_test_call(D3DDevice_CreateVertexShader, {declaration, microcode, guest_address_of(handle), 0});
    }
};

TEST_F(Shaders, HandleBlockAndRecord) {
    // A decl_reg token gives a register and a type, and reads from the stream that the last
    // decl_stream token chose. Type 0x32 is 12 bytes, 0x40 is 4 and 0x22 is 8, so stream 0 has
    // elements at 0 and 12 and a stride of 16, and stream 1 a stride of 8.
    const uint32_t decl[] = {decl_stream(0), decl_reg(0, 0x32), decl_reg(3, 0x40),
                             decl_stream(1), decl_reg(9, 0x22), DECL_END};
    std::vector<uint32_t> code = vpa_words("MOV o0, v0\nMOV o3, v3\nMOV o9, v9");
    uint32_t handle = 0;
    ASSERT_EQ(create(decl, code.data(), &handle), 0u);
    // Bit 0 marks a handle, as opposed to an FVF code. It is free for that because blocks are
    // aligned to 16 bytes, and it must be cleared to get the block's address.
    ASSERT_EQ(handle & 1, 1u);
    uint32_t block = handle & ~1u;
    EXPECT_EQ(block % 16, 0u);
    // The magic is text read as a little-endian word: the bytes in memory are 56, 53, 48 and 31.
    // The word behind it is the index of the shader's record.
    EXPECT_EQ(guest_read32(block), 0x31485356u) << "VSH1";
    EXPECT_EQ(guest_read32(block + 4), 0u) << "record 0";
    EXPECT_EQ(d3d_vertex_shader_count(), 1u);
    const d3d_vertex_shader* s = d3d_vertex_shader_lookup(handle);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->declaration_valid, 1u);
    EXPECT_EQ(s->program_valid, 1u);
    EXPECT_EQ(s->program.count, 3u);
    EXPECT_EQ(s->skinned, 0u);
    ASSERT_EQ(s->layout.count, 3u);
    // The entries follow the declaration's order: entry 1 is register 3, behind the 12 bytes of
    // register 0.
    EXPECT_EQ(s->layout.entries[1].offset, 12);
    EXPECT_EQ(s->layout.entries[2].stream, 1);
    EXPECT_EQ(s->layout.stream_offset[0], 16);
    EXPECT_EQ(s->layout.stream_offset[1], 8);

    // A second shader is record 1 in a block of its own.
    uint32_t second = 0;
    // A null microcode pointer is no error. The shader gets its record, and its declaration can
    // still be used.
    ASSERT_EQ(create(decl, nullptr, &second), 0u);
    EXPECT_NE(second, handle);
    EXPECT_EQ(guest_read32((second & ~1u) + 4), 1u);
    const d3d_vertex_shader* t = d3d_vertex_shader_lookup(second);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->program_valid, 0u) << "no microcode: the CPU path";

    // What is no shader's handle.
    EXPECT_EQ(d3d_vertex_shader_lookup(0x142), nullptr) << "an FVF code";
    EXPECT_EQ(d3d_vertex_shader_lookup(handle & ~1u), nullptr) << "bit 0 clear";
    EXPECT_EQ(d3d_vertex_shader_lookup(1), nullptr) << "block 0";
    // Clearing bit 0 gives 0xFFFFFFF0. The lookup must test that the block is mapped before it
    // reads the magic, because a game can pass any number here.
    EXPECT_EQ(d3d_vertex_shader_lookup(0xFFFFFFF1u), nullptr) << "an unmapped block";
    guest_write32(second & ~1u, 2);
    EXPECT_EQ(d3d_vertex_shader_lookup(second), nullptr) << "no magic";
    // Puts the magic back, so that the next lookup can fail for its index alone. Two shaders
    // exist, with records 0 and 1, and 2 is the first index out of range.
    guest_write32(second & ~1u, 0x31485356u);
    guest_write32((second & ~1u) + 4, 2);
    EXPECT_EQ(d3d_vertex_shader_lookup(second), nullptr) << "an index not below the count";
}

TEST_F(Shaders, SkinnedFlag) {
    std::vector<uint32_t> code = vpa_words("MOV o0, v0");
    const struct {
        const char* what;
        // A shader counts as skinned when register 4 comes from a stream other than 0, register 5
        // is declared too, and there is microcode. Registers named before the first decl_stream
        // token belong to stream 0.
        std::vector<uint32_t> decl;
        bool microcode, valid;
        uint32_t skinned;
    } cases[] = {
        {"weights in 4 from stream 1, indices in 5",
         {decl_reg(0, 0x32), decl_stream(1), decl_reg(4, 0x32), decl_reg(5, 0x32), DECL_END}, true, true, 1},
        {"indices from another stream",
         {decl_stream(1), decl_reg(4, 0x32), decl_stream(2), decl_reg(5, 0x14), DECL_END}, true, true, 1},
        {"weights from stream 0", {decl_reg(4, 0x32), decl_stream(1), decl_reg(5, 0x32), DECL_END}, true, true, 0},
        {"no indices", {decl_stream(1), decl_reg(4, 0x32), DECL_END}, true, true, 0},
        {"no microcode", {decl_stream(1), decl_reg(4, 0x32), decl_reg(5, 0x32), DECL_END}, false, true, 0},
        {"an invalid declaration",
         {decl_stream(1), decl_reg(4, 0x32), decl_reg(5, 0x32), decl_stream(4), DECL_END}, true, false, 0},
    };
    for (auto& c : cases) {
        uint32_t handle = 0;
        ASSERT_EQ(create(c.decl.data(), c.microcode ? code.data() : nullptr, &handle), 0u) << c.what;
        // Each case adds a record, the invalid declaration too, so the newest index is the count
        // minus 1. The word is read from the block directly because lookup refuses an invalid
        // record.
        EXPECT_EQ(guest_read32((handle & ~1u) + 4), d3d_vertex_shader_count() - 1) << c.what << ": a record";
        const d3d_vertex_shader* s = d3d_vertex_shader_lookup(handle);
        if (!c.valid) {
            EXPECT_EQ(s, nullptr) << c.what << ": a handle, but no draws";
            continue;
        }
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_EQ(s->skinned, c.skinned) << c.what;
    }
}

TEST_F(Shaders, MicrocodeThatDoesNotDecodeLeavesTheCpuPath) {
    const uint32_t decl[] = {decl_reg(0, 0x32), DECL_END};
    std::vector<uint32_t> good = vpa_words("MOV o0, v0\nMOV o9, v0");
    std::vector<uint32_t> bad_header = good, no_count = good, too_many = good;
    // The first word is the header: 0x78 in the low byte and the instruction count from bit 16 up.
    // Each copy breaks one thing: the low byte, a count of 0, or a count of 137, one more than the
    // 136 instructions the hardware has room for.
    bad_header[0] = (bad_header[0] & ~0xFFu) | 0x79;
    no_count[0] = 0x78;
    too_many[0] = 0x78 | 137u << 16;
    for (const std::vector<uint32_t>* code : {&bad_header, &no_count, &too_many}) {
        uint32_t handle = 0;
        // Bad microcode does not make the creation fail. The game gets a working handle, and
        // program_valid tells the draw to take the other path.
        ASSERT_EQ(create(decl, code->data(), &handle), 0u);
        const d3d_vertex_shader* s = d3d_vertex_shader_lookup(handle);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->program_valid, 0u);
    }
    // Microcode whose last instruction lies on an unreadable page.
    dsh_edge edge;
    ASSERT_NE(edge.page, nullptr);
    uint32_t handle = 0;
    // Both calls use the same microcode and move it by one word, so the only difference is whether
    // its last word can be read.
    ASSERT_EQ(create_at(guest_address_of(decl), edge.place(good, good.size()), &handle), 0u);
    EXPECT_EQ(d3d_vertex_shader_lookup(handle)->program_valid, 1u) << "up to the page's last word";
    ASSERT_EQ(create_at(guest_address_of(decl), edge.place(good, good.size() - 1), &handle), 0u);
    EXPECT_EQ(d3d_vertex_shader_lookup(handle)->program_valid, 0u) << "one word short";
    // Here even the first word is in the hole, so the header has to be checked before the count in
    // it is used.
    ASSERT_EQ(create_at(guest_address_of(decl), guest_address_of(edge.page + 0x1000), &handle), 0u);
    EXPECT_EQ(d3d_vertex_shader_lookup(handle)->program_valid, 0u) << "an unreadable header";
}

TEST_F(Shaders, DeclarationTokensAreReadOnlyAsFarAsMapped) {
    dsh_edge edge;
    ASSERT_NE(edge.page, nullptr);
    std::vector<uint32_t> decl = {decl_reg(0, 0x32), decl_reg(3, 0x40), DECL_END};
    uint32_t handle = 0;
    // The length of a declaration is not known in advance. Tokens have to be checked for
    // readability one by one up to the end token; checking a full 64 at once would refuse this
    // one, which ends right at the hole.
    ASSERT_EQ(create_at(edge.place(decl, 3), 0, &handle), 0u);
    ASSERT_NE(d3d_vertex_shader_lookup(handle), nullptr) << "the end token is the page's last word";
    ASSERT_EQ(create_at(edge.place(decl, 2), 0, &handle), 0u);
    // The block has its magic and a record, and lookup returns null because the record's
    // declaration is not valid.
    EXPECT_EQ(guest_read32(handle & ~1u), 0x31485356u) << "a record all the same";
    EXPECT_EQ(d3d_vertex_shader_lookup(handle), nullptr) << "the end token lies beyond the mapping";
    ASSERT_EQ(create_at(guest_address_of(edge.page + 0x1000), 0, &handle), 0u);
    EXPECT_EQ(d3d_vertex_shader_lookup(handle), nullptr) << "no token readable";

    // Only 64 tokens are read.
    std::vector<uint32_t> long_decl(63, 0);
    long_decl.push_back(DECL_END);
    ASSERT_EQ(create(long_decl.data(), nullptr, &handle), 0u);
    EXPECT_NE(d3d_vertex_shader_lookup(handle), nullptr) << "the end token as the 64th";
    // One more zero at the front moves the end token to the 65th place, beyond the limit that ends
    // the walk when a declaration has no end token.
    long_decl.insert(long_decl.begin(), 0);
    ASSERT_EQ(create(long_decl.data(), nullptr, &handle), 0u);
    EXPECT_EQ(d3d_vertex_shader_lookup(handle), nullptr) << "the end token as the 65th";
}

TEST_F(Shaders, WithoutADeclarationOrBeyondSixtyFour) {
    uint32_t handle = 0;
    // Without a declaration the call still succeeds and gives an odd handle, but the block has no
    // magic and no record is used up.
    ASSERT_EQ(create(nullptr, nullptr, &handle), 0u);
    EXPECT_EQ(handle & 1, 1u);
    EXPECT_EQ(guest_read32(handle & ~1u), 0u) << "a block without the magic";
    EXPECT_EQ(d3d_vertex_shader_count(), 0u);

    const uint32_t decl[] = {decl_reg(0, 0x32), DECL_END};
    // Fills the table to its last place. Each lookup inside the loop shows that the newest record
    // can be used, the 64th included.
    for (uint32_t i = 0; i < 64; i++) {
        ASSERT_EQ(create(decl, nullptr, &handle), 0u);
        ASSERT_NE(d3d_vertex_shader_lookup(handle), nullptr) << i;
    }
    EXPECT_EQ(d3d_vertex_shader_count(), 64u);
    // A full table is treated like a missing declaration: success, a handle, and a block whose
    // first word is 0, so lookup finds nothing in it. The count must not go past 64.
    ASSERT_EQ(create(decl, nullptr, &handle), 0u);
    EXPECT_EQ(handle & 1, 1u) << "the 65th still gets a handle";
    EXPECT_EQ(guest_read32(handle & ~1u), 0u);
    EXPECT_EQ(d3d_vertex_shader_lookup(handle), nullptr);
    EXPECT_EQ(d3d_vertex_shader_count(), 64u);
    EXPECT_EQ(create(decl, nullptr, nullptr), 0u) << "no out pointer: nothing stored";
}

TEST_F(Shaders, PixelShaderObject) {
    uint8_t definition[240];
    // 7 and 256 have no common factor, so the 240 bytes are all different and a copy that is
    // shifted or mixed up cannot compare equal.
    for (int i = 0; i < 240; i++) definition[i] = (uint8_t)(i * 7 + 1);
    uint32_t handle = 0;
    ASSERT_EQ(d3d_test_call(D3DDevice_CreatePixelShader, {guest_address_of(definition), guest_address_of(&handle)}),
              0u);
    ASSERT_NE(handle, 0u);
    // The object is three words followed by the 240 bytes of the definition. The third word points
    // to those bytes, so the game's own array is not needed once the call returns.
    EXPECT_EQ(guest_read32(handle), 1u);
    EXPECT_EQ(guest_read32(handle + 4), 1u);
    EXPECT_EQ(guest_read32(handle + 8), handle + 12) << "the copy that follows";
    EXPECT_EQ(memcmp(guest_ptr(handle + 12), definition, 240), 0);

    // A definition running into an unmapped page is not copied.
    dsh_edge edge;
    ASSERT_NE(edge.page, nullptr);
    // 236 bytes fit before the hole, one word less than a definition. The copy is all or nothing:
    // it stays zero and does not hold the 236 bytes that could be read.
    memcpy(edge.page + 0x1000 - 236, definition, 236);
    uint32_t other = 0;
    ASSERT_EQ(d3d_test_call(D3DDevice_CreatePixelShader,
                            {guest_address_of(edge.page + 0x1000 - 236), guest_address_of(&other)}),
              0u);
    ASSERT_NE(other, 0u);
    EXPECT_EQ(guest_read32(other + 8), other + 12);
    static const uint8_t zero[240] = {};
    EXPECT_EQ(memcmp(guest_ptr(other + 12), zero, 240), 0);
    // With a null definition the object is still made, with its pointer and a zeroed copy, so
    // users of the object need no extra check.
    ASSERT_EQ(d3d_test_call(D3DDevice_CreatePixelShader, {0, guest_address_of(&other)}), 0u);
    EXPECT_EQ(memcmp(guest_ptr(other + 12), zero, 240), 0) << "no definition";
}

// ---- constants ----

// Register r of the vertex-shader constants before a call: (r, r, r, r) + 0.5.
void dsh_fill_constants() {
    for (int r = 0; r < 192; r++)
        for (int k = 0; k < 4; k++) d3d_device.vs_constants[r][k] = r + 0.5f;
}

// How many words of the constants differ from the fill, and the first.
int dsh_changed_words(int* first) {
    int n = 0;
    *first = -1;
    // Word w is component w % 4 of register w / 4. The division is between integers, so w / 4 +
    // 0.5f is the value dsh_fill_constants put there: words 40 to 43 all expect 10.5.
    for (int w = 0; w < 192 * 4; w++)
        if (d3d_device.vs_constants[w / 4][w % 4] != w / 4 + 0.5f) {
            if (*first < 0) *first = w;
            n++;
        }
    return n;
}

TEST_F(Shaders, VertexShaderConstantsClipped) {
    float data[4 * 192];
    for (int i = 0; i < 4 * 192; i++) data[i] = -1.0f - i;
    dsh_edge edge;
    ASSERT_NE(edge.page, nullptr);
    // The subtraction counts floats: 8 of them are 32 bytes, so hole + 16 has exactly one register
    // left before the unreadable page and hole + 20 only 12 bytes.
    float* near_hole = (float*)(edge.page + 0x1000) - 8;   // two registers' worth before the hole
    for (int i = 0; i < 8; i++) near_hole[i] = -1.0f - i;
    const uint32_t at = guest_address_of(data), hole = guest_address_of(near_hole);
    // The count is clipped to the end of the constants first, and the data is checked for the
    // clipped length after that. Register 191 with 9 words becomes 4 words and succeeds right
    // before the hole, while register 100 with 9 words is not clipped, needs 36 of the 32 bytes
    // and copies nothing. Counts are words and are not rounded to whole registers: 5 words at
    // register 10 change words 40 to 44.
    const struct {
        const char* what;
        int handler;            // SET_CONSTANT_1 or SET_CONSTANTS
        uint32_t reg, data, count;
        int words, first;       // words changed, the first of them (-1 none)
    } cases[] = {
        {"one register: 191", SET_CONSTANT_1, 191, at, 0, 4, 4 * 191},
        {"one register: 192 is ignored", SET_CONSTANT_1, 192, at, 0, 0, -1},
        {"one register: 0x80000000", SET_CONSTANT_1, 0x80000000u, at, 0, 0, -1},
        {"one register: unmapped data", SET_CONSTANT_1, 5, 0xFFFFFFF0u, 0, 0, -1},
        {"one register: null data", SET_CONSTANT_1, 5, 0, 0, 0, -1},
        {"one register: data running into a hole", SET_CONSTANT_1, 5, hole + 20, 0, 0, -1},
        {"one register: data just before a hole", SET_CONSTANT_1, 5, hole + 16, 0, 4, 20},
        {"190 with 16 words: 190 and 191 only", SET_CONSTANTS, 190, at, 16, 8, 4 * 190},
        {"10 with 5 words", SET_CONSTANTS, 10, at, 5, 5, 40},
        {"0 with all 768 words", SET_CONSTANTS, 0, at, 768, 768, 0},
        {"0 with 0xFFFFFFFF words: 768", SET_CONSTANTS, 0, at, 0xFFFFFFFFu, 768, 0},
        {"count 0", SET_CONSTANTS, 3, at, 0, 0, -1},
        {"register 192", SET_CONSTANTS, 192, at, 4, 0, -1},
        {"register -1", SET_CONSTANTS, 0xFFFFFFFFu, at, 4, 0, -1},
        {"8 words before a hole", SET_CONSTANTS, 100, hole, 8, 8, 400},
        {"9 words, one in the hole: none", SET_CONSTANTS, 100, hole, 9, 0, -1},
        {"191 with 9 words clipped to 4 before the hole", SET_CONSTANTS, 191, hole + 16, 9, 4, 4 * 191},
    };
    for (auto& c : cases) {
        dsh_fill_constants();
        // The count travels in the argument list, while the register number and the data address
        // are passed separately behind it. The one-register rows leave the count 0 and still
        // expect four words, so that function must not look at it.
        uint32_t r = d3d_test_call(c.handler == SET_CONSTANT_1 ? D3DDevice_SetVertexShaderConstant1Fast
                                                               : D3DDevice_SetVertexShaderConstantNotInlineFast,
                                   {c.count}, c.reg, c.data);
        EXPECT_EQ(r, 0u) << c.what;
        int first;
        EXPECT_EQ(dsh_changed_words(&first), c.words) << c.what;
        EXPECT_EQ(first, c.first) << c.what;
        if (c.words > 0) {
            const float* src = (const float*)guest_ptr(c.data);
            // Clipping cuts the tail of the data, never the head: the first changed word has to
            // hold the first source word.
            EXPECT_EQ(d3d_device.vs_constants[c.first / 4][0], src[0]) << c.what << ": the data from its start";
        }
    }
}

TEST_F(Shaders, PixelShaderConstantsClippedAndPacked) {
    float data[4 * 20];
    // The four components differ, and the third depends on the register, so a wrong order or a
    // wrong source register changes the packed colour. The -1 must be clamped.
    for (int r = 0; r < 20; r++) data[4 * r] = 1, data[4 * r + 1] = 0.5f, data[4 * r + 2] = r / 255.0f, data[4 * r + 3] = -1;
    dsh_edge edge;
    ASSERT_NE(edge.page, nullptr);
    float* near_hole = (float*)(edge.page + 0x1000) - 4;
    near_hole[0] = 0, near_hole[1] = 0, near_hole[2] = 1, near_hole[3] = 1;
    const struct {
        const char* what;
        // With first 14 and count 0xFFFFFFFF the 32-bit sum wraps to 13, so the end cannot be
        // found by just adding the two. The expected result is constants 14 and 15.
        uint32_t first, data, count;
        std::vector<int> set;   // the constants that change
    } cases[] = {
        {"15 with count 4: 15 only", 15, guest_address_of(data), 4, {15}},
        {"0 with count 3", 0, guest_address_of(data), 3, {0, 1, 2}},
        {"14 with a huge count", 14, guest_address_of(data), 0xFFFFFFFFu, {14, 15}},
        {"16", 16, guest_address_of(data), 1, {}},
        {"0x80000000", 0x80000000u, guest_address_of(data), 1, {}},
        {"count 0", 0, guest_address_of(data), 0, {}},
        {"unmapped data", 0, 0xFFFFFFF0u, 2, {}},
        // Register by register: the one before the hole is set, the next one
        // lies in it.
        {"data up to a hole", 7, guest_address_of(near_hole), 2, {7}},
    };
    for (auto& c : cases) {
        // Refilled before each case, so a constant that the case should not touch shows at once,
        // as does a leftover from the case before.
        for (uint32_t& k : d3d_device.ps_constants) k = 0x12345678;
        d3d_device.fog_colour = 0x9ABCDEF0;
        EXPECT_EQ(d3d_test_call(D3DDevice_SetPixelShaderConstant, {c.first, c.data, c.count}), 0u) << c.what;
        for (uint32_t k = 0; k < 16; k++) {
            bool set = std::find(c.set.begin(), c.set.end(), (int)k) != c.set.end();
            if (!set) {
                EXPECT_EQ(d3d_device.ps_constants[k], 0x12345678u) << c.what << " constant " << k;
                continue;
            }
            // Constant k comes from register k - first of the data: the source starts at its
            // beginning whatever the first constant is.
            const float* v = (const float*)guest_ptr(c.data + 16 * (k - c.first));
            EXPECT_EQ(d3d_device.ps_constants[k], renderer_pack_colour(v[0], v[1], v[2], v[3])) << c.what << " " << k;
        }
        EXPECT_EQ(d3d_device.fog_colour, 0x9ABCDEF0u) << c.what << ": the fog colour after them stays";
    }
    // This reads what the last row of the table left behind, so the row with the data up to a hole
    // has to stay last.
    EXPECT_EQ(d3d_device.ps_constants[7], 0xFF0000FFu) << "(0, 0, 1, 1): opaque blue";
    // Constant 2 of the first case's data: (1, 0.5, 2 / 255, -1).
    EXPECT_EQ(renderer_pack_colour(data[8], data[9], data[10], data[11]), 0x00FF8002u);
}

TEST_F(Shaders, CurrentPixelShader) {
    uint8_t definition[240] = {1, 2, 3};
    uint32_t handle = 0;
    ASSERT_EQ(d3d_test_call(D3DDevice_CreatePixelShader, {guest_address_of(definition), guest_address_of(&handle)}),
              0u);
    EXPECT_EQ(d3d_test_call(D3DDevice_SetPixelShader, {handle}), 0u);
    // The device keeps the address of the definition, not of the object, so that both ways of
    // setting a shader leave the same kind of pointer.
    EXPECT_EQ(d3d_device.pixel_shader, handle + 12) << "the object's copy";
    d3d_test_call(D3DDevice_SetPixelShader, {0});
    EXPECT_EQ(d3d_device.pixel_shader, 0u) << "null";
    // This function takes a bare definition with no object around it, and stores the address as
    // given, without a copy.
    EXPECT_EQ(d3d_test_call(D3DDevice_SetPixelShaderProgram, {guest_address_of(definition)}), 0u);
    EXPECT_EQ(d3d_device.pixel_shader, guest_address_of(definition)) << "the game's own definition";
    // The object's third word has to be read to find the definition. When it cannot be read, the
    // previous shader must not stay current.
    d3d_test_call(D3DDevice_SetPixelShader, {0xFFFFFFF0u});
    EXPECT_EQ(d3d_device.pixel_shader, 0u) << "an unreadable object: none";
}

// ---- the lighting state ----

TEST(D3dLighting, BuiltFromTheDeviceAndTheGamesWords) {
    ASSERT_TRUE(d3d_test_map_game_range());
    memset(&d3d_device, 0, sizeof d3d_device);
    // The type is used as a label here: light i has type 100 + i, which shows further down which
    // lights were picked and in what order.
    for (int i = 0; i < 32; i++) d3d_device.lights[i].type = 100 + i, d3d_device.lights[i].range = (float)i;
    // Ten lights are on but the state has room for eight, so 30 and 31 have to be dropped and not
    // written behind the array.
    for (int i : {2, 3, 5, 8, 13, 21, 22, 23, 30, 31}) d3d_device.light_enable[i] = 1;
    d3d_device.material.power = 12;
    d3d_device.material.diffuse[1] = 0.25f;
    // View: the camera at (1, 2, 3), looking along +z.
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1};
    memcpy(d3d_device.view, view, sizeof view);
    // The keyword struct is needed: a function has the same name and hides the type.
    struct d3d_lighting_state s;   // the record; d3d_lighting_state() builds it
    // As a draw builds it: from the game's words as they stand.
    auto build = [&s] {
        // The words are read anew at each call, so the writes between the calls take effect. The
        // record is captured by reference and holds the result of the last build.
        d3d_game_draw_words w;
        d3d_read_game_draw_words(&w);
        return d3d_lighting_state(&w, &s);
    };
    guest_write32(D3D_GAME_LIGHTING, 0);
    EXPECT_EQ(build(), 0) << "the game's lighting off";
    guest_write32(D3D_GAME_LIGHTING, 1);
    // The game's flags are whole words where any value but 0 means on. 7 must become 1, and so
    // must 0x100 below, which a cut to one byte would lose.
    guest_write32(D3D_GAME_SPECULAR_ENABLE, 7);
    guest_write32(D3D_GAME_LOCAL_VIEWER, 0);
    guest_write32(D3D_GAME_COLOUR_VERTEX, 0x100);
    guest_write32(D3D_GAME_DIFFUSE_SOURCE, 1);
    guest_write32(D3D_GAME_AMBIENT_SOURCE, 2);
    guest_write32(D3D_GAME_SPECULAR_SOURCE, 0);
    guest_write32(D3D_GAME_EMISSIVE_SOURCE, 2);
    // The colour is packed as alpha, red, green, blue, and the state holds red, green, blue,
    // alpha: 0x80 goes last.
    guest_write32(D3D_GAME_AMBIENT, 0x80FF4020);
    ASSERT_EQ(build(), 1);
    ASSERT_EQ(s.light_count, 8u) << "the first eight enabled";
    const int want[8] = {2, 3, 5, 8, 13, 21, 22, 23};
    for (int i = 0; i < 8; i++) EXPECT_EQ(s.lights[i].type, 100u + want[i]) << i;
    EXPECT_EQ(s.material.power, 12.0f);
    EXPECT_EQ(s.material.diffuse[1], 0.25f);
    EXPECT_EQ(s.ambient[0], 0xFF / 255.0f);
    EXPECT_EQ(s.ambient[1], 0x40 / 255.0f);
    EXPECT_EQ(s.ambient[2], 0x20 / 255.0f);
    EXPECT_EQ(s.ambient[3], 0x80 / 255.0f);
    EXPECT_EQ(s.specular_enable, 1u);
    EXPECT_EQ(s.local_viewer, 0u);
    EXPECT_EQ(s.colour_vertex, 1u);
    EXPECT_EQ(s.diffuse_source, 1u);
    EXPECT_EQ(s.ambient_source, 2u);
    EXPECT_EQ(s.specular_source, 0u);
    EXPECT_EQ(s.emissive_source, 2u);
    EXPECT_EQ(s.camera[0], 1.0f);
    EXPECT_EQ(s.camera[1], 2.0f);
    EXPECT_EQ(s.camera[2], 3.0f);
    // The viewer direction points from the scene back to the camera, against the +z it looks
    // along.
    EXPECT_EQ(s.viewer[2], -1.0f);

    for (int i = 0; i < 32; i++) d3d_device.light_enable[i] = 0;
    // Lighting with no light enabled is still lighting and must return 1. Returning 0 would tell
    // the draw that lighting is off.
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(s.light_count, 0u) << "lit, with no light on";
}

TEST(D3dArena, BumpsThroughBlocks) {
    // Initialisers in one declaration run from left to right, so the addresses follow the order of
    // the calls. The sizes taken are 16, 16 and 272.
    uint32_t a = d3d_arena_alloc(16), b = d3d_arena_alloc(5), c = d3d_arena_alloc(272);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(b, a + 16);
    EXPECT_EQ(c, b + 16) << "sizes round up to 16";
    EXPECT_EQ(guest_read32(c + 268), 0u) << "zero-filled";
    // What does not fit the rest of the block starts a new one.
    uint32_t big = d3d_arena_alloc(D3D_ARENA_BLOCK - 64);
    ASSERT_NE(big, 0u);
    EXPECT_NE(big, c + 272);
    EXPECT_EQ(big % 0x1000, 0u) << "a new block";
    // These 64 bytes fill the new block to its last byte, which shows that a request that fits
    // exactly does not start another block.
    uint32_t after = d3d_arena_alloc(64);
    EXPECT_EQ(after, big + D3D_ARENA_BLOCK - 64) << "the rest of the new block";
    // Beyond a block: an allocation of its own, the block's cursor kept.
    uint32_t before = d3d_arena_alloc(16);
    uint32_t huge = d3d_arena_alloc(D3D_ARENA_BLOCK + 1);
    ASSERT_NE(huge, 0u);
    // This word begins with the one byte that goes beyond a block, so the write faults if the size
    // had been cut to a block.
    guest_write32(huge + D3D_ARENA_BLOCK, 7);
    EXPECT_EQ(d3d_arena_alloc(16), before + 16);
    // Close to 4 GB, where adding a header or rounding in 32 bits could wrap to a small size and
    // succeed.
    EXPECT_EQ(d3d_arena_alloc(0xFFFFFFF0u), 0u) << "more than the arena";
}

// Runs in a process of its own: it takes the whole guest arena.
TEST(ShadersOutOfMemory, CreatingReturnsOutOfMemory) {
    // Stops at the block size, since that is what the arena asks for when it grows. A smaller
    // piece that is still free does not help it.
    for (size_t size = 256u << 20; size >= D3D_ARENA_BLOCK; size /= 2)
        while (mem_guest_alloc(size)) {
        }
    const uint32_t decl[] = {decl_reg(0, 0x32), DECL_END};
    // A value that no creation would store, so that any write to the handle on the failing path
    // shows.
    uint32_t handle = 0x1234;
    EXPECT_EQ(d3d_test_call(D3DDevice_CreateVertexShader, {guest_address_of(decl), 0, guest_address_of(&handle), 0}),
              0x8007000Eu);
    EXPECT_EQ(handle, 0x1234u) << "no handle";
    // The memory has to be had before the record is made, or each failed call would use up one of
    // the 64 places.
    EXPECT_EQ(d3d_vertex_shader_count(), 0u) << "no record";
    EXPECT_EQ(d3d_test_call(D3DDevice_CreatePixelShader, {guest_address_of(decl), guest_address_of(&handle)}),
              0x8007000Eu);
    EXPECT_EQ(handle, 0x1234u);
}

}   // namespace
