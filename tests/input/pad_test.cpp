// The pad state: merge rules, the connected mask and its reports, handles,
// packet numbers and the spin.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include "input/pad.h"

namespace {

// Seconds as fake_clock reports them. Tests write this directly, so the spin angle follows from a
// chosen number and not from real time.
double fake_now;
double fake_clock() { return fake_now; }

// The pad state, hooks and settings are globals shared by the whole test binary, so it is reset on
// both sides of a test. TearDown also puts back the rumble hook and the vibration switch that the
// rumble test changes, and it runs even when an ASSERT ends a test early.
struct Pad : testing::Test {
    void SetUp() override {
        input_reset_state();
        input_clock_hook = fake_clock;
        // Two turns a second make a quarter turn 0.125 s, which the times in the spin test are
        // worked out from. That test changes the rate, so it is set here again for the next one.
        input_spin_rate = 2.0f;
        fake_now = 100.0;
    }
    void TearDown() override {
        input_reset_state();
        input_clock_hook = input_clock;
        input_rumble_hook = nullptr;
        input_rumble_enabled = 1;
    }
};

// The analog list follows the order of the analog array and may be short: what it leaves out stays
// 0, so {65} presses A alone. It must hold at most eight values, because the loop does not check
// the count.
xinput_gamepad pad_of(uint16_t buttons, std::initializer_list<uint8_t> analog, int16_t lx, int16_t ly, int16_t rx,
                      int16_t ry) {
    xinput_gamepad g{};
    g.buttons = buttons;
    int i = 0;
    for (uint8_t v : analog) g.analog[i++] = v;
    g.thumb_lx = lx, g.thumb_ly = ly, g.thumb_rx = rx, g.thumb_ry = ry;
    return g;
}

// The pad is not cleared first, so the result relies on input_read_pad filling it. This is a real
// read: when the pad has changed since the port's last read, it moves that port's packet number.
xinput_gamepad read(int port, uint32_t* packet = nullptr) {
    xinput_gamepad g;
    uint32_t p;
    input_read_pad(port, &g, packet ? packet : &p);
    return g;
}

// Comparing pads as text makes a failed check print the fields of both sides. The longest result
// is 68 characters, well inside the buffer.
std::string text(const xinput_gamepad& g) {
    char t[160];
    snprintf(t, sizeof t, "b%04x a%d,%d,%d,%d,%d,%d,%d,%d L%d,%d R%d,%d", g.buttons, g.analog[0], g.analog[1],
             g.analog[2], g.analog[3], g.analog[4], g.analog[5], g.analog[6], g.analog[7], g.thumb_lx, g.thumb_ly,
             g.thumb_rx, g.thumb_ry);
    return t;
}

// A control's number is its bit position in a control mask, so masks for several controls are
// built with |.
uint32_t bit(int control) { return 1u << control; }

}  // namespace

TEST_F(Pad, GamepadLayoutIsTheXboxOne) {
    // Two bytes of buttons, eight analog bytes at 2 to 9, then four 16-bit axes at 10, 12, 14 and
    // 16. Inserting or widening a field before the last axis moves one of these offsets.
    EXPECT_EQ(offsetof(xinput_gamepad, analog), 2u);
    EXPECT_EQ(offsetof(xinput_gamepad, thumb_lx), 10u);
    EXPECT_EQ(offsetof(xinput_gamepad, thumb_ry), 16u);
}

TEST_F(Pad, AtStartOnlyPortZeroIsConnectedAndReadsZero) {
    EXPECT_EQ(input_get_devices(), 1u);
    for (int port = 0; port < 4; port++) {
        // Starts at a value no fresh port has, so the 0 expected below must have been written by
        // the read, for unconnected ports too.
        uint32_t packet = 99;
        EXPECT_EQ(text(read(port, &packet)), text(xinput_gamepad{})) << port;
        EXPECT_EQ(packet, 0u) << port;
    }
    EXPECT_EQ(input_last_device(), INPUT_DEVICE_NONE);
    EXPECT_FALSE(input_any_host_controller());
}

