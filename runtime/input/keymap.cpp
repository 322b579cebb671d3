// The key map: its file reader, key and mouse events, and mouse look.
//
// The file starts from the default bindings and changes them line by line;
// a bad line is reported and ignored, the rest applies. Mouse look: the
// motion gathered between two polls becomes a stick target (counts per
// second), smoothed by a one-pole filter with a dead zone lifted off the
// centre, so that small motions still move the game's camera.
#include "input/keymap.h"

#include <charconv>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/options.h"
#include "input/input.h"
#include "input/pad.h"

// Order matters: keymap_code_of_name searches only a leading part of this table for "key." names,
// so the mouse buttons must stay at the end. Letters and digits are absent because
// keymap_apply_line uses the character itself as the code.
const keymap_key_name keymap_key_names[KEYMAP_KEY_NAMES] = {
    {32, "space"}, {13, "enter"}, {8, "backspace"}, {9, "tab"},
    {256, "up"}, {257, "down"}, {258, "left"}, {259, "right"},
    {260, "lshift"}, {261, "rshift"}, {262, "lctrl"}, {263, "rctrl"}, {264, "lalt"}, {265, "ralt"},
    {273, "f2"}, {274, "f3"}, {275, "f4"}, {276, "f5"}, {277, "f6"}, {278, "f7"},
    {279, "f8"}, {280, "f9"}, {281, "f10"}, {282, "f11"}, {283, "f12"},
    {45, "minus"}, {61, "equals"}, {91, "lbracket"}, {93, "rbracket"}, {92, "backslash"},
    {59, "semicolon"}, {39, "apostrophe"}, {96, "grave"}, {44, "comma"}, {46, "period"}, {47, "slash"},
    {288, "mouse.left"}, {289, "mouse.middle"}, {290, "mouse.right"}, {291, "mouse.x1"}, {292, "mouse.x2"},
};

// The position in this table is the control number that keymap_control_of_name returns, so
// reordering the names would rebind every file that uses them.
const char* const keymap_control_long_names[24] = {
    "dpad_up", "dpad_down", "dpad_left", "dpad_right", "start", "back", "left_thumb", "right_thumb",
    "a", "b", "x", "y", "black", "white", "left_trigger", "right_trigger",
    "left_stick_up", "left_stick_down", "left_stick_left", "left_stick_right",
    "right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right",
};

// Several codes may share a control, as space and the right mouse button do. Letters are
// lower-case because file lines are lower-cased before they are looked up.
static const struct {
    int16_t code;
    uint8_t control;
} keymap_default_bindings[] = {
    {'w', INPUT_LEFT_STICK_UP}, {'a', INPUT_LEFT_STICK_LEFT}, {'s', INPUT_LEFT_STICK_DOWN}, {'d', INPUT_LEFT_STICK_RIGHT},
    {'i', INPUT_RIGHT_STICK_UP}, {'j', INPUT_RIGHT_STICK_LEFT}, {'k', INPUT_RIGHT_STICK_DOWN}, {'l', INPUT_RIGHT_STICK_RIGHT},
    {KEYMAP_KEY_UP, INPUT_DPAD_UP}, {KEYMAP_KEY_DOWN, INPUT_DPAD_DOWN},
    {KEYMAP_KEY_LEFT, INPUT_DPAD_LEFT}, {KEYMAP_KEY_RIGHT, INPUT_DPAD_RIGHT},
    {KEYMAP_KEY_SPACE, INPUT_A}, {KEYMAP_MOUSE_RIGHT, INPUT_A}, {'f', INPUT_B},
    {'r', INPUT_X}, {KEYMAP_MOUSE_LEFT, INPUT_X}, {'e', INPUT_Y},
    {KEYMAP_KEY_ENTER, INPUT_START}, {KEYMAP_KEY_BACKSPACE, INPUT_BACK},
    {KEYMAP_KEY_TAB, INPUT_WHITE}, {KEYMAP_KEY_LCTRL, INPUT_BLACK},
    {'q', INPUT_LEFT_TRIGGER}, {KEYMAP_KEY_LSHIFT, INPUT_RIGHT_TRIGGER},
    {'c', INPUT_LEFT_THUMB}, {'v', INPUT_RIGHT_THUMB}, {KEYMAP_MOUSE_MIDDLE, INPUT_RIGHT_THUMB},
    {'g', INPUT_CONTROL_SPIN},
};

static const keymap_mouse_settings_record keymap_default_mouse = {1.0f, 0.15f, 0.05f, 0};

