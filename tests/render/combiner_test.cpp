// Combiner programs and render state: packing, programs from pixel-shader
// definitions, the program and specialisation tables, and the translation
// of render states into pipeline keys.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "render/renderer_internal.h"

// Each channel is clamped to 0..1, scaled by 255, then rounded by adding 0.5 and truncating. Alpha
// goes in the top byte, followed by red, green and blue. 0.5 gives 127.5 + 0.5 = 128, or 0x80. NaN
// has to come out as 0: it fails every ordered comparison, so the way a clamp is written decides
// whether it is caught.
TEST(CombinerUnit, PackColour) {
    const float nan = NAN, inf = INFINITY;
    struct {
        float r, g, b, a;
        uint32_t want;
    } cases[] = {
        {1.5f, 0.5f, -1.0f, nan, 0x00FF8000u},
        {0, 0, 0, 0, 0},
        {1, 1, 1, 1, 0xFFFFFFFFu},
        {1.0f / 255, 2.0f / 255, 0.001f, 0.998f, 0xFE010200u},   // 0.255 + 0.5 -> 0; 254.49 + 0.5 -> 254
        {inf, -inf, nan, 2.0f, 0xFFFF0000u},
        {-0.0f, 0.25f, 0.75f, 0.9999f, 0xFF0040BFu},
    };
    for (auto& c : cases)
        EXPECT_EQ(renderer_pack_colour(c.r, c.g, c.b, c.a), c.want) << c.r << " " << c.g << " " << c.b << " " << c.a;
}

TEST(CombinerUnit, DefaultProgram) {
    combiner_program p;
    renderer_program_default(&p);
    // Reading the program as 56 plain words pins the position of the fields as well as their
    // values. Any word without a case below must be 0.
    const uint32_t* w = (const uint32_t*)&p;
    for (int i = 0; i < 56; i++) {
        uint32_t want = 0;
        switch (i) {
        case 0: want = 1; break;
        case 1: want = 0x08040000; break;
        case 9: want = 0x18141010; break;
        case 17: case 25: want = 0xC0; break;
        case 53: want = 1; break;
        case 54: want = 0xFF000000; break;
        }
        EXPECT_EQ(w[i], want) << "word " << i;
    }
    EXPECT_EQ(renderer_program_texture_mode(&p, 0), 1u);
    // Four 5-bit modes, stage s at bit 5 * s. The packed value is 0x27CA3; for stage 2, shifting
    // right by 10 gives 159, and the low five bits of that are 31.
    p.tex_modes = 3u | 5u << 5 | 31u << 10 | 4u << 15;
    const uint32_t modes[] = {3, 5, 31, 4};
    for (int s = 0; s < 4; s++) EXPECT_EQ(renderer_program_texture_mode(&p, s), modes[s]);
}

// The guest's 60-word definition with recognisable words.
static void definition(uint32_t* d, uint32_t count, uint32_t c0_mapping, uint32_t c1_mapping, uint32_t finals) {
    // Each word carries its own index, so a copied value tells which word it came from: 0xD0000022
    // is word 34. The words set afterwards choose the constants, so they need real values.
    for (int i = 0; i < 60; i++) d[i] = 0xD0000000u + (uint32_t)i;
    d[53] = count;
    d[57] = c0_mapping;
    d[58] = c1_mapping;
    d[59] = finals;
}

