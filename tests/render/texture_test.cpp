// The texture cache: sizes and level counts as tables; on the device the
// slots, the key map, the slot limit, the budget, the drop rule and its
// message, the default texture, and formats 0-3 drawn and read back.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "render/texfmt.h"
#include "render_test.h"

TEST(TextureUnit, DataBytesAndLevels) {
    struct {
        uint32_t format, w, h, levels;
        uint64_t bytes;
    } cases[] = {
        {3, 5, 3, 3, 32 + 16 + 16},          // BC3 5x3: 2x1 blocks, then 1x1 and 1x1
        {0, 4, 4, 3, 64 + 16 + 4},
        {1, 8, 8, 4, 32 + 8 + 8 + 8},
        {2, 8, 8, 1, 64},
        {0, 4, 4, 20, 64 + 16 + 4},          // held to floor(log2 4) + 1 = 3 levels
        {0, 8, 2, 10, 64 + 16 + 8 + 4},      // 8x2, 4x1, 2x1, 1x1
        {0, 3, 3, 3, 36 + 4},                // floor(log2 3) + 1 = 2 levels
        {1, 1, 1, 5, 8},
        {0, 0, 4, 1, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(renderer_texture_data_bytes(c.format, c.w, c.h, c.levels), c.bytes)
            << c.format << " " << c.w << "x" << c.h << " " << c.levels;
    const uint32_t levels[][3] = {{1, 1, 1}, {2, 1, 2}, {3, 3, 2}, {4096, 1, 13}, {5, 3, 3}, {1, 640, 10}};
    for (auto& l : levels) EXPECT_EQ(renderer_texture_max_levels(l[0], l[1]), l[2]) << l[0] << "x" << l[1];
}

TEST(TextureUnit, BudgetWithoutADevice) {
    renderer_set_texture_budget(0);
    EXPECT_EQ(renderer_texture_budget(), 0x20000000u);
    renderer_set_texture_budget(0x40000000);
    EXPECT_EQ(renderer_texture_budget(), 0x40000000u);
    renderer_shutdown();
    EXPECT_EQ(renderer_texture_budget(), 0x20000000u);   // back to its initial value
    EXPECT_EQ(renderer_texture_create(1, 0, 1, 1, 1, "\xff\xff\xff\xff", "t"), 0u);   // not up
}

// ---- on the device ----

namespace {

// Counts the queue submissions (each upload is one).
PFN_vkQueueSubmit real_submit;
int submits;
VkResult VKAPI_CALL counting_submit(VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f) {
    submits++;
    return real_submit(q, n, s, f);
}
struct count_submits {
    count_submits() {
        real_submit = renderer.vk.vkQueueSubmit;
        renderer.vk.vkQueueSubmit = counting_submit;
        submits = 0;
    }
    ~count_submits() { renderer.vk.vkQueueSubmit = real_submit; }
};

std::vector<uint32_t> solid(uint32_t w, uint32_t h, uint32_t colour) { return std::vector<uint32_t>(w * h, colour); }

// One frame: each stage-0 handle drawn over its own 16x16 tile of a 64x64
// target cleared to black, with alpha blending; the tiles' pixels.
std::vector<uint32_t> draw_tiles(const std::vector<uint32_t>& handles, int size = 16) {
    renderer_clear(1, 0xFF000000u, 1.0f);
    set_alpha_blending();
    test_quad quad;
    for (size_t i = 0; i < handles.size(); i++) {
        renderer_bind_texture(0, handles[i]);
        quad.draw((float)(i % 4 * 16), (float)(i / 4 * 16), (float)size, (float)size);
    }
    int rc;
    std::vector<uint32_t> px = frame_read(64, 64, &rc);
    EXPECT_EQ(rc, 0) << renderer_last_error();
    return px;
}

uint32_t tile_pixel(const std::vector<uint32_t>& px, int tile, int x, int y) {
    return px[(size_t)(tile / 4 * 16 + y) * 64 + tile % 4 * 16 + x];
}

}  // namespace

TEST(TextureGpu, SameKeyTwiceIsOneSlot) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    renderer_begin_frame(0, 0, 0, 0);
    std::vector<uint32_t> red = solid(4, 4, 0xFFFF0000u);
    count_submits counting;
    uint32_t a = renderer_texture_create(0x1234567890ABCDEFull, 0, 4, 4, 1, red.data(), "a");
    uint32_t b = renderer_texture_create(0x1234567890ABCDEFull, 0, 4, 4, 1, red.data(), "a again");
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, a);
    EXPECT_EQ(submits, 1);   // uploaded once
    EXPECT_EQ(renderer_texture_slot_count(), 1u);
    EXPECT_EQ(renderer_texture_find(0x1234567890ABCDEFull), a);
    EXPECT_EQ(renderer_texture_find(0x1234567890ABCDEEull), 0u);
}

