// The "sdl" backend: SDL2 loaded at run time, its functions looked up one by
// one. The game window is made either for Vulkan (the renderer's surface,
// through the three callbacks below; no SDL renderer) or with an SDL
// renderer and a streaming texture for CPU frames, letterboxed by the
// renderer's logical size.
//
// States: unloaded -> init -> Vulkan window, or window with renderer ->
// (video_recreate_window) window with renderer -> shutdown. The library
// stays loaded after shutdown.
//
// This is the window part of the backend: keyboard, mouse and controller
// events are not handled yet (poll answers only SDL's quit event).
#include <stddef.h>
#include <string.h>

#include "core/host.h"
#include "core/log.h"
#include "render/video.h"

enum : uint32_t {
    VIDEO_SDL_INIT_VIDEO = 0x20,
    VIDEO_SDL_POS_UNDEFINED = 0x1FFF0000,
    VIDEO_SDL_WINDOW_FLAGS = 0x24,           // shown, resizable
    VIDEO_SDL_FULLSCREEN_DESKTOP = 0x1001,
    VIDEO_SDL_WINDOW_VULKAN = 0x10000000,
    VIDEO_SDL_XRGB8888 = 0x16161804,
    VIDEO_SDL_STREAMING = 1,
    VIDEO_SDL_QUIT = 0x100,
    VIDEO_SDL_EXTENSIONS = 16,
};

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
// SDL_Event as its ABI lays it out: a 56-byte union whose first word is the type.
union video_sdl_event {
    uint32_t type;
    uint8_t bytes[56];
};

// Required, in this order.
static struct {
    int (*Init)(uint32_t flags);
    void (*Quit)(void);
    const char* (*GetError)(void);
    SDL_Window* (*CreateWindow)(const char* title, int x, int y, int w, int h, uint32_t flags);
    SDL_Renderer* (*CreateRenderer)(SDL_Window* window, int index, uint32_t flags);
    SDL_Texture* (*CreateTexture)(SDL_Renderer* renderer, uint32_t format, int access, int w, int h);
    int (*UpdateTexture)(SDL_Texture* texture, const void* rect, const void* pixels, int pitch);
    int (*RenderClear)(SDL_Renderer* renderer);
    int (*RenderCopy)(SDL_Renderer* renderer, SDL_Texture* texture, const void* src, const void* dst);
    void (*RenderPresent)(SDL_Renderer* renderer);
    int (*PollEvent)(video_sdl_event* event);
    void (*DestroyTexture)(SDL_Texture* texture);
    void (*DestroyRenderer)(SDL_Renderer* renderer);
    void (*DestroyWindow)(SDL_Window* window);
} sdl;
static const char* const video_sdl_required[] = {
    "Init", "Quit", "GetError", "CreateWindow", "CreateRenderer", "CreateTexture", "UpdateTexture",
    "RenderClear", "RenderCopy", "RenderPresent", "PollEvent", "DestroyTexture", "DestroyRenderer", "DestroyWindow",
};
static_assert(sizeof sdl == sizeof video_sdl_required, "one name per entry point");

// Window extras: each missing one only skips its feature.
static struct {
    int (*SetHint)(const char* name, const char* value);
    int (*RenderSetLogicalSize)(SDL_Renderer* renderer, int w, int h);
    int (*Vulkan_GetInstanceExtensions)(SDL_Window* window, unsigned* count, const char** names);
    int (*Vulkan_CreateSurface)(SDL_Window* window, void* instance, uint64_t* surface);
    void (*Vulkan_GetDrawableSize)(SDL_Window* window, int* w, int* h);
    int (*SetWindowFullscreen)(SDL_Window* window, uint32_t flags);
    uint32_t (*GetWindowFlags)(SDL_Window* window);
} extra;
static const char* const video_sdl_extras[] = {
    "SetHint", "RenderSetLogicalSize", "Vulkan_GetInstanceExtensions", "Vulkan_CreateSurface",
    "Vulkan_GetDrawableSize", "SetWindowFullscreen", "GetWindowFlags",
};
static_assert(sizeof extra == sizeof video_sdl_extras, "one name per entry point");

static void* video_sdl_library;

static struct {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    int texture_width, texture_height;
    int width, height;                 // requested
    uint32_t flags;
    int fullscreen;                    // requests of the present step
    int vulkan;
    int vulkan_window;                 // made with the Vulkan flag, no SDL renderer
    const char* extensions[VIDEO_SDL_EXTENSIONS];
} win;

void video_sdl_set_request(int vulkan, int fullscreen) {
    win.vulkan = vulkan != 0;
    win.fullscreen = fullscreen != 0;
}

static void* video_sdl_symbol(const char* name) {
    char full[64] = "SDL_";
    strncat(full, name, sizeof full - 5);
    return host_library_symbol(video_sdl_library, full);
}

static int video_sdl_load(void) {
    if (!video_sdl_library) video_sdl_library = host_load_library("libSDL2-2.0.so.0");
    if (!video_sdl_library) {
        log_printf("[video] cannot load SDL2: %s\n", host_library_error());
        return -1;
    }
    void** slot = (void**)&sdl;
    for (size_t i = 0; i < sizeof video_sdl_required / sizeof *video_sdl_required; i++) {
        slot[i] = video_sdl_symbol(video_sdl_required[i]);
        if (!slot[i]) {
            log_printf("[video] SDL_%s missing\n", video_sdl_required[i]);
            return -1;
        }
    }
    slot = (void**)&extra;
    for (size_t i = 0; i < sizeof video_sdl_extras / sizeof *video_sdl_extras; i++)
        slot[i] = video_sdl_symbol(video_sdl_extras[i]);
    return 0;
}