TEST(CombinerUnit, ProgramFromShader) {
    uint32_t constants[16];
    for (int i = 0; i < 16; i++) constants[i] = 0xC0000000u + (uint32_t)i;
    // A mapping nibble of 0 to 14 picks that entry of the constants array, and 15 keeps the
    // definition's own word. Without a flag in count, the lowest nibble serves all eight stages;
    // 0x1000 gives C0 a nibble per stage and 0x10000 does the same for C1. In the second case
    // stage 6 reads nibble 6 of 0xF6543210 and gets constant 6, while stage 7 reads 15 and keeps
    // word 0x11. In finals, the low nibble is for the final C0 and the next one for the final C1.
    struct {
        const char* what;
        uint32_t count, c0_map, c1_map, finals;
        uint32_t c0[8], c1[8], final_c0, final_c1;
    } cases[] = {
        {"one nibble for all stages", 4, 0x76543213, 0x0000000F, 0x000000F2,
         {0xC0000003, 0xC0000003, 0xC0000003, 0xC0000003, 0xC0000003, 0xC0000003, 0xC0000003, 0xC0000003},
         {0xD0000012, 0xD0000013, 0xD0000014, 0xD0000015, 0xD0000016, 0xD0000017, 0xD0000018, 0xD0000019},
         0xC0000002, 0xD000002C},
        {"a C0 per stage", 0x1000 | 8, 0xF6543210, 0x00000005, 0x000000FF,
         {0xC0000000, 0xC0000001, 0xC0000002, 0xC0000003, 0xC0000004, 0xC0000005, 0xC0000006, 0xD0000011},
         {0xC0000005, 0xC0000005, 0xC0000005, 0xC0000005, 0xC0000005, 0xC0000005, 0xC0000005, 0xC0000005},
         0xD000002B, 0xD000002C},
        {"a C1 per stage", 0x10000 | 0x100 | 0xFFF, 0x0000000E, 0x0F0F0F0F, 0x00000091,
         {0xC000000E, 0xC000000E, 0xC000000E, 0xC000000E, 0xC000000E, 0xC000000E, 0xC000000E, 0xC000000E},
         {0xD0000012, 0xC0000000, 0xD0000014, 0xC0000000, 0xD0000016, 0xC0000000, 0xD0000018, 0xC0000000},
         0xC0000001, 0xC0000009},
    };
    for (auto& c : cases) {
        uint32_t d[60];
        definition(d, c.count, c.c0_map, c.c1_map, c.finals);
        combiner_program p;
        // Filled with a pattern so that a field the conversion fails to write cannot pass by
        // happening to be 0, which matters most for shadow_func.
        memset(&p, 0xEE, sizeof p);
        EXPECT_EQ(renderer_program_from_shader(d, constants, 0xFF123456u, &p), 0xFF123456u);
        // Only the low nine bits are kept, so the per-stage flags do not reach the program: 0x1008
        // is stored as 8 and 0x10FFF as 0x1FF.
        EXPECT_EQ(p.combiners, c.count & 0x1FF) << c.what;
        for (int i = 0; i < 8; i++) {
            // The definition orders its words differently from the program: alpha inputs start at
            // word 0, alpha outputs at 0x1A, colour inputs at 0x22 and colour outputs at 0x2D.
            EXPECT_EQ(p.rgb_in[i], 0xD0000022u + i) << c.what;
            EXPECT_EQ(p.alpha_in[i], 0xD0000000u + i) << c.what;
            EXPECT_EQ(p.rgb_out[i], 0xD000002Du + i) << c.what;
            EXPECT_EQ(p.alpha_out[i], 0xD000001Au + i) << c.what;
            EXPECT_EQ(p.c0[i], c.c0[i]) << c.what << " stage " << i;
            EXPECT_EQ(p.c1[i], c.c1[i]) << c.what << " stage " << i;
        }
        EXPECT_EQ(p.final_abcd, 0xD0000008u);
        EXPECT_EQ(p.final_efg, 0xD0000009u);
        EXPECT_EQ(p.final_c0, c.final_c0) << c.what;
        EXPECT_EQ(p.final_c1, c.final_c1) << c.what;
        EXPECT_EQ(p.tex_modes, 0xD0000036u);
        EXPECT_EQ(p.fog, 0xFF123456u);
        EXPECT_EQ(p.shadow_func, 0u);
    }
}

// ---- tables ----

static uint64_t constant_hash(const uint32_t*, uint32_t) { return 42; }

// Empties the program tables around each test, as they outlive a single test and the expected
// indices count from an empty table. The hash override persists too, so TearDown removes it;
// otherwise constant_hash would stay in force for whatever runs next.
struct CombinerTables : ::testing::Test {
    void SetUp() override { renderer_program_tables_clear(1); }
    void TearDown() override {
        renderer_program_hash_seam(0);
        renderer_program_tables_clear(1);
    }
};