// 4096 slots fill the array: the next creation is refused without an upload
// or a message, and the next frame starts with an empty cache.
TEST(TextureGpu, SlotLimit) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    renderer_begin_frame(0, 0, 0, 0);
    const uint32_t texel = 0xFF00FF00u;
    for (uint32_t i = 1; i <= 4095; i++) ASSERT_EQ(renderer_texture_create(i, 0, 1, 1, 1, &texel, "t"), i);
    EXPECT_EQ(renderer_texture_create(4096, 0, 1, 1, 1, &texel, "4096th"), 4096u);   // 4095 held: it fits
    const uint32_t failures = renderer_texture_failure_count();
    {
        count_submits counting;
        testing::internal::CaptureStdout();
        EXPECT_EQ(renderer_texture_create(4097, 0, 1, 1, 1, &texel, "4097th"), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(submits, 0);
    }
    EXPECT_EQ(renderer_texture_failure_count(), failures);   // refused, not failed
    EXPECT_EQ(renderer_texture_slot_count(), 4096u);
    EXPECT_EQ(renderer_texture_find(17), 17u);
    std::vector<uint32_t> px = draw_tiles({4096});
    EXPECT_EQ(tile_pixel(px, 0, 8, 8), 0x00FF00u);

    renderer_begin_frame(0, 0, 0, 0);
    EXPECT_EQ(renderer_texture_slot_count(), 0u);
    EXPECT_EQ(renderer_texture_find(17), 0u);
    px = draw_tiles({0, 4096});   // the default texture; an old handle binds it too
    EXPECT_EQ(tile_pixel(px, 0, 8, 8), 0xFFFFFFu);
    EXPECT_EQ(tile_pixel(px, 1, 8, 8), 0xFFFFFFu);
}

TEST(TextureGpu, BudgetDropsTheCache) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    renderer_set_texture_budget(1 << 20);
    std::vector<uint32_t> texels = solid(256, 256, 0xFF808080u);   // 256 KB each
    renderer_begin_frame(0, 0, 0, 0);
    for (uint64_t k = 1; k <= 3; k++) ASSERT_NE(renderer_texture_create(k, 0, 256, 256, 1, texels.data(), "t"), 0u);
    renderer_begin_frame(0, 0, 0, 0);   // 768 KB: below the budget
    EXPECT_EQ(renderer_texture_slot_count(), 3u);
    EXPECT_EQ(renderer_texture_find(3), 3u);
    ASSERT_EQ(renderer_texture_create(4, 0, 256, 256, 1, texels.data(), "t"), 4u);
    renderer_begin_frame(0, 0, 0, 0);   // 1 MB reached
    EXPECT_EQ(renderer_texture_slot_count(), 0u);
    EXPECT_EQ(renderer_texture_find(1), 0u);
    std::vector<uint32_t> px = draw_tiles({0});
    EXPECT_EQ(tile_pixel(px, 0, 3, 3), 0xFFFFFFu);
}

// lavapipe is a CPU device: its textures live in this 32-bit process.
TEST(TextureGpu, CpuDeviceBudgetCap) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    ASSERT_TRUE(renderer.cpu_device);
    const uint64_t mb = 1 << 20;
    const uint64_t cases[][2] = {{0, 256 * mb}, {1024 * mb, 256 * mb}, {mb, mb}, {300 * mb, 256 * mb}};
    for (auto& c : cases) {
        renderer_set_texture_budget(c[0]);
        EXPECT_EQ(renderer_texture_budget(), c[1]) << c[0];
    }
}

