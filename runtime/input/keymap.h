// The key map: keyboard keys and mouse buttons bound to pad controls of
// port 0, the pressed keys, and mouse look (captured mouse motion filtered
// into the right stick). Filled by the start sequence from the key map file
// (vantrels-input.cfg) before the game runs; afterwards only the main
// thread's video backends and present step touch it, so it is not locked.
#pragma once
#include <stdint.h>

enum {
    KEYMAP_CODES = 304,          // key codes 0-303
    KEYMAP_NONE = 255,           // a code bound to nothing
    KEYMAP_KEY_NAMES = 41,
    KEYMAP_KEYBOARD_NAMES = 36,  // the first 36 key names are keyboard keys
    KEYMAP_LINE_MAX = 255,
    KEYMAP_FILE_MAX = 65535,
};

// Key codes: ASCII below 128 (letters lower case), then these.
enum {
    KEYMAP_KEY_BACKSPACE = 8, KEYMAP_KEY_TAB = 9, KEYMAP_KEY_ENTER = 13, KEYMAP_KEY_SPACE = 32,
    KEYMAP_KEY_UP = 256, KEYMAP_KEY_DOWN, KEYMAP_KEY_LEFT, KEYMAP_KEY_RIGHT,
    KEYMAP_KEY_LSHIFT = 260, KEYMAP_KEY_RSHIFT, KEYMAP_KEY_LCTRL, KEYMAP_KEY_RCTRL, KEYMAP_KEY_LALT, KEYMAP_KEY_RALT,
    KEYMAP_KEY_F1 = 272, KEYMAP_KEY_F12 = 283,
    KEYMAP_MOUSE_LEFT = 288, KEYMAP_MOUSE_MIDDLE, KEYMAP_MOUSE_RIGHT, KEYMAP_MOUSE_X1, KEYMAP_MOUSE_X2,
};

struct keymap_key_name {
    int code;
    const char* name;
};
extern const keymap_key_name keymap_key_names[KEYMAP_KEY_NAMES];
extern const char* const keymap_control_long_names[24];

struct keymap_mouse_settings_record {
    float sensitivity;   // 1.0
    float deadzone;      // 0.15
    float smoothing;     // seconds, 0.05
    int32_t invert_y;    // 0: mouse up is stick up
};
extern keymap_mouse_settings_record keymap_mouse_settings;

// The smoothed stick, -1..1 on each axis.
struct keymap_stick_filter {
    float x, y;
};

// A key event as a backend sees it, for the autorepeat filter.
enum { KEYMAP_EVENT_OTHER = 0, KEYMAP_EVENT_PRESS = 1, KEYMAP_EVENT_RELEASE = 2 };
struct keymap_event {
    int32_t kind;
    uint32_t code;   // the backend's own key code
    uint64_t time;
};

typedef void (*keymap_error_fn)(const char* path, int line, const char* message);

void keymap_reset(void);
void keymap_load_defaults(void);
// Invalid-line count, or -1 when the file cannot be opened (nothing logged).
int keymap_load(const char* path);
int keymap_parse(const char* text, keymap_error_fn on_error, const char* path);
void keymap_line_error(const char* path, int line, const char* message);
int keymap_binding(int code);               // the bound control, KEYMAP_NONE, or -1 for no such code
int keymap_key_for_control(int control);    // key code or -1

void keymap_key_event(int code, int down, int repeat);
void keymap_update_pad(void);
void keymap_release_all(void);
int keymap_is_autorepeat(const keymap_event* release, const keymap_event* next);

void keymap_mouse_motion(int dx, int dy);
void keymap_mouse_update(double now);
void keymap_mouse_release(void);
void keymap_mouse_to_stick(keymap_stick_filter* filter, const keymap_mouse_settings_record* settings, int dx, int dy,
                           double dt, int16_t* out_x, int16_t* out_y);