// Programs made here differ in one constant alone. That makes them separate entries in the frame
// table but lets them share a specialisation block.
static combiner_program program_with_c0(uint32_t c0) {
    combiner_program p;
    renderer_program_default(&p);
    p.c0[0] = c0;
    return p;
}

TEST_F(CombinerTables, FrameTableIdentity) {
    renderer_begin_frame(0, 0, 0, 0);   // without a device: the lists and table only
    EXPECT_EQ(renderer_program_count(), 1u);   // the default program is current
    combiner_program a = program_with_c0(1), b = program_with_c0(2);
    // A null program selects the default, which sits at index 0 once a frame has begun.
    EXPECT_EQ(renderer_set_program(0), 0);
    EXPECT_EQ(renderer_set_program(&a), 1);
    // Setting the same contents again finds the existing entry and adds nothing, so the count
    // below is 3: the default, a and b.
    EXPECT_EQ(renderer_set_program(&a), 1);
    EXPECT_EQ(renderer_set_program(&b), 2);
    EXPECT_EQ(renderer_program_index(&a), 1u);
    EXPECT_EQ(renderer_program_count(), 3u);
    uint32_t n;
    const combiner_program* table = renderer_program_table(&n);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(memcmp(&table[2], &b, sizeof b), 0);
    renderer_begin_frame(0, 0, 0, 0);
    EXPECT_EQ(renderer_set_program(&b), 1);   // frame-local: b is new again, after the default
    EXPECT_EQ(renderer_program_index(&b), 1u);
}

TEST_F(CombinerTables, FrameTableCollisions) {
    renderer_program_hash_seam(constant_hash);
    renderer_program_tables_clear(0);
    combiner_program a = program_with_c0(1), b = program_with_c0(2);
    // No frame has begun since the clear, so the default is not in the table and a takes index 0.
    EXPECT_EQ(renderer_program_index(&a), 0u);
    EXPECT_EQ(renderer_program_index(&b), 1u);   // collides: appended
    EXPECT_EQ(renderer_program_index(&a), 0u);   // the map holds a
    // On a hash collision the frame table compares contents and, if they differ, appends without
    // recording the new entry in the map. So b gets a fresh index at each lookup. The index is
    // still valid, and the cost is a duplicate entry rather than a wrong program.
    EXPECT_EQ(renderer_program_index(&b), 2u);   // appended again each time
    EXPECT_EQ(renderer_program_index(&b), 3u);
    EXPECT_EQ(renderer_program_count(), 4u);
}

TEST_F(CombinerTables, SpecialisationBlocks) {
    combiner_program a = program_with_c0(1), b = program_with_c0(2), c;
    renderer_program_default(&c);
    // combiners is part of the block, unlike c0, so this change alone must lead to a new variant.
    c.combiners = 2;
    // Programs that differ only in c0 share a block; the shadow word is part of it.
    uint32_t va = renderer_program_variant(&a, 0);
    EXPECT_EQ(renderer_program_variant(&b, 0), va);
    uint32_t vs = renderer_program_variant(&a, 0x1013);
    EXPECT_NE(vs, va);
    uint32_t vc = renderer_program_variant(&c, 0);
    EXPECT_NE(vc, va);
    EXPECT_NE(vc, vs);
    // The block repeats the program's words 0, 1, 9 and 17 at the same positions, and the shadow
    // word passed to the lookup comes last, at 36. Since c0 is not in it, a and b can use the same
    // one.
    const uint32_t* block = renderer_program_block(vs);
    EXPECT_EQ(block[0], 1u);
    EXPECT_EQ(block[1], 0x08040000u);
    EXPECT_EQ(block[9], 0x18141010u);
    EXPECT_EQ(block[17], 0xC0u);
    EXPECT_EQ(block[35], 1u);
    EXPECT_EQ(block[36], 0x1013u);
    // Blocks persist across frames.
    renderer_begin_frame(0, 0, 0, 0);
    EXPECT_EQ(renderer_program_variant(&c, 0), vc);
}

