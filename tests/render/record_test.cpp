// Frame recording on the device: index counts and bounds, descriptor sets
// shared by draws with the same textures and the frame's limit of them, the
// supersample chain, HUD glass panels (skipped, counted, the pass variants,
// the picture and depth carried across a panel), the guest back buffer at
// another size, and the glass geometry and sharpening strength as tables.
// The sharpening and glass formulas are judged against their python
// references in test_record_gpu.py.
#include <gtest/gtest.h>
#include <math.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "render_test.h"

namespace {

// Vulkan calls counted (and noted) while a test runs.
struct call_counts {
    int allocations = 0, binds = 0, blits = 0;
    std::vector<VkRenderPass> passes;
};
call_counts calls;
PFN_vkAllocateDescriptorSets real_allocate;
PFN_vkCmdBindDescriptorSets real_bind;
PFN_vkCmdBlitImage real_blit;
PFN_vkCmdBeginRenderPass real_begin;

VkResult VKAPI_CALL counting_allocate(VkDevice d, const VkDescriptorSetAllocateInfo* i, VkDescriptorSet* s) {
    calls.allocations++;
    return real_allocate(d, i, s);
}
void VKAPI_CALL counting_bind(VkCommandBuffer c, VkPipelineBindPoint p, VkPipelineLayout l, uint32_t f, uint32_t n,
                              const VkDescriptorSet* s, uint32_t dn, const uint32_t* d) {
    calls.binds++;
    real_bind(c, p, l, f, n, s, dn, d);
}
void VKAPI_CALL counting_blit(VkCommandBuffer c, VkImage s, VkImageLayout sl, VkImage d, VkImageLayout dl, uint32_t n,
                              const VkImageBlit* r, VkFilter f) {
    calls.blits++;
    real_blit(c, s, sl, d, dl, n, r, f);
}
void VKAPI_CALL noting_begin(VkCommandBuffer c, const VkRenderPassBeginInfo* b, VkSubpassContents s) {
    calls.passes.push_back(b->renderPass);
    real_begin(c, b, s);
}

// Installs the counting calls for one scope (after bring-up).
struct counting {
    counting() {
        calls = call_counts();
        renderer_vk& vk = renderer.vk;
        real_allocate = vk.vkAllocateDescriptorSets;
        real_bind = vk.vkCmdBindDescriptorSets;
        real_blit = vk.vkCmdBlitImage;
        real_begin = vk.vkCmdBeginRenderPass;
        vk.vkAllocateDescriptorSets = counting_allocate;
        vk.vkCmdBindDescriptorSets = counting_bind;
        vk.vkCmdBlitImage = counting_blit;
        vk.vkCmdBeginRenderPass = noting_begin;
    }
    ~counting() {
        renderer_vk& vk = renderer.vk;
        vk.vkAllocateDescriptorSets = real_allocate;
        vk.vkCmdBindDescriptorSets = real_bind;
        vk.vkCmdBlitImage = real_blit;
        vk.vkCmdBeginRenderPass = real_begin;
    }
};

uint32_t solid_texture(uint64_t key, uint32_t colour) { return renderer_texture_create(key, 0, 1, 1, 1, &colour, "t"); }

// A buffer of w x h pixels that ends where an unreadable page begins, so a
// read past it faults.
struct guarded_pixels {
    uint8_t* base = 0;
    size_t mapped = 0;
    uint32_t* px = 0;
    guarded_pixels(int32_t w, int32_t h) {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE), bytes = (size_t)w * h * 4;
        const size_t pages = (bytes + page - 1) / page;
        mapped = (pages + 1) * page;
        base = (uint8_t*)mmap(0, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mprotect(base + pages * page, page, PROT_NONE);
        px = (uint32_t*)(base + pages * page - bytes);
    }
    ~guarded_pixels() { munmap(base, mapped); }
};

renderer_panel panel_at(float x0, float y0, float x1, float y1) {
    return renderer_panel{x0, y0, x1, y1, 4.0f, 3.0f, 0x60FFFFFFu, 0x70FFFFFFu};
}

}  // namespace

