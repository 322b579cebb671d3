// Presentation's pure parts as tables: the swapchain's choices and letterbox,
// the letterbox rectangle of the video layer, the DISPLAY rule and backend
// selection over fake backends, and the null backend.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "render/renderer_internal.h"
#include "render/video.h"

// ---- swapchain ----

TEST(SwapchainChoice, LetterboxBlitRectangles) {
    // The expected values are two corners, not a position and a size: x1 - x0 is the picture's
    // width. 640x480 in 1920x1080 is as high as the window and 1080 * 640 / 480 = 1440 wide, so it
    // runs from (1920 - 1440) / 2 = 240 to 240 + 1440 = 1680. The scaled side is rounded to the
    // nearest pixel and the left or top margin is rounded down: 533 in 900 leaves 367, so x0 is
    // 183 and x1 is 716.
    struct {
        int32_t ow, oh;
        uint32_t w, h;
        int32_t x0, y0, x1, y1;
    } cases[] = {
        {640, 480, 1920, 1080, 240, 0, 1680, 1080},   // pillarbox
        {1280, 720, 1280, 1024, 0, 152, 1280, 872},   // letterbox
        {640, 480, 640, 480, 0, 0, 640, 480},         // same size
        {640, 480, 1280, 960, 0, 0, 1280, 960},       // same aspect
        {640, 480, 900, 400, 183, 0, 716, 400},       // 533.33 wide: nearest
        {640, 480, 500, 700, 0, 162, 500, 537},       // 375 high, odd remainder halved down
        {640, 480, 1, 1, 0, 0, 1, 1},
        {640, 480, 3, 1000, 0, 499, 3, 501},          // 2.25 high rounds to 2
        {1, 1000, 1000, 10, 500, 0, 500, 10},         // a picture thinner than a pixel rounds to none
    };
    for (auto& c : cases) {
        VkOffset3D o[2];
        renderer_swapchain_blit_rect(c.ow, c.oh, c.w, c.h, o);
        EXPECT_EQ(o[0].x, c.x0) << c.ow << "x" << c.oh << " in " << c.w << "x" << c.h;
        EXPECT_EQ(o[0].y, c.y0) << c.ow << "x" << c.oh << " in " << c.w << "x" << c.h;
        EXPECT_EQ(o[1].x, c.x1) << c.ow << "x" << c.oh << " in " << c.w << "x" << c.h;
        EXPECT_EQ(o[1].y, c.y1) << c.ow << "x" << c.oh << " in " << c.w << "x" << c.h;
        // A Vulkan blit of a 2D image needs a depth range of 0 to 1; equal z values would make the
        // region empty.
        EXPECT_EQ(o[0].z, 0);
        EXPECT_EQ(o[1].z, 1);
    }
}

TEST(SwapchainChoice, SurfaceFormatByPreferenceAndBlit) {
    const VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    const VkFormat B = VK_FORMAT_B8G8R8A8_UNORM, R = VK_FORMAT_R8G8B8A8_UNORM, A = VK_FORMAT_A2B10G10R10_UNORM_PACK32,
                   BS = VK_FORMAT_B8G8R8A8_SRGB, RS = VK_FORMAT_R8G8B8A8_SRGB, O = VK_FORMAT_R5G6B5_UNORM_PACK16;
    // want is an index into the offered list, not into the preference order, and -1 means no
    // usable format. The blit mask follows the preference order: bit 0 stands for B8G8R8A8_UNORM,
    // so 0x1E rules that format out and {B, R} gives index 1. The order of the offered list does
    // not decide: {RS, BS} still gives BS.
    struct {
        std::vector<VkFormat> offered;
        uint32_t blit;
        int want;
        const char* name;
    } cases[] = {
        {{BS, B}, 0x1F, 1, "B8G8R8A8_UNORM"},
        {{RS, R, A}, 0x1F, 1, "R8G8B8A8_UNORM"},
        {{RS, A}, 0x1F, 1, "A2B10G10R10_UNORM"},
        {{BS}, 0x1F, 0, "B8G8R8A8_SRGB (gamma applied twice)"},
        {{RS, BS}, 0x1F, 1, "B8G8R8A8_SRGB (gamma applied twice)"},
        {{RS}, 0x1F, 0, "R8G8B8A8_SRGB (gamma applied twice)"},
        {{B, R}, 0x1E, 1, "R8G8B8A8_UNORM"},   // B8G8R8A8 cannot be blitted to
        {{B, BS}, 0x1E, 1, "B8G8R8A8_SRGB (gamma applied twice)"},
        {{O}, 0x1F, -1, 0},
        {{B}, 0x00, -1, 0},
        {{}, 0x1F, -1, 0},
    };
    for (auto& c : cases) {
        std::vector<VkSurfaceFormatKHR> list;
        for (VkFormat f : c.offered) list.push_back({f, srgb});
        int i = renderer_choose_surface_format(list.data(), (uint32_t)list.size(), c.blit);
        EXPECT_EQ(i, c.want) << list.size() << " formats, blit mask " << c.blit;
        // A refused list gives -1, which must not index the list; those rows hold a null name as
        // well.
        if (i >= 0) {
            EXPECT_STREQ(renderer_surface_format_name(list[i].format), c.name);
        }
    }
    EXPECT_STREQ(renderer_surface_format_name(O), "other format");
    // The two ends of the preference order are pinned here, because the positions also give the
    // blit mask its meaning; moving an entry means changing the masks in the table.
    EXPECT_EQ(renderer_surface_format_preference(0), B);
    EXPECT_EQ(renderer_surface_format_preference(RENDERER_SURFACE_FORMATS - 1), RS);
}

