// Offscreen surfaces on the device: sizes with the shadow scale, one surface
// per request (a map key shared by two requests included), the limit of 64,
// targets, colour surfaces drawn and sampled, and the pipelines of offscreen
// draws. The shadow lookup is judged against its python reference in
// test_shadow_gpu.py.
#include <gtest/gtest.h>

#include <vector>

#include "render_test.h"

TEST(OffscreenGpu, SizesWithTheShadowScale) {
    struct {
        const char* what;
        int32_t target, shadow_scale, supersample;
        uint32_t kind;
        int32_t gw, gh;
        uint32_t w, h;
    } cases[] = {
        {"shadow map, scale 2, internal twice the back buffer", 320, 2, 2, 2, 512, 512, 2048, 2048},
        {"colour, no scale", 320, 0, 0, 0, 100, 50, 100, 50},
        {"16-bit depth, scale 3", 320, 3, 0, 1, 33, 10, 99, 30},
        {"scale above 4 counts as 4", 320, 9, 0, 0, 16, 16, 64, 64},
        {"held to the largest side (CPU: 4096)", 320, 4, 2, 2, 1024, 8, 4096, 64},
    };
    for (auto& c : cases) {
        renderer_options o = options_with(1);
        o.shadow_scale = c.shadow_scale;
        o.supersample = c.supersample;
        renderer_up up(o, c.target, c.target * 3 / 4);
        ASSERT_EQ(up.rc, 0) << renderer_last_error();
        uint32_t h = renderer_offscreen_create(0x1234, 0, c.kind, c.gw, c.gh);
        ASSERT_EQ(h, 0x8001u) << c.what << ": " << renderer_last_error();
        uint32_t w = 0, ht = 0;
        renderer_offscreen_size(h, &w, &ht);
        EXPECT_EQ(w, c.w) << c.what;
        EXPECT_EQ(ht, c.h) << c.what;
    }
}

TEST(OffscreenGpu, OneSurfacePerRequest) {
    {
        renderer_up up(options_with(1), 64, 64);
        ASSERT_EQ(up.rc, 0) << renderer_last_error();
        const uint32_t a = renderer_offscreen_create(0x100, 0, 0, 64, 64);
        EXPECT_EQ(a, 0x8001u);
        EXPECT_EQ(renderer_offscreen_create(0x100, 0, 0, 64, 64), a);   // the same arguments, the same handle
        EXPECT_EQ(renderer_offscreen_count(), 1u);
        // A depth request whose map key is the colour surface's (the kind
        // bit 30 of the high word undone by the key): a surface of its own.
        const uint32_t b = renderer_offscreen_create(0x100, 0x40000000, 1, 64, 64);
        EXPECT_EQ(b, 0x8002u);
        EXPECT_EQ(renderer_offscreen_kind(b), 1);
        // The same key at another size or kind is another surface.
        const uint32_t c = renderer_offscreen_create(0x100, 0, 0, 32, 64);
        const uint32_t d = renderer_offscreen_create(0x100, 0, 2, 64, 64);
        EXPECT_EQ(c, 0x8003u);
        EXPECT_EQ(d, 0x8004u);
        // Each is found again past the shared key.
        EXPECT_EQ(renderer_offscreen_create(0x100, 0x40000000, 1, 64, 64), b);
        EXPECT_EQ(renderer_offscreen_create(0x100, 0, 0, 64, 64), a);
        EXPECT_EQ(renderer_offscreen_count(), 4u);

        const struct {
            uint32_t kind;
            int32_t w, h;
        } refused[] = {{3, 8, 8}, {0, 0, 8}, {1, 8, -1}};
        for (auto& r : refused) EXPECT_EQ(renderer_offscreen_create(7, 7, r.kind, r.w, r.h), 0u) << r.kind;
        uint32_t w = 1, h = 1;
        renderer_offscreen_size(0x8005, &w, &h);
        EXPECT_EQ(w + h, 0u);
        renderer_offscreen_size(0x18001, &w, &h);
        EXPECT_EQ(w + h, 0u);

        for (uint32_t i = 5; i <= 64; i++) ASSERT_EQ(renderer_offscreen_create(i << 8, 0, i % 3, 8, 8), i | 0x8000u);
        EXPECT_EQ(renderer_offscreen_create(65 << 8, 0, 0, 8, 8), 0u);   // the 65th
        EXPECT_STREQ(renderer_last_error(), "too many offscreen surfaces");
        EXPECT_EQ(renderer_offscreen_create(0x100, 0, 0, 64, 64), a);   // made ones are still found
    }
    EXPECT_EQ(renderer_offscreen_count(), 0u);   // shutdown
    EXPECT_EQ(renderer_offscreen_create(0x100, 0, 0, 64, 64), 0u);   // not up
}