// ---- tables ----

TEST(RecordUnit, SharpenPeak) {
    EXPECT_FLOAT_EQ(renderer_sharpen_peak(100), -0.2f);
    EXPECT_FLOAT_EQ(renderer_sharpen_peak(1), -1.0f / 7.97f);
    EXPECT_FLOAT_EQ(renderer_sharpen_peak(250), -0.2f);   // held to 100
}

TEST(RecordUnit, GlassGeometry) {
    const float nan = __builtin_nanf("");
    struct {
        const char* what;
        float x0, y0, x1, y1, blur, sx, sy;
        int32_t width, height;   // internal
        int drawn;
        int32_t rect[4], radius, region[4];
        float sigma;
    } cases[] = {
        {"inside", 10.5f, 8.25f, 50.5f, 40, 4, 1, 1, 64, 48, 1, {10, 8, 51, 40}, 4, {6, 4, 55, 44}, 2},
        {"scaled twice", 10.5f, 8.25f, 50.5f, 40, 4, 2, 2, 128, 96, 1, {21, 16, 101, 80}, 8, {13, 8, 109, 88}, 4},
        {"clipped, region too", -5, -5, 70, 20, 2.6f, 1, 1, 64, 48, 1, {0, 0, 64, 20}, 3, {0, 0, 64, 23}, 1.5f},
        {"small blur is 1", 0, 0, 8, 8, 0.2f, 1, 1, 64, 48, 1, {0, 0, 8, 8}, 1, {0, 0, 9, 9}, 0.5f},
        {"blur held to 64", 0, 0, 8, 8, 40, 1, 2, 64, 48, 1, {0, 0, 8, 16}, 64, {0, 0, 64, 48}, 32},
        {"NaN blur is 1", 0, 0, 8, 8, nan, 1, 1, 64, 48, 1, {0, 0, 8, 8}, 1, {0, 0, 9, 9}, 0.5f},
        {"outside", 70, 10, 90, 20, 4, 1, 1, 64, 48, 0, {}, 0, {}, 0},
        {"thinner than a pixel, still one", 5.2f, 5.2f, 5.4f, 5.4f, 1, 1, 1, 64, 48, 1, {5, 5, 6, 6}, 1, {4, 4, 7, 7}, 0.5f},
    };
    for (auto& c : cases) {
        const renderer_panel panel = {c.x0, c.y0, c.x1, c.y1, c.blur, 0, 0, 0};
        renderer_glass_geometry g = {};
        ASSERT_EQ(renderer_glass_geometry_of(panel, c.sx, c.sy, c.width, c.height, &g), c.drawn) << c.what;
        if (!c.drawn) continue;
        const int32_t got[4] = {g.x0, g.y0, g.x1, g.y1}, region[4] = {g.rx0, g.ry0, g.rx1, g.ry1};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(got[i], c.rect[i]) << c.what << " rect " << i;
            EXPECT_EQ(region[i], c.region[i]) << c.what << " region " << i;
        }
        EXPECT_EQ(g.radius, c.radius) << c.what;
        EXPECT_FLOAT_EQ(g.sigma, c.sigma) << c.what;
    }
}

// ---- on the device ----