TEST(SwapchainChoice, PresentModeFallsBackToFifo) {
    const VkPresentModeKHR F = VK_PRESENT_MODE_FIFO_KHR, M = VK_PRESENT_MODE_MAILBOX_KHR,
                           I = VK_PRESENT_MODE_IMMEDIATE_KHR, FR = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    // Options are 0 auto, 1 fifo, 2 mailbox and 3 immediate. Auto takes mailbox if it is offered
    // and otherwise fifo, even where immediate is on offer. A missing immediate mode falls back to
    // plain fifo and not to the relaxed kind, and an empty list still gives fifo, the mode Vulkan
    // requires of every surface.
    struct {
        int option;
        std::vector<VkPresentModeKHR> offered;
        VkPresentModeKHR want;
        const char* text;
    } cases[] = {
        {0, {F, M, I}, M, "mailbox"},   {2, {I, M, F}, M, "mailbox"},   {1, {M, I, F}, F, "fifo"},
        {3, {F, I}, I, "immediate"},    {3, {F, M}, F, "fifo"},         {0, {F, I}, F, "fifo"},
        {2, {F}, F, "fifo"},            {0, {}, F, "fifo"},             {3, {FR, F}, F, "fifo"},
        {7, {M, F}, M, "mailbox"},      // out of range: the auto choice
    };
    for (auto& c : cases) {
        VkPresentModeKHR m = renderer_choose_present_mode(c.option, c.offered.data(), (uint32_t)c.offered.size());
        EXPECT_EQ(m, c.want) << "option " << c.option << ", " << c.offered.size() << " modes";
        EXPECT_STREQ(renderer_present_mode_text(m), c.text);
    }
}

TEST(SwapchainChoice, ImageCountAndCompositeAlpha) {
    // Columns are the surface's minimum, its maximum and the expected count: one more than the
    // minimum, held to the maximum, where a maximum of 0 means no limit. {2, 0} gives 3, while {3,
    // 3} would give 4 and is cut to 3.
    const uint32_t counts[][3] = {{2, 0, 3}, {2, 8, 3}, {3, 3, 3}, {1, 2, 2}, {4, 0, 5}, {0, 0, 1}, {16, 16, 16}};
    for (auto& c : counts) EXPECT_EQ(renderer_swapchain_image_count(c[0], c[1]), c[2]) << c[0] << " " << c[1];
    // The lowest set bit of the supported mask wins: 0xE has 0x2, 0x4 and 0x8, so 0x2 is chosen.
    const uint32_t alpha[][2] = {{0xF, 0x1}, {0x1, 0x1}, {0xE, 0x2}, {0xC, 0x4}, {0x8, 0x8}, {0xA, 0x2}};
    for (auto& c : alpha) EXPECT_EQ((uint32_t)renderer_choose_composite_alpha(c[0]), c[1]) << c[0];
}

// ---- video ----

