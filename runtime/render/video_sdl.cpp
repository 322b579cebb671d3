// The "sdl" backend: SDL2 loaded at run time, its functions looked up by
// name in groups; a missing optional group only turns its feature off. The
// game window is made either for Vulkan (the renderer's surface, through
// the three callbacks below; no SDL renderer) or with an SDL renderer and a
// streaming texture for CPU frames, letterboxed by the renderer's logical
// size. Its poll turns SDL's events into key-map events (keyboard, mouse
// buttons, captured mouse motion) and reads up to four SDL game controllers
// into the pad state of ports 0-3.
//
// States: unloaded -> init -> Vulkan window, or window with renderer ->
// (video_recreate_window) window with renderer -> shutdown. The library
// stays loaded after shutdown. Mouse: released <-> captured (F1 toggles, a
// click captures, Escape and focus loss release). Ports: empty -> assigned
// (an added controller, or one found at init) -> empty when it is detached;
// the port then remembers the controller's GUID, and the same controller
// gets that port back when it returns and the port is free.
//
// Main thread only, but for video_sdl_rumble: the input emulation calls it
// from the game's threads (XInputSetState).
//
// Lock: video_sdl_port_lock guards the four controller handles against the
// rumble hook. The main thread writes them under it (and reads them without);
// only SDL's own calls run under it.
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "core/host.h"
#include "core/log.h"
#include "core/options.h"
#include "input/keymap.h"
#include "input/pad.h"
#include "render/video.h"

enum : uint32_t {
    VIDEO_SDL_INIT_VIDEO = 0x20,
    VIDEO_SDL_INIT_GAMECONTROLLER = 0x2000,
    VIDEO_SDL_POS_UNDEFINED = 0x1FFF0000,
    VIDEO_SDL_WINDOW_FLAGS = 0x24,           // shown, resizable
    VIDEO_SDL_FULLSCREEN_DESKTOP = 0x1001,
    VIDEO_SDL_WINDOW_VULKAN = 0x10000000,
    VIDEO_SDL_XRGB8888 = 0x16161804,
    VIDEO_SDL_STREAMING = 1,
    VIDEO_SDL_EXTENSIONS = 16,
    VIDEO_SDL_RUMBLE_MS = 10000,
};

// Event types and the values poll looks at.
enum : uint32_t {
    VIDEO_SDL_QUIT = 0x100,
    VIDEO_SDL_WINDOWEVENT = 0x200,
    VIDEO_SDL_KEYDOWN = 0x300,
    VIDEO_SDL_KEYUP = 0x301,
    VIDEO_SDL_MOUSEMOTION = 0x400,
    VIDEO_SDL_MOUSEBUTTONDOWN = 0x401,
    VIDEO_SDL_MOUSEBUTTONUP = 0x402,
    VIDEO_SDL_CONTROLLERDEVICEADDED = 0x653,
    VIDEO_SDL_WINDOW_FOCUS_LOST = 13,
    VIDEO_SDL_KMOD_ALT = 0x0300,             // left or right Alt
};

// Keycodes: printable keys are their ASCII value; the others are scancode | 1 << 30.
enum : int32_t {
    VIDEO_SDLK_ENTER = 13,
    VIDEO_SDLK_ESCAPE = 27,
    VIDEO_SDLK_SCANCODE = 1 << 30,
    VIDEO_SDLK_F1 = VIDEO_SDLK_SCANCODE | 58,
    VIDEO_SDLK_F11 = VIDEO_SDLK_SCANCODE | 68,
    VIDEO_SDLK_F12 = VIDEO_SDLK_SCANCODE | 69,
    VIDEO_SDLK_RIGHT = VIDEO_SDLK_SCANCODE | 79,   // then left, down, up
    VIDEO_SDLK_KP_ENTER = VIDEO_SDLK_SCANCODE | 88,
    VIDEO_SDLK_LCTRL = VIDEO_SDLK_SCANCODE | 224,  // then lshift, lalt, lgui, rctrl, rshift, ralt
};

// Game-controller buttons and axes, by SDL's numbers.
enum {
    VIDEO_SDL_BUTTONS = 15,
    VIDEO_SDL_AXIS_LEFTX = 0, VIDEO_SDL_AXIS_LEFTY, VIDEO_SDL_AXIS_RIGHTX, VIDEO_SDL_AXIS_RIGHTY,
    VIDEO_SDL_AXIS_TRIGGERLEFT, VIDEO_SDL_AXIS_TRIGGERRIGHT,
};

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_GameController;
struct SDL_Joystick;
struct SDL_RWops;
struct video_sdl_guid {
    uint8_t data[16];
};