static void video_sdl_destroy_texture(void) {
    if (win.texture) sdl.DestroyTexture(win.texture);
    win.texture = 0;
    win.texture_width = win.texture_height = 0;
}

// The texture of a frame size, with the logical size that letterboxes it.
static int video_sdl_make_texture(int width, int height) {
    video_sdl_destroy_texture();
    win.texture = sdl.CreateTexture(win.renderer, VIDEO_SDL_XRGB8888, VIDEO_SDL_STREAMING, width, height);
    if (!win.texture) return -1;
    if (extra.RenderSetLogicalSize) extra.RenderSetLogicalSize(win.renderer, width, height);
    win.texture_width = width;
    win.texture_height = height;
    return 0;
}

static int video_sdl_create_renderer(void) {
    win.renderer = sdl.CreateRenderer(win.window, -1, 0);
    if (!win.renderer) return -1;
    return video_sdl_make_texture(win.width, win.height);
}

static void video_sdl_destroy_window(void) {
    video_sdl_destroy_texture();
    if (win.renderer) sdl.DestroyRenderer(win.renderer);
    if (win.window) sdl.DestroyWindow(win.window);
    win.renderer = 0;
    win.window = 0;
    win.vulkan_window = 0;
}

static SDL_Window* video_sdl_plain_window(const char* title) {
    return sdl.CreateWindow(title, (int)VIDEO_SDL_POS_UNDEFINED, (int)VIDEO_SDL_POS_UNDEFINED, win.width, win.height,
                            win.flags);
}

static int video_sdl_init(int32_t width, int32_t height, const char* title) {
    if (video_sdl_load()) return -1;
    if (sdl.Init(VIDEO_SDL_INIT_VIDEO) != 0) {
        log_printf("[video] SDL_Init: %s\n", sdl.GetError());
        return -1;
    }
    if (extra.SetHint) {
        extra.SetHint("SDL_RENDER_SCALE_QUALITY", "linear");
        extra.SetHint("SDL_MOUSE_RELATIVE_SCALING", "0");
    }
    win.width = width;
    win.height = height;
    win.flags = VIDEO_SDL_WINDOW_FLAGS | (win.fullscreen ? (uint32_t)VIDEO_SDL_FULLSCREEN_DESKTOP : 0u);
    if (win.vulkan) {
        if (extra.Vulkan_GetInstanceExtensions && extra.Vulkan_CreateSurface && extra.Vulkan_GetDrawableSize) {
            win.window = sdl.CreateWindow(title, (int)VIDEO_SDL_POS_UNDEFINED, (int)VIDEO_SDL_POS_UNDEFINED, width,
                                        height, win.flags | VIDEO_SDL_WINDOW_VULKAN);
            if (win.window) win.vulkan_window = 1;
            else log_printf("[video] no Vulkan window (%s)\n", sdl.GetError());
        } else {
            log_printf("[video] no Vulkan window (SDL2 without SDL_Vulkan_*)\n");
        }
    }
    if (!win.window) win.window = video_sdl_plain_window(title);
    if (!win.window || (!win.vulkan_window && video_sdl_create_renderer())) {
        log_printf("[video] SDL window/renderer: %s\n", sdl.GetError());
        video_sdl_destroy_window();
        sdl.Quit();
        return -1;
    }
    return 0;
}

static void video_sdl_present(const uint32_t* pixels, int32_t width, int32_t height, uint32_t pitch) {
    if (!win.texture) return;
    if ((width != win.texture_width || height != win.texture_height) && video_sdl_make_texture(width, height)) return;
    sdl.UpdateTexture(win.texture, 0, pixels, (int)pitch);
    sdl.RenderClear(win.renderer);
    sdl.RenderCopy(win.renderer, win.texture, 0, 0);
    sdl.RenderPresent(win.renderer);
}

static int video_sdl_poll(void) {
    if (!win.window) return 1;
    video_sdl_event e;
    while (sdl.PollEvent(&e))
        if (e.type == VIDEO_SDL_QUIT) return 0;
    return 1;
}

static void video_sdl_shutdown(void) {
    if (!win.window) return;
    video_sdl_destroy_window();
    sdl.Quit();
}

const char* const* video_vulkan_extensions(uint32_t* count) {
    *count = 0;
    if (!win.vulkan_window) return 0;
    unsigned n = VIDEO_SDL_EXTENSIONS;
    if (!extra.Vulkan_GetInstanceExtensions(win.window, &n, win.extensions) || !n) return 0;
    *count = n;
    return win.extensions;
}

int32_t video_vulkan_surface(void* instance, uint64_t* surface) {
    if (!win.vulkan_window) {
        log_printf("[video] SDL_Vulkan_CreateSurface: %s\n", "no Vulkan window");
        return -1;
    }
    if (!extra.Vulkan_CreateSurface(win.window, instance, surface)) {
        log_printf("[video] SDL_Vulkan_CreateSurface: %s\n", sdl.GetError());
        return -1;
    }
    return 0;
}

void video_drawable_size(int32_t* width, int32_t* height) {
    int dw = 0, dh = 0;
    if (win.vulkan_window) extra.Vulkan_GetDrawableSize(win.window, &dw, &dh);
    *width = dw;
    *height = dh;
}

int video_recreate_window(void) {
    if (!win.vulkan_window) return 0;
    video_sdl_destroy_window();
    win.window = video_sdl_plain_window("The Vantrels (movra)");
    if (!win.window || video_sdl_create_renderer()) {
        log_printf("[video] SDL window/renderer: %s\n", sdl.GetError());
        return -1;
    }
    return 0;
}

const video_backend video_sdl_backend = {"sdl", video_sdl_init, video_sdl_present, video_sdl_poll,
                                         video_sdl_shutdown};