// One control per code: a control number, INPUT_CONTROL_SPIN or KEYMAP_NONE.
static uint8_t keymap_bindings[KEYMAP_CODES];
// Needed because a zeroed binding table is not an empty one: 0 is a control number (dpad_up).
static int keymap_defaults_loaded;
static uint8_t keymap_keys_down[KEYMAP_CODES];
keymap_mouse_settings_record keymap_mouse_settings = keymap_default_mouse;
// Counts summed since the last keymap_mouse_update, which uses them once and zeroes them.
static int32_t keymap_motion_dx, keymap_motion_dy;
// The smoothed position of each axis, kept before the dead zone is added, so that the lift never
// feeds back into the smoothing.
static keymap_stick_filter keymap_filter;
// Negative means that no earlier update counts, and the next one assumes a step of 1/60 second.
static double keymap_last_update = -1.0;

void keymap_load_defaults(void) {
    // memset writes bytes, which fits only while a table entry is one byte wide.
    memset(keymap_bindings, KEYMAP_NONE, sizeof keymap_bindings);
    for (const auto& b : keymap_default_bindings) keymap_bindings[b.code] = b.control;
    keymap_defaults_loaded = 1;
}

static void keymap_ensure_defaults(void) {
    if (!keymap_defaults_loaded) keymap_load_defaults();
}

// Bindings, mouse settings and spin rate go back to their defaults; keys held down and the mouse
// filter are left as they are.
void keymap_reset(void) {
    keymap_load_defaults();
    keymap_mouse_settings = keymap_default_mouse;
    input_spin_rate = 2.0f;
}

int keymap_binding(int code) {
    if (code < 0 || code >= KEYMAP_CODES) return -1;
    keymap_ensure_defaults();
    return keymap_bindings[code];
}

// ---- the file ----

static int keymap_is_blank(char c) { return c == ' ' || c == '\t'; }

// A whole decimal number, read the same whatever the process locale.
static int keymap_number(const char* text, double* out) {
    if (!*text) return -1;
    // Besides stray characters this keeps out "inf" and "nan", which from_chars would accept as
    // numbers.
    for (const char* c = text; *c; c++)
        if (!strchr("0123456789+-.eE", *c)) return -1;
    // from_chars takes no leading plus, so one is skipped here. In "+-5" the plus stays, so that
    // the text fails instead of reading as -5.
    const char* begin = text[0] == '+' && text[1] != '-' ? text + 1 : text;
    const char* end = text + strlen(text);
    auto r = std::from_chars(begin, end, *out);
    // The end must be reached as well: "1.5.2" parses as 1.5 and stops at the second point, which
    // makes it invalid.
    return r.ec == std::errc() && r.ptr == end ? 0 : -1;
}

// A setting read into *target when VALUE lies in [lo, hi]; the bounds hold
// for the decimal value, before it is stored in single precision.
static int keymap_setting(const char* value, double lo, double hi, float* target) {
    // Checking after the conversion would refuse a valid limit: 0.01 in single precision is
    // slightly below 0.01. On failure the target keeps its old value.
    double v;
    if (keymap_number(value, &v) != 0 || !(v >= lo && v <= hi)) return -1;
    *target = (float)v;
    return 0;
}

static int keymap_bool(const char* value, int32_t* target) {
    static const char* const yes[] = {"true", "yes", "1", "on"};
    static const char* const no[] = {"false", "no", "0", "off"};
    for (int i = 0; i < 4; i++) {
        if (strcmp(value, yes[i]) == 0) return *target = 1, 0;
        if (strcmp(value, no[i]) == 0) return *target = 0, 0;
    }
    return -1;
}

static int keymap_code_of_name(const char* name, int names) {
    for (int i = 0; i < names; i++)
        if (strcmp(keymap_key_names[i].name, name) == 0) return keymap_key_names[i].code;
    return -1;
}

static int keymap_control_of_name(const char* value) {
    if (strcmp(value, "none") == 0) return KEYMAP_NONE;
    if (strcmp(value, "spin_left_stick") == 0) return INPUT_CONTROL_SPIN;
    for (int n = 0; n < INPUT_CONTROLS; n++)
        if (strcmp(value, keymap_control_long_names[n]) == 0 || strcmp(value, input_control_names[n]) == 0) return n;
    return -1;
}