// A draw keeps whole triangles: 5 indices are one, 2 are none, and a
// triangle naming a vertex the draw does not have is left out.
TEST(RecordGpu, IndexCountsAndBounds) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    struct {
        const char* what;
        std::vector<uint32_t> idx;
        int upper_right, lower_left;   // triangle (0, 1, 2) and (0, 2, 3) of the quad
    } cases[] = {
        {"six", {0, 1, 2, 0, 2, 3}, 1, 1},
        {"five", {0, 1, 2, 0, 2}, 1, 0},
        {"two", {0, 1}, 0, 0},
        {"second names vertex 4", {0, 1, 2, 0, 2, 4}, 1, 0},
        {"first names a huge index", {0xFFFFFFFFu, 1, 2, 0, 2, 3}, 0, 1},
        {"all out of range", {4, 5, 6}, 0, 0},
    };
    for (auto& c : cases) {
        renderer_begin_frame(0, 0, 0, 0);
        renderer_clear(1, 0xFF000000u, 1.0f);
        test_quad q(0xFFFFFFFFu);
        const float viewport[6] = {0, 0, 64, 64, 0, 1};
        renderer_draw(viewport, 0, q.v, 4, c.idx.data(), (uint32_t)c.idx.size());
        // A draw after it still finds its own vertices.
        test_quad(0xFF00FF00u).draw(28, 28, 8, 8);
        int rc;
        std::vector<uint32_t> px = frame_read(64, 64, &rc);
        ASSERT_EQ(rc, 0) << renderer_last_error();
        EXPECT_EQ(pixel(px, 64, 56, 6), c.upper_right ? 0xFFFFFFu : 0u) << c.what;
        EXPECT_EQ(pixel(px, 64, 6, 56), c.lower_left ? 0xFFFFFFu : 0u) << c.what;
        EXPECT_EQ(pixel(px, 64, 32, 32), 0x00FF00u) << c.what;
    }
}

// The slot's buffers grow to the smallest power of two that holds the
// frame: 1.1 MB of vertices before 300 draws (vertex offsets past the first
// megabyte) and 300 programs (67200 bytes) that differ only in the constant
// each draws; every draw finds its vertices and its program.
TEST(RecordGpu, SlotBuffersGrow) {
    renderer_options o = options_with(1);
    o.frames_in_flight = 1;
    const int32_t w = 20, h = 15;
    renderer_up up(o, w, h);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    const frame_slot& s = renderer.slots[0];
    for (int big = 0; big < 2; big++) {
        renderer_begin_frame(0, 0, 0, 0);
        renderer_clear(1, 0xFF000000u, 1.0f);
        std::vector<frame_vertex> many(12000);
        test_quad q;
        memcpy(&many[11996], q.v, sizeof q.v);
        const uint32_t last[6] = {11996, 11997, 11998, 11996, 11998, 11999};
        const float everywhere[6] = {0, 0, (float)w, (float)h, 0, 1};
        if (big) renderer_draw(everywhere, 0, many.data(), (uint32_t)many.size(), last, 6);
        const int draws = big ? 300 : 3;
        for (int i = 0; i < draws; i++) {
            combiner_program p;
            renderer_program_default(&p);
            p.rgb_in[0] = 0x01200000u;     // C0 x one
            p.alpha_in[0] = 0x11200000u;
            p.tex_modes = 0;
            p.c0[0] = 0xFF000040u | (uint32_t)(i & 0xFF) << 16 | (uint32_t)(i >> 8) << 8;
            renderer_set_program(&p);
            test_quad().draw((float)(i % w), (float)(i / w), 1, 1);
        }
        int rc;
        std::vector<uint32_t> px = frame_read(w, h, &rc);
        ASSERT_EQ(rc, 0) << renderer_last_error();
        EXPECT_EQ(s.geometry.size, big ? 2u << 20 : 1u << 20);
        EXPECT_EQ(s.programs.size, big ? 128u << 10 : 64u << 10);
        int wrong = 0;
        for (int i = 0; i < w * h; i++) {
            const uint32_t want = i < draws ? 0x40u | (uint32_t)(i & 0xFF) << 16 | (uint32_t)(i >> 8) << 8
                                            : big ? 0xFFFFFFu : 0u;
            wrong += px[(size_t)i] != want;
        }
        EXPECT_EQ(wrong, 0) << (big ? "grown" : "first");
    }
}

