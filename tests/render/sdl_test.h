// SDL2 as the tests drive it from outside the backend: events pushed into
// its queue, virtual game controllers attached, pressed, moved and detached.
// The functions come from the library the backend loads (dlopen of the same
// name gives the same copy), so the tests and the backend share one SDL.
#pragma once
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#define SDL_TEST_FUNCTIONS(X)                                                                                   \
    X(SDL_InitSubSystem) X(SDL_Quit) X(SDL_GetWindowFromID) X(SDL_GetWindowFlags) X(SDL_NumJoysticks)       \
    X(SDL_JoystickAttachVirtualEx) X(SDL_JoystickDetachVirtual) X(SDL_JoystickOpen) X(SDL_JoystickClose)         \
    X(SDL_JoystickInstanceID) X(SDL_JoystickGetDeviceInstanceID) X(SDL_JoystickSetVirtualAxis)                 \
    X(SDL_JoystickSetVirtualButton) X(SDL_JoystickGetGUID) X(SDL_JoystickGetGUIDString)

struct sdl_test_api {
#define SDL_TEST_DECLARE(name) decltype(&::name) name;
    SDL_TEST_FUNCTIONS(SDL_TEST_DECLARE)
#undef SDL_TEST_DECLARE
};

// Null when the library or one of the functions is missing.
inline const sdl_test_api* sdl_test(void) {
    static sdl_test_api api;
    static int state;   // 0 not tried, 1 ready, -1 unavailable
    if (state) return state > 0 ? &api : nullptr;
    state = -1;
    void* m = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    if (!m) return nullptr;
#define SDL_TEST_LOOKUP(name)                                      \
    api.name = (decltype(api.name))dlsym(m, #name);                \
    if (!api.name) return nullptr;
    SDL_TEST_FUNCTIONS(SDL_TEST_LOOKUP)
#undef SDL_TEST_LOOKUP
    state = 1;
    return &api;
}

// A virtual game controller with SDL's default layout (buttons and axes in
// SDL's game-controller order); its GUID follows from its name.
struct sdl_test_pad {
    std::string name;
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID id = -1;
    uint16_t rumble_low = 0, rumble_high = 0;
    int rumbles = 0;

    static int on_rumble(void* self, Uint16 low, Uint16 high) {
        auto* p = (sdl_test_pad*)self;
        p->rumble_low = low;
        p->rumble_high = high;
        p->rumbles++;
        return 0;
    }
    // The joystick subsystem must be up (the backend's init, or InitSubSystem).
    bool attach(uint16_t product) {
        const sdl_test_api* s = sdl_test();
        SDL_VirtualJoystickDesc d;
        memset(&d, 0, sizeof d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.vendor_id = 0x6d76;
        d.product_id = product;
        d.name = name.c_str();
        d.userdata = this;
        d.Rumble = on_rumble;
        const int index = s->SDL_JoystickAttachVirtualEx(&d);
        if (index < 0) return false;
        joystick = s->SDL_JoystickOpen(index);
        id = joystick ? s->SDL_JoystickInstanceID(joystick) : -1;
        return joystick != nullptr;
    }
    bool detach(void) {
        const sdl_test_api* s = sdl_test();
        for (int i = 0; i < s->SDL_NumJoysticks(); i++)
            if (s->SDL_JoystickGetDeviceInstanceID(i) == id) {
                const bool ok = s->SDL_JoystickDetachVirtual(i) == 0;
                s->SDL_JoystickClose(joystick);
                joystick = nullptr;
                id = -1;
                return ok;
            }
        return false;
    }
    void axis(int axis, int16_t value) { sdl_test()->SDL_JoystickSetVirtualAxis(joystick, axis, value); }
    void button(int button, int down) { sdl_test()->SDL_JoystickSetVirtualButton(joystick, button, (Uint8)down); }
    std::string guid(void) {
        char text[40];
        sdl_test()->SDL_JoystickGetGUIDString(sdl_test()->SDL_JoystickGetGUID(joystick), text, sizeof text);
        return text;
    }
};

// SDL_PushEvent alone: the fake library in SDL's place has it too.
inline int sdl_test_push(SDL_Event* e) {
    static decltype(&::SDL_PushEvent) push;
    if (!push)
        if (void* m = dlopen("libSDL2-2.0.so.0", RTLD_NOW)) push = (decltype(push))dlsym(m, "SDL_PushEvent");
    return push ? push(e) : -1;
}

// The backend's window: the one SDL window there is (ids count up from 1).
inline SDL_Window* sdl_test_window(void) {
    for (Uint32 id = 1; id < 1000; id++)
        if (SDL_Window* w = sdl_test()->SDL_GetWindowFromID(id)) return w;
    return nullptr;
}

// Pushes an event of the type, zero but for what fill sets.
template <typename F>
inline void sdl_test_event(Uint32 type, F fill) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    fill(e);
    sdl_test_push(&e);
}

inline void sdl_test_key(Uint32 type, SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0) {
    sdl_test_event(type, [&](SDL_Event& e) {
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
    });
}

inline void sdl_test_window_event(Uint8 event) {
    sdl_test_event(SDL_WINDOWEVENT, [&](SDL_Event& e) { e.window.event = event; });
}

inline void sdl_test_motion(Sint32 xrel, Sint32 yrel) {
    sdl_test_event(SDL_MOUSEMOTION, [&](SDL_Event& e) {
        e.motion.xrel = xrel;
        e.motion.yrel = yrel;
    });
}

inline void sdl_test_button(Uint32 type, Uint8 button) {
    sdl_test_event(type, [&](SDL_Event& e) {
        e.button.button = button;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    });
}