// DXT1 without BC support fails with its reason; the line on standard output
// comes on the first failure (and every hundredth), so two failures print it
// once when they are the process's first. The cache is dropped next frame.
TEST(TextureGpu, DxtWithoutBcIsRefused) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    ASSERT_TRUE(renderer_bc_textures());   // lavapipe has BC: forced off below
    renderer_texture_force_no_bc(1);
    EXPECT_FALSE(renderer_bc_textures());
    renderer_begin_frame(0, 0, 0, 0);
    std::vector<uint32_t> red = solid(8, 8, 0xFFFF0000u);
    ASSERT_EQ(renderer_texture_create(1, 0, 8, 8, 1, red.data(), "kept"), 1u);
    std::vector<uint8_t> blocks(renderer_texture_data_bytes(1, 8, 8, 1), 0);
    const uint32_t before = renderer_texture_failure_count();
    testing::internal::CaptureStdout();
    EXPECT_EQ(renderer_texture_create(2, 1, 8, 8, 1, blocks.data(), "dxt1"), 0u);
    EXPECT_STREQ(renderer_last_error(), "unsupported texture format 1 (8x8, 1 levels)");
    EXPECT_EQ(renderer_texture_create(3, 1, 8, 8, 1, blocks.data(), "dxt1"), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    renderer_texture_force_no_bc(0);
    std::string expected;
    char line[160];
    for (uint32_t n = before + 1; n <= before + 2; n++)
        if (n == 1 || n % 100 == 0) {
            snprintf(line, sizeof line,
                     "[renderer] cannot create a 8x8 texture (%u failures, 1 textures, 0 MB): dropping the texture "
                     "cache\n",
                     n);
            expected += line;
        }
    EXPECT_EQ(out, expected);
    if (before == 0) {
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    }
    EXPECT_EQ(renderer_texture_find(1), 1u);   // kept until the frame ends
    renderer_begin_frame(0, 0, 0, 0);
    EXPECT_EQ(renderer_texture_slot_count(), 0u);
}

TEST(TextureGpu, UnsupportedFormatsAndSizes) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    std::vector<uint32_t> texels = solid(4097, 1, 0xFFFFFFFFu);
    struct {
        uint32_t format, w, h, levels;
        const char* error;
    } cases[] = {
        {7, 4, 4, 1, "unsupported texture format 7 (4x4, 1 levels)"},
        {0, 0, 4, 1, "unsupported texture format 0 (0x4, 1 levels)"},
        {0, 4, 4, 0, "unsupported texture format 0 (4x4, 0 levels)"},
        {0, 4097, 1, 1, "unsupported texture format 0 (4097x1, 1 levels)"},   // past the largest side (CPU: 4096)
    };
    testing::internal::CaptureStdout();
    for (auto& c : cases) {
        renderer_begin_frame(0, 0, 0, 0);
        ASSERT_EQ(renderer_texture_create(100, 0, 1, 1, 1, texels.data(), "ok"), 1u);
        EXPECT_EQ(renderer_texture_create(101, c.format, c.w, c.h, c.levels, texels.data(), "bad"), 0u);
        EXPECT_STREQ(renderer_last_error(), c.error);
        renderer_begin_frame(0, 0, 0, 0);
        EXPECT_EQ(renderer_texture_slot_count(), 0u) << c.error;   // every failure drops the cache
    }
    testing::internal::GetCapturedStdout();
}

// Formats 0-3 drawn over black with alpha blending: B8G8R8A8 exactly, the BC
// blocks as the CPU decoder reads them (the device may round the
// interpolated colours differently by a step).
TEST(TextureGpu, FormatsDrawn) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    std::mt19937 rng(30);
    const uint32_t formats[] = {0, 1, 2, 3};
    const uint32_t codes[] = {0, TEXFMT_DXT1, TEXFMT_DXT3, TEXFMT_DXT5};
    std::vector<std::vector<uint32_t>> want;
    std::vector<uint32_t> handles;
    renderer_begin_frame(0, 0, 0, 0);
    for (int i = 0; i < 4; i++) {
        std::vector<uint8_t> data(renderer_texture_data_bytes(formats[i], 16, 16, 1));
        for (auto& b : data) b = (uint8_t)rng();
        std::vector<uint32_t> texels(256);
        if (i == 0) {
            memcpy(texels.data(), data.data(), data.size());
        } else {
            texture_desc d = {};
            d.format = codes[i];
            d.width = d.height = 16;
            d.levels = 1;
            d.compressed = 1;
            d.pitch = texfmt_pitch(codes[i], 16);
            ASSERT_EQ(texfmt_decode_level(&d, 0, data.data(), texels.data()), 0);
        }
        want.push_back(texels);
        handles.push_back(renderer_texture_create(0x100 + i, formats[i], 16, 16, 1, data.data(), "t"));
        ASSERT_NE(handles.back(), 0u) << renderer_last_error();
    }
    std::vector<uint32_t> px = draw_tiles(handles);
    for (int i = 0; i < 4; i++) {
        int worst = 0;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                uint32_t t = want[i][y * 16 + x], a = t >> 24, expect = 0;
                for (int s = 0; s < 24; s += 8) expect |= (((t >> s) & 255) * a + 127) / 255 << s;
                int d = channel_distance(tile_pixel(px, i, x, y), expect);
                worst = d > worst ? d : worst;
            }
        EXPECT_LE(worst, i == 0 ? 1 : 2) << "format " << formats[i];
        printf("format %u: largest channel difference %d\n", formats[i], worst);
    }
}