// Draws with the same four textures share one descriptor set (allocated and
// bound once); another combination gets its own.
TEST(RecordGpu, SameTexturesShareOneSet) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    renderer_begin_frame(0, 0, 0, 0);
    const uint32_t red = solid_texture(1, 0xFFFF0000u), blue = solid_texture(2, 0xFF0000FFu);
    ASSERT_TRUE(red && blue) << renderer_last_error();
    counting count;
    renderer_clear(1, 0xFF000000u, 1.0f);
    renderer_bind_texture(0, red);
    renderer_bind_texture(1, blue);
    test_quad().draw(0, 0, 16, 16);
    test_quad().draw(16, 0, 16, 16);
    int rc;
    std::vector<uint32_t> px = frame_read(64, 64, &rc);
    ASSERT_EQ(rc, 0) << renderer_last_error();
    EXPECT_EQ(calls.allocations, 1);
    EXPECT_EQ(calls.binds, 1);
    EXPECT_EQ(pixel(px, 64, 8, 8), 0xFF0000u);
    EXPECT_EQ(pixel(px, 64, 24, 8), 0xFF0000u);

    calls = call_counts();
    renderer_begin_frame(0, 0, 0, 0);
    renderer_bind_texture(0, red);
    test_quad().draw(0, 0, 16, 16);
    renderer_bind_texture(0, blue);
    test_quad().draw(16, 0, 16, 16);
    renderer_bind_texture(0, red);
    test_quad().draw(32, 0, 16, 16);
    px = frame_read(64, 64, &rc);
    ASSERT_EQ(rc, 0) << renderer_last_error();
    EXPECT_EQ(calls.allocations, 2);
    EXPECT_EQ(calls.binds, 3);
    EXPECT_EQ(pixel(px, 64, 24, 8), 0x0000FFu);
    EXPECT_EQ(pixel(px, 64, 40, 8), 0xFF0000u);
}

// 5000 texture combinations in one frame: the first 4096 get their sets and
// are drawn, the rest are skipped; the next frame has its sets again.
TEST(RecordGpu, TextureCombinationsPastTheFramesSets) {
    const int32_t w = 100, h = 50;
    renderer_up up(options_with(1), w, h);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    for (int frame = 0; frame < 2; frame++) {
        renderer_begin_frame(0, 0, 0, 0);
        uint32_t first[100], second[50];
        for (int i = 0; i < 100; i++) first[i] = solid_texture(100 + i, 0xFF00C000u | (uint32_t)i);
        for (int i = 0; i < 50; i++) second[i] = solid_texture(300 + i, 0xFFFFFFFFu);
        ASSERT_TRUE(first[99] && second[49]) << renderer_last_error();
        counting count;
        renderer_clear(1, 0xFF000000u, 1.0f);
        const int draws = frame ? 100 : 5000;
        for (int i = 0; i < draws; i++) {
            renderer_bind_texture(0, first[i % 100]);
            renderer_bind_texture(1, second[i / 100]);
            test_quad().draw((float)(i % w), (float)(i / w), 1, 1);
        }
        int rc;
        std::vector<uint32_t> px = frame_read(w, h, &rc);
        ASSERT_EQ(rc, 0) << renderer_last_error();
        EXPECT_EQ(calls.allocations, frame ? 100 : 4096) << "frame " << frame;
        int wrong = 0;
        for (int i = 0; i < w * h; i++) {
            const uint32_t want = i < (frame ? 100 : 4096) ? 0x00C000u | (uint32_t)(i % 100) : 0u;
            wrong += px[(size_t)i] != want;
        }
        EXPECT_EQ(wrong, 0) << "frame " << frame;
    }
}