// SDL_Event as its ABI lays it out: a 56-byte union whose first word is the
// type, with the members poll reads.
union video_sdl_event {
    uint32_t type;
    struct {
        uint32_t type, timestamp, window_id;
        uint8_t event, padding[3];
        int32_t data1, data2;
    } window;
    struct {
        uint32_t type, timestamp, window_id;
        uint8_t state, repeat, padding[2];
        int32_t scancode, sym;
        uint16_t mod;
        uint32_t unused;
    } key;
    struct {
        uint32_t type, timestamp, window_id, which, state;
        int32_t x, y, xrel, yrel;
    } motion;
    struct {
        uint32_t type, timestamp, window_id, which;
        uint8_t button, state, clicks, padding;
        int32_t x, y;
    } button;
    struct {
        uint32_t type, timestamp;
        int32_t which;
    } device;
    uint8_t bytes[56];
};
static_assert(sizeof(video_sdl_event) == 56, "SDL_Event is 56 bytes");
static_assert(offsetof(video_sdl_event, key.sym) == 20 && offsetof(video_sdl_event, key.mod) == 24,
              "SDL_KeyboardEvent's keysym at 16");
static_assert(offsetof(video_sdl_event, motion.xrel) == 28 && offsetof(video_sdl_event, button.button) == 16,
              "SDL's mouse events");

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
    int (*SetRelativeMouseMode)(int enabled);   // mouse look
} extra;
static const char* const video_sdl_extras[] = {
    "SetHint", "RenderSetLogicalSize", "Vulkan_GetInstanceExtensions", "Vulkan_CreateSurface",
    "Vulkan_GetDrawableSize", "SetWindowFullscreen", "GetWindowFlags", "SetRelativeMouseMode",
};
static_assert(sizeof extra == sizeof video_sdl_extras, "one name per entry point");

// Game controllers: the first eight are all needed for controller support.
static struct {
    int (*InitSubSystem)(uint32_t flags);
    int (*NumJoysticks)(void);
    int (*IsGameController)(int index);
    SDL_GameController* (*GameControllerOpen)(int index);
    void (*GameControllerClose)(SDL_GameController* controller);
    int (*GameControllerGetAttached)(SDL_GameController* controller);
    uint8_t (*GameControllerGetButton)(SDL_GameController* controller, int button);
    int16_t (*GameControllerGetAxis)(SDL_GameController* controller, int axis);
    // extras: the name, the port memory, rumble, mapping files
    const char* (*GameControllerName)(SDL_GameController* controller);
    SDL_Joystick* (*GameControllerGetJoystick)(SDL_GameController* controller);
    video_sdl_guid (*JoystickGetGUID)(SDL_Joystick* joystick);
    int (*GameControllerRumble)(SDL_GameController* controller, uint16_t low, uint16_t high, uint32_t ms);
    SDL_RWops* (*RWFromFile)(const char* path, const char* mode);
    int (*GameControllerAddMappingsFromRW)(SDL_RWops* stream, int free_stream);
} pad;
static const char* const video_sdl_pad_names[] = {
    "InitSubSystem", "NumJoysticks", "IsGameController", "GameControllerOpen", "GameControllerClose",
    "GameControllerGetAttached", "GameControllerGetButton", "GameControllerGetAxis",
    "GameControllerName", "GameControllerGetJoystick", "JoystickGetGUID", "GameControllerRumble", "RWFromFile",
    "GameControllerAddMappingsFromRW",
};
static_assert(sizeof pad == sizeof video_sdl_pad_names, "one name per entry point");
static const int video_sdl_pad_required = 8;

static void* video_sdl_library;

static struct {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    int texture_width, texture_height;
    int width, height;                 // requested
    uint32_t flags;
    char title[128];                   // the game's, for a window made again
    int fullscreen;                    // requests of the present step
    int vulkan;
    int vulkan_window;                 // made with the Vulkan flag, no SDL renderer
    const char* extensions[VIDEO_SDL_EXTENSIONS];
    int captured;                      // the mouse, for mouse look
    int controllers;                   // controller support is on
} win;