// One trimmed, lower-cased NAME = VALUE line. 0, or -1 with the message.
static int keymap_apply_line(char* line, char* message, size_t size) {
    // The line is split in place at its first equals sign, which is why that key has to be written
    // as "equals".
    char* equals = strchr(line, '=');
    if (!equals) return snprintf(message, size, "expected NAME = VALUE"), -1;
    char* name_end = equals;
    while (name_end > line && keymap_is_blank(name_end[-1])) name_end--;
    *name_end = 0;
    const char* name = line;
    const char* value = equals + 1;
    while (keymap_is_blank(*value)) value++;
    if (!*name || !*value) return snprintf(message, size, "expected NAME = VALUE"), -1;

    // The settings are matched before the buttons, since both kinds of name begin with "mouse.".
    keymap_mouse_settings_record* m = &keymap_mouse_settings;
    if (strcmp(name, "mouse.sensitivity") == 0) {
        if (keymap_setting(value, 0.01, 100, &m->sensitivity) == 0) return 0;
        return snprintf(message, size, "mouse.sensitivity must be a number from 0.01 to 100"), -1;
    }
    if (strcmp(name, "mouse.deadzone") == 0) {
        if (keymap_setting(value, 0, 0.9, &m->deadzone) == 0) return 0;
        return snprintf(message, size, "mouse.deadzone must be a number from 0 to 0.9"), -1;
    }
    if (strcmp(name, "mouse.smoothing") == 0) {
        if (keymap_setting(value, 0, 1, &m->smoothing) == 0) return 0;
        return snprintf(message, size, "mouse.smoothing must be a number of seconds from 0 to 1"), -1;
    }
    if (strcmp(name, "mouse.invert_y") == 0) {
        if (keymap_bool(value, &m->invert_y) == 0) return 0;
        return snprintf(message, size, "mouse.invert_y must be true or false"), -1;
    }
    if (strcmp(name, "spin.rate") == 0) {
        if (keymap_setting(value, 0.25, 10, &input_spin_rate) == 0) return 0;
        return snprintf(message, size, "spin.rate must be a number of turns per second from 0.25 to 10"), -1;
    }

    int code;
    if (strncmp(name, "key.", 4) == 0) {
        const char* key = name + 4;
        if (strcmp(key, "escape") == 0 || strcmp(key, "f1") == 0)
            return snprintf(message, size, "escape and f1 are reserved (mouse capture, quit)"), -1;
        if (key[0] && !key[1] && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9')))
            code = key[0];
        else
            code = keymap_code_of_name(key, KEYMAP_KEYBOARD_NAMES);
    } else if (strncmp(name, "mouse.", 6) == 0) {
        // The whole name is looked up, prefix included, because the table stores the buttons as
        // "mouse.left" and so on.
        code = keymap_code_of_name(name, KEYMAP_KEY_NAMES);
    } else {
        return snprintf(message, size, "unknown setting '%s'", name), -1;
    }
    if (code < 0) return snprintf(message, size, "unknown key or button '%s'", name), -1;
    int control = keymap_control_of_name(value);
    if (control < 0) return snprintf(message, size, "unknown pad control '%s'", value), -1;
    keymap_ensure_defaults();   // a file changes the defaults rather than replacing them
    // The last line for a code wins. Binding a control to another key does not free the keys that
    // already have it.
    keymap_bindings[code] = (uint8_t)control;
    return 0;
}

// Returns the number of bad lines; on_error may be null. Line numbers start at 1 and count blank
// and comment lines too.
int keymap_parse(const char* text, keymap_error_fn on_error, const char* path) {
    int invalid = 0, number = 0;
    for (const char* p = text; *p;) {
        number++;
        const char* end = strchr(p, '\n');
        if (!end) end = p + strlen(p);
        size_t length = (size_t)(end - p);
        // The line's own length: a CR before the line feed belongs to the line end.
        size_t own = length > 0 && p[length - 1] == '\r' ? length - 1 : length;
        char line[KEYMAP_LINE_MAX + 1];
        // The copy is cut to fit the buffer, while the length test further down uses the uncut
        // length without its CR. A line of exactly KEYMAP_LINE_MAX characters therefore passes
        // with either line ending.
        size_t copied = length < (size_t)KEYMAP_LINE_MAX ? length : (size_t)KEYMAP_LINE_MAX;
        for (size_t i = 0; i < copied; i++) {
            char c = p[i];
            line[i] = c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
        }
        line[copied] = 0;
        p = *end ? end + 1 : end;
        if (char* hash = strchr(line, '#')) *hash = 0;
        char* start = line;
        while (keymap_is_blank(*start)) start++;
        size_t n = strlen(start);
        while (n > 0 && (keymap_is_blank(start[n - 1]) || start[n - 1] == '\r')) start[--n] = 0;
        // Coming before the length test, this lets a line that starts with a comment sign be
        // longer than the limit without an error.
        if (!n) continue;
        char message[320];
        int rc;
        if (own > KEYMAP_LINE_MAX)
            rc = (snprintf(message, sizeof message, "line too long"), -1);
        else
            rc = keymap_apply_line(start, message, sizeof message);
        if (rc != 0) {
            invalid++;
            if (on_error) on_error(path, number, message);
        }
    }
    return invalid;
}

void keymap_line_error(const char* path, int line, const char* message) {
    log_printf("[input] %s:%d: %s (line ignored)\n", path, line, message);
}

// Returns the number of ignored lines, or -1 with errno set when the file cannot be opened or
// read. The text buffer is static, so calls must not overlap.
int keymap_load(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    // One byte beyond the limit is requested to tell a file that is too long from one that just
    // fits; the other extra byte holds the terminator.
    static char text[KEYMAP_FILE_MAX + 2];
    size_t size = fread(text, 1, KEYMAP_FILE_MAX + 1, f);
    int failed = ferror(f);
    // fclose may change errno, so the read's error is saved first and put back for the caller.
    int error = errno;
    fclose(f);
    if (failed) {
        // Not readable as a file (a folder, an I/O error): the caller reports it.
        errno = error;
        return -1;
    }
    // The text is cut back to just after its last line feed; if there is none, nothing of the file
    // applies.
    if (size > KEYMAP_FILE_MAX) {
        // Only the first bytes are read; a line they cut would read as another value.
        size = KEYMAP_FILE_MAX;
        while (size > 0 && text[size - 1] != '\n') size--;
    }
    text[size] = 0;
    int invalid = keymap_parse(text, keymap_line_error, path);
    log_printf("[input] key map %s loaded (%d invalid line%s)\n", path, invalid, invalid == 1 ? "" : "s");
    return invalid;
}

int keymap_start(void) {
    keymap_reset();
    const char* path = options_get()->input_config;
    if (!path) {
        keymap_load("vantrels-input.cfg");   // optional: without it the defaults stay
        return 0;
    }
    // Bad lines alone do not stop the start: any count from 0 up is a success, and only -1 leads
    // to exit code 2.
    if (keymap_load(path) >= 0) return 0;
    log_perror(path);
    return 2;
}

// When several codes share a control, a mouse button comes before any key, then the lowest code
// wins. With the defaults, INPUT_X gives the left mouse button rather than 'r'.
int keymap_key_for_control(int control) {
    if (control < 0 || control > INPUT_CONTROL_SPIN) return -1;
    keymap_ensure_defaults();
    for (int c = KEYMAP_MOUSE_LEFT; c <= KEYMAP_MOUSE_X2; c++)
        if (keymap_bindings[c] == control) return c;
    for (int c = 0; c < KEYMAP_CODES; c++)
        if ((c < KEYMAP_MOUSE_LEFT || c > KEYMAP_MOUSE_X2) && keymap_bindings[c] == control) return c;
    return -1;
}

// ---- events ----

void keymap_update_pad(void) {
    // The pad state is rebuilt from all held codes instead of changed per event. With space and
    // the right mouse button both on INPUT_A, releasing one leaves the control pressed while the
    // other is held.
    keymap_ensure_defaults();
    uint32_t mask = 0;
    int spin = 0;
    for (int c = 0; c < KEYMAP_CODES; c++) {
        if (!keymap_keys_down[c]) continue;
        int control = keymap_bindings[c];
        // Spin has no bit in the mask and is passed on separately. KEYMAP_NONE must lie outside
        // the control numbers, or an unbound key would press a control.
        if (control == INPUT_CONTROL_SPIN)
            spin = 1;
        else if (control < INPUT_CONTROLS)
            mask |= 1u << control;
    }
    input_set_controls(0, mask);
    input_set_spin(spin);
}

void keymap_key_event(int code, int down, int repeat) {
    // Reduced to 0 or 1 so that the comparison with the stored state holds for any non-zero
    // argument.
    down = down != 0;
    if (repeat || code < 0 || code >= KEYMAP_CODES || keymap_keys_down[code] == down) return;
    keymap_keys_down[code] = (uint8_t)down;
    if (down) input_note_device(INPUT_DEVICE_KEYBOARD_MOUSE);
    keymap_update_pad();
}

// A key still physically held stays up here until its next fresh press, because keymap_key_event
// drops repeats.
void keymap_release_all(void) {
    memset(keymap_keys_down, 0, sizeof keymap_keys_down);
    keymap_update_pad();
}

// A repeat shows as a release and a press of one code with equal times: 500 and 500 is a repeat,
// 500 and 520 is a new stroke.
int keymap_is_autorepeat(const keymap_event* release, const keymap_event* next) {
    return release->kind == KEYMAP_EVENT_RELEASE && next->kind == KEYMAP_EVENT_PRESS &&
           release->time == next->time && release->code == next->code;
}

// ---- mouse look ----

void keymap_mouse_motion(int dx, int dy) {
    keymap_motion_dx += dx;
    keymap_motion_dy += dy;
    if (dx || dy) input_note_device(INPUT_DEVICE_KEYBOARD_MOUSE);
}

// Example with sensitivity 1, smoothing 0.05 and dead zone 0.15: 10 counts in 1/60 s are 600 per
// second, a target of 0.4. Alpha is about 0.283, so a centred filter moves to 0.113, the lift
// makes that 0.246, and the output is about 8073.
void keymap_mouse_to_stick(keymap_stick_filter* filter, const keymap_mouse_settings_record* settings, int dx, int dy,
                           double dt, int16_t* out_x, int16_t* out_y) {
    // The lower bound prevents a division by zero and covers a clock that steps back; the upper
    // one limits how far a single step after a long pause moves the filter.
    if (dt < 0.001) dt = 0.001;
    if (dt > 0.1) dt = 0.1;
    double smoothing = settings->smoothing;
    // Deriving alpha from dt makes the smoothing independent of the poll rate: two half steps
    // towards a steady target end where one whole step does. Zero smoothing jumps to the target
    // and avoids dividing by zero.
    double alpha = smoothing > 0 ? 1.0 - exp(-dt / smoothing) : 1.0;
    double sensitivity = settings->sensitivity;
    // At sensitivity 1, 1500 counts per second is full deflection, or 25 counts in 1/60 s.
    double tx = (double)dx / dt / 1500.0 * sensitivity;
    double ty = -(double)dy / dt / 1500.0 * sensitivity;   // mouse up is stick up
    if (settings->invert_y) ty = -ty;
    float* axis[2] = {&filter->x, &filter->y};
    double target[2] = {tx, ty};
    int16_t* out[2] = {out_x, out_y};
    double deadzone = settings->deadzone;
    for (int i = 0; i < 2; i++) {
        double f = *axis[i];
        // The target itself is not limited, only the result, so a fast flick reaches the edge
        // sooner: a target of 4 with alpha 0.283 gives 1.13, held to 1.
        f += alpha * (target[i] - f);
        if (f > 1.0) f = 1.0;
        if (f < -1.0) f = -1.0;
        *axis[i] = (float)f;
        double a = fabs((double)*axis[i]);
        // The filter only decays towards zero. Without this cut-off the lift below would keep the
        // stick at the dead zone's edge long after the mouse has stopped.
        if (a < 0.01) {
            *out[i] = 0;
            continue;
        }
        // Maps 0 to 1 onto the dead zone to 1: with 0.15, a deflection of 0.2 becomes 0.32 and 1
        // stays 1.
        double v = (1.0 - deadzone) * a + deadzone;
        if (v > 1.0) v = 1.0;
        *out[i] = (int16_t)lround((*axis[i] < 0 ? -v : v) * 32767.0);
    }
}

// Takes the time in seconds. It has to be called without motion too, since the stick returns to
// the centre only through these updates.
void keymap_mouse_update(double now) {
    double dt = keymap_last_update < 0 ? 1.0 / 60.0 : now - keymap_last_update;
    keymap_last_update = now;
    int16_t x, y;
    keymap_mouse_to_stick(&keymap_filter, &keymap_mouse_settings, keymap_motion_dx, keymap_motion_dy, dt, &x, &y);
    input_set_mouse_stick(x, y);
    keymap_motion_dx = keymap_motion_dy = 0;
}

// Centres the stick at once instead of letting it decay. The time is forgotten so that the pause
// does not count towards the next step.
void keymap_mouse_release(void) {
    keymap_filter = {0, 0};
    keymap_motion_dx = keymap_motion_dy = 0;
    input_set_mouse_stick(0, 0);
    keymap_last_update = -1.0;
    // Only the mouse buttons are let go; keyboard keys stay held, unlike in keymap_release_all.
    for (int c = KEYMAP_MOUSE_LEFT; c <= KEYMAP_MOUSE_X2; c++) keymap_keys_down[c] = 0;
    keymap_update_pad();
}
