// The XAPI input hook table, its installer and dispatcher, and the ten
// handlers (see xapi_hooks.h).
//
// The handlers only read and write the pad state through pad.h, which takes
// input_lock for each step; guest records are written in place after that,
// never under the lock.
#include "input/xapi_hooks.h"

#include <string.h>

#include "core/guest.h"
#include "core/hook_install.h"
#include "core/log.h"
#include "core/options.h"
#include "core/xstatus.h"
#include "input/input.h"
#include "input/pad.h"
#include "kernel/kernel.h"

int xapi_log_limit;

#define XAPI_HOOK(handler, address, arg_bytes, a, b, c, d, e) \
    {#handler, address, arg_bytes, handler, {0x##a, 0x##b, 0x##c, 0x##d, 0x##e, 0, 0, 0}, 0, 0}

static xapi_hook xapi_hooks[XAPI_HOOK_COUNT] = {
    XAPI_HOOK(XInitDevices, 0x409863, 8, 55, 8D, 6C, 24, 90),
    XAPI_HOOK(XGetDevices, 0x40A6B1, 4, 56, FF, 15, 30, FC),
    XAPI_HOOK(XGetDeviceChanges, 0x40A6D3, 12, 55, 8B, EC, 56, 8B),
    XAPI_HOOK(XGetDeviceEnumerationStatus, 0x40C125, 0, 56, 33, F6, FF, 15),
    XAPI_HOOK(XInputOpen, 0x40A315, 16, 55, 8B, EC, 51, 8B),
    XAPI_HOOK(XInputClose, 0x40A36B, 4, 8B, 4C, 24, 04, E8),
    XAPI_HOOK(XInputGetCapabilities, 0x40A377, 8, 55, 8B, EC, 83, EC),
    XAPI_HOOK(XInputGetState, 0x40A54F, 8, 53, 56, 33, DB, FF),
    XAPI_HOOK(XInputSetState, 0x40A5C2, 8, 8B, 4C, 24, 04, 8D),
    XAPI_HOOK(XInputPoll, 0x40A5F5, 4, 53, 56, 33, F6, FF),
};

// ---- the handlers ----

static bool xapi_is_gamepad_type(uint32_t type) { return type == XAPI_GAMEPAD_TYPE; }

uint32_t XInitDevices(gate_frame*, uint32_t*) { return XSTATUS_SUCCESS; }

// (device type) -> the connected ports, now reported.
uint32_t XGetDevices(gate_frame*, uint32_t* args) {
    return xapi_is_gamepad_type(args[0]) ? input_get_devices() : 0;
}

// (device type, out insertions, out removals) -> 1 when either is non-zero.
uint32_t XGetDeviceChanges(gate_frame*, uint32_t* args) {
    uint32_t insertions = 0, removals = 0;
    if (xapi_is_gamepad_type(args[0])) input_get_device_changes(&insertions, &removals);
    guest_write32(args[1], insertions);
    guest_write32(args[2], removals);
    return insertions || removals ? 1 : 0;
}

// () -> 0: the enumeration is finished.
uint32_t XGetDeviceEnumerationStatus(gate_frame*, uint32_t*) { return 0; }

// (device type, port, slot, parameters) -> the port's handle, or 0 when the
// port is not connected.
uint32_t XInputOpen(gate_frame*, uint32_t* args) {
    if (!xapi_is_gamepad_type(args[0]) || args[1] >= INPUT_PORTS) return 0;
    return guest_address_of(input_open_port((int)args[1]));
}

// (handle) -> 0; the handle stays valid.
uint32_t XInputClose(gate_frame*, uint32_t*) { return XSTATUS_SUCCESS; }

// (handle, capabilities): a gamepad with every button, axis and motor.
uint32_t XInputGetCapabilities(gate_frame*, uint32_t* args) {
    if (input_handle_port(args[0]) < 0) return XERROR_DEVICE_NOT_CONNECTED;
    if (args[1]) {
        uint8_t* caps = (uint8_t*)guest_ptr(args[1]);
        memset(caps, 0xFF, XAPI_CAPABILITIES_SIZE);
        caps[0] = XAPI_SUBTYPE_GAMEPAD;
        caps[1] = caps[2] = 0;
    }
    return XSTATUS_SUCCESS;
}

// (handle, state): the port's packet number and merged gamepad.
uint32_t XInputGetState(gate_frame*, uint32_t* args) {
    int port = input_handle_port(args[0]);
    if (port < 0) return XERROR_DEVICE_NOT_CONNECTED;
    if (port == 0) {
        input_poll_observer_fn observer = input_poll_observer;
        if (observer) observer();
    }
    if (!args[1]) return XSTATUS_SUCCESS;
    xinput_gamepad pad;
    uint32_t packet;
    input_read_pad(port, &pad, &packet);
    uint8_t* state = (uint8_t*)guest_ptr(args[1]);
    bytes_put32(state, packet);
    memcpy(state + 4, &pad, sizeof pad);
    return XSTATUS_SUCCESS;
}

// (handle, feedback): the motors' speeds to the host controller (unless
// vibration is off); the feedback is done at once, but the game is told
// that it goes on, as the console does.
uint32_t XInputSetState(gate_frame*, uint32_t* args) {
    int port = input_handle_port(args[0]);
    if (port < 0) return XERROR_DEVICE_NOT_CONNECTED;
    if (args[1]) {
        uint8_t* feedback = (uint8_t*)guest_ptr(args[1]);
        input_rumble(port, bytes_get16(feedback + XAPI_FEEDBACK_LEFT), bytes_get16(feedback + XAPI_FEEDBACK_RIGHT));
        bytes_put32(feedback, XSTATUS_SUCCESS);
    }
    return XERROR_IO_PENDING;
}

// (handle) -> 0 for an open handle.
uint32_t XInputPoll(gate_frame*, uint32_t* args) {
    return input_handle_port(args[0]) < 0 ? XERROR_DEVICE_NOT_CONNECTED : XSTATUS_SUCCESS;
}

// ---- dispatch ----

void xapi_hook_dispatch(gate_frame* frame) {
    uint32_t index = frame->number;
    if (index >= XAPI_HOOK_COUNT) krnl_fatal(frame, "XAPI input hook %u out of range", index);
    xapi_hook* h = &xapi_hooks[index];
    frame->eax = h->handler(frame, frame->args);
    uint32_t call_number = __atomic_fetch_add(&h->calls_total, 1, __ATOMIC_RELAXED) + 1;
    if (xapi_log_limit <= 0 || call_number > (uint32_t)xapi_log_limit) return;
    char args[96];   // at most 95 characters
    hook_format_args(frame->args, h->arg_bytes / 4, args, sizeof args);
    log_printf("[input] %s(%s) -> %x [from %08x]\n", h->name, args, frame->eax, frame->caller);
}

// ---- installation ----

static void xapi_hook_site(uint32_t index, hook_site* out) {
    const xapi_hook* h = &xapi_hooks[index];
    *out = {h->name, "XAPILIB", h->guest_address, h->arg_bytes, h->entry_bytes};
}

static void xapi_hook_applied(uint32_t index) { __atomic_store_n(&xapi_hooks[index].replaced, 1, __ATOMIC_RELAXED); }

static const hook_family xapi_family = {
    "[input]", "XAPI input", "unexpected entry bytes", XAPI_HOOK_COUNT, gate_xapi, xapi_hook_site,
    0, xapi_hook_applied,
};

int xapi_hooks_install(patch_lookup_fn lookup) {
    gate_set_dispatcher(GATE_XAPI, xapi_hook_dispatch);
    int applied = hook_install(&xapi_family, lookup);
    if (applied < 0) return 0;
    log_printf("[input] %d of %d XAPI input entry points replaced (gamepads in ports 0-3; port 0 always connected)\n",
               applied, XAPI_HOOK_COUNT);
    return applied;
}

bool xapi_hook_is_replaced(const char* name) {
    for (const xapi_hook& h : xapi_hooks)
        if (!strcmp(h.name, name)) return __atomic_load_n(&h.replaced, __ATOMIC_RELAXED) != 0;
    return false;
}

const xapi_hook* xapi_hook_record(int index) { return (unsigned)index < XAPI_HOOK_COUNT ? &xapi_hooks[index] : 0; }

// ---- the start sequence's turn ----

void xapi_start(patch_lookup_fn lookup) {
    const run_options* o = options_get();
    if (o->no_hle_input) return;
    xapi_log_limit = o->trace ? 32 : 0;
    xapi_hooks_install(lookup);
}
