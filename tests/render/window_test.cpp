// Bring-up with a real window surface (an X window, under Xvfb in the
// suite): the swapchain is made at bring-up and given up at shutdown.
#include <gtest/gtest.h>
#include <string.h>

#include "render/renderer_internal.h"

// Xlib's macros (None, Bool, Status ...) come last.
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

static Display* display;
static Window window;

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

static void drawable(int32_t* w, int32_t* h) {
    *w = 800;
    *h = 600;
}

struct RendererWindow : ::testing::Test {
    void SetUp() override {
        display = XOpenDisplay(0);
        ASSERT_NE(display, nullptr) << "no X display";
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    void TearDown() override {
        renderer_shutdown();
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

TEST_F(RendererWindow, SwapchainAtBringUp) {
    const char* ext[] = {"VK_KHR_surface", "VK_KHR_xlib_surface"};
    const struct {
        int mode;
        const char* name;
    } modes[] = {{1, " fifo, "}, {3, " immediate, "}};
    for (auto& m : modes) {
        renderer_options o = {};
        o.samples = 1;
        o.extension_names = ext;
        o.extension_count = 2;
        o.create_surface = xlib_surface;
        o.drawable_size = drawable;
        o.present_mode = m.mode;
        renderer_set_options(&o);
        ASSERT_EQ(renderer_init(640, 480), 0) << renderer_last_error();
        EXPECT_TRUE(renderer_has_swapchain());
        const char* note = renderer_present_mode_name();
        EXPECT_EQ(strncmp(note, "swapchain 800x600 B8G8R8A8_UNORM", 32), 0) << note;
        EXPECT_NE(strstr(note, m.name), nullptr) << note;
        EXPECT_NE(strstr(note, " images"), nullptr) << note;
        EXPECT_NE(renderer.swapchain, VK_NULL_HANDLE);
        // Frames still read back while a swapchain exists.
        renderer_begin_frame(0, 0);
        renderer_clear(1, 0xFF102030u, 1.0f);
        static uint32_t px[640 * 480];
        ASSERT_EQ(renderer_end_frame(px, 640 * 4), 0) << renderer_last_error();
        EXPECT_EQ(px[0], 0x00102030u);
        EXPECT_EQ(px[640 * 480 - 1], 0x00102030u);
        renderer_shutdown();
        EXPECT_FALSE(renderer_has_swapchain());
    }
}