TEST(OffscreenGpu, NoShadowFormat) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    const VkFormat kept = renderer.shadow_format;
    renderer.shadow_format = VK_FORMAT_UNDEFINED;   // as on a device without one
    EXPECT_EQ(renderer_offscreen_create(1, 0, 2, 64, 64), 0u);
    EXPECT_STREQ(renderer_last_error(), "vkCreateImage failed (format 0)");
    renderer.shadow_format = kept;
    EXPECT_NE(renderer_offscreen_create(1, 0, 1, 64, 64), 0u);
}

// A 32 x 32 colour surface at shadow scale 2 (a 64 x 64 image) drawn into
// and sampled over the whole 64 x 64 frame: its viewport is scaled, its
// depth starts each pass at 1.0, and past its edges it reads opaque white.
TEST(OffscreenGpu, ColourSurfaceDrawnAndSampled) {
    renderer_options o = options_with(1);
    o.shadow_scale = 2;
    renderer_up up(o, 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    const uint32_t surface = renderer_offscreen_create(0x2000, 0, 0, 32, 32);
    const uint32_t depth = renderer_offscreen_create(0x3000, 0, 1, 32, 32);
    ASSERT_NE(surface, 0u) << renderer_last_error();
    const uint32_t colours[2] = {0xFFFF0000u, 0xFF00FF00u};
    const float z[2] = {0.5f, 0.7f};   // the second is behind the first: drawn only on a cleared depth
    for (int frame = 0; frame < 2; frame++) {
        renderer_begin_frame(0, 0, 0, 0);
        renderer_set_target(surface, 0);
        if (frame == 0) renderer_clear(1, 0xFF0000FFu, 1.0f);
        test_quad(colours[frame], z[frame]).draw(0, 0, 16, 16, 1);   // the top-left quarter, in guest pixels
        renderer_set_target(0, 0);
        renderer_bind_texture(0, surface);
        test_quad().draw(0, 0, 64, 64);
        test_quad(0xFFFFFFFFu, 0, 1, 0, 2, 1).draw(56, 0, 8, 8);   // past the right edge
        renderer_bind_texture(0, 0);
        renderer_set_target(depth, surface);   // both the wrong way round: the frame itself
        test_quad(0xFFFFFF00u).draw(0, 56, 8, 8);
        int rc;
        std::vector<uint32_t> px = frame_read(64, 64, &rc);
        ASSERT_EQ(rc, 0) << renderer_last_error();
        EXPECT_EQ(pixel(px, 64, 10, 10), colours[frame] & 0xFFFFFF) << "frame " << frame;
        EXPECT_EQ(pixel(px, 64, 40, 40), 0x0000FFu) << "frame " << frame;
        EXPECT_EQ(pixel(px, 64, 33, 10), 0x0000FFu) << "frame " << frame;
        EXPECT_EQ(pixel(px, 64, 60, 4), 0xFFFFFFu) << "frame " << frame;
        EXPECT_EQ(pixel(px, 64, 4, 60), 0xFFFF00u) << "frame " << frame;
    }
}

// The same program and state drawn into the frame without and with depth
// and into an offscreen target: three pipelines (the first two from the
// warm-up).
TEST(OffscreenGpu, OffscreenDrawsHaveTheirOwnPipeline) {
    renderer_up up(options_with(4), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    const uint32_t surface = renderer_offscreen_create(0x2000, 0, 0, 32, 32);
    const uint32_t shadow = renderer_offscreen_create(0x2000, 0, 2, 32, 32);
    EXPECT_EQ(renderer_pipeline_count(), 2u);
    for (int frame = 0; frame < 2; frame++) {
        renderer_begin_frame(0, 0, 0, 0);
        test_quad().draw(0, 0, 8, 8, 0);
        test_quad().draw(0, 0, 8, 8, 1);
        renderer_set_target(surface, 0);
        test_quad().draw(0, 0, 8, 8, 1);
        int rc;
        frame_read(64, 64, &rc);
        ASSERT_EQ(rc, 0) << renderer_last_error();
        EXPECT_EQ(renderer_pipeline_count(), 3u) << "frame " << frame;
    }
    renderer_begin_frame(0, 0, 0, 0);
    renderer_set_target(0, shadow);   // a pass with the shadow-map depth format: a fourth
    test_quad().draw(0, 0, 8, 8, 1);
    int rc;
    frame_read(64, 64, &rc);
    ASSERT_EQ(rc, 0) << renderer_last_error();
    EXPECT_EQ(renderer_pipeline_count(), 4u);
}