// Three groups of controls are mapped: digital ones to button bits, analog ones to a full 255, and
// stick directions to an axis at 32767 or -32767. Opposite directions cancel to 0, so up, down and
// left together leave just the left, and the full control mask leaves both sticks centred. The
// spin bit lies outside that mask and has no effect on the pad.
TEST_F(Pad, MaskToGamepad) {
    const struct {
        uint32_t mask;
        xinput_gamepad want;
    } cases[] = {
        {0, {}},
        {bit(INPUT_DPAD_UP) | bit(INPUT_BACK) | bit(INPUT_RIGHT_THUMB), pad_of(0x01 | 0x20 | 0x80, {}, 0, 0, 0, 0)},
        {bit(INPUT_A), pad_of(0, {255}, 0, 0, 0, 0)},
        {bit(INPUT_RIGHT_TRIGGER) | bit(INPUT_BLACK), pad_of(0, {0, 0, 0, 0, 255, 0, 0, 255}, 0, 0, 0, 0)},
        {bit(INPUT_LEFT_STICK_LEFT) | bit(INPUT_LEFT_STICK_RIGHT), pad_of(0, {}, 0, 0, 0, 0)},
        {bit(INPUT_LEFT_STICK_LEFT) | bit(INPUT_LEFT_STICK_UP), pad_of(0, {}, -32767, 32767, 0, 0)},
        {bit(INPUT_LEFT_STICK_DOWN) | bit(INPUT_LEFT_STICK_RIGHT), pad_of(0, {}, 32767, -32767, 0, 0)},
        {bit(INPUT_RIGHT_STICK_UP) | bit(INPUT_RIGHT_STICK_DOWN) | bit(INPUT_RIGHT_STICK_LEFT),
         pad_of(0, {}, 0, 0, -32767, 0)},
        {bit(INPUT_RIGHT_STICK_RIGHT) | bit(INPUT_RIGHT_STICK_DOWN), pad_of(0, {}, 0, 0, 32767, -32767)},
        {INPUT_CONTROL_MASK, pad_of(0xFF, {255, 255, 255, 255, 255, 255, 255, 255}, 0, 0, 0, 0)},
        {1u << INPUT_CONTROL_SPIN, {}},
    };
    for (const auto& c : cases) {
        xinput_gamepad g;
        // Filled with junk so that a field the conversion forgot to write shows up as 0xAB instead
        // of passing as 0.
        memset(&g, 0xAB, sizeof g);
        input_mask_to_gamepad(c.mask, &g);
        EXPECT_EQ(text(g), text(c.want)) << std::hex << c.mask;
    }
}