TEST(VideoUnit, FitRect) {
    // Unlike the swapchain's corners, video_rect holds a position and a size. The size is rounded
    // with halves going up and the margin is rounded down: 16:9 in 1001x1000 is 563 high, and
    // (1000 - 563) / 2 = 218.5 becomes 218. The 50000 row needs 64-bit products, since 50000 *
    // 60000 is 3,000,000,000. A zero or negative input on either side gives an all-zero rectangle.
    struct {
        int32_t aw, ah, w, h;
        video_rect want;
    } cases[] = {
        {16, 9, 640, 480, {0, 60, 640, 360}},
        {4, 3, 1920, 1080, {240, 0, 1440, 1080}},
        {4, 3, 640, 480, {0, 0, 640, 480}},
        {16, 9, 1280, 720, {0, 0, 1280, 720}},
        {640, 480, 900, 400, {183, 0, 533, 400}},
        {16, 9, 1001, 1000, {0, 218, 1001, 563}},   // 563.06
        {4, 3, 5, 1000, {0, 498, 5, 4}},            // 3.75 rounds up
        {2, 1, 3, 1000, {0, 499, 3, 2}},            // 1.5: a half goes up
        {1, 2, 1000, 3, {499, 0, 2, 3}},
        {100000, 1, 1000, 1000, {0, 500, 1000, 0}},  // far wider than the area
        {50000, 50000, 70000, 60000, {5000, 0, 60000, 60000}},   // products past 2^31
        {0, 9, 640, 480, {0, 0, 0, 0}},
        {16, 0, 640, 480, {0, 0, 0, 0}},
        {16, 9, 0, 480, {0, 0, 0, 0}},
        {16, 9, 640, 0, {0, 0, 0, 0}},
        {-16, 9, 640, 480, {0, 0, 0, 0}},
        {16, 9, 640, -480, {0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        // Filled with sevens so that the all-zero rows fail if the call returns without writing
        // the rectangle.
        video_rect r = {7, 7, 7, 7};
        video_fit_rect(c.aw, c.ah, c.w, c.h, &r);
        EXPECT_EQ(r.x, c.want.x) << c.aw << ":" << c.ah << " in " << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.want.y) << c.aw << ":" << c.ah << " in " << c.w << "x" << c.h;
        EXPECT_EQ(r.width, c.want.width) << c.aw << ":" << c.ah << " in " << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.want.height) << c.aw << ":" << c.ah << " in " << c.w << "x" << c.h;
    }
}

TEST(VideoUnit, RemoteDisplay) {
    // The part before the colon decides: empty or "unix" is local, and another host counts as
    // remote, loopback names included. Without a colon, "unix" is no longer the local prefix.
    struct {
        const char* display;
        int remote;
    } cases[] = {
        {0, 0},           {"", 0},           {":0", 0},          {":1.0", 0},         {"unix:0", 0},
        {"unix:10.0", 0}, {"otherhost:0", 1}, {"127.0.0.1:3", 1}, {"localhost:10.0", 1}, {"[::1]:0", 1},
        {"unix", 1},      // a host named unix
    };
    for (auto& c : cases) EXPECT_EQ(video_display_is_remote(c.display), c.remote) << (c.display ? c.display : "null");
}

// Fake backends that note their calls and start as told.
static std::string calls;
// What the fake inits return: 0 starts the backend, -1 makes the selection go on to its next
// choice.
static int x11_result, sdl_result;
static int fake_x11_init(int32_t w, int32_t h, const char*) {
    calls += "x11.init(" + std::to_string(w) + "x" + std::to_string(h) + ") ";
    return x11_result;
}
static int fake_sdl_init(int32_t, int32_t, const char*) {
    calls += "sdl.init ";
    return sdl_result;
}
static void fake_present(const uint32_t*, int32_t w, int32_t, uint32_t) { calls += "present(" + std::to_string(w) + ") "; }
// Answers 0 where the null backend answers 1, so a test can tell a forwarded poll from the default
// answer.
static int fake_poll(void) {
    calls += "poll ";
    return 0;
}
static void fake_shutdown(void) { calls += "shutdown "; }
// Both fakes share present, poll and shutdown, so in the call log only the init entries tell which
// backend was used.
static const video_backend fake_x11 = {"x11", fake_x11_init, fake_present, fake_poll, fake_shutdown};
static const video_backend fake_sdl = {"sdl", fake_sdl_init, fake_present, fake_poll, fake_shutdown};

// Swaps in the fakes for each test and restores DISPLAY afterwards; both are state of the whole
// process and would otherwise leak into later tests.
struct VideoSelect : ::testing::Test {
    std::string saved;
    int had_display = 0;
    void SetUp() override {
        // The value is copied because a later setenv may invalidate getenv's pointer. had_display
        // keeps an unset variable apart from an empty one, which saved alone could not.
        const char* d = getenv("DISPLAY");
        had_display = d != 0;
        if (d) saved = d;
        video_backends_seam(&fake_x11, &fake_sdl);
    }
    void TearDown() override {
        // Shut down while the fakes are still installed, so that no fake stays active once the
        // seam is cleared.
        video_shutdown();
        video_backends_seam(0, 0);
        if (had_display) setenv("DISPLAY", saved.c_str(), 1);
        else unsetenv("DISPLAY");
    }
};