TEST_F(CombinerTables, SpecialisationCollisionsProbeOn) {
    renderer_program_hash_seam(constant_hash);
    combiner_program p;
    renderer_program_default(&p);
    uint32_t v[4];
    for (uint32_t s = 0; s < 4; s++) v[s] = renderer_program_variant(&p, s);
    for (uint32_t s = 0; s < 4; s++) {
        // Numbering starts at 0 because SetUp emptied the table. In contrast to the frame table, a
        // collision here searches on until the contents match, so a repeated lookup returns the
        // same number and no duplicate is made.
        EXPECT_EQ(v[s], s);
        EXPECT_EQ(renderer_program_variant(&p, s), v[s]) << s;   // found again past the collisions
        EXPECT_EQ(renderer_program_block(v[s])[36], s);
    }
}

// ---- render state ----

TEST(CombinerUnit, StateDefaults) {
    render_state s;
    // The pattern shows up any of the nine words that the defaults leave unset.
    memset(&s, 0xAB, sizeof s);
    render_state_defaults(&s);
    const uint32_t want[9] = {0, 1, 0, 0x8006, 0, 0x01010101, 1, 0x203, 0};
    EXPECT_EQ(memcmp(&s, want, sizeof want), 0);
    // Default: no blending, RGB written, depth less-or-equal with writes.
    EXPECT_EQ(renderer_state_to_vulkan(&s, 1), (7u << 14) | (1u << 18) | (1u << 19) | (3u << 20));
    // Without a depth buffer the depth bits 18 to 22 stay clear and only the RGB write mask at bit
    // 14 remains. With one, the key above is 0x3DC000.
    EXPECT_EQ(renderer_state_to_vulkan(&s, 0), 7u << 14);
}

