// A real window surface (an X window, under Xvfb in the suite): the
// swapchain made at bring-up and given up at shutdown, and presentation with
// the driver's acquire and present results replaced by scripted ones.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>

#include "render/renderer_internal.h"

// Xlib's macros (None, Bool, Status ...) come last.
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

// SetUp fills both before a test body runs, and xlib_surface reads them while the renderer comes
// up. They have to outlive the renderer's surface, which is why TearDown shuts the renderer down
// first.
static Display* display;
static Window window;

// The create_surface callback given in bring_up. It answers 0 with the handle widened to 64 bits,
// or -1 when the entry point is absent or creation fails; *surface is written only on success.
static int32_t xlib_surface(void* instance, uint64_t* surface) {
    auto create = (PFN_vkCreateXlibSurfaceKHR)renderer.get_instance_proc((VkInstance)instance,
                                                                          "vkCreateXlibSurfaceKHR");
    if (!create) return -1;
    VkXlibSurfaceCreateInfoKHR ci = {VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    ci.dpy = display;
    ci.window = window;
    VkSurfaceKHR s = VK_NULL_HANDLE;
    if (create((VkInstance)instance, &ci, 0, &s) != VK_SUCCESS) return -1;
    *surface = (uint64_t)s;
    return 0;
}

// What the drawable callback reports. Tests change these to imitate a resize or a minimise while
// the X window itself stays 800x600, and TearDown puts them back because statics outlive the
// fixture object.
static int32_t drawable_w = 800, drawable_h = 600;
static void drawable(int32_t* w, int32_t* h) {
    *w = drawable_w;
    *h = drawable_h;
}

struct RendererWindow : ::testing::Test {
    void SetUp() override {
        display = XOpenDisplay(0);
        ASSERT_NE(display, nullptr) << "no X display";
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow(display, window);
        // Waits until the server has handled the requests above, so the window exists before a
        // surface is made on it.
        XSync(display, False);
    }
    void TearDown() override {
        // Comes before the window and the connection go, since the surface refers to both. It also
        // runs after tests that have shut down themselves, so a second shutdown in a row has to be
        // harmless.
        renderer_shutdown();
        drawable_w = 800;
        drawable_h = 600;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

static const char* window_ext[] = {"VK_KHR_surface", "VK_KHR_xlib_surface"};

// Returns renderer_init's result, 0 for success. The render size, 640x480, differs from the
// 800x600 drawable on purpose: a swapchain note that reads 800x600 cannot have taken its size from
// the render target.
static int bring_up(int mode, int frames_in_flight) {
    renderer_options o = {};
    o.samples = 1;
    o.extension_names = window_ext;
    o.extension_count = 2;
    o.create_surface = xlib_surface;
    o.drawable_size = drawable;
    o.present_mode = mode;
    o.frames_in_flight = frames_in_flight;
    renderer_set_options(&o);
    return renderer_init(640, 480);
}

TEST_F(RendererWindow, SwapchainAtBringUp) {
    const struct {
        int mode;
        const char* name;
    } modes[] = {{1, " fifo, "}, {3, " immediate, "}};
    // Both modes use the same window, so the second bring-up also shows that shutdown gave up the
    // first swapchain and surface.
    for (auto& m : modes) {
        ASSERT_EQ(bring_up(m.mode, 0), 0) << renderer_last_error();
        EXPECT_TRUE(renderer_has_swapchain());
        const char* note = renderer_present_mode_name();
        // Compares only the first 32 characters (10 for "swapchain ", 8 for "800x600 ", 14 for the
        // format); the mode and image count that follow are looked up separately.
        EXPECT_EQ(strncmp(note, "swapchain 800x600 B8G8R8A8_UNORM", 32), 0) << note;
        EXPECT_NE(strstr(note, m.name), nullptr) << note;
        EXPECT_NE(strstr(note, " images"), nullptr) << note;
        EXPECT_NE(renderer.swapchain, VK_NULL_HANDLE);
        // Frames still read back while a swapchain exists.
        renderer_begin_frame(0, 0, 0, 0);
        renderer_clear(1, 0xFF102030u, 1.0f);
        static uint32_t px[640 * 480];
        ASSERT_EQ(renderer_end_frame(px, 640 * 4), 0) << renderer_last_error();
        // Read-back drops the alpha byte: a clear to 0xFF102030 arrives as 0x00102030. Checking
        // the first and the last pixel covers the whole 640x480 image at a pitch of 2560 bytes.
        EXPECT_EQ(px[0], 0x00102030u);
        EXPECT_EQ(px[640 * 480 - 1], 0x00102030u);
        renderer_shutdown();
        EXPECT_FALSE(renderer_has_swapchain());
    }
}

// ---- presentation ----

static void clear_frame(uint32_t colour) {
    renderer_begin_frame(0, 0, 0, 0);
    renderer_clear(1, colour, 1.0f);
}

// Scripted driver results: each acquire (present) takes the next one; an
// acquire of VK_SUCCESS or VK_SUBOPTIMAL_KHR really acquires first, a
// present always really presents and then reports the scripted result.
static PFN_vkAcquireNextImageKHR real_acquire;
static PFN_vkQueuePresentKHR real_present;
static std::deque<VkResult> acquire_script, present_script;
static int presents;

// An empty script stands for VK_SUCCESS, so tests need to list only the results they care about.
// With {O, S} the first call fails as out of date and the second really acquires.
static VKAPI_ATTR VkResult VKAPI_CALL scripted_acquire(VkDevice d, VkSwapchainKHR s, uint64_t t, VkSemaphore sem,
                                                       VkFence f, uint32_t* index) {
    VkResult want = VK_SUCCESS;
    if (!acquire_script.empty()) {
        want = acquire_script.front();
        acquire_script.pop_front();
    }
    // A scripted failure returns before the driver is called: an image really acquired but
    // reported as failed would never be presented, and its semaphore would be signalled with
    // nobody waiting.
    if (want != VK_SUCCESS && want != VK_SUBOPTIMAL_KHR) return want;
    VkResult r = real_acquire(d, s, t, sem, f, index);
    return r == VK_SUCCESS ? want : r;
}

static VKAPI_ATTR VkResult VKAPI_CALL scripted_present(VkQueue q, const VkPresentInfoKHR* info) {
    // Counted before the driver answers, so a present that fails counts too.
    presents++;
    VkResult r = real_present(q, info);
    if (present_script.empty()) return r;
    VkResult want = present_script.front();
    present_script.pop_front();
    // A genuine failure takes precedence over the script, so a real driver error is not hidden
    // behind a scripted result.
    return r == VK_SUCCESS ? want : r;
}

// Call it once after each bring_up. A second call on the same function table would save the
// scripted functions as the real ones, and they would then call themselves without end.
static void script_driver(void) {
    real_acquire = renderer.vk.vkAcquireNextImageKHR;
    real_present = renderer.vk.vkQueuePresentKHR;
    renderer.vk.vkAcquireNextImageKHR = scripted_acquire;
    renderer.vk.vkQueuePresentKHR = scripted_present;
    acquire_script.clear();
    present_script.clear();
    presents = 0;
}

TEST_F(RendererWindow, PresentLetterboxesAndReadBackStillWorks) {
    ASSERT_EQ(bring_up(0, 2), 0) << renderer_last_error();
    ASSERT_TRUE(renderer_has_swapchain());
    script_driver();
    // Four frames over two slots use each slot twice, so waiting for and reusing an earlier frame
    // is covered.
    for (int i = 0; i < 4; i++) {
        clear_frame(0xFF204060u);
        ASSERT_EQ(renderer_present(), 0) << renderer_last_error();
    }
    EXPECT_EQ(presents, 4);
    float t[4];
    renderer_frame_timings(t);
    EXPECT_GE(t[0], 0.0f);
    EXPECT_EQ(t[2], 0.0f);   // nothing read back
    EXPECT_GT(t[3], 0.0f);   // acquisition and presentation
    // A read-back frame between presented ones.
    static uint32_t px[640 * 480];
    clear_frame(0xFF0A0B0Cu);
    ASSERT_EQ(renderer_end_frame(px, 640 * 4), 0) << renderer_last_error();
    // Row 240, column 320: the middle of the image.
    EXPECT_EQ(px[640 * 240 + 320], 0x000A0B0Cu);
    clear_frame(0xFF204060u);
    EXPECT_EQ(renderer_present(), 0) << renderer_last_error();
}

TEST_F(RendererWindow, FramesInFlight) {
    for (int flight : {1, 2, 3}) {
        ASSERT_EQ(bring_up(1, flight), 0) << renderer_last_error();
        for (int i = 0; i < 5; i++) {
            clear_frame(0xFF808080u);
            ASSERT_EQ(renderer_present(), 0) << renderer_last_error();
            // renderer.slot already points at the next slot, so the one just used lies one behind,
            // modulo flight. With flight 3 and slot 0 this gives (0 + 2) % 3 = 2; adding flight
            // first keeps the value from going negative.
            const int last = (renderer.slot + flight - 1) % flight;
            // With one frame in flight the present waits for its frame; with more it does not.
            if (flight == 1) EXPECT_EQ(renderer.slots[last].submitted, 0) << i;
            else EXPECT_EQ(renderer.slots[last].submitted, 1) << flight << " " << i;
        }
        // Five frames starting at slot 0 end at 0, 1 and 2 for one, two and three in flight. This
        // holds only if each bring-up starts again at slot 0.
        EXPECT_EQ(renderer.slot, 5 % flight);
        renderer_shutdown();
    }
}

TEST_F(RendererWindow, AcquireAndPresentResults) {
    const VkResult S = VK_SUCCESS, T = VK_TIMEOUT, N = VK_NOT_READY, O = VK_ERROR_OUT_OF_DATE_KHR,
                   U = VK_SUBOPTIMAL_KHR, L = VK_ERROR_SURFACE_LOST_KHR, D = VK_ERROR_DEVICE_LOST;
    struct {
        const char* what;
        std::deque<VkResult> acquire, present;
        // recreated says that the swapchain changed within the scripted frame; recreate is the
        // flag left behind for the next frame. Out of date twice sets both: the first failure
        // recreates, the second leaves the flag.
        int result, alive, presents, recreated, recreate;
        const char* error;
    } cases[] = {
        {"a time-out skips the frame", {T}, {}, 0, 1, 0, 0, 0, 0},
        {"not ready skips the frame", {N}, {}, 0, 1, 0, 0, 0, 0},
        {"out of date: recreated, acquired again", {O, S}, {}, 0, 1, 1, 1, 0, 0},
        {"out of date twice: no image this frame", {O, O}, {}, 0, 1, 0, 1, 1, 0},
        {"suboptimal acquire: shown, recreated next", {U}, {}, 0, 1, 1, 0, 1, 0},
        {"suboptimal present", {}, {U}, 0, 1, 1, 0, 1, 0},
        {"out-of-date present", {}, {O}, 0, 1, 1, 0, 1, 0},
        {"surface lost at acquire", {L}, {}, -1, 0, 0, 0, 0, "vkAcquireNextImageKHR failed (-1000000000)"},
        {"device lost at acquire", {D}, {}, -1, 0, 0, 0, 0, "vkAcquireNextImageKHR failed (-4)"},
        {"out of date, then lost", {O, L}, {}, -1, 0, 0, 0, 0, "vkAcquireNextImageKHR failed (-1000000000)"},
        {"surface lost at present", {}, {L}, -1, 0, 1, 0, 0, "vkQueuePresentKHR failed (-1000000000)"},
    };
    static uint32_t px[640 * 480];
    for (auto& c : cases) {
        ASSERT_EQ(bring_up(0, 2), 0) << renderer_last_error();
        clear_frame(0xFF112233u);
        // An ordinary frame before the script, so the scripted one meets a running swapchain.
        // script_driver then zeroes presents, which keeps this frame out of the counts.
        ASSERT_EQ(renderer_present(), 0) << renderer_last_error();
        script_driver();
        acquire_script = c.acquire;
        present_script = c.present;
        const VkSwapchainKHR before = renderer.swapchain;
        // Copied into a string, because comparing pointers would not notice text rewritten in
        // place.
        const std::string note = renderer_present_mode_name();
        clear_frame(0xFF112233u);
        EXPECT_EQ(renderer_present(), c.result) << c.what;
        EXPECT_EQ(renderer_has_swapchain(), (bool)c.alive) << c.what;
        EXPECT_EQ(presents, c.presents) << c.what;
        // Shows that every scripted acquire was asked for. An unwanted retry after a time-out
        // would find the script empty, succeed and show up as a present.
        EXPECT_TRUE(acquire_script.empty()) << c.what;
        if (c.alive) {
            EXPECT_EQ(renderer.swapchain != before, (bool)c.recreated) << c.what;
            EXPECT_EQ(renderer.recreate, c.recreate) << c.what;
            EXPECT_EQ(renderer_present_mode_name(), note) << c.what;
            // The next frame presents normally (recreating first when flagged).
            const VkSwapchainKHR now = renderer.swapchain;
            clear_frame(0xFF112233u);
            EXPECT_EQ(renderer_present(), 0) << c.what << ": " << renderer_last_error();
            EXPECT_EQ(presents, c.presents + 1) << c.what;
            EXPECT_EQ(renderer.swapchain != now, (bool)c.recreate) << c.what;
        } else {
            EXPECT_STREQ(renderer_last_error(), c.error) << c.what;
            EXPECT_STREQ(renderer_present_mode_name(), c.error) << c.what;
            EXPECT_EQ(renderer.swapchain, VK_NULL_HANDLE) << c.what;
            clear_frame(0xFF112233u);
            // The first failure has already given up the surface, so this one reports the missing
            // surface and not the driver error again.
            EXPECT_EQ(renderer_present(), -1) << c.what;
            EXPECT_STREQ(renderer_last_error(), "no window surface") << c.what;
            // Read-back goes on without the surface.
            clear_frame(0xFF445566u);
            ASSERT_EQ(renderer_end_frame(px, 640 * 4), 0) << c.what << ": " << renderer_last_error();
            EXPECT_EQ(px[0], 0x00445566u) << c.what;
            EXPECT_EQ(px[640 * 480 - 1], 0x00445566u) << c.what;
        }
        renderer_shutdown();
    }
}

// A zero-sized (minimised) window keeps its surface without a swapchain:
// frames are submitted but not shown until it has a size again.
static PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR real_caps;
// Only the extent is replaced; the other capabilities stay those of the real surface.
static VKAPI_ATTR VkResult VKAPI_CALL zero_extent_caps(VkPhysicalDevice p, VkSurfaceKHR s, VkSurfaceCapabilitiesKHR* c) {
    VkResult r = real_caps(p, s, c);
    c->currentExtent = {0, 0};
    return r;
}

TEST_F(RendererWindow, ZeroSizedWindow) {
    ASSERT_EQ(bring_up(1, 2), 0) << renderer_last_error();
    script_driver();
    real_caps = renderer.vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
    renderer.vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = zero_extent_caps;
    // The size change makes the next present recreate, as in DrawableSizeChangeRecreates, and the
    // zero extent then leaves it without a swapchain.
    drawable_w = drawable_h = 0;
    for (int i = 0; i < 3; i++) {
        clear_frame(0xFF102030u);
        ASSERT_EQ(renderer_present(), 0) << renderer_last_error();
        // Stays true although the handle is null: it tells whether presentation is still possible,
        // not whether a swapchain exists at this moment.
        EXPECT_TRUE(renderer_has_swapchain());
        EXPECT_EQ(renderer.swapchain, VK_NULL_HANDLE);
        EXPECT_EQ(renderer.recreate, 1);
    }
    EXPECT_EQ(presents, 0);
    // Three frames over two slots: 3 % 2 = 1.
    EXPECT_EQ(renderer.slot, 1);   // frames went on through the slots
    // The real query has to be back before the next frame, whose pending recreation asks for the
    // extent again.
    renderer.vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = real_caps;
    drawable_w = 800;
    drawable_h = 600;
    clear_frame(0xFF102030u);
    ASSERT_EQ(renderer_present(), 0) << renderer_last_error();
    EXPECT_EQ(presents, 1);
    EXPECT_NE(renderer.swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(strncmp(renderer_present_mode_name(), "swapchain 800x600 ", 18), 0) << renderer_present_mode_name();
}

TEST_F(RendererWindow, DrawableSizeChangeRecreates) {
    ASSERT_EQ(bring_up(1, 2), 0) << renderer_last_error();
    script_driver();
    clear_frame(0xFF102030u);
    ASSERT_EQ(renderer_present(), 0);
    const VkSwapchainKHR before = renderer.swapchain;
    // Only the reported size changes; the X window stays 800 wide. One pixel is enough to force a
    // recreation, and the frame that recreates is still shown, hence two presents.
    drawable_w = 801;   // the window reports another size than the swapchain has
    clear_frame(0xFF102030u);
    ASSERT_EQ(renderer_present(), 0) << renderer_last_error();
    EXPECT_NE(renderer.swapchain, before);
    EXPECT_EQ(presents, 2);
}

TEST_F(RendererWindow, PresentWithoutSurface) {
    renderer_options o = {};
    o.samples = 1;
    renderer_set_options(&o);
    ASSERT_EQ(renderer_init(64, 48), 0) << renderer_last_error();
    clear_frame(0xFF000000u);
    EXPECT_EQ(renderer_present(), -1);
    EXPECT_STREQ(renderer_last_error(), "no window surface");
    renderer_shutdown();
    // After shutdown the answer is the same as with no surface, so renderer_present has to check
    // for one before it uses the device.
    EXPECT_EQ(renderer_present(), -1);
    EXPECT_STREQ(renderer_last_error(), "no window surface");
}