TEST_F(VideoSelect, ByNameAndDisplay) {
    // calls is the exact log of inits, in order. For "sdl" on a remote display x11 is tried first,
    // then sdl, then null; on a local display x11 is not tried at all. "x11" asked for by name
    // does not fall back to sdl. Names are case-sensitive, and an unknown one gives null without
    // an init. A failed init is not followed by a shutdown.
    struct {
        const char* name;
        const char* display;   // null: unset
        int x11, sdl;          // init results
        const char* active;
        const char* calls;
    } cases[] = {
        {"sdl", ":0", 0, 0, "sdl", "sdl.init "},
        {"sdl", "unix:0", 0, 0, "sdl", "sdl.init "},
        {"sdl", 0, 0, 0, "sdl", "sdl.init "},
        {"sdl", "", 0, 0, "sdl", "sdl.init "},
        {"sdl", "otherhost:0", 0, 0, "x11", "x11.init(640x480) "},
        {"sdl", "otherhost:0", -1, 0, "sdl", "x11.init(640x480) sdl.init "},
        {"sdl", "otherhost:0", -1, -1, "null", "x11.init(640x480) sdl.init "},
        {"sdl", ":0", 0, -1, "null", "sdl.init "},
        {"x11", "otherhost:0", 0, 0, "x11", "x11.init(640x480) "},
        {"x11", ":0", -1, 0, "null", "x11.init(640x480) "},
        {"null", "otherhost:0", 0, 0, "null", ""},
        {"foo", ":0", 0, 0, "null", ""},
        {"SDL", ":0", 0, 0, "null", ""},
        {"", ":0", 0, 0, "null", ""},
    };
    for (auto& c : cases) {
        if (c.display) setenv("DISPLAY", c.display, 1);
        else unsetenv("DISPLAY");
        x11_result = c.x11;
        sdl_result = c.sdl;
        // Drops the "shutdown " that the end of the previous case may have logged.
        calls.clear();
        testing::internal::CaptureStdout();
        const char* active = video_select_backend(c.name, 640, 480, "t");
        std::string out = testing::internal::GetCapturedStdout();
        std::string what = std::string(c.name) + " on " + (c.display ? c.display : "no display");
        EXPECT_STREQ(active, c.active) << what;
        EXPECT_EQ(calls, c.calls) << what;
        // The whole output is compared: one line that names the backend in use, not the one asked
        // for, and nothing extra for a failed init.
        EXPECT_EQ(out, std::string("[video] backend ") + c.active + ", 640x480\n") << what;
        video_shutdown();
    }
}

TEST_F(VideoSelect, ForwardersReachTheActiveBackendOnly) {
    // A local display, so that sdl is started directly; a remote one would try x11 first.
    setenv("DISPLAY", ":0", 1);
    sdl_result = 0;
    testing::internal::CaptureStdout();
    video_select_backend("sdl", 320, 200, "t");
    testing::internal::GetCapturedStdout();
    uint32_t px[4] = {0};
    // Forgets the init, so that the log below holds only the forwarded calls.
    calls.clear();
    video_present(px, 2, 2, 8);
    EXPECT_EQ(video_poll(), 0);
    video_shutdown();
    // The shutdown also deactivates the backend, which the second half relies on.
    EXPECT_EQ(calls, "present(2) poll shutdown ");
    // With no backend active: nothing is called and poll says go on.
    calls.clear();
    video_present(px, 2, 2, 8);
    EXPECT_EQ(video_poll(), 1);
    video_shutdown();
    EXPECT_EQ(calls, "");
}

TEST(VideoUnit, NullBackendAndNoVulkanWindow) {
    EXPECT_STREQ(video_null_backend.name, "null");
    EXPECT_EQ(video_null_backend.init(640, 480, "t"), 0);
    EXPECT_EQ(video_null_backend.poll(), 1);
    // Null pixels with zero sizes: the null backend must not read the image.
    video_null_backend.present(0, 0, 0, 0);
    video_null_backend.shutdown();
    EXPECT_STREQ(video_x11_backend.name, "x11");
    EXPECT_STREQ(video_sdl_backend.name, "sdl");
    // Before any SDL window: no extensions, no drawable, no surface, nothing to replace.
    uint32_t n = 9;
    EXPECT_EQ(video_vulkan_extensions(&n), nullptr);
    EXPECT_EQ(n, 0u);
    // Non-zero beforehand, as n is above, to show that the calls write zeros and do not just leave
    // their outputs alone.
    int32_t w = 5, h = 5;
    video_drawable_size(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    uint64_t s = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(video_vulkan_surface(0, &s), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[video] SDL_Vulkan_CreateSurface: no Vulkan window\n");
    // 0 is success: having no window to replace is not an error, and callers such as the harness
    // give up on a non-zero result.
    EXPECT_EQ(video_recreate_window(), 0);
}