TEST(CombinerUnit, BlendFactors) {
    // The same value is tried as source and as destination because the fallback differs: an
    // unlisted value becomes ONE for the source and ZERO for the destination, which together just
    // replace the old colour.
    struct {
        uint32_t value, as_source, as_destination;
    } cases[] = {
        {0, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
        {1, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE},
        {0x300, VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_SRC_COLOR},
        {0x301, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR},
        {0x302, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA},
        {0x303, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
        {0x304, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE},     // destination alpha counts as 1
        {0x305, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
        {0x306, VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_DST_COLOR},
        {0x307, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR},
        {0x308, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
        {0x8001, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_CONSTANT_COLOR},
        {0x8002, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR},
        {0x8003, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_CONSTANT_ALPHA},
        {0x8004, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA},
        {0x309, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO},    // unlisted
        {2, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO},
        {0xFFFFFFFF, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO},
    };
    for (auto& c : cases) {
        render_state s;
        render_state_defaults(&s);
        s.blend_enable = 1;
        s.src_factor = c.value;
        s.dst_factor = c.value;
        uint32_t key = renderer_state_to_vulkan(&s, 0);
        // The source factor is in bits 0 to 4, the destination factor in bits 5 to 9 and the blend
        // enable in bit 13. For 0x302 both factors are VK_BLEND_FACTOR_SRC_ALPHA, 6, so the low
        // ten bits are 6 | 6 << 5 = 0xC6.
        EXPECT_EQ(key & 31, c.as_source) << std::hex << c.value;
        EXPECT_EQ((key >> 5) & 31, c.as_destination) << std::hex << c.value;
        EXPECT_TRUE(key & (1u << 13));
        // Factors have no effect with blending off, so they must not give the pipeline a different
        // key.
        s.blend_enable = 0;   // off: the same key whatever the factors
        render_state d;
        render_state_defaults(&d);
        EXPECT_EQ(renderer_state_to_vulkan(&s, 0), renderer_state_to_vulkan(&d, 0)) << std::hex << c.value;
    }
}

TEST(CombinerUnit, EquationsDepthFunctionsCullAndMask) {
    // The operation takes three bits from bit 10. 0xF005 gives the same result as 0x800B, and
    // values outside the list, such as 0x8009 and 0, fall back to ADD.
    const uint32_t equations[][2] = {{0x8006, VK_BLEND_OP_ADD},      {0x8007, VK_BLEND_OP_MIN},
                                     {0x8008, VK_BLEND_OP_MAX},      {0x800A, VK_BLEND_OP_SUBTRACT},
                                     {0x800B, VK_BLEND_OP_REVERSE_SUBTRACT}, {0xF005, VK_BLEND_OP_REVERSE_SUBTRACT},
                                     {0x8009, VK_BLEND_OP_ADD},      {0, VK_BLEND_OP_ADD}};
    for (auto& e : equations) {
        render_state s;
        render_state_defaults(&s);
        s.blend_enable = 1;
        s.blend_equation = e[0];
        EXPECT_EQ((renderer_state_to_vulkan(&s, 0) >> 10) & 7, e[1]) << std::hex << e[0];
    }
    // 0x200 to 0x207 follow the order of VkCompareOp, so the offset from 0x200 is the result. The
    // other rows check the range: 0x208 and 7 must give LESS_OR_EQUAL, although their low three
    // bits alone would mean NEVER and ALWAYS.
    const uint32_t depth[][2] = {{0x200, VK_COMPARE_OP_NEVER},         {0x201, VK_COMPARE_OP_LESS},
                                 {0x202, VK_COMPARE_OP_EQUAL},         {0x203, VK_COMPARE_OP_LESS_OR_EQUAL},
                                 {0x204, VK_COMPARE_OP_GREATER},       {0x205, VK_COMPARE_OP_NOT_EQUAL},
                                 {0x206, VK_COMPARE_OP_GREATER_OR_EQUAL}, {0x207, VK_COMPARE_OP_ALWAYS},
                                 {0x208, VK_COMPARE_OP_LESS_OR_EQUAL}, {0x1FF, VK_COMPARE_OP_LESS_OR_EQUAL},
                                 {7, VK_COMPARE_OP_LESS_OR_EQUAL}};
    for (auto& d : depth) {
        render_state s;
        render_state_defaults(&s);
        s.depth_func = d[0];
        // Writes are turned off to show that bit 19 follows depth_write while bit 18 stays set for
        // the depth test.
        s.depth_write = 0;
        uint32_t key = renderer_state_to_vulkan(&s, 1);
        EXPECT_EQ((key >> 20) & 7, d[1]) << std::hex << d[0];
        EXPECT_TRUE(key & (1u << 18));
        EXPECT_FALSE(key & (1u << 19));
        EXPECT_EQ(renderer_state_to_vulkan(&s, 0) & (0x1Fu << 18), 0u);   // no depth: none of it
    }
    // Bits 23 and 24 form one field: 0x901 gives 1, 0x900 gives 2, and values outside these two
    // cull nothing.
    const uint32_t cull[][2] = {{0, 0}, {0x900, 1u << 24}, {0x901, 1u << 23}, {0x902, 0}, {1, 0}};
    for (auto& c : cull) {
        render_state s;
        render_state_defaults(&s);
        s.cull_mode = c[0];
        EXPECT_EQ(renderer_state_to_vulkan(&s, 0) & (3u << 23), c[1]) << std::hex << c[0];
    }
    // The mask has one byte per channel, in the order alpha, red, green, blue from the top, while
    // Vulkan counts red as 1, green as 2 and blue as 4. So 0x00FF00FF has red and blue on and
    // gives 1 + 4 = 5. The alpha byte is ignored.
    const uint32_t masks[][2] = {{0x01010101, 7}, {0x01000000, 0}, {0x00010000, 1}, {0x00000100, 2},
                                 {0x00000001, 4}, {0, 0},          {0x00FF00FF, 5}};
    for (auto& m : masks) {
        render_state s;
        render_state_defaults(&s);
        s.write_mask = m[0];
        uint32_t key = renderer_state_to_vulkan(&s, 0);
        EXPECT_EQ((key >> 14) & 15, m[1]) << std::hex << m[0];   // alpha (bit 17) never
    }
}

// ---- render state in effect (on the device) ----

// One full-frame quad in the given state over a frame cleared to 0x406080;
// the draw's colour is its diffuse (the default program over the white
// default texture). Returns the centre pixel.
static uint32_t draw_over_clear(const render_state& state, uint32_t diffuse) {
    renderer_begin_frame(0, 0, 0, 0);
    renderer_clear(1, 0xFF406080u, 1.0f);
    renderer_set_state(&state);
    frame_vertex v[4];
    // Zeroes everything not set below, which leaves z at 0; w is then set to 1 so that the corners
    // keep their places after the perspective divide.
    memset(v, 0, sizeof v);
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; k++) {
        v[k].position[0] = corner[k][0];
        v[k].position[1] = corner[k][1];
        v[k].position[3] = 1.0f;
        v[k].diffuse = diffuse;
    }
    // Two triangles that share a diagonal and do not overlap, so a blended pixel is blended once.
    // Their common winding is what the cull cases depend on.
    const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    const float viewport[6] = {0, 0, 64, 64, 0, 1};
    renderer_draw(viewport, 0, v, 4, idx, 6);
    // Each call overwrites this buffer, so the pixel is returned by value. The row pitch passed to
    // renderer_end_frame is in bytes, 64 * 4.
    static uint32_t px[64 * 64];
    if (renderer_end_frame(px, 64 * 4)) return 0xFFFFFFFFu;
    return px[32 * 64 + 32];
}

TEST(CombinerGpu, StateReachesThePipeline) {
    renderer_options o = {};
    // One sample per pixel keeps the centre pixel the result of a single blend.
    o.samples = 1;
    renderer_set_options(&o);
    ASSERT_EQ(renderer_init(64, 64), 0) << renderer_last_error();
    // The expected colours follow from the clear colour 0x406080. Source alpha over: alpha 0x80 is
    // about 0.502, so red is 255 * 0.502 + 64 * 0.498 = 160 = 0xA0. Reverse subtract takes the
    // drawn colour from the cleared one: 0x40 - 0x10 = 0x30 in red. The first case sets both
    // factors to 0x305, which would give black if they were applied with blending off.
    struct {
        const char* what;
        uint32_t blend, src, dst, equation, blend_colour, mask, cull;
        uint32_t diffuse, want;
    } cases[] = {
        {"no blending", 0, 0x305, 0x305, 0x8006, 0, 0x01010101, 0, 0xFF20C0E0, 0x20C0E0},
        {"source 0x305 is zero", 1, 0x305, 1, 0x8006, 0, 0x01010101, 0, 0xFF20C0E0, 0x406080},
        {"destination alpha is one", 1, 0x304, 0x304, 0x8006, 0, 0x01010101, 0, 0xFF102030, 0x5080B0},
        {"source alpha over", 1, 0x302, 0x303, 0x8006, 0, 0x01010101, 0, 0x80FF0000, 0xA03040},
        {"reverse subtract", 1, 1, 1, 0xF005, 0, 0x01010101, 0, 0xFF102030, 0x304050},
        {"minimum", 1, 1, 1, 0x8007, 0, 0x01010101, 0, 0xFF80FF00, 0x406000},
        {"constant colour", 1, 0x8001, 0, 0x8006, 0xFF808080, 0x01010101, 0, 0xFFFFFFFF, 0x808080},
        {"red only", 0, 1, 0, 0x8006, 0, 0x00010000, 0, 0xFFFFFFFF, 0xFF6080},
        {"green and blue", 0, 1, 0, 0x8006, 0, 0x00000101, 0, 0xFF000000, 0x400000},
        {"counter-clockwise culled", 0, 1, 0, 0x8006, 0, 0x01010101, 0x901, 0xFFFFFFFF, 0x406080},
        {"clockwise culled", 0, 1, 0, 0x8006, 0, 0x01010101, 0x900, 0xFFFFFFFF, 0xFFFFFF},
    };
    for (auto& c : cases) {
        render_state s;
        render_state_defaults(&s);
        s.blend_enable = c.blend;
        s.src_factor = c.src;
        s.dst_factor = c.dst;
        s.blend_equation = c.equation;
        s.blend_colour = c.blend_colour;
        s.write_mask = c.mask;
        s.cull_mode = c.cull;
        uint32_t got = draw_over_clear(s, c.diffuse);
        // Compares red, green and blue one by one and leaves alpha out. A difference of 1 is
        // accepted because blending may round either way when it goes back to 8 bits.
        for (int sh = 0; sh < 24; sh += 8) {
            int d = (int)((got >> sh) & 255) - (int)((c.want >> sh) & 255);
            EXPECT_LE(abs(d), 1) << c.what << ": got " << std::hex << got << " want " << c.want;
        }
    }
    renderer_shutdown();
}