// A 1-pixel checkerboard of the internal size, drawn 1:1, reads back as
// uniform grey: blitted twice (4x to 2x to 1x) with supersample 4, once with
// supersample 2, with linear filtering.
TEST(RecordGpu, SupersampleChainAveragesACheckerboard) {
    const int32_t w = 64, h = 48;
    struct {
        int supersample, blits;
    } cases[] = {{4, 2}, {2, 1}, {1, 0}};
    for (auto& c : cases) {
        renderer_options o = options_with(1);
        o.supersample = c.supersample;
        renderer_up up(o, w, h);
        ASSERT_EQ(up.rc, 0) << renderer_last_error();
        ASSERT_EQ(renderer_supersample(), c.supersample);
        const int32_t iw = w * c.supersample, ih = h * c.supersample;
        std::vector<uint32_t> board((size_t)iw * ih);
        for (int32_t y = 0; y < ih; y++)
            for (int32_t x = 0; x < iw; x++) board[(size_t)y * iw + x] = (x + y) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
        counting count;
        renderer_begin_frame(0, 0, 0, 0);
        const uint32_t t = renderer_texture_create(7, 0, (uint32_t)iw, (uint32_t)ih, 1, board.data(), "board");
        ASSERT_NE(t, 0u) << renderer_last_error();
        renderer_bind_texture(0, t);
        test_quad().draw(0, 0, (float)w, (float)h);
        int rc;
        std::vector<uint32_t> px = frame_read(w, h, &rc);
        ASSERT_EQ(rc, 0) << renderer_last_error();
        EXPECT_EQ(calls.blits, c.blits) << "supersample " << c.supersample;
        if (c.supersample == 1) continue;
        int off = 0;
        for (uint32_t p : px) off += channel_distance(p, px[0]) != 0;
        EXPECT_EQ(off, 0) << "supersample " << c.supersample << ": not uniform";
        EXPECT_LE(channel_distance(px[0], 0x808080u), 1) << std::hex << px[0];
    }
}

// Glass panels: ignored while an offscreen target is set and when empty;
// the frame's pass is variant 1 with a panel and variant 0 without one, also
// after glass was made; each drawn panel resumes in variant 2.
TEST(RecordGpu, GlassPanelsSkippedCountedAndTheirPasses) {
    renderer_options o = options_with(1);
    o.glass = 1;
    renderer_up up(o, 64, 48);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    EXPECT_FALSE(renderer.glass);   // made on the first frame with a panel
    counting count;
    renderer_begin_frame(0, 0, 0, 0);
    const renderer_panel p = panel_at(8, 8, 40, 30), empty = panel_at(8, 8, 8, 30), outside = panel_at(80, 8, 90, 30);
    renderer_draw_quad(&p);
    renderer_draw_quad(&empty);     // not queued
    renderer_draw_quad(&outside);   // queued, nothing to draw
    const uint32_t surface = renderer_offscreen_create(0x100, 0, 0, 32, 32);
    ASSERT_NE(surface, 0u) << renderer_last_error();
    renderer_set_target(surface, 0);
    renderer_draw_quad(&p);         // not queued
    renderer_set_target(0, 0);
    renderer_draw_quad(&p);
    int rc;
    frame_read(64, 48, &rc);
    ASSERT_EQ(rc, 0) << renderer_last_error();
    ASSERT_TRUE(renderer.glass) << renderer_last_error();
    EXPECT_EQ(renderer_glass_panel_count(), 2u);
    // The frame's pass, then per panel: two blur passes and the resumed pass.
    const VkRenderPass v1 = renderer.render_pass_glass, v2 = renderer.render_pass_resume, b = renderer.blur_pass;
    const std::vector<VkRenderPass> want = {v1, b, b, v2, b, b, v2};
    EXPECT_EQ(calls.passes, want);

    calls = call_counts();
    renderer_begin_frame(0, 0, 0, 0);
    renderer_clear(1, 0xFF000000u, 1.0f);
    frame_read(64, 48, &rc);
    ASSERT_EQ(rc, 0) << renderer_last_error();
    EXPECT_EQ(renderer_glass_panel_count(), 0u);
    EXPECT_EQ(calls.passes, std::vector<VkRenderPass>{renderer.render_pass});
}

