// Ports plugged in and out while the game polls them, frame by frame: run
// with --input-script 2:p2/plug,3:p2/a:2,5:p2/unplug,7:p2/plug,8:p2/unplug,
// each D3DDevice_Swap being one frame. The game sees port 2 inserted, its
// pad, its handle failing once it is pulled, the removal reported once, and
// nothing of a port plugged and pulled between two reports.
#include "d3d_guest.h"
#include "xapi_title.h"

static uint32_t frame;

static void swap(void) {
    uint32_t n = XCALL(D3D_SWAP, 1, 0);
    frame++;
    CHECK_EQ(n, frame);
}

struct changes {
    uint32_t result, insertions, removals;
};
static struct changes device_changes(void) {
    struct changes c = {0, 0xEEEEEEEE, 0xEEEEEEEE};
    c.result = XCALL(X_GET_DEVICE_CHANGES, 3, GAMEPAD, &c.insertions, &c.removals);
    t_print("frame %u: XGetDeviceChanges -> %u, insertions %x, removals %x\n", frame, c.result, c.insertions,
            c.removals);
    return c;
}

static uint32_t read_state(uint32_t h, struct x_state* s) {
    memset(s, 0xAA, sizeof *s);
    uint32_t r = XCALL(X_INPUT_GET_STATE, 2, h, s);
    if (r == 0)
        t_print("frame %u: XInputGetState -> 0, packet %u, a %u\n", frame, s->packet, s->pad.analog[0]);
    else
        t_print("frame %u: XInputGetState -> %u\n", frame, r);
    return r;
}

void title_main(void) {
    struct x_state s;
    struct changes c;
    CHECK_EQ(XCALL(X_GET_DEVICES, 1, GAMEPAD), 1);
    uint32_t h0 = XCALL(X_INPUT_OPEN, 4, GAMEPAD, 0, 0, 0);
    CHECK(h0 != 0);
    CHECK_EQ(XCALL(X_INPUT_OPEN, 4, GAMEPAD, 2, 0, 0), 0);

    swap();   // 1
    c = device_changes();
    CHECK_EQ(c.result, 0);
    swap();   // 2: port 2 plugged in
    c = device_changes();
    CHECK_EQ(c.result, 1);
    CHECK_EQ(c.insertions, 4);
    CHECK_EQ(c.removals, 0);
    uint32_t h2 = XCALL(X_INPUT_OPEN, 4, GAMEPAD, 2, 0, 0);
    CHECK(h2 != 0 && h2 != h0);
    CHECK_EQ(read_state(h2, &s), 0);
    uint32_t packet = s.packet;
    CHECK_EQ(s.pad.analog[0], 0);

    swap();   // 3: A held on port 2
    CHECK_EQ(read_state(h2, &s), 0);
    CHECK_EQ(s.pad.analog[0], 255);
    CHECK_EQ(s.packet, packet + 1);
    CHECK_EQ(read_state(h0, &s), 0);
    CHECK_EQ(s.pad.analog[0], 0);   // port 0 is another pad
    swap();   // 4
    CHECK_EQ(read_state(h2, &s), 0);
    CHECK_EQ(s.packet, packet + 1);   // the same pad

    swap();   // 5: port 2 pulled out
    CHECK_EQ(read_state(h2, &s), NOT_CONNECTED);
    CHECK_EQ(s.packet, 0xAAAAAAAA);   // nothing written
    CHECK_EQ(XCALL(X_INPUT_POLL, 1, h2), NOT_CONNECTED);
    struct x_capabilities caps;
    CHECK_EQ(XCALL(X_INPUT_GET_CAPABILITIES, 2, h2, &caps), NOT_CONNECTED);
    struct x_feedback f;
    memset(&f, 0, sizeof f);
    CHECK_EQ(XCALL(X_INPUT_SET_STATE, 2, h2, &f), NOT_CONNECTED);
    CHECK_EQ(read_state(h0, &s), 0);   // port 0 goes on
    c = device_changes();
    CHECK_EQ(c.result, 1);
    CHECK_EQ(c.insertions, 0);
    CHECK_EQ(c.removals, 4);
    c = device_changes();
    CHECK_EQ(c.result, 0);   // reported once
    CHECK_EQ(c.removals, 0);
    CHECK_EQ(XCALL(X_INPUT_OPEN, 4, GAMEPAD, 2, 0, 0), 0);
    CHECK_EQ(XCALL(X_GET_DEVICES, 1, GAMEPAD), 1);

    swap();   // 6
    swap();   // 7: plugged in
    swap();   // 8: pulled out before the game looked
    c = device_changes();
    CHECK_EQ(c.result, 0);
    CHECK_EQ(c.insertions, 0);
    CHECK_EQ(c.removals, 0);
    CHECK_EQ(read_state(h2, &s), NOT_CONNECTED);
}
