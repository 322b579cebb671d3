// What the XAPI input titles share: the replaced functions' addresses in the
// supported build, the gamepad type, the Xbox records they read and write,
// and the checked call that wants every register but EAX kept.
#pragma once
#include "guest.h"

enum {
    X_INIT_DEVICES = 0x409863,                  // (count, types), 8 argument bytes
    X_GET_DEVICES = 0x40A6B1,                   // (type)
    X_GET_DEVICE_CHANGES = 0x40A6D3,            // (type, out insertions, out removals)
    X_GET_DEVICE_ENUMERATION_STATUS = 0x40C125, // ()
    X_INPUT_OPEN = 0x40A315,                    // (type, port, slot, parameters)
    X_INPUT_CLOSE = 0x40A36B,                   // (handle)
    X_INPUT_GET_CAPABILITIES = 0x40A377,        // (handle, capabilities)
    X_INPUT_GET_STATE = 0x40A54F,               // (handle, state)
    X_INPUT_SET_STATE = 0x40A5C2,               // (handle, feedback)
    X_INPUT_POLL = 0x40A5F5,                    // (handle)
    GAMEPAD = 0x40954C,                         // the game's gamepad device type
    OTHER_TYPE = 0x409560,
    PENDING = 997,
    NOT_CONNECTED = 1167,
};

struct x_gamepad {
    uint16_t buttons;
    uint8_t analog[8];
    int16_t lx, ly, rx, ry;
} __attribute__((packed));
struct x_state {
    uint32_t packet;
    struct x_gamepad pad;
} __attribute__((packed));
struct x_capabilities {
    uint8_t sub_type;
    uint16_t reserved;
    struct x_gamepad in;
    uint16_t left_motor, right_motor;
} __attribute__((packed));
struct x_feedback {
    uint32_t status;
    uint8_t header[62];
    uint16_t left_speed, right_speed;
} __attribute__((packed));

// Each call pops exactly its argument bytes and keeps EBX, ECX, EDX, ESI,
// EDI and EBP.
#define XCALL(fn, nargs, ...) CALL_STDCALL_KEEPING_ALL(fn, nargs, ##__VA_ARGS__)

static inline uint8_t x_byte_at(uint32_t address) { return *(const volatile uint8_t*)address; }
