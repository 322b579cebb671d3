// The video backends: the game window, CPU frames shown in it, and the
// host's window, keyboard and mouse events pumped into the input emulation.
//
// A backend is a table of operations under a name: "null" (no window),
// "x11" (Xlib, loaded at run time; CPU presents only) and "sdl" (SDL2, loaded
// at run time; also the Vulkan window whose surface the renderer presents
// to). The present step selects one once, at its first frame; the calls
// below then forward to it. A backend that cannot start logs its reason and
// the null backend takes its place: the game runs without a window.
//
// Main thread only, like the renderer: every operation runs inside the
// present step, its exit, or the renderer's bring-up (the surface callbacks).
#pragma once
#include <stdint.h>

struct video_backend {
    const char* name;
    int (*init)(int32_t width, int32_t height, const char* title);   // 0, or -1 after its lines
    void (*present)(const uint32_t* pixels, int32_t width, int32_t height, uint32_t pitch);
    int (*poll)(void);       // 0 when the user closed the window or asked to quit
    void (*shutdown)(void);
};

// In selection order: null, x11, sdl.
extern const video_backend video_null_backend;
extern const video_backend video_x11_backend;
extern const video_backend video_sdl_backend;

// Picks and starts the named backend (see video.cpp for the rule, which
// prefers x11 for "sdl" on a display of another host), logs
// "[video] backend %s, %dx%d" and returns the active backend's name.
const char* video_select_backend(const char* name, int32_t width, int32_t height, const char* title);
// Whether DISPLAY names an X display on another host (not ":N", not "unix:...").
int video_display_is_remote(const char* display);
// The active backend's operations; with none, present does nothing and poll gives 1.
void video_present(const uint32_t* pixels, int32_t width, int32_t height, uint32_t pitch);
int video_poll(void);
void video_shutdown(void);

// The largest rectangle of aspect aw:ah centred in a w x h area, sizes
// rounded to the nearest pixel (halves up); all zero when an input is 0 or
// negative. The swapchain letterboxes with it too.
struct video_rect {
    int32_t x, y, width, height;
};
void video_fit_rect(int32_t aw, int32_t ah, int32_t w, int32_t h, video_rect* out);

// ---- frame dumps ----

// pixels (32-bit, rows pitch bytes apart, top row first) as an uncompressed
// 24-bit BMP file. 0, or -1 when the file cannot be written whole (then it
// is removed) or the size cannot be stored.
int video_write_bmp(const char* path, const uint32_t* pixels, int32_t width, int32_t height, uint32_t pitch);

// ---- the SDL backend's window for the renderer ----

// Set before selection: make the window for Vulkan presentation, start fullscreen.
void video_sdl_set_request(int vulkan, int fullscreen);
// The instance extensions of the Vulkan window; null (count 0) without one.
const char* const* video_vulkan_extensions(uint32_t* count);
// The renderer's create-surface and drawable-size callbacks.
int32_t video_vulkan_surface(void* instance, uint64_t* surface);
void video_drawable_size(int32_t* width, int32_t* height);
// Replaces the Vulkan window by a plain one for CPU presents; 0 at once
// when the window is not a Vulkan window.
int video_recreate_window(void);

// ---- the SDL backend's input ----

// The input rumble hook while SDL controllers are on: both motor speeds on
// the port's controller for 10 s (a later call replaces it). Any thread.
void video_sdl_rumble(int port, uint16_t low_speed, uint16_t high_speed);
// The key-map code of an SDL keycode, -1 for a key the key map ignores.
int video_sdl_key_code(int32_t sdl_keycode);

// ---- the X11 backend's pointer grab (mouse look) ----
void video_x11_grab_pointer(int capture);

// Test seam: the x11 and sdl records selection uses (null restores the real ones).
void video_backends_seam(const video_backend* x11, const video_backend* sdl);
