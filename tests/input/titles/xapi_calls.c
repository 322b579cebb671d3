// Calls the XAPI input functions at their addresses in the supported build,
// as the game does, with no controller but port 0's: reports which entries
// the installer replaced (a jump) and which it left as planted, and calls
// only the replaced ones (XInitDevices and XInputGetState may be kept; with
// none replaced it calls nothing). Every call is a checked call.
#include "xapi_title.h"

static const struct {
    const char* name;
    uint32_t address;
} records[10] = {
    {"XInitDevices", X_INIT_DEVICES},
    {"XGetDevices", X_GET_DEVICES},
    {"XGetDeviceChanges", X_GET_DEVICE_CHANGES},
    {"XGetDeviceEnumerationStatus", X_GET_DEVICE_ENUMERATION_STATUS},
    {"XInputOpen", X_INPUT_OPEN},
    {"XInputClose", X_INPUT_CLOSE},
    {"XInputGetCapabilities", X_INPUT_GET_CAPABILITIES},
    {"XInputGetState", X_INPUT_GET_STATE},
    {"XInputSetState", X_INPUT_SET_STATE},
    {"XInputPoll", X_INPUT_POLL},
};
static int replaced[10];

static int is_replaced(uint32_t address) {
    for (int i = 0; i < 10; i++)
        if (records[i].address == address) return replaced[i];
    return 0;
}

// How many entries are replaced.
static int report_entries(void) {
    int n = 0;
    for (int i = 0; i < 10; i++) {
        uint32_t a = records[i].address;
        replaced[i] = x_byte_at(a) == 0xE9;
        n += replaced[i];
        if (replaced[i])
            t_print("replaced %s\n", records[i].name);
        else
            t_print("kept %s: %02x %02x %02x %02x %02x\n", records[i].name, x_byte_at(a), x_byte_at(a + 1),
                    x_byte_at(a + 2), x_byte_at(a + 3), x_byte_at(a + 4));
    }
    return n;
}

static void devices(void) {
    if (is_replaced(X_INIT_DEVICES)) CHECK_EQ(XCALL(X_INIT_DEVICES, 2, 0, 0), 0);
    CHECK_EQ(XCALL(X_GET_DEVICE_ENUMERATION_STATUS, 0), 0);
    CHECK_EQ(XCALL(X_GET_DEVICES, 1, GAMEPAD), 1);   // port 0 only
    CHECK_EQ(XCALL(X_GET_DEVICES, 1, OTHER_TYPE), 0);
    uint32_t insertions = 0xEEEEEEEE, removals = 0xEEEEEEEE;
    CHECK_EQ(XCALL(X_GET_DEVICE_CHANGES, 3, GAMEPAD, &insertions, &removals), 0);
    CHECK_EQ(insertions, 0);
    CHECK_EQ(removals, 0);
    CHECK_EQ(XCALL(X_GET_DEVICE_CHANGES, 3, GAMEPAD, 0, 0), 0);
}

static uint32_t open_ports(void) {
    uint32_t p1 = XCALL(X_INPUT_OPEN, 4, GAMEPAD, 1, 0, 0);
    t_print("XInputOpen port 1 -> %x\n", p1);
    CHECK_EQ(p1, 0);   // not connected
    CHECK_EQ(XCALL(X_INPUT_OPEN, 4, GAMEPAD, 3, 0, 0), 0);
    CHECK_EQ(XCALL(X_INPUT_OPEN, 4, GAMEPAD, 4, 0, 0), 0);   // no such port
    CHECK_EQ(XCALL(X_INPUT_OPEN, 4, OTHER_TYPE, 0, 0, 0), 0);
    uint32_t h = XCALL(X_INPUT_OPEN, 4, GAMEPAD, 0, 0, 0);
    CHECK(h != 0);
    return h;
}

static void capabilities(uint32_t h) {
    struct x_capabilities caps;
    memset(&caps, 0, sizeof caps);
    CHECK_EQ(XCALL(X_INPUT_GET_CAPABILITIES, 2, h, &caps), 0);
    CHECK_EQ(caps.sub_type, 1);
    CHECK_EQ(caps.reserved, 0);
    CHECK_EQ(caps.in.buttons, 0xFFFF);
    CHECK_EQ(caps.in.analog[7], 0xFF);
    CHECK_EQ((uint16_t)caps.in.ry, 0xFFFF);
    CHECK_EQ(caps.left_motor, 0xFFFF);
    CHECK_EQ(caps.right_motor, 0xFFFF);
    CHECK_EQ(XCALL(X_INPUT_GET_CAPABILITIES, 2, h + 4, &caps), NOT_CONNECTED);
}

static void state(uint32_t h) {
    if (!is_replaced(X_INPUT_GET_STATE)) return;
    struct x_state s;
    memset(&s, 0xAA, sizeof s);
    CHECK_EQ(XCALL(X_INPUT_GET_STATE, 2, h, &s), 0);
    uint32_t first = s.packet;
    static const struct x_gamepad zero;
    CHECK_EQ(memcmp(&s.pad, &zero, sizeof zero), 0);
    CHECK_EQ(XCALL(X_INPUT_GET_STATE, 2, h, &s), 0);
    CHECK_EQ(s.packet, first);   // nothing changed
    CHECK_EQ(XCALL(X_INPUT_GET_STATE, 2, h, 0), 0);
    CHECK_EQ(XCALL(X_INPUT_GET_STATE, 2, 0, &s), NOT_CONNECTED);
    t_print("state packet %u\n", first);
}

static void vibration(uint32_t h) {
    struct x_feedback f;
    memset(&f, 0, sizeof f);
    f.status = 0xFFFFFFFF;
    f.left_speed = 0x8000;
    f.right_speed = 0x4000;
    CHECK_EQ(XCALL(X_INPUT_SET_STATE, 2, h, &f), PENDING);
    CHECK_EQ(f.status, 0);   // done
    CHECK_EQ(XCALL(X_INPUT_SET_STATE, 2, h, 0), PENDING);
    f.status = 0xFFFFFFFF;
    CHECK_EQ(XCALL(X_INPUT_SET_STATE, 2, 1, &f), NOT_CONNECTED);
    CHECK_EQ(f.status, 0xFFFFFFFF);
    t_print("XInputSetState -> %u, feedback done\n", (uint32_t)PENDING);
}

void title_main(void) {
    if (report_entries() == 0) return;   // --no-hle-input: the planted traps stay
    devices();
    uint32_t h = open_ports();
    capabilities(h);
    state(h);
    vibration(h);
    // 40 polls: the call log shows the first 32.
    for (int i = 0; i < 40; i++) CHECK_EQ(XCALL(X_INPUT_POLL, 1, h), 0);
    CHECK_EQ(XCALL(X_INPUT_POLL, 1, 0), NOT_CONNECTED);
    CHECK_EQ(XCALL(X_INPUT_CLOSE, 1, h), 0);
    CHECK_EQ(XCALL(X_INPUT_POLL, 1, h), 0);   // the handle stays valid
    t_print("handle %08x\n", h);
}
