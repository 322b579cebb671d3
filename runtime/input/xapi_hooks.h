// The XAPI input family of replaced library functions: the ten records of
// the game's statically linked XAPI at fixed guest addresses of the one
// supported build, their installer (the shared one of core/hook_install.h),
// their dispatcher with the call log, and the handlers that serve the pad
// state (input/pad.h) to the game. A record's index is the number its stub
// pushes.
//
// A device handle is the address of one of the pad state's four handle
// records; it works while the record's tag is INPUT_HANDLE_TAG, so a port
// that goes away (which clears the tag) fails the game's handle with
// XERROR_DEVICE_NOT_CONNECTED until the game opens the port again.
//
// Locks: none of its own; the handlers take input_lock through pad.h and
// log nothing under it.
#pragma once
#include <stdint.h>

#include "core/gate.h"
#include "core/patch.h"

enum { XAPI_HOOK_COUNT = 10 };
enum : uint32_t {
    // The game's gamepad device-type descriptor; handlers compare the
    // device-type argument (a guest pointer) with it.
    XAPI_GAMEPAD_TYPE = 0x40954C,
    // Guest records (packed, little-endian).
    XAPI_CAPABILITIES_SIZE = 25,   // u8 sub-type, u16 reserved, gamepad, u16 left and right motor
    XAPI_STATE_SIZE = 22,          // u32 packet number, gamepad
    XAPI_FEEDBACK_LEFT = 66,       // feedback: u32 status, header, u16 left and right motor speed
    XAPI_FEEDBACK_RIGHT = 68,
    XAPI_SUBTYPE_GAMEPAD = 1,
};

// Record indices (the order of the table).
enum {
    XAPI_XINITDEVICES, XAPI_XGETDEVICES, XAPI_XGETDEVICECHANGES, XAPI_XGETDEVICEENUMERATIONSTATUS,
    XAPI_XINPUTOPEN, XAPI_XINPUTCLOSE, XAPI_XINPUTGETCAPABILITIES, XAPI_XINPUTGETSTATE, XAPI_XINPUTSETSTATE,
    XAPI_XINPUTPOLL,
};

// A replacement: the gate's frame and the guest's stack arguments; the
// result is the game's EAX.
typedef uint32_t (*xapi_handler)(gate_frame* frame, uint32_t* args);

// Eight words, as the three families' records are.
struct xapi_hook {
    const char* name;
    uint32_t guest_address;
    uint32_t arg_bytes;          // what the function's ret pops
    xapi_handler handler;
    uint8_t entry_bytes[8];      // the first 5 are compared, the rest are 0
    uint32_t calls_total;        // atomic
    uint32_t replaced;           // 1 once the installer applied the record
};
static_assert(sizeof(xapi_hook) == 32, "a hook record is eight words");

// Calls of each record that are logged: 32 with --trace, else 0.
extern int xapi_log_limit;

// Installs the family with the symbol file's lookup (null without one):
// the number of records applied, 0 when no stub memory was left.
int xapi_hooks_install(patch_lookup_fn lookup);
// What gate_xapi's stubs reach.
void xapi_hook_dispatch(gate_frame* frame);
// (xapi_hook_is_replaced, which the start sequence asks, is in input/input.h.)

// The table, read-only (index below XAPI_HOOK_COUNT; null outside it).
const xapi_hook* xapi_hook_record(int index);

// The handlers, each bearing the name of the function it replaces.
uint32_t XInitDevices(gate_frame* frame, uint32_t* args);
uint32_t XGetDevices(gate_frame* frame, uint32_t* args);
uint32_t XGetDeviceChanges(gate_frame* frame, uint32_t* args);
uint32_t XGetDeviceEnumerationStatus(gate_frame* frame, uint32_t* args);
uint32_t XInputOpen(gate_frame* frame, uint32_t* args);
uint32_t XInputClose(gate_frame* frame, uint32_t* args);
uint32_t XInputGetCapabilities(gate_frame* frame, uint32_t* args);
uint32_t XInputGetState(gate_frame* frame, uint32_t* args);
uint32_t XInputSetState(gate_frame* frame, uint32_t* args);
uint32_t XInputPoll(gate_frame* frame, uint32_t* args);
