// The device state's replacements: a table of cases with the edges that
// matter (methods outside the list, texture transforms, indices 4 and 32 and
// negative ones, blocks that cannot be read), the fence, the game's words,
// and the installer's reset of the render state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/hook_install.h"
#include "d3d/d3d_hooks.h"
#include "d3d/d3d_state.h"
#include "d3d_test_support.h"
#include "test_support.h"

namespace {

// Guest blocks the handlers read: inside the mapped range, past its end
// (the block runs into memory that is not mapped), and a page never mapped.
const uint32_t BLOCK = 0x37E000, AT_THE_END = D3D_TEST_RANGE_END - 16, UNMAPPED = 0x2000;

// One row is one handler call: args are the stack arguments, ecx and edx the register values. The
// change is applied to a zeroed copy of the device state, which then has to equal the real state
// byte for byte.
struct StateCase {
    const char* what;
    d3d_handler handler;
    std::vector<uint32_t> args;
    uint32_t ecx, edx;
    std::function<void(d3d_device_state*)> change;   // what the call changes; null: nothing
};

// Each float is one more than the last, so a handler that copies from the wrong offset or in the
// wrong order gives a different block. With n = 4 and first = 100 the guest memory holds 100, 101,
// 102, 103.
void put_floats(uint32_t address, int n, float first) {
    for (int i = 0; i < n; i++) {
        float v = first + (float)i;
        memcpy(guest_ptr(address + 4 * (uint32_t)i), &v, 4);
    }
}

// The device state and guest memory are globals that outlive a test, so both are set again before
// each one.
struct D3dState : ::testing::Test {
    void SetUp() override {
        // The mapping has to come first: the writes below go straight through guest_ptr. A fatal
        // failure here also keeps the test body from running.
        ASSERT_TRUE(d3d_test_map_game_range());
        memset(&d3d_device, 0, sizeof d3d_device);
        // The matrix rows read 16 of these floats and the material row 17. No value is zero, so a
        // copied block can't be mistaken for the cleared state.
        put_floats(BLOCK, 26, 1.0f);
        // Four floats fill exactly the last 16 mapped bytes. A matrix needs 64, so one read from
        // here starts on good memory and runs 48 bytes past the end; it has to be refused whole,
        // with no partial copy.
        put_floats(AT_THE_END, 4, 100.0f);
    }
};

TEST_F(D3dState, HandlersStoreWhatTheGameSetsAndIgnoreTheRest) {
    const float* block = (const float*)guest_ptr(BLOCK);
    // Builds the expected value from the same guest bytes the handler reads. The block pointer is
    // captured by value, while the rows that use this lambda capture it by reference, which holds
    // because the table and its loop stay in this scope.
    auto floats = [block](float* out, int n) { memcpy(out, block, 4 * (size_t)n); };
    // The Simple handler takes its method in ECX and its value in EDX; the other rows leave both
    // at 0. Method 0x40307 masked with 0x1FFC is 0x304, so it sets blend enable. Shadow function
    // 0xE keeps its low three bits, 6. Light enable 7 is stored as 1, yet depth enable 2 is stored
    // as 2. An index of 0xFFFFFFFF is -1 and must fail the bounds check as 4 or 32 does.
    const StateCase cases[] = {
        {"alpha test enable", D3DDevice_SetRenderState_Simple, {}, 0x300, 1, [](auto* d) { d->alpha_test_enable = 1; }},
        {"blend enable", D3DDevice_SetRenderState_Simple, {}, 0x304, 1, [](auto* d) { d->render.blend_enable = 1; }},
        {"alpha function", D3DDevice_SetRenderState_Simple, {}, 0x33C, 0x206, [](auto* d) { d->alpha_func = 0x206; }},
        {"alpha reference", D3DDevice_SetRenderState_Simple, {}, 0x340, 0x80, [](auto* d) { d->alpha_ref = 0x80; }},
        {"source factor", D3DDevice_SetRenderState_Simple, {}, 0x344, 0x302, [](auto* d) { d->render.src_factor = 0x302; }},
        {"destination factor", D3DDevice_SetRenderState_Simple, {}, 0x348, 0x303,
         [](auto* d) { d->render.dst_factor = 0x303; }},
        {"blend colour", D3DDevice_SetRenderState_Simple, {}, 0x34C, 0x80FF0000,
         [](auto* d) { d->render.blend_colour = 0x80FF0000; }},
        {"blend equation", D3DDevice_SetRenderState_Simple, {}, 0x350, 0x800B,
         [](auto* d) { d->render.blend_equation = 0x800B; }},
        {"depth function", D3DDevice_SetRenderState_Simple, {}, 0x354, 0x207, [](auto* d) { d->render.depth_func = 0x207; }},
        {"colour write mask", D3DDevice_SetRenderState_Simple, {}, 0x358, 0x01000101,
         [](auto* d) { d->render.write_mask = 0x01000101; }},
        {"depth write", D3DDevice_SetRenderState_Simple, {}, 0x35C, 1, [](auto* d) { d->render.depth_write = 1; }},
        {"method bits outside 0x1FFC", D3DDevice_SetRenderState_Simple, {}, 0x40307, 1,
         [](auto* d) { d->render.blend_enable = 1; }},
        {"method 0x308 (in the range, not listed)", D3DDevice_SetRenderState_Simple, {}, 0x308, 5, nullptr},
        {"method 0x400", D3DDevice_SetRenderState_Simple, {}, 0x400, 5, nullptr},
        {"shadow function, 3 bits", D3DDevice_SetRenderState_ShadowFunc, {0xE}, 0, 0, [](auto* d) { d->shadow_func = 6; }},
        {"fog colour", D3DDevice_SetRenderState_FogColor, {0xFF102030}, 0, 0, [](auto* d) { d->fog_colour = 0xFF102030; }},
        {"cull mode as it is", D3DDevice_SetRenderState_CullMode, {0x901}, 0, 0,
         [](auto* d) { d->render.cull_mode = 0x901; }},
        {"depth enable", D3DDevice_SetRenderState_ZEnable, {2}, 0, 0, [](auto* d) { d->depth_enable = 2; }},
        {"stream 3", D3DDevice_SetStreamSource, {3, 0x80012340, 24}, 0, 0,
         [](auto* d) { d->streams[3] = {0x80012340, 24}; }},
        {"stream 4", D3DDevice_SetStreamSource, {4, 0x80012340, 24}, 0, 0, nullptr},
        {"stream -1", D3DDevice_SetStreamSource, {0xFFFFFFFF, 0x80012340, 24}, 0, 0, nullptr},
        {"vertex shader", D3DDevice_SetVertexShader, {0x152}, 0, 0, [](auto* d) { d->vertex_shader = 0x152; }},
        {"texture of stage 3", D3DDevice_SetTexture, {3, 0x80020000}, 0, 0,
         [](auto* d) { d->textures[3] = 0x80020000; }},
        {"texture of stage 4", D3DDevice_SetTexture, {4, 0x80020000}, 0, 0, nullptr},
        {"texture of stage -1", D3DDevice_SetTexture, {0xFFFFFFFF, 0x80020000}, 0, 0, nullptr},
        {"view", D3DDevice_SetTransform, {0, BLOCK}, 0, 0, [&](auto* d) { floats(d->view, 16); }},
        {"projection", D3DDevice_SetTransform, {1, BLOCK}, 0, 0, [&](auto* d) { floats(d->projection, 16); }},
        {"world", D3DDevice_SetTransform, {6, BLOCK}, 0, 0, [&](auto* d) { floats(d->world, 16); }},
        {"state 2, a texture transform", D3DDevice_SetTransform, {2, BLOCK}, 0, 0, nullptr},
        {"state 256", D3DDevice_SetTransform, {256, BLOCK}, 0, 0, nullptr},
        {"matrix null", D3DDevice_SetTransform, {0, 0}, 0, 0, nullptr},
        {"matrix unmapped", D3DDevice_SetTransform, {0, UNMAPPED}, 0, 0, nullptr},
        {"matrix running past the mapping", D3DDevice_SetTransform, {6, AT_THE_END}, 0, 0, nullptr},
        {"material", D3DDevice_SetMaterial, {BLOCK}, 0, 0, [&](auto* d) { floats(d->material.diffuse, 17); }},
        {"material null", D3DDevice_SetMaterial, {0}, 0, 0, nullptr},
        {"material unmapped", D3DDevice_SetMaterial, {UNMAPPED}, 0, 0, nullptr},
        {"material running past the mapping", D3DDevice_SetMaterial, {AT_THE_END}, 0, 0, nullptr},
        {"light 31", D3DDevice_SetLight, {31, BLOCK}, 0, 0,
         [&](auto* d) { memcpy(&d->lights[31], block, sizeof(d3d_light)); }},
        {"light 32", D3DDevice_SetLight, {32, BLOCK}, 0, 0, nullptr},
        {"light -1", D3DDevice_SetLight, {0xFFFFFFFF, BLOCK}, 0, 0, nullptr},
        {"light null", D3DDevice_SetLight, {0, 0}, 0, 0, nullptr},
        {"light unmapped", D3DDevice_SetLight, {0, UNMAPPED}, 0, 0, nullptr},
        {"light running past the mapping", D3DDevice_SetLight, {0, AT_THE_END}, 0, 0, nullptr},
        {"light enable 31", D3DDevice_LightEnable, {31, 7}, 0, 0, [](auto* d) { d->light_enable[31] = 1; }},
        {"light enable 32", D3DDevice_LightEnable, {32, 1}, 0, 0, nullptr},
        {"light enable -1", D3DDevice_LightEnable, {0xFFFFFFFF, 1}, 0, 0, nullptr},
        {"viewport null", D3DDevice_SetViewport, {0}, 0, 0, nullptr},
        {"viewport unmapped", D3DDevice_SetViewport, {UNMAPPED}, 0, 0, nullptr},
        {"viewport running past the mapping", D3DDevice_SetViewport, {AT_THE_END}, 0, 0, nullptr},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for every row, so a value stored by one row can't hide a missing or stray write
        // in the next.
        memset(&d3d_device, 0, sizeof d3d_device);
        d3d_device_state want = d3d_device;
        if (c.change) c.change(&want);
        // The return value is 0 for ignored calls too: a refused index or block isn't reported to
        // the caller.
        EXPECT_EQ(d3d_test_call(c.handler, c.args, c.ecx, c.edx), 0u);
        // Comparing the whole structure also catches a write to a field the row doesn't name, such
        // as an out-of-range index landing in a neighbouring array.
        EXPECT_EQ(memcmp(&d3d_device, &want, sizeof want), 0);
    }
}

// Zero is a value to store here, unlike the null matrix, material or light pointers, which leave
// the state alone. Each field is made nonzero first, so an ignored call would show.
TEST_F(D3dState, NullBufferAndTextureUnbind) {
    d3d_device.streams[1] = {0x80012340, 24};
    d3d_device.textures[0] = 0x80020000;
    d3d_test_call(D3DDevice_SetStreamSource, {1, 0, 0});
    d3d_test_call(D3DDevice_SetTexture, {0, 0});
    EXPECT_EQ(d3d_device.streams[1].buffer, 0u);
    EXPECT_EQ(d3d_device.textures[0], 0u);
    d3d_device.light_enable[4] = 1;
    d3d_test_call(D3DDevice_LightEnable, {4, 0});
    EXPECT_EQ(d3d_device.light_enable[4], 0u);
}

// The first four words are integers to be converted, while the last two already hold float bits
// and must be copied as they are. Converting 0x3E800000 as an integer would give about a billion
// instead of 0.25.
TEST_F(D3dState, ViewportWordsBecomeFloats) {
    const uint32_t vp[6] = {10, 20, 640, 480, 0x3E800000 /* 0.25 */, 0x3F400000 /* 0.75 */};
    // Overwrites the first 24 bytes of the float ramp; SetUp writes it again for the next test.
    memcpy(guest_ptr(BLOCK), vp, sizeof vp);
    EXPECT_EQ(d3d_test_call(D3DDevice_SetViewport, {BLOCK}), 0u);
    const d3d_viewport& v = d3d_device.viewport;
    EXPECT_EQ(v.x, 10.0f);
    EXPECT_EQ(v.y, 20.0f);
    EXPECT_EQ(v.width, 640.0f);
    EXPECT_EQ(v.height, 480.0f);
    EXPECT_EQ(v.min_z, 0.25f);
    EXPECT_EQ(v.max_z, 0.75f);
}

// The call returns the number after counting up, so 0 is never the first fence handed out. This
// relies on SetUp having cleared the counter.
TEST_F(D3dState, FenceCountsFromOne) {
    EXPECT_EQ(d3d_test_call(D3DDevice_InsertFence, {}), 1u);
    EXPECT_EQ(d3d_test_call(D3DDevice_InsertFence, {}), 2u);
    EXPECT_EQ(d3d_device.fence, 2u);
}

// The first argument goes to the higher address, 0x380140, and the second to the word just below
// it, so swapped arguments would show.
TEST_F(D3dState, PushBufferSizeIsWrittenToTheGamesWords) {
    EXPECT_EQ(d3d_test_call(Direct3D_SetPushBufferSize, {0x80000, 0x2000}), 0u);
    EXPECT_EQ(guest_read32(0x380140), 0x80000u);
    EXPECT_EQ(guest_read32(0x38013C), 0x2000u);
}

TEST_F(D3dState, GameDrawWordsAreReadInPlace) {
    // Pairs of guest address and raw word. Fog start, end and density are given as float bits;
    // 0x3C23D70A is the float nearest 0.01, which is why the exact comparison below holds. The
    // switches include 5 and 0xFFFFFFFF, and both have to come back as 1.
    const uint32_t words[][2] = {
        {0x37D850, 1},          {0x37D854, 3},          {0x37D858, 0x41200000 /* 10 */}, {0x37D85C, 0x42C80000 /* 100 */},
        {0x37D860, 0x3C23D70A}, {0x37D864, 1},          {0x37D878, 1},                   {0x37D87C, 5},
        {0x37D880, 0},          {0x37D884, 0xFFFFFFFF}, {0x37D898, 2},                   {0x37D89C, 1},
        {0x37D8A0, 0},          {0x37D8A4, 2},          {0x37D8AC, 0xFF204060},
    };
    for (auto& w : words) guest_write32(w[0], w[1]);
    d3d_game_draw_words g;
    // Stops the test on failure, because g has no initial value and the checks below would read
    // whatever it held.
    ASSERT_EQ(d3d_read_game_draw_words(&g), 1);
    EXPECT_EQ(g.fog.enable, 1u);
    EXPECT_EQ(g.fog.table_mode, 3u);
    EXPECT_EQ(g.fog.start, 10.0f);
    EXPECT_EQ(g.fog.end, 100.0f);
    EXPECT_EQ(g.fog.density, 0.01f);
    EXPECT_EQ(g.fog.range_fog, 1u);
    EXPECT_EQ(g.lighting, 1u);
    EXPECT_EQ(g.specular_enable, 1u) << "the switches are taken as 0 or 1";
    EXPECT_EQ(g.local_viewer, 0u);
    EXPECT_EQ(g.colour_vertex, 1u);
    EXPECT_EQ(g.specular_source, 2u);
    EXPECT_EQ(g.diffuse_source, 1u);
    EXPECT_EQ(g.ambient_source, 0u);
    EXPECT_EQ(g.emissive_source, 2u);
    EXPECT_EQ(g.ambient, 0xFF204060u);
}

// A range counts only if every byte is mapped. Four bytes at the end less 4 just fit, and five
// reach one byte too far. 0xFFFFFFF0 plus 0x20 wraps to 0x10 in 32 bits, so comparing the end
// address alone would not be enough. An empty range is refused even at a mapped address.
TEST_F(D3dState, GuestRangeReadable) {
    const struct {
        uint32_t address, size;
        bool readable;
    } cases[] = {
        {D3D_TEST_RANGE, 4, true},
        {D3D_TEST_RANGE_END - 4, 4, true},
        {D3D_TEST_RANGE_END - 4, 5, false},
        {D3D_TEST_RANGE + 0xFFC, 8, true},   // two pages, both mapped
        {0, 4, false},
        {D3D_TEST_RANGE, 0, false},
        {0xFFFFFFF0u, 0x20, false},          // wraps round the top
        {UNMAPPED, 4, false},
    };
    for (auto& c : cases) EXPECT_EQ(d3d_guest_range_readable(c.address, c.size), c.readable) << std::hex << c.address;
}

void* no_memory(size_t) { return nullptr; }

// Installs twice: first with an allocator that fails, which must leave the render state untouched,
// then normally, which must put the defaults in place.
TEST_F(D3dState, InstallingTheHooksResetsTheRenderState) {
    render_state defaults, now;
    render_state_defaults(&defaults);
    // A filler pattern that shows whether the installer wrote here: blend enable reads 0x5A5A5A5A
    // until a reset happens.
    memset(&d3d_device.render, 0x5A, sizeof d3d_device.render);
    d3d_test_plant_entries();
    hook_set_stub_allocator(no_memory);
    test_capture_log([] { d3d_hooks_install(nullptr); });
    // The failing allocator has to be taken out before the second install, which would otherwise
    // stop in the same way.
    hook_set_stub_allocator(nullptr);
    d3d_render_state_snapshot(&now);
    EXPECT_EQ(now.blend_enable, 0x5A5A5A5Au) << "nothing is installed without stub memory";
    test_capture_log([] { d3d_hooks_install(nullptr); });
    d3d_render_state_snapshot(&now);
    EXPECT_EQ(memcmp(&now, &defaults, sizeof now), 0);

    // The game's call through its entry reaches the state (ECX method, EDX value).
    typedef uint32_t(__attribute__((fastcall)) * fast2)(uint32_t, uint32_t);
    // Calls the hooked guest address itself, not the handler, so the planted jump and the stub are
    // exercised too. Fastcall puts the first argument in ECX and the second in EDX, as the Simple
    // handler expects: method 0x344 with 0x302 sets the source factor.
    EXPECT_EQ(((fast2)(uintptr_t)d3d_hook_guest_address(1))(0x344, 0x302), 0u);
    EXPECT_EQ(((fast2)(uintptr_t)d3d_hook_guest_address(1))(0x304, 1), 0u);
    // The snapshot is a copy, so it has to be taken again to see the two calls.
    d3d_render_state_snapshot(&now);
    EXPECT_EQ(now.src_factor, 0x302u);
    EXPECT_EQ(now.blend_enable, 1u);
}

// Looks records up by name, not by position, so reordering the hook table doesn't break this test,
// but a renamed record or one pointing to another handler does.
TEST(D3dStateTable, EveryStateReplacementIsInItsRecord) {
    const struct {
        const char* name;
        d3d_handler handler;
    } own[] = {
        {"D3DDevice_SetRenderState_Simple", D3DDevice_SetRenderState_Simple},
        {"D3DDevice_SetRenderState_ShadowFunc", D3DDevice_SetRenderState_ShadowFunc},
        {"D3DDevice_SetRenderState_FogColor", D3DDevice_SetRenderState_FogColor},
        {"D3DDevice_SetRenderState_CullMode", D3DDevice_SetRenderState_CullMode},
        {"D3DDevice_SetRenderState_ZEnable", D3DDevice_SetRenderState_ZEnable},
        {"D3DDevice_SetStreamSource", D3DDevice_SetStreamSource},
        {"D3DDevice_SetVertexShader", D3DDevice_SetVertexShader},
        {"D3DDevice_SetTransform", D3DDevice_SetTransform},
        {"D3DDevice_SetMaterial", D3DDevice_SetMaterial},
        {"D3DDevice_InsertFence", D3DDevice_InsertFence},
        {"D3DDevice_SetViewport", D3DDevice_SetViewport},
        {"D3DDevice_SetLight", D3DDevice_SetLight},
        {"D3DDevice_LightEnable", D3DDevice_LightEnable},
        {"D3DDevice_SetTexture", D3DDevice_SetTexture},
        {"Direct3D_SetPushBufferSize?", Direct3D_SetPushBufferSize},
    };
    for (auto& o : own) {
        int found = -1;
        for (int i = 0; i < d3d_hook_count(); i++)
            if (!strcmp(d3d_hook_name(i), o.name)) found = i;
        // Ends the test while found is still -1, before it is used as a record index.
        ASSERT_GE(found, 0) << o.name;
        EXPECT_EQ(d3d_hook_record(found)->handler, o.handler) << o.name;
    }
}

}  // namespace