// A panel ends and resumes the frame's pass: outside it the picture is byte
// for byte the one without the panel, also where the draws after the panel
// are depth-tested against those before it, with MSAA and supersampled.
TEST(RecordGpu, GlassKeepsTheFrameOutsideThePanel) {
    const int32_t w = 64, h = 48;
    std::vector<uint32_t> guest((size_t)w * h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) guest[(size_t)y * w + x] = x / 4 % 2 ? 0xFFC83232u : 0xFF1EA0DCu;
    struct {
        const char* what;
        int samples, supersample;
    } cases[] = {{"plain", 1, 0}, {"msaa 4", 4, 0}, {"supersample 2", 1, 2}};
    for (auto& c : cases) {
        renderer_options o = options_with(c.samples);
        o.supersample = c.supersample;
        o.glass = 1;
        renderer_up up(o, w, h);
        ASSERT_EQ(up.rc, 0) << renderer_last_error();
        std::vector<uint32_t> frames[2];
        const renderer_panel p = panel_at(10, 8, 40, 30);
        for (int with_panel = 0; with_panel < 2; with_panel++) {
            renderer_begin_frame(guest.data(), w, h, w * 4);
            render_state s;
            render_state_defaults(&s);
            s.depth_func = 0x201;   // less
            renderer_set_state(&s);
            test_quad(0xFF00FF00u, 0.2f).draw(20, 0, 30, 48, 1);   // near, across the panel's right edge
            if (with_panel) renderer_draw_quad(&p);
            test_quad(0xFFFF00FFu, 0.6f).draw(0, 20, 64, 16, 1);   // far: hidden where the near one is
            int rc;
            frames[with_panel] = frame_read(w, h, &rc);
            ASSERT_EQ(rc, 0) << c.what << ": " << renderer_last_error();
        }
        EXPECT_EQ(renderer_glass_panel_count(), 1u) << c.what;
        int inside_changed = 0, outside_changed = 0;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const int changed = frames[0][(size_t)y * w + x] != frames[1][(size_t)y * w + x];
                // One pixel around the panel: a downsampled edge mixes both.
                const int inside = x >= 9 && x <= 40 && y >= 7 && y <= 30;
                (inside ? inside_changed : outside_changed) += changed;
            }
        EXPECT_EQ(outside_changed, 0) << c.what;
        EXPECT_GT(inside_changed, 400) << c.what;
        EXPECT_EQ(pixel(frames[1], w, 45, 28), 0x00FF00u) << c.what;   // the near quad wins after the panel
        EXPECT_EQ(pixel(frames[1], w, 5, 28), 0xFF00FFu) << c.what;
    }
}

// The guest back buffer of another size than the one given at bring-up:
// the overlap reaches the picture and the rest is black, and nothing is read
// past the buffer (it ends at an unreadable page).
TEST(RecordGpu, BackBufferOfAnotherSize) {
    const int32_t w = 64, h = 48;
    struct {
        const char* what;
        int samples;
        int32_t bw, bh;
    } cases[] = {{"smaller, copied", 1, 32, 24}, {"larger, copied", 1, 96, 72}, {"smaller, quad under MSAA", 4, 40, 60},
                 {"narrower pitch than width", 1, 64, 48}};
    for (auto& c : cases) {
        renderer_up up(options_with(c.samples), w, h);
        ASSERT_EQ(up.rc, 0) << renderer_last_error();
        guarded_pixels guest(c.bw, c.bh);
        for (int32_t y = 0; y < c.bh; y++)
            for (int32_t x = 0; x < c.bw; x++)
                guest.px[(size_t)y * c.bw + x] = 0xFF000000u | (uint32_t)(x * 3) << 16 | (uint32_t)(y * 3);
        // The last case says its rows are 40 pixels apart: 40 columns reach the picture.
        const int32_t pitch_px = c.bw == w && c.bh == h ? 40 : c.bw;
        const int32_t rows = c.bw == w && c.bh == h ? c.bh * c.bw / pitch_px : c.bh;
        renderer_begin_frame(guest.px, c.bw, rows, (uint32_t)pitch_px * 4);
        int rc;
        std::vector<uint32_t> px = frame_read(w, h, &rc);
        ASSERT_EQ(rc, 0) << renderer_last_error();
        int wrong = 0;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const int in = x < c.bw && x < pitch_px && y < rows;
                const uint32_t want = in ? guest.px[(size_t)y * pitch_px + x] & 0xFFFFFFu : 0u;
                wrong += px[(size_t)y * w + x] != want;
            }
        EXPECT_EQ(wrong, 0) << c.what;
    }
}