// Bit n of in_use stands for port n. The wanted port is given if it is in range and free;
// otherwise the lowest free one is, or -1 when all four are taken. With 0x5 in use and 2 wanted,
// ports 0 and 2 are taken, so the answer is 1. A wanted port of 4 or -7 counts as no preference.
TEST_F(Pad, PickFreePort) {
    const struct {
        uint32_t in_use;
        int wanted, want;
    } cases[] = {
        {0, -1, 0}, {0x1, -1, 1}, {0x5, 1, 1}, {0x5, 2, 1}, {0x2, 1, 0}, {0x0, 3, 3},
        {0x8, 3, 0}, {0x7, 0, 3}, {0xF, 2, -1}, {0xF, -1, -1}, {0x0, 4, 0}, {0x1, -7, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(input_pick_free_port(c.in_use, c.wanted), c.want) << c.in_use << " " << c.wanted;
}

// The limits themselves are still at rest: an analog value must exceed 64 and an axis must exceed
// 16384 in size, while one button is enough. The -32768 case matters because its negation does not
// fit in int16_t, so a size worked out in 16 bits would get it wrong.
TEST_F(Pad, ActiveRule) {
    const struct {
        xinput_gamepad pad;
        int active;
    } cases[] = {
        {{}, 0},
        {pad_of(0, {0, 0, 0, 0, 0, 0, 60, 0}, 0, 0, 0, 0), 0},
        {pad_of(0, {0, 0, 0, 0, 0, 0, 64, 0}, 0, 0, 0, 0), 0},
        {pad_of(0, {0, 0, 0, 0, 0, 0, 65, 0}, 0, 0, 0, 0), 1},
        {pad_of(0, {65}, 0, 0, 0, 0), 1},
        {pad_of(0x10, {}, 0, 0, 0, 0), 1},
        {pad_of(0, {}, 16384, -16384, 16384, -16384), 0},
        {pad_of(0, {}, 0, 0, 0, 16385), 1},
        {pad_of(0, {}, -16385, 0, 0, 0), 1},
        {pad_of(0, {}, 0, -32768, 0, 0), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(input_gamepad_is_active(&c.pad), c.active) << text(c.pad);

    // Only an active controller pad makes the controller the last device.
    xinput_gamepad trigger60 = cases[1].pad, trigger65 = cases[3].pad;
    input_set_controller(1, &trigger60);
    EXPECT_EQ(input_last_device(), INPUT_DEVICE_NONE);
    // With another device noted first, the next inactive pad shows that it leaves the last device
    // as it was, which the check against NONE could not tell from a reset to NONE.
    input_note_device(INPUT_DEVICE_KEYBOARD_MOUSE);
    input_set_controller(1, &trigger60);
    EXPECT_EQ(input_last_device(), INPUT_DEVICE_KEYBOARD_MOUSE);
    input_set_controller(1, &trigger65);
    EXPECT_EQ(input_last_device(), INPUT_DEVICE_CONTROLLER);
    // 7 is not a known device, so the note is ignored and the controller stays the last device.
    input_note_device(7);
    EXPECT_EQ(input_last_device(), INPUT_DEVICE_CONTROLLER);
}

TEST_F(Pad, ControlSources) {
    // Source 0 is the key map and source 1 the script. Both feed port 0 and their masks are
    // joined, so A from one and B from the other are held together.
    input_set_controls(0, bit(INPUT_A));
    input_set_controls(1, bit(INPUT_B) | (1u << INPUT_CONTROL_SPIN));
    input_set_controls(2, bit(INPUT_X));   // no such source
    input_set_controls(-1, bit(INPUT_Y));
    EXPECT_EQ(text(read(0)), text(pad_of(0, {255, 255}, 0, 0, 0, 0)));
    EXPECT_EQ(text(read(1)), text(xinput_gamepad{}));
    // The script's port-0 mask keeps only the 24 control bits.
    uint32_t masks[4] = {0}, previous[4], plugs;
    // Installing new script masks hands back the old ones, which lets the test see what source 1
    // really stored: B without the spin bit.
    input_set_script(masks, 0, previous, &plugs);
    EXPECT_EQ(previous[0], bit(INPUT_B));
}

TEST_F(Pad, HostControllerMergesUnderTheControls) {
    xinput_gamepad host = pad_of(0x02, {100, 10, 0, 0, 0, 0, 200, 0}, 1000, -2000, 3000, -4000);
    input_set_controller(0, &host);
    EXPECT_TRUE(input_any_host_controller());
    EXPECT_EQ(text(read(0)), text(host));
    // Buttons add up, analog buttons take the larger value, a driven stick
    // loses the controller's axes, the other stick keeps them.
    input_set_controls(0, bit(INPUT_DPAD_UP) | bit(INPUT_B) | bit(INPUT_LEFT_STICK_LEFT));
    // Worked through: 0x02 | 0x01 is 0x03, and B is the larger of 10 and 255. Left alone drives
    // the left stick, yet its vertical axis becomes 0 and not -2000, because a driven stick is
    // replaced as a whole.
    EXPECT_EQ(text(read(0)), text(pad_of(0x03, {100, 255, 0, 0, 0, 0, 200, 0}, -32767, 0, 3000, -4000)));
    input_set_controls(0, bit(INPUT_RIGHT_STICK_UP));
    // The new mask replaces the old one, so B falls back to the controller's 10 and the left stick
    // returns to its axes, while the right stick now belongs to the keys.
    EXPECT_EQ(text(read(0)), text(pad_of(0x02, {100, 10, 0, 0, 0, 0, 200, 0}, 1000, -2000, 0, 32767)));
    // Other ports take the script's controls only, never the key map's.
    input_set_controller(3, &host);
    input_set_controls(0, bit(INPUT_A));
    EXPECT_EQ(text(read(3)), text(host));
    // A null pad means the controller is gone from that port. Port 0 keeps working from the key
    // map alone, as the last check shows.
    input_set_controller(0, nullptr);
    input_set_controller(3, nullptr);
    EXPECT_FALSE(input_any_host_controller());
    EXPECT_EQ(text(read(0)), text(pad_of(0, {255}, 0, 0, 0, 0)));
}

// The right stick of port 0 has an order of precedence: keys, then a moving mouse, then the
// controller. The steps below add and remove the higher ones to show what comes through.
TEST_F(Pad, CapturedMouseTakesTheRightStickOfPortZero) {
    xinput_gamepad host = pad_of(0, {}, 0, 0, 20000, 20000);
    input_set_controller(0, &host);
    input_set_controller(1, &host);
    input_set_mouse_stick(-500, 700);
    EXPECT_EQ(text(read(0)), text(pad_of(0, {}, 0, 0, -500, 700)));
    EXPECT_EQ(text(read(1)), text(host)) << "the mouse drives port 0 only";
    input_set_mouse_stick(0, 0);
    EXPECT_EQ(text(read(0)), text(host)) << "a still mouse gives the stick back";
    // One nonzero axis is enough for the mouse to own the whole stick, so the horizontal axis
    // reads 0 and not the controller's 20000.
    input_set_mouse_stick(0, 1);
    EXPECT_EQ(text(read(0)), text(pad_of(0, {}, 0, 0, 0, 1)));
    input_set_controls(0, bit(INPUT_RIGHT_STICK_LEFT));
    EXPECT_EQ(text(read(0)), text(pad_of(0, {}, 0, 0, -32767, 0))) << "keys of the right stick win over the mouse";
}

TEST_F(Pad, SpinTurnsTheLeftStickFromFullUpTowardTheLeft) {
    // The controller and the keys both push the left stick here, so the expected positions also
    // show that the spin overrides them.
    xinput_gamepad host = pad_of(0, {}, 12345, 12345, 0, 0);
    input_set_controller(0, &host);
    input_set_controls(0, bit(INPUT_LEFT_STICK_RIGHT));
    // The spin starts at the clock's present value, 100.0 from SetUp, so this must come before the
    // loop moves the clock.
    input_set_spin(1);
    const struct {
        double at;
        int16_t lx, ly;
    } cases[] = {
        {0.0, 0, 32767},   {0.125, -32767, 0}, {0.25, 0, -32767}, {0.375, 32767, 0},
        {0.5, 0, 32767},   {0.0625, -23170, 23170}, {10.125, -32767, 0},
    };
    // Turns are elapsed seconds times the rate, with x following minus the sine and y the cosine.
    // After 0.0625 s that is 1/8 turn: 32767 * 0.70711 is 23169.8, so 23170 also shows rounding
    // and not truncation. After 10.125 s it is 20.25 turns, the same place as a quarter turn.
    for (const auto& c : cases) {
        fake_now = 100.0 + c.at;
        xinput_gamepad g = read(0);
        EXPECT_EQ(g.thumb_lx, c.lx) << c.at;
        EXPECT_EQ(g.thumb_ly, c.ly) << c.at;
    }
    // Switching on while on keeps the start; at 4 turns a second a quarter
    // turn takes 1/16 s.
    fake_now = 200.0;
    input_set_spin(1);
    input_spin_rate = 4.0f;
    fake_now = 100.0625;
    EXPECT_EQ(read(0).thumb_lx, -32767);
    input_set_spin(0);
    EXPECT_EQ(read(0).thumb_lx, 32767) << "off: the keys drive the stick again";
    fake_now = 300.0;
    input_set_spin(1);
    fake_now = 300.0625;
    EXPECT_EQ(read(0).thumb_lx, -32767) << "on again: a new start";
}

// The number moves at a read, when the pad differs from what that port's previous read returned.
// Setting A and then B between two reads therefore counts once.
TEST_F(Pad, PacketNumberCountsChangesSeenByReads) {
    uint32_t packet;
    read(0, &packet);
    EXPECT_EQ(packet, 0u);
    read(0, &packet);
    EXPECT_EQ(packet, 0u) << "identical reads";
    input_set_controls(0, bit(INPUT_A));
    input_set_controls(0, bit(INPUT_B));   // not seen by any read
    read(0, &packet);
    EXPECT_EQ(packet, 1u);
    read(0, &packet);
    EXPECT_EQ(packet, 1u);
    read(1, &packet);
    EXPECT_EQ(packet, 0u) << "each port counts its own";
    // Letting go is a change as well: the comparison is with the last pad read, not with the
    // resting pad.
    input_set_controls(0, 0);
    read(0, &packet);
    EXPECT_EQ(packet, 2u);
    xinput_gamepad g;
    input_read_pad(0, &g, nullptr);   // the packet number is optional
    // Junk in the pad and in the packet number shows that a read of a port that does not exist
    // still writes zeros to both.
    memset(&g, 0x55, sizeof g);
    packet = 7;
    input_read_pad(4, &g, &packet);
    EXPECT_EQ(text(g), text(xinput_gamepad{}));
    EXPECT_EQ(packet, 0u);
    input_read_pad(-1, &g, &packet);
    EXPECT_EQ(packet, 0u);
}

// Insertions and removals are masks with bit n for port n, gathered until a report takes them. The
// steps share that pending state, so their order matters: each block starts from what the previous
// one left connected and already reported.
TEST_F(Pad, ConnectedMaskAndItsReports) {
    xinput_gamepad host{};
    uint32_t ins, rem;
    input_set_controller(0, &host);   // port 0 is connected anyway
    input_get_device_changes(&ins, &rem);
    EXPECT_EQ(ins, 0u);
    EXPECT_EQ(rem, 0u);

    input_set_controller(2, &host);
    input_get_device_changes(&ins, &rem);
    EXPECT_EQ(ins, 0x4u);
    EXPECT_EQ(rem, 0u);
    input_get_device_changes(&ins, &rem);
    EXPECT_EQ(ins | rem, 0u) << "reported once";
    input_set_controller(2, nullptr);
    input_get_device_changes(&ins, &rem);
    EXPECT_EQ(ins, 0u);
    EXPECT_EQ(rem, 0x4u);

    // Plugged and unplugged between two reports: in neither list.
    input_set_controller(3, &host);
    input_set_controller(3, nullptr);
    input_get_device_changes(&ins, &rem);
    EXPECT_EQ(ins | rem, 0u);

    // XGetDevices reports and drops what was pending.
    input_set_controller(1, &host);
    EXPECT_EQ(input_get_devices(), 0x3u);
    input_get_device_changes(&ins, &rem);
    EXPECT_EQ(ins | rem, 0u);

    // A script plug connects a port as a controller does; plug bit 0 means nothing.
    uint32_t masks[4] = {0}, previous[4], plugs;
    // 0x9 asks for ports 0 and 3. Port 1 still has its controller and port 0 is connected
    // regardless, so the mask becomes 0x1 | 0x2 | 0x8 = 0xB.
    input_set_script(masks, 0x9, previous, &plugs);
    EXPECT_EQ(input_get_devices(), 0xBu);
    // The script now holds port 1 and lets go of port 3. The old plug mask comes back as 0x8 and
    // not 0x9, since bit 0 was dropped when it was stored.
    input_set_script(masks, 0x2, previous, &plugs);
    EXPECT_EQ(plugs, 0x8u);
    input_set_controller(1, nullptr);
    input_get_device_changes(&ins, &rem);
    EXPECT_EQ(ins, 0u);
    EXPECT_EQ(rem, 0x8u) << "port 1 stays: the script holds it";
    // Gone and back between two reports: the game sees both (its handle was closed).
    input_set_script(masks, 0, previous, &plugs);
    input_set_script(masks, 0x2, previous, &plugs);
    input_get_device_changes(&ins, &rem);
    EXPECT_EQ(ins, 0x2u);
    EXPECT_EQ(rem, 0x2u);
}

// A handle can be opened on a connected port alone, and it resolves to its port until that port
// disconnects.
TEST_F(Pad, HandlesCloseWhenTheirPortGoesAway) {
    EXPECT_EQ(input_open_port(1), nullptr);
    EXPECT_EQ(input_open_port(4), nullptr);
    EXPECT_EQ(input_open_port(-1), nullptr);
    input_device_handle* h0 = input_open_port(0);
    ASSERT_NE(h0, nullptr);
    EXPECT_EQ(h0->tag, (uint32_t)INPUT_HANDLE_TAG);
    // Handles are passed as 32-bit numbers, so the test makes one from the pointer's low 32 bits.
    EXPECT_EQ(input_handle_port((uint32_t)(uintptr_t)h0), 0);

    xinput_gamepad host{};
    input_set_controller(2, &host);
    input_device_handle* h2 = input_open_port(2);
    ASSERT_NE(h2, nullptr);
    const uint32_t handle2 = (uint32_t)(uintptr_t)h2;
    EXPECT_EQ(input_handle_port(handle2), 2);
    EXPECT_EQ(input_handle_port(handle2 + 1), -1);
    EXPECT_EQ(input_handle_port(0), -1);
    input_set_controller(2, nullptr);
    EXPECT_EQ(input_handle_port(handle2), -1) << "the game's handle stops working";
    input_set_controller(0, &host);
    input_set_controller(0, nullptr);
    EXPECT_EQ(input_handle_port((uint32_t)(uintptr_t)h0), 0) << "port 0 never goes away";
    input_set_controller(2, &host);
    EXPECT_EQ(input_handle_port(handle2), -1) << "closed until opened again";
    // Opening again yields the same address, so the old number kept in handle2 resolves once more.
    // Reconnecting the port was not enough for that.
    EXPECT_EQ(input_open_port(2), h2);
    EXPECT_EQ(input_handle_port(handle2), 2);
}

TEST_F(Pad, RumbleReachesTheHookOnlyWhenVibrationIsOn) {
    // Static because a lambda without captures is needed for the hook's function pointer, and it
    // can still reach statics. They keep their values if the test is repeated in one process,
    // hence the reset of calls below.
    static int calls, last[3];
    calls = 0;
    input_rumble(1, 10, 20);   // no hook: nothing
    input_rumble_hook = [](int port, uint16_t low, uint16_t high) {
        calls++;
        last[0] = port, last[1] = low, last[2] = high;
    };
    input_rumble(1, 10, 20);
    EXPECT_EQ(calls, 1);
    // Packs port, low and high motor into one number: 1 * 1000000 + 10 * 1000 + 20. Swapped
    // arguments would give a different sum.
    EXPECT_EQ(last[0] * 1000000 + last[1] * 1000 + last[2], 1010020);
    input_rumble_enabled = 0;
    input_rumble(2, 1, 1);
    EXPECT_EQ(calls, 1);
}

// Names are looked up by control number, 0 to 23. The two numbers just outside that range give "?"
// and not a read beyond the table.
TEST_F(Pad, ControlNames) {
    EXPECT_STREQ(input_control_name(0), "up");
    EXPECT_STREQ(input_control_name(8), "a");
    EXPECT_STREQ(input_control_name(15), "rt");
    EXPECT_STREQ(input_control_name(23), "rsright");
    EXPECT_STREQ(input_control_name(24), "?");
    EXPECT_STREQ(input_control_name(-1), "?");
}

// A writer stores pads whose fields all follow one counter while readers
// check each read is one whole pad and packet numbers never go back.
TEST_F(Pad, ReadsSeeWholePadsWhileAControllerWrites) {
    // Static so that the thread function, a lambda without captures, can reach it.
    static volatile int stop;
    stop = 0;
    pthread_t writer;
    pthread_create(&writer, nullptr, [](void*) -> void* {
        for (uint16_t i = 1; !stop; i++) {
            xinput_gamepad g{};
            // Buttons, analog bytes and the low byte of the axes all carry the low byte of i, so a
            // read that mixes two writes shows as a mismatch between them.
            g.buttons = i & 0xFF;
            for (auto& a : g.analog) a = (uint8_t)i;
            g.thumb_lx = g.thumb_ly = g.thumb_rx = g.thumb_ry = (int16_t)i;
            input_set_controller(1, &g);
        }
        return nullptr;
    }, nullptr);
    uint32_t last_packet = 0;
    int bad = 0;
    // Failures are added up in one counter, so a broken lock gives one failed check and not
    // thousands of messages. Reads made before the first write see an all-zero pad, which also
    // counts as whole.
    for (int n = 0; n < 200000; n++) {
        uint32_t packet;
        xinput_gamepad g = read(1, &packet);
        uint8_t v = g.analog[0];
        for (uint8_t a : g.analog) bad += a != v;
        bad += (g.buttons & 0xFF) != v || (uint8_t)g.thumb_lx != v || g.thumb_ly != g.thumb_lx ||
               g.thumb_rx != g.thumb_lx || g.thumb_ry != g.thumb_lx;
        // Equal numbers are fine, because two reads can fall between two writes; a smaller one is
        // counted as bad.
        bad += packet < last_packet;
        last_packet = packet;
    }
    // Must come before the join, which would otherwise wait for a loop that has no other end.
    stop = 1;
    pthread_join(writer, nullptr);
    EXPECT_EQ(bad, 0);
    // Shows that the reader met the writer's pads, so a count of 0 bad reads does not come from
    // reading an empty port throughout.
    EXPECT_GT(last_packet, 0u);
}
