// Renderer bring-up: the pure choices as tables, and bring-up, clears and
// read-back on the device the environment selects (lavapipe in the suite).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "render_test.h"

// ---- pure choices ----

TEST(RendererChoice, SamplesAgainstSupportedMasks) {
    struct {
        int option;
        uint32_t colour, depth;
        int want;
    } cases[] = {
        {6, 0x7, 0x7, 4},      {1, 0x7F, 0x7F, 1},  {0, 0x7F, 0x7F, 1},   {8, 0x5, 0x5, 4},
        {2, 0x5, 0x5, 1},      {64, 0x7F, 0x7F, 64}, {64, 0x7F, 0x1F, 16}, {16, 0x15, 0x7F, 16},
        {3, 0x7, 0x7, 2},      {8, 0x1, 0x1, 1},     {32, 0x2B, 0x0F, 8},
    };
    for (auto& c : cases)
        EXPECT_EQ(renderer_choose_samples(c.option, c.colour, c.depth), c.want)
            << c.option << " " << c.colour << " " << c.depth;
}

// The option is first rounded down to a factor of 1, 2 or 4 (3 gives 2, 5 gives 4), then halved
// until both scaled sides fit. A side equal to the limit still fits: 2048 x 2 = 4096 keeps 2,
// while 2049 x 2 = 4098 drops to 1. Either side can force the drop: at factor 4, 1024 x 1025 fails
// on its height (4100) and gets 2.
TEST(RendererChoice, SupersampleAgainstOutputAndLargestSide) {
    struct {
        int option;
        int32_t w, h;
        uint32_t side;
        int want;
    } cases[] = {
        {4, 2560, 1440, 8192, 2}, {4, 640, 480, 4096, 4},  {0, 640, 480, 4096, 1},  {1, 640, 480, 4096, 1},
        {2, 640, 480, 4096, 2},   {3, 640, 480, 4096, 2},  {5, 640, 480, 4096, 4},  {2, 2049, 100, 4096, 1},
        {4, 1024, 1025, 4096, 2}, {4, 4096, 10, 4096, 1},  {2, 2048, 2048, 4096, 2}, {4, 100, 3000, 4096, 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(renderer_choose_supersample(c.option, c.w, c.h, c.side), c.want)
            << c.option << " " << c.w << "x" << c.h << " " << c.side;
}

// The factor is halved until the frame images fit the budget, passed here as 256 MB. The side
// limit plays no part in this function.
TEST(RendererChoice, CpuFrameBudget) {
    const uint64_t mb = 1 << 20;
    // A pixel costs 8 bytes with one sample and 36 with four, which is 4 x 8 for the samples plus
    // 4 more. The factor scales both sides, so doubling it costs four times the memory.
    EXPECT_EQ(renderer_frame_image_bytes(640, 480, 1, 1), 640u * 480 * 8);
    EXPECT_EQ(renderer_frame_image_bytes(640, 480, 2, 4), 1280u * 960 * 36);
    struct {
        int factor;
        int32_t w, h;
        int samples;
        int want;
    } cases[] = {
        {2, 1920, 1080, 4, 1},   // 3840x2160 x 36 bytes = 285 MB
        {2, 1920, 1080, 1, 2},   // 3840x2160 x 8 bytes = 63 MB
        {4, 1920, 1080, 1, 4},   // 7680x4320 x 8 = 253 MB (the side cap halves it apart)
        {4, 1280, 720, 1, 4},    // 5120x2880 x 8 = 112 MB
        {4, 1280, 720, 4, 2},    // 5120x2880 x 36 = 506 MB; 2560x1440 x 36 = 126 MB
        {1, 4096, 4096, 4, 1},
    };
    // The last row needs 4096 x 4096 x 36 bytes = 576 MB, over the budget, and still wants 1: the
    // factor has no step below 1, so the cap cannot turn a size down.
    for (auto& c : cases)
        EXPECT_EQ(renderer_cap_supersample(c.factor, c.w, c.h, c.samples, 256 * mb), c.want)
            << c.factor << " " << c.w << "x" << c.h << " " << c.samples;
}

// 0 selects the default of 2; other values are clamped to 1..3, so 5 gives 3 and -1 gives 1.
TEST(RendererChoice, SlotCount) {
    const int cases[][2] = {{0, 2}, {1, 1}, {2, 2}, {3, 3}, {5, 3}, {-1, 1}};
    for (auto& c : cases) EXPECT_EQ(renderer_choose_slot_count(c[0]), c[1]) << c[0];
}

// Vendor 0x10DE packs its version as 10, 8, 8 and 6 bits, and the lowest 6 are not reported. The
// other vendors listed use Vulkan's 10, 10 and 12 bits. The all-ones versions show each field's
// full width, so a wrong shift or mask cannot pass: 1023, 255, 255 against 1023, 1023, 4095.
TEST(RendererChoice, VersionSplit) {
    struct {
        uint32_t vendor, version, major, minor, patch;
    } cases[] = {
        {0x10DE, (535u << 22) | (113u << 14) | (1u << 6), 535, 113, 1},
        {0x10DE, 0xFFFFFFFFu, 1023, 255, 255},
        {0x8086, (23u << 22) | (2u << 12) | 1u, 23, 2, 1},   // Linux: the standard split
        {0x10005, (22u << 22) | (3u << 12) | 6u, 22, 3, 6},
        {0x1002, 0xFFFFFFFFu, 1023, 1023, 4095},
    };
    for (auto& c : cases) {
        uint32_t a, b, p;
        renderer_split_version(c.vendor, c.version, &a, &b, &p);
        EXPECT_EQ(a, c.major) << std::hex << c.vendor;
        EXPECT_EQ(b, c.minor) << std::hex << c.vendor;
        EXPECT_EQ(p, c.patch) << std::hex << c.vendor;
    }
}

// Passes 0 and 1 look for a device that can present, discrete first and then any type; passes 2
// and 3 do the same for offscreen use. Without a surface the search starts at pass 2. gave_up is
// set when a surface was asked for but no device could present to it, even if an offscreen device
// is then found.
TEST(RendererChoice, DeviceOverFakeLists) {
    // The values equal those of VkPhysicalDeviceType.
    enum { INTEGRATED = 1, DISCRETE = 2, CPU = 4 };
    // A candidate lists its type, whether it has the swapchain extension, its graphics queue
    // family and its presenting queue family, with -1 for no such family. Presenting passes return
    // the last one, offscreen passes the graphics one: {DISCRETE, 1, 0, 3} yields family 3 in pass
    // 0.
    typedef renderer_device_candidate d;
    struct {
        const char* what;
        std::vector<d> list;
        int surface;
        int index, family, pass, gave_up;
    } cases[] = {
        {"empty", {}, 0, -1, 0, 0, 0},
        {"offscreen takes the discrete GPU", {{CPU, 0, 0, -1}, {DISCRETE, 0, 1, -1}}, 0, 1, 1, 2, 0},
        {"offscreen any device", {{CPU, 0, 0, -1}, {INTEGRATED, 0, 2, -1}}, 0, 0, 0, 3, 0},
        {"no graphics queue", {{CPU, 0, -1, -1}}, 0, -1, 0, 0, 0},
        {"presenting discrete first", {{INTEGRATED, 1, 0, 0}, {DISCRETE, 1, 0, 3}}, 1, 1, 3, 0, 0},
        {"discrete without swapchain", {{DISCRETE, 0, 0, 0}, {INTEGRATED, 1, 0, 1}}, 1, 1, 1, 1, 0},
        {"nobody presents", {{INTEGRATED, 1, 0, -1}, {DISCRETE, 1, 2, -1}}, 1, 1, 2, 2, 1},
        {"no surface skips present passes", {{INTEGRATED, 1, 0, 0}}, 0, 0, 0, 3, 0},
        {"surface and nothing at all", {{CPU, 0, -1, -1}}, 1, -1, 0, 0, 1},
    };
    for (auto& c : cases) {
        int family = 0, pass = 0, gave_up = 0;
        int i = renderer_choose_device(c.list.data(), (int)c.list.size(), c.surface, &family, &pass, &gave_up);
        EXPECT_EQ(i, c.index) << c.what;
        EXPECT_EQ(gave_up, c.gave_up) << c.what;
        // Family and pass mean something only when a device was chosen, so the rows that want -1
        // leave them unchecked.
        if (i >= 0) {
            EXPECT_EQ(family, c.family) << c.what;
            EXPECT_EQ(pass, c.pass) << c.what;
        }
    }
}

// These calls must work with no device. The slot count follows the options at once, before any
// bring-up, with the same clamping as in SlotCount.
TEST(RendererChoice, NotUpAccessors) {
    EXPECT_EQ(renderer_supersample(), 1);
    EXPECT_EQ(renderer_sharpen_level(), 0);
    EXPECT_FALSE(renderer_has_swapchain());
    EXPECT_EQ(renderer_end_frame(0, 0), -1);
    EXPECT_STREQ(renderer_last_error(), "renderer not initialized");
    renderer_options o = {};
    o.samples = 1;
    o.frames_in_flight = 5;
    renderer_set_options(&o);
    EXPECT_EQ(renderer_frames_in_flight(), 3);
    o.frames_in_flight = 0;
    renderer_set_options(&o);
    EXPECT_EQ(renderer_frames_in_flight(), 2);
    double a = renderer_time_ms(), b = renderer_time_ms();
    EXPECT_GE(b, a);
}

// ---- on the device ----

TEST(RendererGpu, InitAtVgaNamesTheDevice) {
    renderer_up up(options_with(1));
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    // Only the prefix is compared, because the rest of the name varies with the installed driver.
    EXPECT_EQ(strncmp(renderer_device_name(), "llvmpipe", 8), 0) << renderer_device_name();
    EXPECT_NE(strstr(renderer_device_name(), " (driver "), nullptr);
    int32_t w, h;
    renderer_output_size(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(renderer_samples(), 1);
    EXPECT_EQ(renderer_supersample(), 1);
    EXPECT_EQ(renderer_frames_in_flight(), 2);
    EXPECT_FALSE(renderer_has_swapchain());
    EXPECT_EQ(renderer_pipeline_count(), 2u);   // the warm-up pair
}

TEST(RendererGpu, SampleCounts) {
    // The device offers 1 and 4 samples only, so 8 falls to 4 and 2 falls to 1. Each pass of the
    // loop destroys its renderer_up, which shuts the renderer down; otherwise the next init would
    // keep the old sample count.
    const int cases[][2] = {{8, 4}, {2, 1}, {4, 4}, {1, 1}};
    for (auto& c : cases) {
        renderer_up up(options_with(c[0]));
        ASSERT_EQ(up.rc, 0) << renderer_last_error();
        EXPECT_EQ(renderer_samples(), c[1]) << c[0];
    }
}

TEST(RendererGpu, InitTwiceChangesNothing) {
    renderer_up up(options_with(4));
    ASSERT_EQ(up.rc, 0);
    VkDevice device = renderer.device;
    // Held as a string of its own, so that the later comparison is between texts and would notice
    // a name buffer rewritten in place.
    std::string name = renderer_device_name();
    renderer_options other = options_with(1);
    other.width = 320;
    // Options set while the renderer is up leave the running one alone: the sample count stays 4
    // and the output 640 wide, although init is called again and returns 0.
    renderer_set_options(&other);
    EXPECT_EQ(renderer_init(800, 600), 0);
    EXPECT_EQ(renderer.device, device);
    EXPECT_EQ(name, renderer_device_name());
    EXPECT_EQ(renderer_samples(), 4);
    int32_t w, h;
    renderer_output_size(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(renderer.target_width, 640);
}

// Calls init directly, since a refused size must leave no device behind to shut down.
TEST(RendererGpu, BadTargetSize) {
    renderer_options o = options_with(1);
    renderer_set_options(&o);
    EXPECT_EQ(renderer_init(0, 480), -1);
    EXPECT_STREQ(renderer_last_error(), "bad target size 0x480");
    EXPECT_EQ(renderer_init(640, -2), -1);
    EXPECT_STREQ(renderer_last_error(), "bad target size 640x-2");
    EXPECT_TRUE(renderer.device == VK_NULL_HANDLE);
}

// A clear's alpha is dropped and the read-back's top byte is always zero, in
// every frame-image arrangement: plain, MSAA, supersampled, own output size,
// sharpened, and with each frame-slot count.
TEST(RendererGpu, ClearReadsBackEverywhere) {
    // A zero leaves the setting at its default: output size equal to the target, no supersampling,
    // no sharpening, two slots. One flat colour comes through scaling and sharpening unchanged,
    // which is why every row can be compared exactly.
    struct {
        const char* what;
        int samples, supersample, width, height, sharpen, slots;
    } cases[] = {
        {"plain", 1, 0, 0, 0, 0, 0},      {"msaa 4", 4, 0, 0, 0, 0, 1}, {"supersample 2", 1, 2, 0, 0, 0, 3},
        {"supersample 4", 4, 4, 0, 0, 0, 2}, {"output 320x200", 1, 0, 320, 200, 0, 0},
        {"sharpen 100", 1, 0, 0, 0, 100, 0}, {"sharpen over supersample", 1, 2, 0, 0, 40, 0},
    };
    for (auto& c : cases) {
        renderer_options o = options_with(c.samples);
        o.supersample = c.supersample;
        o.width = c.width;
        o.height = c.height;
        o.sharpen = c.sharpen;
        o.frames_in_flight = c.slots;
        renderer_up up(o);
        ASSERT_EQ(up.rc, 0) << c.what << ": " << renderer_last_error();
        int32_t w, h;
        renderer_output_size(&w, &h);
        if (c.sharpen) {
            EXPECT_EQ(renderer_sharpen_level(), c.sharpen) << c.what;
        }
        // The alpha bytes differ from frame to frame and must all read back as 0: 0x80112233
        // becomes 0x00112233. Four frames outnumber the three slots allowed at most, so some slot
        // is used again in every row.
        const uint32_t colours[] = {0x80112233u, 0xFFFFFFFFu, 0x00000000u, 0x7F00FF80u};
        for (int frame = 0; frame < 4; frame++) {
            renderer_begin_frame(0, 0, 0, 0);
            renderer_clear(3, colours[frame], 1.0f);
            int rc;
            std::vector<uint32_t> px = frame_read(w, h, &rc);
            ASSERT_EQ(rc, 0) << c.what << ": " << renderer_last_error();
            EXPECT_EQ(count_not(px, colours[frame] & 0x00FFFFFFu), 0)
                << c.what << " frame " << frame << " first " << std::hex << px[0];
        }
    }
}

// The guest back buffer reaches the picture: copied straight into the frame
// image, or drawn as a full-screen quad when the frame has images of its own.
TEST(RendererGpu, BackBufferReachesThePicture) {
    const int32_t w = 64, h = 48;
    // Each pixel has a value of its own, so a flip, a shift or a wrong pitch shows up. x * 4
    // reaches 252 and y * 5 reaches 235, both within a byte. Pixel (3, 2) is 0xAA0C000A and must
    // read back as 0x000C000A.
    std::vector<uint32_t> guest((size_t)w * h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) guest[(size_t)y * w + x] = 0xAA000000u | (uint32_t)(x * 4) << 16 | (uint32_t)(y * 5);
    struct {
        const char* what;
        int samples;
    } cases[] = {{"copied", 1}, {"quad under MSAA", 4}};
    for (auto& c : cases) {
        renderer_up up(options_with(c.samples), w, h);
        ASSERT_EQ(up.rc, 0) << renderer_last_error();
        renderer_begin_frame(guest.data(), w, h, w * 4);
        int rc;
        std::vector<uint32_t> px = frame_read(w, h, &rc);
        ASSERT_EQ(rc, 0) << renderer_last_error();
        // Mismatches are counted so that a broken picture gives one failure, not up to 3072.
        int wrong = 0;
        for (size_t i = 0; i < px.size(); i++) wrong += px[i] != (guest[i] & 0x00FFFFFFu);
        EXPECT_EQ(wrong, 0) << c.what;
        // Runs on the same renderer right after a full picture, so leftovers of the previous frame
        // would be noticed.
        renderer_begin_frame(0, 0, 0, 0);   // null: zeros (copied) or the cleared frame (quad)
        px = frame_read(w, h, &rc);
        EXPECT_EQ(count_not(px, 0), 0) << c.what;
    }
}

// lavapipe is a CPU device: its frame images live in this 32-bit process.
TEST(RendererGpu, CpuDeviceCaps) {
    struct {
        // At 1920x1080, factor 4 would make a side of 7680, past 4096, so it drops to 2. With four
        // samples, 3840x2160 x 36 bytes is 285 MB, which the memory budget cuts down to 1.
        int samples, supersample, want;
    } cases[] = {{1, 2, 2}, {1, 4, 2}, {4, 4, 1}};
    for (auto& c : cases) {
        renderer_options o = options_with(c.samples);
        o.supersample = c.supersample;
        o.width = 1920;
        o.height = 1080;
        renderer_up up(o);
        ASSERT_EQ(up.rc, 0) << renderer_last_error();
        ASSERT_TRUE(renderer.cpu_device);
        EXPECT_EQ(renderer.max_image_side, 4096u);
        EXPECT_EQ(renderer_supersample(), c.want) << c.samples << " " << c.supersample;
    }
}

// The inner block ends the renderer_up's life, and the checks after it read the state left by
// shutdown. The options are all set away from their defaults first, so a value that was not reset
// would stand out.
TEST(RendererGpu, ShutdownReturnsTheInitialState) {
    {
        renderer_options o = options_with(4);
        o.supersample = 2;
        o.frames_in_flight = 3;
        o.anisotropy = 16;
        renderer_up up(o);
        ASSERT_EQ(up.rc, 0);
        EXPECT_EQ(renderer_supersample(), 2);
        EXPECT_EQ(renderer_frames_in_flight(), 3);
        EXPECT_GT(renderer_anisotropy(), 1.0f);
    }
    EXPECT_TRUE(renderer.device == VK_NULL_HANDLE);
    EXPECT_TRUE(renderer.instance == VK_NULL_HANDLE);
    EXPECT_EQ(renderer_samples(), 1);
    EXPECT_EQ(renderer_supersample(), 1);
    EXPECT_EQ(renderer_anisotropy(), 1.0f);
    EXPECT_EQ(renderer.slot_count, 1);
    EXPECT_EQ(renderer.max_image_side, 4096u);
    EXPECT_STREQ(renderer_device_name(), "");
    EXPECT_NE(renderer.module, nullptr);   // the loader stays loaded
    EXPECT_EQ(renderer_program_count(), 0u);
}

// A window whose surface cannot be made: the renderer comes up offscreen.
static int32_t no_surface(void*, uint64_t* surface) {
    *surface = 0;
    return -1;
}

// Losing the window surface never fails bring-up: the renderer comes up
// offscreen and the note says why.
TEST(RendererGpu, SurfaceLosses) {
    // The first row passes instance creation and fails in the callback. The second fails earlier:
    // -7 is VK_ERROR_EXTENSION_NOT_PRESENT, and bring-up goes on with an instance that lacks the
    // window extensions.
    struct {
        const char* extension;
        const char* note;
    } cases[] = {
        {"VK_KHR_surface", "window surface creation failed"},
        {"VK_KHR_no_such_extension", "instance without the window extensions (-7)"},
    };
    for (auto& c : cases) {
        // Declared before the renderer_up, so the array the options point to outlives the
        // renderer.
        const char* ext[] = {c.extension};
        renderer_options o = options_with(1);
        o.extension_names = ext;
        o.extension_count = 1;
        o.create_surface = no_surface;
        renderer_up up(o);
        ASSERT_EQ(up.rc, 0) << renderer_last_error();
        EXPECT_FALSE(renderer_has_swapchain());
        EXPECT_STREQ(renderer_present_mode_name(), c.note);
    }
}

TEST(RendererGpu, TimingsOfAFrame) {
    renderer_up up(options_with(1));
    ASSERT_EQ(up.rc, 0);
    renderer_begin_frame(0, 0, 0, 0);
    renderer_clear(1, 0xFF000000u, 1.0f);
    int rc;
    // The pixels are not needed, but the read-back must come before the timings are asked for, as
    // it produces the wait checked in t[1].
    frame_read(640, 480, &rc);
    ASSERT_EQ(rc, 0);
    float t[4];
    renderer_frame_timings(t);
    for (int i = 0; i < 3; i++) EXPECT_GE(t[i], 0.0f) << i;
    EXPECT_GT(t[1], 0.0f);   // the read-back waits for the GPU
    EXPECT_EQ(t[3], 0.0f);
}

// Run with VK_ICD_FILENAMES naming a file that does not exist.
TEST(RendererNoIcd, FailsWithTheReason) {
    renderer_options o = options_with(1);
    renderer_set_options(&o);
    EXPECT_EQ(renderer_init(640, 480), -1);
    printf("reason: %s\n", renderer_last_error());
    // Which reason appears depends on the Vulkan loader: it may refuse to create an instance
    // without a driver, or create one that lists no devices.
    EXPECT_TRUE(strstr(renderer_last_error(), "vkCreateInstance failed (") ||
                strstr(renderer_last_error(), "no Vulkan physical device"))
        << renderer_last_error();
    EXPECT_TRUE(renderer.device == VK_NULL_HANDLE);
    // In the second case an instance had already been made, so the null handle shows that a failed
    // init destroys what it created.
    EXPECT_TRUE(renderer.instance == VK_NULL_HANDLE);
}

// Proves the validation check sees an error: a buffer of size 0 is invalid.
TEST(RendererPlanted, ValidationErrorIsSeen) {
    renderer_up up(options_with(1));
    ASSERT_EQ(up.rc, 0);
    VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = 0;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer b = VK_NULL_HANDLE;
    // Validation reports the error but need not stop the call, so the driver may still return a
    // buffer. It is destroyed while the device exists, to keep a leak report from joining the
    // planted error.
    if (renderer.vk.vkCreateBuffer(renderer.device, &bi, 0, &b) == VK_SUCCESS && b)
        renderer.vk.vkDestroyBuffer(renderer.device, b, 0);
}

// Proves synchronization validation is on: two clears of one image with no
// barrier between them are a write-after-write hazard.
TEST(RendererPlantedSync, HazardIsSeen) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0);
    ASSERT_EQ(renderer_one_shot_begin(), 0);
    VkCommandBuffer cmd = renderer.one_shot;
    // This barrier gives the image the layout the clears need and covers the first clear, which
    // leaves the missing barrier between the two clears as the only error.
    renderer_image_barrier(cmd, renderer.colour.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearColorValue zero = {};
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    for (int i = 0; i < 2; i++)
        renderer.vk.vkCmdClearColorImage(cmd, renderer.colour.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1,
                                         &range);
    // The hazard is only reported, so the submission itself must still succeed.
    EXPECT_EQ(renderer_one_shot_submit(), 0);
}