static struct video_sdl_port {
    SDL_GameController* controller;    // null: no controller on the port
    char name[64];
    video_sdl_guid guid;
} ports[INPUT_PORTS];
static struct {
    video_sdl_guid guid;
    int valid;
} remembered[INPUT_PORTS];
static pthread_mutex_t video_sdl_port_lock = PTHREAD_MUTEX_INITIALIZER;

void video_sdl_set_request(int vulkan, int fullscreen) {
    win.vulkan = vulkan != 0;
    win.fullscreen = fullscreen != 0;
}

static int video_sdl_load(void) {
    if (!video_sdl_library) video_sdl_library = host_load_library("libSDL2-2.0.so.0");
    if (!video_sdl_library) {
        log_printf("[video] cannot load SDL2: %s\n", host_library_error());
        return -1;
    }
    const int missing = host_library_symbols(video_sdl_library, "SDL_", video_sdl_required,
                                             sizeof video_sdl_required / sizeof *video_sdl_required, (void**)&sdl);
    if (missing >= 0) {
        log_printf("[video] SDL_%s missing\n", video_sdl_required[missing]);
        return -1;
    }
    host_library_symbols(video_sdl_library, "SDL_", video_sdl_extras, sizeof video_sdl_extras / sizeof *video_sdl_extras,
                         (void**)&extra);
    const int pad_missing = host_library_symbols(video_sdl_library, "SDL_", video_sdl_pad_names,
                                                 sizeof video_sdl_pad_names / sizeof *video_sdl_pad_names, (void**)&pad);
    win.controllers = pad_missing < 0 || pad_missing >= video_sdl_pad_required;
    return 0;
}

// ---- the window ----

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

// The game window at the requested size, with init's flags and these.
static SDL_Window* video_sdl_make_window(uint32_t more_flags) {
    return sdl.CreateWindow(win.title, (int)VIDEO_SDL_POS_UNDEFINED, (int)VIDEO_SDL_POS_UNDEFINED, win.width,
                            win.height, win.flags | more_flags);
}

// ---- controllers ----

void video_sdl_rumble(int port, uint16_t low_speed, uint16_t high_speed) {
    if (port < 0 || port >= INPUT_PORTS || !pad.GameControllerRumble) return;
    pthread_mutex_lock(&video_sdl_port_lock);
    if (ports[port].controller) pad.GameControllerRumble(ports[port].controller, low_speed, high_speed, VIDEO_SDL_RUMBLE_MS);
    pthread_mutex_unlock(&video_sdl_port_lock);
}

static void video_sdl_set_port(int port, SDL_GameController* controller) {
    pthread_mutex_lock(&video_sdl_port_lock);
    ports[port].controller = controller;
    pthread_mutex_unlock(&video_sdl_port_lock);
}

// Adds one mapping file; the count SDL added, or -1 when it cannot be read.
static int video_sdl_add_mappings(const char* path) {
    if (!pad.RWFromFile || !pad.GameControllerAddMappingsFromRW) return -1;
    SDL_RWops* stream = pad.RWFromFile(path, "rb");
    if (!stream) return -1;
    return pad.GameControllerAddMappingsFromRW(stream, 1);   // SDL closes the stream
}

