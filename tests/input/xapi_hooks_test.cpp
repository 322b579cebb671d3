// The XAPI input hook table against its independent transcription, the
// installer on the game's XAPI range mapped in this process, the handlers
// reached through the real entries, stubs and gate, and the call log. Each
// test runs in a process of its own: an install is for the process's life.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hook_install.h"
#include "core/options.h"
#include "core/xstatus.h"
#include "hook_tables.h"
#include "input/input.h"
#include "input/pad.h"
#include "input/xapi_hooks.h"
#include "kernel/kernel.h"
#include "test_support.h"

namespace {

// The range is 16 KiB and holds the table's ten entries, from 0x409863 to 0x40C125. OTHER_TYPE
// lies 0x14 bytes past the gamepad type and serves as a device type that the handlers must not
// take for a gamepad.
enum : uint32_t { XAPI_RANGE = 0x409000, XAPI_RANGE_END = 0x40D000, OTHER_TYPE = 0x409560 };

// Read again on every call, so the rows that SetUp plants and the rows a test compares against
// come from the same file and not from the table under test.
std::vector<test_hook_row> csv() { return test_hook_csv(XAPI_HOOKS_CSV); }

struct XapiHooks : testing::Test {
    // The range has to be mapped before the entry bytes are written into it. A failed ASSERT here
    // keeps the test body from running and calling into unmapped addresses.
    void SetUp() override {
        ASSERT_TRUE(test_map_code_range(XAPI_RANGE, XAPI_RANGE_END));
        test_plant_entries(csv());
        input_reset_state();
    }
    // Puts back the input globals the tests change. Patched entries and the records' counters are
    // not undone here, which is why a test may rely on starting with none.
    void TearDown() override {
        input_reset_state();
        input_rumble_hook = nullptr;
        input_rumble_enabled = 1;
        input_poll_observer = nullptr;
        xapi_log_limit = 0;
    }
    // Returns the installer's count of replaced entries. The log is captured even when the caller
    // does not ask for it; n starts at -1 so that a 0 can come only from the installer.
    static int install(patch_lookup_fn lookup = nullptr, std::string* log = nullptr) {
        int n = -1;
        std::string text = test_capture_log([&] { n = xapi_hooks_install(lookup); });
        if (log) *log = text;
        return n;
    }
};

// Takes the address from the table, while the entry bytes were planted from the CSV rows; the two
// meet only because both name the same addresses, which the first test checks.
uint32_t address_of(int index) { return xapi_hook_record(index)->guest_address; }

// The game's calls, through the entry at the record's guest address.
typedef uint32_t(__attribute__((stdcall)) * stdcall0)();
typedef uint32_t(__attribute__((stdcall)) * stdcall1)(uint32_t);
typedef uint32_t(__attribute__((stdcall)) * stdcall2)(uint32_t, uint32_t);
typedef uint32_t(__attribute__((stdcall)) * stdcall3)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(__attribute__((stdcall)) * stdcall4)(uint32_t, uint32_t, uint32_t, uint32_t);
// In stdcall the callee pops the arguments, so the overload used must pass as many as the record's
// arg_bytes says: two arguments for 8 bytes, four for 16. Any other count would leave the stack
// pointer off after the return.
uint32_t call(int index) { return ((stdcall0)(uintptr_t)address_of(index))(); }
uint32_t call(int index, uint32_t a) { return ((stdcall1)(uintptr_t)address_of(index))(a); }
uint32_t call(int index, uint32_t a, uint32_t b) { return ((stdcall2)(uintptr_t)address_of(index))(a, b); }
uint32_t call(int index, uint32_t a, uint32_t b, uint32_t c) {
    return ((stdcall3)(uintptr_t)address_of(index))(a, b, c);
}
uint32_t call(int index, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return ((stdcall4)(uintptr_t)address_of(index))(a, b, c, d);
}
// The handlers receive pointers as 32-bit argument words, so the tests' own records are passed by
// guest address.
template <class T>
uint32_t addr(T* p) {
    return guest_address_of(p);
}

uint32_t open_port(uint32_t port) { return call(XAPI_XINPUTOPEN, XAPI_GAMEPAD_TYPE, port, 0, 0); }

// XInputGetState writes here through a bare address, so the layout must be packed and exactly as
// long as the handler's record; the assertion below stops the build if the sizes part.
struct state_record {
    uint32_t packet;
    xinput_gamepad pad;
} __attribute__((packed));
static_assert(sizeof(state_record) == XAPI_STATE_SIZE, "XINPUT_STATE");

struct changes {
    uint32_t result, insertions, removals;
};
// Both lists start as 0xEEEEEEEE, so a 0 read back proves that the handler wrote it, also when it
// reports no change. A list has one bit per port: port 2 is 0x4.
changes device_changes() {
    changes c{0, 0xEEEEEEEE, 0xEEEEEEEE};
    c.result = call(XAPI_XGETDEVICECHANGES, XAPI_GAMEPAD_TYPE, addr(&c.insertions), addr(&c.removals));
    return c;
}

TEST_F(XapiHooks, TableEqualsTheIndependentTranscription) {
    // In index order, since the loop below picks handlers[h.index]; a handler moved in this list
    // would be compared with another record.
    const xapi_handler handlers[XAPI_HOOK_COUNT] = {
        XInitDevices, XGetDevices, XGetDeviceChanges, XGetDeviceEnumerationStatus, XInputOpen,
        XInputClose, XInputGetCapabilities, XInputGetState, XInputSetState, XInputPoll,
    };
    std::vector<test_hook_row> rows = csv();
    // Without this a file that cannot be read would give no rows, and the loop would pass without
    // checking anything.
    ASSERT_EQ(rows.size(), 10u) << "cannot read " << XAPI_HOOKS_CSV;
    for (const test_hook_row& h : rows) {
        SCOPED_TRACE(h.name);
        ASSERT_GE(h.index, 0);
        ASSERT_LT(h.index, XAPI_HOOK_COUNT);
        const xapi_hook* r = xapi_hook_record(h.index);
        EXPECT_STREQ(r->name, h.name.c_str());
        EXPECT_EQ(r->guest_address, h.address);
        EXPECT_EQ(r->arg_bytes, h.arg_bytes);
        // The installer's check covers five bytes, as long as the transcription's entries. The
        // record's array has eight, and the last three must stay 0.
        EXPECT_EQ(memcmp(r->entry_bytes, h.entry, 5), 0);
        EXPECT_EQ(r->entry_bytes[5] | r->entry_bytes[6] | r->entry_bytes[7], 0);
        EXPECT_EQ(h.handler, "own");
        EXPECT_EQ(r->handler, handlers[h.index]) << "the handler bears the record's name";
        EXPECT_EQ(r->calls_total, 0u);
        EXPECT_EQ(r->replaced, 0u);
    }
    for (int bad : {-1, 10, 1 << 30}) EXPECT_EQ(xapi_hook_record(bad), nullptr);
}

std::vector<std::string> asked;
// Gives the installer the three answers it can meet: an address that contradicts the table, one
// that agrees with it, and none. A name without a symbol does not stop the replacement; its entry
// bytes decide.
void* lookup_poll_elsewhere(const char* name) {
    asked.push_back(name);
    if (!strcmp(name, "XAPILIB__XInputPoll")) return (void*)(uintptr_t)0x401000;
    if (!strcmp(name, "XAPILIB__XInitDevices")) return (void*)(uintptr_t)0x409863;   // where the table has it
    return nullptr;
}

TEST_F(XapiHooks, InstallerChecksSymbolsAndEntryBytesRecordByRecord) {
    *(uint8_t*)guest_ptr(address_of(XAPI_XINPUTGETSTATE) + 4) = 0xFE;   // one wrong byte
    // The byte changed above is the fifth, the last one compared, so a check of fewer bytes would
    // let this entry through. XInputGetState fails by its bytes and XInputPoll by its symbol,
    // which leaves 10 - 2 = 8.
    std::string log;
    EXPECT_EQ(install(lookup_poll_elsewhere, &log), 8);
    EXPECT_EQ(log,
              "[input] skip XInputGetState at 0040a54f: unexpected entry bytes\n"
              "[input] skip XInputPoll: symbol at 00401000, table expects 0040a5f5\n"
              "[input] 8 of 10 XAPI input entry points replaced (gamepads in ports 0-3; port 0 always connected)\n");
    // Every name is looked up, in table order.
    ASSERT_EQ(asked.size(), 10u);
    for (int i = 0; i < XAPI_HOOK_COUNT; i++) EXPECT_EQ(asked[i], std::string("XAPILIB__") + xapi_hook_record(i)->name);
    // The planted entry with its fifth byte changed. Finding it whole shows that a refused entry
    // is not partly overwritten.
    const uint8_t wrong[5] = {0x53, 0x56, 0x33, 0xDB, 0xFE};
    EXPECT_EQ(memcmp(guest_ptr(address_of(XAPI_XINPUTGETSTATE)), wrong, 5), 0) << "left as it was";
    // XInputPoll's bytes were as expected, so it is the symbol's address alone that kept a stub
    // from being placed.
    EXPECT_EQ(test_stub_of(address_of(XAPI_XINPUTPOLL)), nullptr);
    for (int i = 0; i < XAPI_HOOK_COUNT; i++) {
        bool applied = i != XAPI_XINPUTGETSTATE && i != XAPI_XINPUTPOLL;
        EXPECT_EQ(xapi_hook_record(i)->replaced, applied ? 1u : 0u) << i;
        EXPECT_EQ(xapi_hook_is_replaced(xapi_hook_record(i)->name), applied) << i;
        if (applied) {
            EXPECT_NE(test_stub_of(address_of(i)), nullptr) << i;
        }
    }
    // The name must match in full and in case, and a hook of the Direct3D table is not found in
    // this one.
    for (const char* other : {"", "xinitdevices", "XInitDevices?", "D3DDevice_Swap"})
        EXPECT_FALSE(xapi_hook_is_replaced(other)) << other;
}

TEST_F(XapiHooks, StubsOfZeroAndSixteenArgumentBytesInOneBlock) {
    std::string log;
    EXPECT_EQ(install(nullptr, &log), 10);
    EXPECT_EQ(log, "[input] 10 of 10 XAPI input entry points replaced (gamepads in ports 0-3; port 0 always connected)\n");
    const uint8_t* base = test_stub_of(address_of(0));
    ASSERT_NE(base, nullptr);
    for (int i = 0; i < XAPI_HOOK_COUNT; i++) {
        SCOPED_TRACE(i);
        const uint8_t* stub = test_stub_of(address_of(i));
        // Stubs are 16 bytes apart in index order: XGetDeviceEnumerationStatus, index 3, lies at
        // byte 48 and XInputOpen, index 4, at byte 64.
        ASSERT_EQ(stub, base + 16 * i) << "stub i lies at byte 16 x i of the block";
        EXPECT_TRUE(test_stub_is(stub, (uint32_t)i, gate_xapi, (uint16_t)xapi_hook_record(i)->arg_bytes));
    }
    // The loop takes the byte count from the table; here and below the smallest and the largest
    // are written out, so a wrong arg_bytes in the table cannot agree with itself.
    EXPECT_TRUE(test_stub_is(base + 16 * XAPI_XGETDEVICEENUMERATIONSTATUS, XAPI_XGETDEVICEENUMERATIONSTATUS,
                             gate_xapi, 0));
    EXPECT_TRUE(test_stub_is(base + 16 * XAPI_XINPUTOPEN, XAPI_XINPUTOPEN, gate_xapi, 16));
    EXPECT_TRUE(xapi_hook_is_replaced("XInitDevices"));
}

void* no_memory(size_t) { return nullptr; }

TEST_F(XapiHooks, NoStubMemoryReplacesNothing) {
    hook_set_stub_allocator(no_memory);
    std::string log;
    int n = install(nullptr, &log);
    // The allocator is set back before the checks, so a failing one cannot leave it in place.
    hook_set_stub_allocator(nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(log, "[input] no executable memory for 10 hook stubs: no XAPI input entry points replaced\n");
    // Without stubs there is nothing to jump to, so the entries must still hold their planted
    // bytes.
    for (const test_hook_row& h : csv()) EXPECT_EQ(memcmp(guest_ptr(h.address), h.entry, 5), 0) << h.name;
    EXPECT_FALSE(xapi_hook_is_replaced("XInitDevices"));
}

struct rumble_call {
    int port;
    uint16_t low, high;
};
// The recorders keep what they see in namespace variables. They start empty because the test has
// its process to itself, so the sizes and counts checked below are absolute.
std::vector<rumble_call> rumbles;
void record_rumble(int port, uint16_t low, uint16_t high) { rumbles.push_back({port, low, high}); }
int observed;
void count_poll() { observed++; }

TEST_F(XapiHooks, HandlersServeThePadStateWithTheirStatusCodes) {
    ASSERT_EQ(install(), 10);
    EXPECT_EQ(call(XAPI_XINITDEVICES, 0, 0), 0u);
    EXPECT_EQ(call(XAPI_XGETDEVICEENUMERATIONSTATUS), 0u);
    // The result is a mask with one bit per port, so 1 means port 0.
    EXPECT_EQ(call(XAPI_XGETDEVICES, XAPI_GAMEPAD_TYPE), 1u) << "port 0 only";
    EXPECT_EQ(call(XAPI_XGETDEVICES, OTHER_TYPE), 0u);
    changes c = device_changes();
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.insertions, 0u);
    EXPECT_EQ(c.removals, 0u);
    EXPECT_EQ(call(XAPI_XGETDEVICECHANGES, XAPI_GAMEPAD_TYPE, 0, 0), 0u) << "null pointers are not written";

    // Opening: only a connected port of the gamepad type.
    EXPECT_EQ(open_port(1), 0u) << "port 1 is not connected";
    // 4 is the first number past the last port, 3. 0xFFFFFFFF below is -1 when taken as signed,
    // which a check of the upper bound alone would let through.
    EXPECT_EQ(open_port(4), 0u);
    EXPECT_EQ(open_port(0xFFFFFFFF), 0u);
    EXPECT_EQ(call(XAPI_XINPUTOPEN, OTHER_TYPE, 0, 0, 0), 0u);
    uint32_t h = open_port(0);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(open_port(0), h) << "one handle record per port";
    EXPECT_EQ(input_handle_port(h), 0);

    // Capabilities: a gamepad with everything.
    uint8_t caps[XAPI_CAPABILITIES_SIZE + 3];
    // The filler shows both that the record's bytes are written and, in the three extra bytes,
    // where the writing ends.
    memset(caps, 0x11, sizeof caps);
    EXPECT_EQ(call(XAPI_XINPUTGETCAPABILITIES, h, addr(caps)), 0u);
    EXPECT_EQ(caps[0], 1);
    EXPECT_EQ(caps[1] | caps[2], 0);
    for (int i = 3; i < (int)XAPI_CAPABILITIES_SIZE; i++) EXPECT_EQ(caps[i], 0xFF) << i;
    EXPECT_EQ(caps[XAPI_CAPABILITIES_SIZE], 0x11) << "nothing past the record";
    EXPECT_EQ(call(XAPI_XINPUTGETCAPABILITIES, h, 0), 0u);

    // State: the merged gamepad and its packet number, unchanged while the pad is.
    input_poll_observer = count_poll;
    state_record s;
    // Filled with 0xAA because a pad at rest reads as zeros, which must come from the handler and
    // not from the stack.
    memset(&s, 0xAA, sizeof s);
    EXPECT_EQ(call(XAPI_XINPUTGETSTATE, h, addr(&s)), 0u);
    EXPECT_EQ(s.packet, 0u);
    xinput_gamepad zero{};
    EXPECT_EQ(memcmp(&s.pad, &zero, sizeof zero), 0);
    input_set_controls(0, 1u << INPUT_A | 1u << INPUT_DPAD_UP | 1u << INPUT_LEFT_STICK_LEFT);
    EXPECT_EQ(call(XAPI_XINPUTGETSTATE, h, addr(&s)), 0u);
    // Three controls changed at once, yet the packet number rises by one: it counts changed pad
    // states, not changed controls. A button gives full pressure, 255, and a stick pushed left
    // gives -32767, not -32768.
    EXPECT_EQ(s.packet, 1u);
    EXPECT_EQ(s.pad.buttons, 0x01);
    EXPECT_EQ(s.pad.analog[0], 255);
    EXPECT_EQ(s.pad.thumb_lx, -32767);
    EXPECT_EQ(call(XAPI_XINPUTGETSTATE, h, addr(&s)), 0u);
    EXPECT_EQ(s.packet, 1u) << "the same pad keeps its packet number";
    EXPECT_EQ(call(XAPI_XINPUTGETSTATE, h, 0), 0u);
    // The four reads are the one at rest, the two with controls held and the one with a null
    // state.
    EXPECT_EQ(observed, 4) << "every read of port 0 is observed, a null state too";

    // Vibration: to the host controller unless switched off; always pending, always done.
    input_rumble_hook = record_rumble;
    // The status is at byte 0 and the two motor speeds are at 66 and 68, after a 62-byte header.
    // The 0x33 filler makes the status nonzero, so the 0 read back is the handler's.
    uint8_t feedback[72];
    memset(feedback, 0x33, sizeof feedback);
    bytes_put16(feedback + 66, 0x1234);
    bytes_put16(feedback + 68, 0xFEDC);
    // The call returns pending while the record already says done, so a game that waits on the
    // status goes on at once.
    EXPECT_EQ(call(XAPI_XINPUTSETSTATE, h, addr(feedback)), XERROR_IO_PENDING);
    EXPECT_EQ(bytes_get32(feedback), 0u) << "done";
    ASSERT_EQ(rumbles.size(), 1u);
    EXPECT_EQ(rumbles[0].port, 0);
    EXPECT_EQ(rumbles[0].low, 0x1234);
    EXPECT_EQ(rumbles[0].high, 0xFEDC);
    input_rumble_enabled = 0;   // --no-rumble
    // Set to nonzero again; the 0 left by the call before would otherwise pass for this one's.
    // With vibration off the record must still be completed.
    bytes_put32(feedback, 0xFFFFFFFF);
    EXPECT_EQ(call(XAPI_XINPUTSETSTATE, h, addr(feedback)), XERROR_IO_PENDING);
    EXPECT_EQ(bytes_get32(feedback), 0u);
    EXPECT_EQ(rumbles.size(), 1u) << "no vibration";
    EXPECT_EQ(call(XAPI_XINPUTSETSTATE, h, 0), XERROR_IO_PENDING);

    EXPECT_EQ(call(XAPI_XINPUTPOLL, h), 0u);
    EXPECT_EQ(call(XAPI_XINPUTCLOSE, h), 0u);
    EXPECT_EQ(call(XAPI_XINPUTPOLL, h), 0u) << "closing leaves the handle valid";

    // Anything but an open handle record: 1167, and nothing is written.
    for (uint32_t bad : {0u, h + 1, h + 4, addr(feedback), 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        memset(&s, 0xAA, sizeof s);
        // Refilled in each round, so a write made for one bad handle cannot hide behind another.
        bytes_put32(feedback, 0xFFFFFFFF);
        EXPECT_EQ(call(XAPI_XINPUTGETSTATE, bad, addr(&s)), XERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(s.packet, 0xAAAAAAAAu);
        EXPECT_EQ(call(XAPI_XINPUTGETCAPABILITIES, bad, addr(caps)), XERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(call(XAPI_XINPUTSETSTATE, bad, addr(feedback)), XERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(bytes_get32(feedback), 0xFFFFFFFFu);
        EXPECT_EQ(call(XAPI_XINPUTPOLL, bad), XERROR_DEVICE_NOT_CONNECTED);
    }
    EXPECT_EQ(observed, 4) << "a bad handle is not a read of port 0";
}

TEST_F(XapiHooks, UnpluggedHostControllerFailsItsHandleAndIsReportedRemoved) {
    ASSERT_EQ(install(), 10);
    xinput_gamepad pad{};
    pad.buttons = 0x10;
    pad.thumb_ry = 1000;
    input_set_controller(2, &pad);
    // 0x5 is bit 0 for the port that is always connected and bit 2 for the controller just set.
    EXPECT_EQ(call(XAPI_XGETDEVICES, XAPI_GAMEPAD_TYPE), 0x5u);
    // XGetDevices also moves the state that changes are measured from, so what it has returned is
    // not reported again as an insertion.
    EXPECT_EQ(device_changes().result, 0u) << "XGetDevices reported it";
    uint32_t h2 = open_port(2);
    ASSERT_NE(h2, 0u);
    state_record s;
    EXPECT_EQ(call(XAPI_XINPUTGETSTATE, h2, addr(&s)), 0u);
    EXPECT_EQ(s.pad.buttons, 0x10);
    EXPECT_EQ(s.pad.thumb_ry, 1000);
    uint32_t h0 = open_port(0);

    // A null pad pulls the controller out. h2 stays in the game's hands and must now fail, while
    // h0, opened before, goes on working.
    input_set_controller(2, nullptr);
    EXPECT_EQ(call(XAPI_XINPUTGETSTATE, h2, addr(&s)), XERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(call(XAPI_XINPUTPOLL, h2), XERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(call(XAPI_XINPUTGETSTATE, h0, addr(&s)), 0u) << "port 0 is not touched";
    changes c = device_changes();
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.insertions, 0u);
    EXPECT_EQ(c.removals, 0x4u);
    c = device_changes();
    EXPECT_EQ(c.result, 0u) << "reported once";
    EXPECT_EQ(c.removals, 0u);
    EXPECT_EQ(open_port(2), 0u);

    // Plugged in: an insertion, and the port opens again.
    input_set_controller(2, &pad);
    c = device_changes();
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.insertions, 0x4u);
    EXPECT_EQ(c.removals, 0u);
    // The handle belongs to the port and not to the controller, so the one opened before the
    // unplugging works again.
    EXPECT_EQ(open_port(2), h2);
    EXPECT_EQ(call(XAPI_XINPUTPOLL, h2), 0u);

    // Plugged and unplugged between two reports: in neither list.
    input_set_controller(3, &pad);
    // Changes are the difference between the last report and now, not a list of events: port 3 was
    // absent then and is absent again.
    input_set_controller(3, nullptr);
    c = device_changes();
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.insertions, 0u);
    EXPECT_EQ(c.removals, 0u);
    // Another device type sees nothing and takes nothing.
    input_set_controller(1, &pad);
    changes other{0, 0xEEEEEEEE, 0xEEEEEEEE};
    EXPECT_EQ(call(XAPI_XGETDEVICECHANGES, OTHER_TYPE, addr(&other.insertions), addr(&other.removals)), 0u);
    // The lists are cleared for a foreign type too. The insertion of port 1 is still waiting, and
    // the next call with the gamepad type gets it as 0x2.
    EXPECT_EQ(other.insertions, 0u);
    EXPECT_EQ(other.removals, 0u);
    EXPECT_EQ(device_changes().insertions, 0x2u);
}

// ---- the dispatcher's call log ----

uint32_t dispatch(int index, std::vector<uint32_t> args = {}) {
    // Calls the dispatcher with a made-up gate frame, so no entry has to be installed. The frame
    // also supplies the return address 00401234 that the log lines end with, and EAX carries the
    // handler's result back.
    test_gate_frame fr = test_make_frame((uint32_t)index, args);
    xapi_hook_dispatch(fr.f());
    return fr.f()->eax;
}

TEST_F(XapiHooks, CallLogShowsTheFirst32CallsOfEachRecordWithTrace) {
    std::string log = test_capture_log([] {
        dispatch(XAPI_XINPUTOPEN, {XAPI_GAMEPAD_TYPE, 1, 0, 0});
        dispatch(XAPI_XINPUTPOLL, {0});
    });
    EXPECT_EQ(log, "") << "the limit is 0 without --trace";
    EXPECT_EQ(xapi_hook_record(XAPI_XINPUTPOLL)->calls_total, 1u) << "still counted";

    // The limit is compared with a record's own count of calls, which also ran while logging was
    // off.
    xapi_log_limit = 32;
    log = test_capture_log([] {
        dispatch(XAPI_XINPUTOPEN, {XAPI_GAMEPAD_TYPE, 1, 0xABCDEF01, 0xFFFFFFFF});
        dispatch(XAPI_XGETDEVICEENUMERATIONSTATUS);
        dispatch(XAPI_XGETDEVICES, {XAPI_GAMEPAD_TYPE});
        for (int i = 0; i < 40; i++) dispatch(XAPI_XINPUTPOLL, {0x1234});
    });
    // Found at 0 means that the log begins with these lines. Arguments and results are in
    // hexadecimal: 1234 is no open handle, so the poll returns 48f, which is 1167.
    EXPECT_EQ(log.find("[input] XInputOpen(40954c, 1, abcdef01, ffffffff) -> 0 [from 00401234]\n"
                       "[input] XGetDeviceEnumerationStatus() -> 0 [from 00401234]\n"
                       "[input] XGetDevices(40954c) -> 1 [from 00401234]\n"
                       "[input] XInputPoll(1234) -> 48f [from 00401234]\n"),
              0u)
        << log;
    size_t polls = 0;
    // Moving one past each match lets the next search find the following line instead of the same
    // one.
    for (size_t at = 0; (at = log.find("[input] XInputPoll(", at)) != std::string::npos; at++) polls++;
    // The poll made before was call 1, so calls 2 to 32 are logged, 31 lines, and calls 33 to 41
    // are counted without one.
    EXPECT_EQ(polls, 31u) << "32 calls logged, one of them before --trace";
    EXPECT_EQ(xapi_hook_record(XAPI_XINPUTPOLL)->calls_total, 41u);
}

TEST_F(XapiHooks, StartStepInstallsUnlessNoHleInputAndTakesTheLimitFromTrace) {
    static run_options o{};
    // Trace is on as well, to show that a skipped install leaves the log limit at 0.
    o.no_hle_input = 1;
    o.trace = 1;
    options_set(&o);
    std::string log = test_capture_log([] { xapi_start(nullptr); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(xapi_log_limit, 0);
    EXPECT_EQ(test_stub_of(address_of(XAPI_XINITDEVICES)), nullptr);
    EXPECT_FALSE(xapi_hook_is_replaced("XInitDevices"));

    // The same process can go on to a real install because the first start patched nothing.
    o.no_hle_input = 0;
    options_set(&o);
    log = test_capture_log([] { xapi_start(nullptr); });
    EXPECT_EQ(log, "[input] 10 of 10 XAPI input entry points replaced (gamepads in ports 0-3; port 0 always connected)\n");
    EXPECT_EQ(xapi_log_limit, 32);
    EXPECT_TRUE(xapi_hook_is_replaced("XInitDevices"));
}

}  // namespace
