// The pad state of the four controller ports the game sees. Writers: the key
// map (keyboard and mouse, port 0), the video backends (host controllers,
// ports 0-3) and the input script (any port); readers: the XAPI replacements
// on the game's threads, which get one merged gamepad per port with a packet
// number, and the connected ports with their pending insertions and
// removals. Port 0 is always connected.
//
// Lock: input_lock guards every field of the pad state. It is a leaf: nothing
// else is locked, logged or called back while it is held.
#pragma once
#include <stdint.h>

enum {
    INPUT_PORTS = 4,
    INPUT_CONTROLS = 24,                  // pad controls 0-23; bit n of a control mask is control n
    INPUT_CONTROL_MASK = 0xFFFFFF,
    INPUT_CONTROL_SPIN = 24,              // the key map's extra control: spin the left stick
    INPUT_HANDLE_TAG = 0x44415058,        // "XPAD": a device handle that is open
};

// Pad controls (bit numbers of a control mask).
enum {
    INPUT_DPAD_UP, INPUT_DPAD_DOWN, INPUT_DPAD_LEFT, INPUT_DPAD_RIGHT,
    INPUT_START, INPUT_BACK, INPUT_LEFT_THUMB, INPUT_RIGHT_THUMB,
    INPUT_A, INPUT_B, INPUT_X, INPUT_Y, INPUT_BLACK, INPUT_WHITE, INPUT_LEFT_TRIGGER, INPUT_RIGHT_TRIGGER,
    INPUT_LEFT_STICK_UP, INPUT_LEFT_STICK_DOWN, INPUT_LEFT_STICK_LEFT, INPUT_LEFT_STICK_RIGHT,
    INPUT_RIGHT_STICK_UP, INPUT_RIGHT_STICK_DOWN, INPUT_RIGHT_STICK_LEFT, INPUT_RIGHT_STICK_RIGHT,
};

// Which source last drove the game (input_last_device).
enum { INPUT_DEVICE_NONE = 0, INPUT_DEVICE_KEYBOARD_MOUSE = 1, INPUT_DEVICE_CONTROLLER = 2 };

// The Xbox gamepad, 18 bytes little-endian as the game reads it: buttons
// (d-pad, start, back, thumb clicks), analog buttons A, B, X, Y, black,
// white, left and right trigger (0-255), thumb axes with up and right positive.
struct xinput_gamepad {
    uint16_t buttons;
    uint8_t analog[8];
    int16_t thumb_lx, thumb_ly, thumb_rx, thumb_ry;
};
static_assert(sizeof(xinput_gamepad) == 18, "the Xbox gamepad layout");

// An open device handle as the game holds it: the address of one of these.
struct input_device_handle {
    uint32_t tag;     // INPUT_HANDLE_TAG while open
    uint32_t port;
};

// ---- settings beside the state (plain words, set before the game runs) ----
extern int32_t input_rumble_enabled;                 // 1; --no-rumble sets 0
typedef void (*input_rumble_fn)(int port, uint16_t low_speed, uint16_t high_speed);
extern input_rumble_fn input_rumble_hook;            // installed by the SDL backend
typedef void (*input_poll_observer_fn)(void);
extern input_poll_observer_fn input_poll_observer;   // called when the game reads port 0
extern float input_spin_rate;                        // turns per second of the spin (2.0)
typedef double (*input_clock_fn)(void);
extern input_clock_fn input_clock_hook;              // the spin's clock: input_clock

// ---- writers ----
// Source 0: the key map's controls of port 0; source 1: the script's controls
// of port 0; any other source is ignored. Only the 24 control bits are kept.
void input_set_controls(int source, uint32_t mask);
void input_set_mouse_stick(int16_t x, int16_t y);    // port 0's right stick, (0, 0) lets go
void input_set_spin(int on);
void input_note_device(int device);                  // INPUT_DEVICE_KEYBOARD_MOUSE or _CONTROLLER
// A host controller on a port (null: it went away); the connected mask follows.
void input_set_controller(int port, const xinput_gamepad* pad);
// The input script's masks of ports 0-3 and its plug bits (ports 1-3); the
// connected mask follows. The previous masks and plug bits are handed back.
void input_set_script(const uint32_t masks[INPUT_PORTS], uint32_t plugs,
                      uint32_t previous_masks[INPUT_PORTS], uint32_t* previous_plugs);

// ---- readers and helpers ----
int input_last_device(void);
int input_any_host_controller(void);
int input_pick_free_port(uint32_t in_use, int wanted);
void input_mask_to_gamepad(uint32_t mask, xinput_gamepad* out);
int input_gamepad_is_active(const xinput_gamepad* pad);
// The merged gamepad of a port; the packet number grows with every change
// seen by a read. A port above 3 reads all zero with packet number 0.
void input_read_pad(int port, xinput_gamepad* out, uint32_t* packet);
const char* input_control_name(int control);         // short name, "?" beyond 23
extern const char* const input_control_names[INPUT_CONTROLS];
double input_clock(void);                            // monotonic seconds

// ---- for the XAPI replacements ----
// XGetDevices: the connected mask, now reported; the pending changes are dropped.
uint32_t input_get_devices(void);
// XGetDeviceChanges: insertions (connected ports that were inserted) and
// removals (reported ports that were removed) since the last report; the
// connected mask becomes the reported one.
void input_get_device_changes(uint32_t* insertions, uint32_t* removals);
// XInputOpen: the port's handle record, opened, or null when the port is not connected.
input_device_handle* input_open_port(int port);
// The port of an open handle, or -1 when the address is no open handle.
int input_handle_port(uint32_t handle);
// XInputSetState: the host rumble, when one is installed and vibration is on.
void input_rumble(int port, uint16_t low_speed, uint16_t high_speed);

// Test seam: the state as at process start (settings and hooks untouched).
void input_reset_state(void);