// Levels land at their offsets: a quad drawn at a level's size samples that
// level. The level count asked for is held to what the size allows.
TEST(TextureGpu, LevelsAtTheirOffsets) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    const uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu};
    // B8G8R8A8 16x16, asked for 20 levels: 5 are made.
    std::vector<uint32_t> chain;
    for (uint32_t l = 0, side = 16; l < 5; l++, side /= 2)
        chain.insert(chain.end(), (size_t)side * side, colours[l]);
    ASSERT_EQ(chain.size() * 4, renderer_texture_data_bytes(0, 16, 16, 20));
    // DXT1 16x16 with 3 levels of one colour each (c0 = c1, all indices 0).
    std::vector<uint8_t> blocks;
    const uint16_t dxt[] = {0xF800, 0x07E0, 0x001F};   // red, green, blue in 5:6:5
    for (uint32_t l = 0, side = 16; l < 3; l++, side /= 2)
        for (uint32_t b = 0; b < (side / 4) * (side / 4); b++) {
            const uint8_t block[8] = {(uint8_t)dxt[l], (uint8_t)(dxt[l] >> 8), (uint8_t)dxt[l], (uint8_t)(dxt[l] >> 8)};
            blocks.insert(blocks.end(), block, block + 8);
        }
    renderer_begin_frame(0, 0, 0, 0);
    uint32_t plain = renderer_texture_create(1, 0, 16, 16, 20, chain.data(), "plain");
    uint32_t bc = renderer_texture_create(2, 1, 16, 16, 3, blocks.data(), "bc1");
    ASSERT_NE(plain, 0u) << renderer_last_error();
    ASSERT_NE(bc, 0u) << renderer_last_error();
    renderer_clear(1, 0xFF000000u, 1.0f);
    test_quad quad;
    const int sizes[] = {16, 8, 4, 2, 1};
    for (int l = 0; l < 5; l++) {
        renderer_bind_texture(0, plain);
        quad.draw((float)(l * 12), 0, (float)sizes[l], (float)sizes[l]);
        if (l < 3) {
            renderer_bind_texture(0, bc);
            quad.draw((float)(l * 12), 32, (float)sizes[l], (float)sizes[l]);
        }
    }
    int rc;
    std::vector<uint32_t> px = frame_read(64, 64, &rc);
    ASSERT_EQ(rc, 0) << renderer_last_error();
    for (int l = 0; l < 5; l++) {
        // At a level's size the level of detail is that level's, up to rounding.
        EXPECT_LE(channel_distance(px[(size_t)(sizes[l] / 2) * 64 + l * 12 + sizes[l] / 2], colours[l]), 2)
            << "level " << l;
        if (l < 3) {
            EXPECT_LE(channel_distance(px[(size_t)(32 + sizes[l] / 2) * 64 + l * 12 + sizes[l] / 2], colours[l]), 2)
                << "bc level " << l;
        }
    }
}

// Handles up to the slot count bind as they are, larger ones the default
// texture; stages past 3 are ignored. A cache cleared by hand keeps its
// default texture.
TEST(TextureGpu, BindingAndTheDefaultTexture) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    renderer_begin_frame(0, 0, 0, 0);
    std::vector<uint32_t> red = solid(2, 2, 0xFFFF0000u);
    ASSERT_EQ(renderer_texture_create(9, 0, 2, 2, 1, red.data(), "red"), 1u);
    renderer_bind_texture(4, 1);   // ignored
    std::vector<uint32_t> px = draw_tiles({1, 2, 0x7FFF, 0});
    const uint32_t want[] = {0xFF0000, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    for (int i = 0; i < 4; i++) EXPECT_EQ(tile_pixel(px, i, 8, 8), want[i]) << i;

    renderer_begin_frame(0, 0, 0, 0);
    renderer_texture_cache_clear();
    EXPECT_EQ(renderer_texture_slot_count(), 0u);
    px = draw_tiles({0, 1});
    EXPECT_EQ(tile_pixel(px, 0, 8, 8), 0xFFFFFFu);
    EXPECT_EQ(tile_pixel(px, 1, 8, 8), 0xFFFFFFu);
}
