// The pad state: every source's part of the four ports, merged at each read.
//
// A read builds the gamepad from the control mask (key map and script), lays
// a host controller over it (sticks only where no control drives them), then
// on port 0 the captured mouse's right stick and the spin. The connected
// mask is recomputed whenever a host controller or a script plug changes;
// what changed since the game's last report waits in the pending masks.
#include "input/pad.h"

#include <math.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include "core/host.h"
#include "core/log.h"
#include "core/options.h"
#include "input/input.h"

// Keeps one locked record of what each input source last set and turns it into a gamepad only when
// a port is read. Setters store their part under input_lock and input_read_pad combines the parts.
// Setters that can change which ports exist end in input_recompute_connected, which also feeds the
// pending masks that input_get_devices and input_get_device_changes take and clear. Handles are
// addresses of records inside the state: input_open_port marks one open, a disconnect clears the
// mark, and input_handle_port turns an address back into its port. The last used device and the
// rumble settings lie outside the lock.
enum : uint32_t {
    INPUT_LEFT_STICK_BITS = 0xFu << INPUT_LEFT_STICK_UP,
    INPUT_RIGHT_STICK_BITS = 0xFu << INPUT_RIGHT_STICK_UP,
    INPUT_PLUG_BITS = 0xE,   // ports 1-3
};

// Members without an initializer start at zero, in the static object as well as through the empty
// braces in input_reset_state.
struct input_state_record {
    uint32_t connected = 1;   // port 0 always
    // Starts equal to connected, so port 0 does not turn up as an insertion in the first change
    // report.
    uint32_t reported = 1;
    uint32_t pending_insertions, pending_removals;
    uint32_t key_controls;
    // Slot 0 has two writers, input_set_controls with source 1 and input_set_script; the later
    // call wins.
    uint32_t script_controls[INPUT_PORTS];
    uint32_t script_plugs;
    int32_t host_present[INPUT_PORTS];
    xinput_gamepad host_pad[INPUT_PORTS];
    int16_t mouse_x, mouse_y;
    int32_t spin_on;
    double spin_start;
    // The gamepad the latest read of each port returned; input_read_pad compares against it to
    // decide whether the packet number moves.
    xinput_gamepad last[INPUT_PORTS];
    uint32_t packet[INPUT_PORTS];
    input_device_handle handles[INPUT_PORTS];
};

// Guards input_state; a leaf (core/locks.h): nothing is logged or called back under it.
static pthread_mutex_t input_lock = PTHREAD_MUTEX_INITIALIZER;
static input_state_record input_state;
static int32_t input_device_last;   // without the lock: a plain word

int32_t input_rumble_enabled = 1;
input_rumble_fn input_rumble_hook;
input_poll_observer_fn input_poll_observer;
float input_spin_rate = 2.0f;
input_clock_fn input_clock_hook = input_clock;

const char* const input_control_names[INPUT_CONTROLS] = {
    "up", "down", "left", "right", "start", "back", "lthumb", "rthumb",
    "a", "b", "x", "y", "black", "white", "lt", "rt",
    "lsup", "lsdown", "lsleft", "lsright", "rsup", "rsdown", "rsleft", "rsright",
};

const char* input_control_name(int control) {
    return control >= 0 && control < INPUT_CONTROLS ? input_control_names[control] : "?";
}