// Whether two paths name one folder (by identity: on Linux the names may
// differ by links and by case either way).
static int video_sdl_same_folder(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// --pad-mappings alone, else gamecontrollerdb.txt of the program folder and
// then of the current folder (when that is another folder), both when both
// exist; their failures are silent.
static void video_sdl_load_pad_mappings(void) {
    const char* file = options_get()->pad_mappings;
    if (file) {
        const int n = video_sdl_add_mappings(file);
        if (n >= 0) log_printf("[input] %d controller mappings from %s\n", n, file);
        else log_printf("[input] --pad-mappings %s: cannot read it (%s)\n", file, sdl.GetError());
        return;
    }
    const char* dir = host_program_dir();
    if (dir[0]) {
        char path[4200];
        snprintf(path, sizeof path, "%sgamecontrollerdb.txt", dir);
        const int n = video_sdl_add_mappings(path);
        if (n >= 0) log_printf("[input] %d controller mappings from gamecontrollerdb.txt (program folder)\n", n);
    }
    if (!dir[0] || !video_sdl_same_folder(dir, ".")) {
        const int n = video_sdl_add_mappings("gamecontrollerdb.txt");
        if (n >= 0) log_printf("[input] %d controller mappings from gamecontrollerdb.txt (current folder)\n", n);
    }
}

// Opens every attached game controller that has no port yet and gives it
// one: its remembered port when that is free, else the lowest free port.
static void video_sdl_assign_controller(void) {
    if (!win.controllers) return;
    for (int i = 0; i < pad.NumJoysticks(); i++) {
        if (!pad.IsGameController(i)) continue;
        SDL_GameController* c = pad.GameControllerOpen(i);
        if (!c) continue;
        uint32_t in_use = 0;
        int already = 0;
        for (int p = 0; p < INPUT_PORTS; p++) {
            if (ports[p].controller) in_use |= 1u << p;
            if (ports[p].controller == c) already = 1;
        }
        if (already) {
            pad.GameControllerClose(c);   // drops the reference this open added
            continue;
        }
        const char* name = pad.GameControllerName ? pad.GameControllerName(c) : 0;
        if (!name) name = "?";
        video_sdl_guid guid = {};
        if (pad.GameControllerGetJoystick && pad.JoystickGetGUID) guid = pad.JoystickGetGUID(pad.GameControllerGetJoystick(c));
        int wanted = -1;
        for (int p = 0; p < INPUT_PORTS && wanted < 0; p++)
            if (remembered[p].valid && !memcmp(&remembered[p].guid, &guid, sizeof guid) && !(in_use & (1u << p)))
                wanted = p;
        const int port = input_pick_free_port(in_use, wanted);
        if (port < 0) {
            log_printf("[input] controller \"%s\" ignored: all %d ports in use\n", name, INPUT_PORTS);
            pad.GameControllerClose(c);
            continue;
        }
        snprintf(ports[port].name, sizeof ports[port].name, "%s", name);
        ports[port].guid = guid;
        video_sdl_set_port(port, c);
        log_printf("[input] controller \"%s\" -> port %d\n", ports[port].name, port);
    }
}

// SDL's stick Y grows downwards, the Xbox's upwards; -32768 has no positive
// counterpart and becomes full up.
static int16_t video_sdl_flip(int16_t v) { return v == -32768 ? (int16_t)32767 : (int16_t)-v; }

static uint8_t video_sdl_trigger(int16_t v) { return v > 0 ? (uint8_t)(v * 255 / 32767) : 0; }

static void video_sdl_read_controller(int port) {
    // Pad controls of SDL's buttons A, B, X, Y, back, guide, start, the stick
    // clicks, the shoulders and the d-pad; the guide button has none.
    static const int8_t controls[VIDEO_SDL_BUTTONS] = {
        INPUT_A, INPUT_B, INPUT_X, INPUT_Y, INPUT_BACK, -1, INPUT_START, INPUT_LEFT_THUMB, INPUT_RIGHT_THUMB,
        INPUT_WHITE, INPUT_BLACK, INPUT_DPAD_UP, INPUT_DPAD_DOWN, INPUT_DPAD_LEFT, INPUT_DPAD_RIGHT,
    };
    SDL_GameController* c = ports[port].controller;
    uint32_t mask = 0;
    for (int b = 0; b < VIDEO_SDL_BUTTONS; b++)
        if (controls[b] >= 0 && pad.GameControllerGetButton(c, b)) mask |= 1u << controls[b];
    xinput_gamepad g;
    input_mask_to_gamepad(mask, &g);
    g.thumb_lx = pad.GameControllerGetAxis(c, VIDEO_SDL_AXIS_LEFTX);
    g.thumb_ly = video_sdl_flip(pad.GameControllerGetAxis(c, VIDEO_SDL_AXIS_LEFTY));
    g.thumb_rx = pad.GameControllerGetAxis(c, VIDEO_SDL_AXIS_RIGHTX);
    g.thumb_ry = video_sdl_flip(pad.GameControllerGetAxis(c, VIDEO_SDL_AXIS_RIGHTY));
    g.analog[6] = video_sdl_trigger(pad.GameControllerGetAxis(c, VIDEO_SDL_AXIS_TRIGGERLEFT));
    g.analog[7] = video_sdl_trigger(pad.GameControllerGetAxis(c, VIDEO_SDL_AXIS_TRIGGERRIGHT));
    input_set_controller(port, &g);
}

static void video_sdl_update_ports(void) {
    for (int p = 0; p < INPUT_PORTS; p++) {
        SDL_GameController* c = ports[p].controller;
        if (!c) continue;
        if (pad.GameControllerGetAttached(c)) {
            video_sdl_read_controller(p);
            continue;
        }
        video_sdl_set_port(p, 0);
        pad.GameControllerClose(c);
        remembered[p].guid = ports[p].guid;
        remembered[p].valid = 1;
        input_set_controller(p, 0);
        log_printf("[input] controller \"%s\" removed from port %d\n", ports[p].name, p);
        video_sdl_assign_controller();
    }
}

static void video_sdl_close_controllers(void) {
    for (int p = 0; p < INPUT_PORTS; p++) {
        SDL_GameController* c = ports[p].controller;
        if (!c) continue;
        video_sdl_set_port(p, 0);
        pad.GameControllerClose(c);
    }
}

// ---- init, present, shutdown ----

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
    snprintf(win.title, sizeof win.title, "%s", title);
    if (win.vulkan) {
        if (extra.Vulkan_GetInstanceExtensions && extra.Vulkan_CreateSurface && extra.Vulkan_GetDrawableSize) {
            win.window = video_sdl_make_window(VIDEO_SDL_WINDOW_VULKAN);
            if (win.window) win.vulkan_window = 1;
            else log_printf("[video] no Vulkan window (%s)\n", sdl.GetError());
        } else {
            log_printf("[video] no Vulkan window (SDL2 without SDL_Vulkan_*)\n");
        }
    }
    if (!win.window) win.window = video_sdl_make_window(0);
    if (!win.window || (!win.vulkan_window && video_sdl_create_renderer())) {
        log_printf("[video] SDL window/renderer: %s\n", sdl.GetError());
        video_sdl_destroy_window();
        sdl.Quit();
        return -1;
    }

    if (win.controllers && pad.InitSubSystem(VIDEO_SDL_INIT_GAMECONTROLLER) != 0) win.controllers = 0;
    if (!win.controllers) {
        log_printf("[input] no SDL game controller support (keyboard only)\n");
    } else {
        if (pad.GameControllerRumble) input_rumble_hook = video_sdl_rumble;
        video_sdl_load_pad_mappings();
    }
    video_sdl_assign_controller();

    win.captured = 0;
    log_printf("[input] mouse look: %s\n", extra.SetRelativeMouseMode
                                               ? "click to capture the mouse; F1 toggles, Escape releases"
                                               : "unavailable (no SDL_SetRelativeMouseMode)");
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

static void video_sdl_shutdown(void) {
    if (!win.window) return;
    if (win.controllers) video_sdl_close_controllers();
    if (input_rumble_hook == video_sdl_rumble) input_rumble_hook = 0;
    memset(remembered, 0, sizeof remembered);
    win.captured = 0;
    video_sdl_destroy_window();
    sdl.Quit();
}

// ---- events ----

int video_sdl_key_code(int32_t sym) {
    if (sym == VIDEO_SDLK_ENTER || sym == VIDEO_SDLK_KP_ENTER) return KEYMAP_KEY_ENTER;
    if (sym >= VIDEO_SDLK_F1 && sym <= VIDEO_SDLK_F12) return KEYMAP_KEY_F1 + (sym - VIDEO_SDLK_F1);
    if (sym >= VIDEO_SDLK_LCTRL && sym <= VIDEO_SDLK_LCTRL + 6) {
        static const int codes[] = {KEYMAP_KEY_LCTRL, KEYMAP_KEY_LSHIFT, KEYMAP_KEY_LALT, -1,
                                    KEYMAP_KEY_RCTRL, KEYMAP_KEY_RSHIFT, KEYMAP_KEY_RALT};
        return codes[sym - VIDEO_SDLK_LCTRL];
    }
    if (sym >= VIDEO_SDLK_RIGHT && sym <= VIDEO_SDLK_RIGHT + 3) {
        static const int codes[] = {KEYMAP_KEY_RIGHT, KEYMAP_KEY_LEFT, KEYMAP_KEY_DOWN, KEYMAP_KEY_UP};
        return codes[sym - VIDEO_SDLK_RIGHT];
    }
    if (sym >= 0 && sym < 128) return sym;
    return -1;
}

// Captures or releases the mouse (F1, a click, Escape, focus loss); a
// failed capture leaves it released.
static void video_sdl_capture(int capture) {
    if (!extra.SetRelativeMouseMode) return;
    const char* text = "released";
    if (!capture) {
        extra.SetRelativeMouseMode(0);
    } else if (extra.SetRelativeMouseMode(1) != 0) {
        log_printf("[input] mouse capture failed: %s\n", sdl.GetError());
        return;
    } else {
        text = "captured (F1 or Escape releases)";
    }
    win.captured = capture;
    keymap_mouse_release();
    log_printf("[input] mouse %s\n", text);
}

static void video_sdl_toggle_fullscreen(void) {
    if (!extra.GetWindowFlags || !extra.SetWindowFullscreen) return;
    const uint32_t flags = extra.GetWindowFlags(win.window);
    const int full = (flags & VIDEO_SDL_FULLSCREEN_DESKTOP) == VIDEO_SDL_FULLSCREEN_DESKTOP;
    extra.SetWindowFullscreen(win.window, full ? 0u : (uint32_t)VIDEO_SDL_FULLSCREEN_DESKTOP);
}

// 0 when the key ends the game (Escape with the mouse free).
static int video_sdl_key(const video_sdl_event& e) {
    const int down = e.type == VIDEO_SDL_KEYDOWN, repeat = e.key.repeat != 0;
    const int32_t sym = e.key.sym;
    if (down && sym == VIDEO_SDLK_ESCAPE) {
        if (repeat) return 1;
        if (!win.captured) return 0;
        video_sdl_capture(0);
        return 1;
    }
    if (down && (sym == VIDEO_SDLK_F11 || (sym == VIDEO_SDLK_ENTER && (e.key.mod & VIDEO_SDL_KMOD_ALT)))) {
        if (!repeat) video_sdl_toggle_fullscreen();
        return 1;   // not a key of the game
    }
    if (down && sym == VIDEO_SDLK_F1) {
        if (!repeat) video_sdl_capture(!win.captured);
        return 1;
    }
    keymap_key_event(video_sdl_key_code(sym), down, repeat);
    return 1;
}

static int video_sdl_button_code(uint8_t button) {
    return button >= 1 && button <= 5 ? KEYMAP_MOUSE_LEFT + (button - 1) : -1;
}

static int video_sdl_poll(void) {
    if (!win.window) return 1;
    video_sdl_event e;
    while (sdl.PollEvent(&e)) {
        switch (e.type) {
        case VIDEO_SDL_QUIT:
            return 0;
        case VIDEO_SDL_KEYDOWN:
        case VIDEO_SDL_KEYUP:
            if (!video_sdl_key(e)) return 0;
            break;
        case VIDEO_SDL_MOUSEBUTTONDOWN:
        case VIDEO_SDL_MOUSEBUTTONUP:
            if (win.captured)
                keymap_key_event(video_sdl_button_code(e.button.button), e.type == VIDEO_SDL_MOUSEBUTTONDOWN, 0);
            else if (e.type == VIDEO_SDL_MOUSEBUTTONDOWN)
                video_sdl_capture(1);   // the click itself is not passed on
            break;
        case VIDEO_SDL_MOUSEMOTION:
            if (win.captured) keymap_mouse_motion(e.motion.xrel, e.motion.yrel);
            break;
        case VIDEO_SDL_WINDOWEVENT:
            if (e.window.event == VIDEO_SDL_WINDOW_FOCUS_LOST) {
                if (win.captured) video_sdl_capture(0);
                keymap_release_all();
            }
            break;
        case VIDEO_SDL_CONTROLLERDEVICEADDED:
            video_sdl_assign_controller();
            break;
        default:
            break;
        }
    }
    if (win.captured) keymap_mouse_update(input_clock());
    if (win.controllers) video_sdl_update_ports();
    return 1;
}

// ---- the window for the renderer ----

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
    win.window = video_sdl_make_window(0);
    if (!win.window || video_sdl_create_renderer()) {
        log_printf("[video] SDL window/renderer: %s\n", sdl.GetError());
        return -1;
    }
    return 0;
}

const video_backend video_sdl_backend = {"sdl", video_sdl_init, video_sdl_present, video_sdl_poll,
                                         video_sdl_shutdown};