double input_clock(void) {
    struct timespec t;
    host_now(&t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Relies on the order of the control enum: bits 0-7 are already the button bits, bits 8-15 index
// the analog array from INPUT_A, and the stick directions follow. A mask of 0x101 gives buttons 1
// and analog[0] 255.
void input_mask_to_gamepad(uint32_t mask, xinput_gamepad* out) {
    memset(out, 0, sizeof *out);
    out->buttons = (uint16_t)(mask & 0xFF);
    for (int i = 0; i < 8; i++)
        if (mask & (1u << (INPUT_A + i))) out->analog[i] = 255;
    // A positive and a negative direction held together cancel out.
    auto axis = [mask](int positive, int negative) {
        // Summed as int and limited to -32767, 0 or 32767, so both directions are equally strong
        // and the cast to 16 bits loses nothing.
        int v = 0;
        if (mask & (1u << positive)) v += 32767;
        if (mask & (1u << negative)) v -= 32767;
        return (int16_t)v;
    };
    out->thumb_lx = axis(INPUT_LEFT_STICK_RIGHT, INPUT_LEFT_STICK_LEFT);
    out->thumb_ly = axis(INPUT_LEFT_STICK_UP, INPUT_LEFT_STICK_DOWN);
    out->thumb_rx = axis(INPUT_RIGHT_STICK_RIGHT, INPUT_RIGHT_STICK_LEFT);
    out->thumb_ry = axis(INPUT_RIGHT_STICK_UP, INPUT_RIGHT_STICK_DOWN);
}

// The wanted port wins if it is valid and free, otherwise the lowest free one; a negative wanted
// means no preference. With in_use 0x3, wanted 1 gives port 2, and with in_use 0xF the result is
// -1.
int input_pick_free_port(uint32_t in_use, int wanted) {
    if (wanted >= 0 && wanted < INPUT_PORTS && !(in_use & (1u << wanted))) return wanted;
    for (int p = 0; p < INPUT_PORTS; p++)
        if (!(in_use & (1u << p))) return p;
    return -1;
}

// The thresholds keep stick drift and lightly touched triggers from counting as use: an analog
// value of 64 or an axis at 16384 is still idle, 65 or 16385 is active. A digital button counts at
// once.
int input_gamepad_is_active(const xinput_gamepad* pad) {
    if (pad->buttons) return 1;
    for (uint8_t v : pad->analog)
        if (v > 64) return 1;
    const int16_t axes[4] = {pad->thumb_lx, pad->thumb_ly, pad->thumb_rx, pad->thumb_ry};
    for (int16_t v : axes)
        if (v > 16384 || v < -16384) return 1;
    return 0;
}

void input_note_device(int device) {
    if (device == INPUT_DEVICE_KEYBOARD_MOUSE || device == INPUT_DEVICE_CONTROLLER)
        __atomic_store_n(&input_device_last, device, __ATOMIC_RELAXED);
}

int input_last_device(void) { return __atomic_load_n(&input_device_last, __ATOMIC_RELAXED); }

// Under input_lock. A port that goes away closes the game's handle on it.
static void input_recompute_connected(void) {
    input_state_record* s = &input_state;
    // Port 0 is set here whatever host_present[0] says, so it never enters the pending masks and
    // its handle is never closed by a disconnect.
    uint32_t now = 1;
    for (int p = 1; p < INPUT_PORTS; p++)
        if (s->host_present[p] || (s->script_plugs & (1u << p))) now |= 1u << p;
    uint32_t before = s->connected;
    // Changes accumulate with OR until the game asks, so a port that went away and came back
    // between two reports is held in both masks.
    s->pending_removals |= before & ~now;
    s->pending_insertions |= now & ~before;
    for (int p = 1; p < INPUT_PORTS; p++)
        if ((before & ~now) & (1u << p)) s->handles[p].tag = 0;
    s->connected = now;
}

void input_set_controls(int source, uint32_t mask) {
    if (source != 0 && source != 1) return;
    pthread_mutex_lock(&input_lock);
    if (source == 0)
        input_state.key_controls = mask & INPUT_CONTROL_MASK;
    else
        input_state.script_controls[0] = mask & INPUT_CONTROL_MASK;
    pthread_mutex_unlock(&input_lock);
}

void input_set_mouse_stick(int16_t x, int16_t y) {
    pthread_mutex_lock(&input_lock);
    input_state.mouse_x = x;
    input_state.mouse_y = y;
    pthread_mutex_unlock(&input_lock);
}

void input_set_spin(int on) {
    // The clock is a replaceable hook, so it is called before the lock is taken.
    double now = input_clock_hook();
    pthread_mutex_lock(&input_lock);
    // Only the step from off to on sets the start time; a repeated call with on set leaves the
    // running spin's phase alone.
    if (on && !input_state.spin_on) input_state.spin_start = now;
    input_state.spin_on = on != 0;
    pthread_mutex_unlock(&input_lock);
}

void input_set_controller(int port, const xinput_gamepad* pad) {
    if (port < 0 || port >= INPUT_PORTS) return;
    pthread_mutex_lock(&input_lock);
    if (!pad) {
        input_state.host_present[port] = 0;
    } else {
        // Allowed under the lock because input_note_device only stores an atomic word. An idle
        // controller reporting its state does not take over as the last device.
        if (input_gamepad_is_active(pad)) input_note_device(INPUT_DEVICE_CONTROLLER);
        input_state.host_present[port] = 1;
        input_state.host_pad[port] = *pad;
    }
    input_recompute_connected();
    pthread_mutex_unlock(&input_lock);
}

void input_set_script(const uint32_t masks[INPUT_PORTS], uint32_t plugs, uint32_t previous_masks[INPUT_PORTS],
                      uint32_t* previous_plugs) {
    // Reading the old values and storing the new ones under one lock lets the caller find exactly
    // what its own call changed.
    pthread_mutex_lock(&input_lock);
    for (int p = 0; p < INPUT_PORTS; p++) {
        previous_masks[p] = input_state.script_controls[p];
        input_state.script_controls[p] = masks[p] & INPUT_CONTROL_MASK;
    }
    *previous_plugs = input_state.script_plugs;
    input_state.script_plugs = plugs & INPUT_PLUG_BITS;
    input_recompute_connected();
    pthread_mutex_unlock(&input_lock);
}

int input_any_host_controller(void) {
    pthread_mutex_lock(&input_lock);
    int any = 0;
    for (int p = 0; p < INPUT_PORTS; p++) any |= input_state.host_present[p];
    pthread_mutex_unlock(&input_lock);
    return any;
}

void input_read_pad(int port, xinput_gamepad* out, uint32_t* packet) {
    if (port < 0 || port >= INPUT_PORTS) {
        memset(out, 0, sizeof *out);
        if (packet) *packet = 0;
        return;
    }
    double now = input_clock_hook();
    pthread_mutex_lock(&input_lock);
    input_state_record* s = &input_state;
    // Keys and script are ORed into one mask, so opposite directions from the two sources cancel
    // like two held keys.
    uint32_t m = s->script_controls[port] | (port == 0 ? s->key_controls : 0);
    xinput_gamepad g;
    input_mask_to_gamepad(m, &g);
    if (s->host_present[port]) {
        const xinput_gamepad* c = &s->host_pad[port];
        // Buttons add up and each analog button takes the stronger value, so a half-pulled trigger
        // cannot weaken a key that holds it at 255.
        g.buttons |= c->buttons;
        for (int i = 0; i < 8; i++)
            if (c->analog[i] > g.analog[i]) g.analog[i] = c->analog[i];
        // Tested on the mask, not on the resulting axes: left and right held together still own
        // the stick, although they cancel to 0. Both axes go to one source, never one each.
        if (!(m & INPUT_LEFT_STICK_BITS)) {
            g.thumb_lx = c->thumb_lx;
            g.thumb_ly = c->thumb_ly;
        }
        if (!(m & INPUT_RIGHT_STICK_BITS)) {
            g.thumb_rx = c->thumb_rx;
            g.thumb_ry = c->thumb_ry;
        }
    }
    if (port == 0) {
        // A deflected mouse stick replaces the controller's right stick; at (0, 0) the
        // controller's values stay.
        if (!(m & INPUT_RIGHT_STICK_BITS) && (s->mouse_x || s->mouse_y)) {
            g.thumb_rx = s->mouse_x;
            g.thumb_ry = s->mouse_y;
        }
        // The spin replaces the left stick even where a control or the controller drives it.
        if (s->spin_on) {
            // From full up, turning toward the left.
            double t = (double)input_spin_rate * (now - s->spin_start);
            // Only the fraction of a turn is kept, and floor holds it in 0 to 1 even if now was
            // read just before spin_start was set. At 2 turns per second, 0.125 s gives t = 0.25,
            // a quarter turn, so x is -32767 and y is 0: full left.
            double a = 2.0 * M_PI * (t - floor(t));
            g.thumb_lx = (int16_t)lround(sin(a) * -32767.0);
            g.thumb_ly = (int16_t)lround(cos(a) * 32767.0);
        }
    }
    // The byte comparison is sound because the 18-byte gamepad has no padding. An unchanged read
    // keeps its packet number, and a change undone between two reads goes unnoticed.
    if (memcmp(&g, &s->last[port], sizeof g) != 0) {
        s->last[port] = g;
        s->packet[port]++;
    }
    *out = g;
    if (packet) *packet = s->packet[port];
    pthread_mutex_unlock(&input_lock);
}

uint32_t input_get_devices(void) {
    pthread_mutex_lock(&input_lock);
    uint32_t mask = input_state.connected;
    input_state.reported = mask;
    input_state.pending_insertions = input_state.pending_removals = 0;
    pthread_mutex_unlock(&input_lock);
    return mask;
}

void input_get_device_changes(uint32_t* insertions, uint32_t* removals) {
    pthread_mutex_lock(&input_lock);
    input_state_record* s = &input_state;
    // A port plugged and unplugged between two reports is in neither list.
    *insertions = s->connected & s->pending_insertions;
    *removals = s->reported & s->pending_removals;
    // Clearing the masks and moving the baseline belong together under the lock; otherwise a
    // change could be reported twice or lost.
    s->pending_insertions = s->pending_removals = 0;
    s->reported = s->connected;
    pthread_mutex_unlock(&input_lock);
}

input_device_handle* input_open_port(int port) {
    if (port < 0 || port >= INPUT_PORTS) return 0;
    input_device_handle* h = 0;
    pthread_mutex_lock(&input_lock);
    if (input_state.connected & (1u << port)) {
        // There is one record per port and no open count, so opening a port again returns the same
        // address.
        h = &input_state.handles[port];
        h->tag = INPUT_HANDLE_TAG;
        h->port = (uint32_t)port;
    }
    pthread_mutex_unlock(&input_lock);
    return h;
}

int input_handle_port(uint32_t handle) {
    int port = -1;
    pthread_mutex_lock(&input_lock);
    for (int p = 0; p < INPUT_PORTS; p++) {
        const input_device_handle* h = &input_state.handles[p];
        // The tag must match as well as the address, so a handle whose port was disconnected gives
        // -1 until the port is opened again.
        if (handle == (uint32_t)(uintptr_t)h && h->tag == INPUT_HANDLE_TAG) port = (int)h->port;
    }
    pthread_mutex_unlock(&input_lock);
    return port;
}

void input_rumble(int port, uint16_t low_speed, uint16_t high_speed) {
    // Copied once so that the test and the call use the same pointer; the hook runs without
    // input_lock held.
    input_rumble_fn hook = input_rumble_hook;
    if (hook && input_rumble_enabled) hook(port, low_speed, high_speed);
}

// Only ever switches vibration off; without the option the current setting stays.
void input_rumble_start(void) {
    if (!options_get()->no_rumble) return;
    input_rumble_enabled = 0;
    log_printf("[input] controller vibration off\n");
}

void input_reset_state(void) {
    pthread_mutex_lock(&input_lock);
    // Also closes every handle and restarts the packet numbers at 0.
    input_state = input_state_record{};
    pthread_mutex_unlock(&input_lock);
    __atomic_store_n(&input_device_last, INPUT_DEVICE_NONE, __ATOMIC_RELAXED);
}
