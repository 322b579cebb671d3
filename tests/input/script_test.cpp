// The input script: its parser and messages, and the stepper's effect on
// the pad state and its log lines.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <string>

#include "input/pad.h"
#include "input/script.h"
#include "test_support.h"

namespace {

// The parsed script is global like the pad state, so both have to be cleared between tests.
struct Script : testing::Test {
    void SetUp() override { input_reset_state(); }
    void TearDown() override {
        char error[128];
        input_script_parse("0:a", error, sizeof error);
        // An empty spec is a parse error, and a failed parse drops the script that was installed.
        // The reset that follows clears what the last frame had already put into the pad state.
        input_script_parse("", error, sizeof error);   // leaves no script
        input_reset_state();
    }
};

// Gives "ok" or the error message, so a table can hold either as one string. The buffer is filled
// with X so that the parser has to write and end the message itself.
std::string parse(const std::string& spec) {
    char error[128];
    memset(error, 'X', sizeof error);
    int rc = input_script_parse(spec.c_str(), error, sizeof error);
    if (rc == 0) return "ok";
    EXPECT_EQ(rc, -1);
    return error;
}

uint32_t controls(std::initializer_list<int> list) {
    uint32_t m = 0;
    for (int c : list) m |= 1u << c;
    return m;
}

// What the game would see on every port at one swap.
std::string pads() {
    std::string s;
    for (int port = 0; port < 4; port++) {
        xinput_gamepad g;
        uint32_t packet;
        // The packet number is left out of the text on purpose: it depends on the reads made
        // before, while the text must depend on the pad alone so that two runs can be compared.
        input_read_pad(port, &g, &packet);
        char t[96];
        snprintf(t, sizeof t, "p%d b%x a%d,%d,%d,%d L%d,%d R%d,%d; ", port, g.buttons, g.analog[0], g.analog[1],
                 g.analog[2], g.analog[7], g.thumb_lx, g.thumb_ly, g.thumb_rx, g.thumb_ry);
        s += t;
    }
    return s + "connected " + std::to_string(input_get_devices());
}

}  // namespace

// Commas split the steps, then the first colon ends the frame and the second starts the count, so
// 5:a:2:3 has the count '2:3'. Both numbers are plain decimals up to 4294967295, without sign or
// space, and a count of 0 is refused. A comma at the end leaves an empty step, which is an error.
// 'p/a' has no digit after the p, so it is no port prefix and is looked up as a control name.
TEST_F(Script, ParseMessages) {
    const struct {
        const char* spec;
        const char* want;
    } cases[] = {
        {"10:a+b:2", "ok"},
        {"100:p1/plug,400:p1/unplug", "ok"},
        {"0:p0/plug", "port 0 is always connected (plug/unplug need p1-p3)"},
        {"0:unplug", "port 0 is always connected (plug/unplug need p1-p3)"},
        {"5:p4/a", "'p4/': port must be p0-p3"},
        {"5:p9/plug", "'p9/': port must be p0-p3"},
        {"5:a:0", "'0': bad frame count"},
        {"5:a:", "'': bad frame count"},
        {"5:a:x", "'x': bad frame count"},
        {"5:a:-1", "'-1': bad frame count"},
        {"5:a:2:3", "'2:3': bad frame count"},
        {"5:a:4294967295", "ok"},
        {"5:a:4294967296", "'4294967296': bad frame count"},
        {"5:jump", "unknown control 'jump'"},
        {"5:a+jump+b", "unknown control 'jump'"},
        {"5:A", "unknown control 'A'"},
        {"5:a+", "unknown control ''"},
        {"5:p/a", "unknown control 'p/a'"},
        {"5:", "step at frame 5 has no controls"},
        {"5:p2/", "step at frame 5 has no controls"},
        {"5::3", "step at frame 5 has no controls"},
        {"x:a", "'x:a': expected FRAME:[pN/]CONTROLS[:FRAMES]"},
        {":a", "':a': expected FRAME:[pN/]CONTROLS[:FRAMES]"},
        {"5", "'5': expected FRAME:[pN/]CONTROLS[:FRAMES]"},
        {"-5:a", "'-5:a': expected FRAME:[pN/]CONTROLS[:FRAMES]"},
        {" 5:a", "' 5:a': expected FRAME:[pN/]CONTROLS[:FRAMES]"},
        {"", "'': expected FRAME:[pN/]CONTROLS[:FRAMES]"},
        {"1:a,,2:b", "'': expected FRAME:[pN/]CONTROLS[:FRAMES]"},
        {"1:a,", "'': expected FRAME:[pN/]CONTROLS[:FRAMES]"},
        {"4294967295:a", "ok"},
        {"4294967296:a", "'4294967296:a': expected FRAME:[pN/]CONTROLS[:FRAMES]"},
        {"99999999999999999999:a", "'99999999999999999999:a': expected FRAME:[pN/]CONTROLS[:FRAMES]"},
        {"1:a,2:p3/bad", "unknown control 'bad'"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.spec), c.want) << c.spec;
}

// Steps keep the order of the spec and are not sorted: the one for frame 7 stays third. 0100 is
// read as decimal 100, a step without a count gets 6 frames, and one without a prefix goes to port
// 0.
TEST_F(Script, StepsAsParsed) {
    ASSERT_EQ(parse("10:a+b:2,0100:p1/plug,7:p3/lsup+rt+up,400:p1/unplug:9"), "ok");
    uint32_t count;
    const input_script_step* s = input_script_steps(&count);
    ASSERT_EQ(count, 4u);
    const input_script_step want[4] = {
        {10, 2, controls({INPUT_A, INPUT_B}), 0, INPUT_SCRIPT_CONTROLS, {0, 0}},
        {100, 6, 0, 1, INPUT_SCRIPT_PLUG, {0, 0}},
        {7, 6, controls({INPUT_LEFT_STICK_UP, INPUT_RIGHT_TRIGGER, INPUT_DPAD_UP}), 3, INPUT_SCRIPT_CONTROLS, {0, 0}},
        {400, 9, 0, 1, INPUT_SCRIPT_UNPLUG, {0, 0}},
    };
    // The comparison takes in the whole struct with its two trailing bytes, so the parser has to
    // zero those too.
    for (int i = 0; i < 4; i++) EXPECT_EQ(memcmp(&s[i], &want[i], sizeof want[i]), 0) << i;
    static_assert(sizeof(input_script_step) == 16);
}

TEST_F(Script, AtMost1024StepsAndAnErrorLeavesNoScript) {
    std::string spec;
    for (int i = 0; i < 1024; i++) spec += std::to_string(i) + ":a,";
    // Drops the last comma, which would otherwise count as an empty step and fail the parse for
    // the wrong reason.
    spec.pop_back();
    EXPECT_EQ(parse(spec), "ok");
    uint32_t count;
    input_script_steps(&count);
    EXPECT_EQ(count, 1024u);
    EXPECT_EQ(parse(spec + ",5:b"), "too many steps (max 1024)");
    input_script_steps(&count);
    EXPECT_EQ(count, 0u);
    // Frame 5 would press something under either spec: A from the first 1024 steps, B from the
    // refused one. Pads at rest show that neither survived.
    input_script_on_frame(5);
    EXPECT_EQ(pads(), "p0 b0 a0,0,0,0 L0,0 R0,0; p1 b0 a0,0,0,0 L0,0 R0,0; p2 b0 a0,0,0,0 L0,0 R0,0; "
                      "p3 b0 a0,0,0,0 L0,0 R0,0; connected 1");
}

TEST_F(Script, LongTokenMessageIsCutToTheBuffer) {
    std::string token(400, 'z');
    char error[64];
    memset(error, 'X', sizeof error);
    EXPECT_EQ(input_script_parse(("1:" + token).c_str(), error, sizeof error), -1);
    // 63 characters fit before the terminator. The text up to the opening quote takes 17, which
    // leaves 46 of the 400 letters and no closing quote.
    EXPECT_EQ(std::string(error), "unknown control '" + token.substr(0, 63 - 17));
}

TEST_F(Script, HoldsABForTwoSwapsFromTen) {
    ASSERT_EQ(parse("10:a+b:2"), "ok");
    std::string seen;
    std::string log = test_capture_log([&] {
        // The step covers frames 10 and 11, its start plus its count being the first frame after
        // it. Going on to 15 shows that the release is logged once and not again on the frames
        // that follow.
        for (uint32_t n = 0; n <= 15; n++) {
            input_script_on_frame(n);
            xinput_gamepad g;
            input_read_pad(0, &g, nullptr);
            seen += std::to_string(g.analog[0]) + "/" + std::to_string(g.analog[1]) + " ";
        }
    });
    EXPECT_EQ(seen, "0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0 255/255 255/255 0/0 0/0 0/0 0/0 ");
    EXPECT_EQ(log, "[input] frame 10: script a+b\n[input] frame 12: script released\n");
}

TEST_F(Script, PlugAndUnplugReachTheGameAsInsertionAndRemoval) {
    ASSERT_EQ(parse("10:a+b:2,100:p1/plug,400:p1/unplug"), "ok");
    uint32_t ins, rem;
    std::string changes;
    std::string log = test_capture_log([&] {
        for (uint32_t n = 0; n < 450; n++) {
            input_script_on_frame(n);
            input_get_device_changes(&ins, &rem);
            if (ins | rem) changes += std::to_string(n) + ":+" + std::to_string(ins) + "-" + std::to_string(rem) + " ";
            // Looks at the mask on both sides of each change. This must come after the changes are
            // fetched, because input_get_devices drops the ones still pending.
            if (n == 99 || n == 100 || n == 399 || n == 400) changes += "[" + std::to_string(input_get_devices()) + "] ";
        }
    });
    // The numbers are masks, not counts: 2 is the bit of port 1, and 3 is ports 0 and 1 together.
    EXPECT_EQ(changes, "[1] 100:+2-0 [3] [3] 400:+0-2 [1] ");
    EXPECT_EQ(log,
              "[input] frame 10: script a+b\n[input] frame 12: script released\n"
              "[input] frame 100: script p1/plug\n[input] frame 400: script p1/unplug\n");
}

// Steps active on one port are joined. On port 2, x+rsleft holds for frames 3 to 6 and y joins for
// frame 5 alone, so the line changes at 5 and 6 and the release comes at 7. Names are logged in
// control order, and port 0 comes before port 2. The step for up has the default 6 frames and runs
// past the loop, so no release of it is expected.
TEST_F(Script, ControlsOnOtherPortsAndOverlappingSteps) {
    ASSERT_EQ(parse("3:p2/x+rsleft:4,5:p2/y:1,5:up"), "ok");
    std::string log = test_capture_log([&] {
        for (uint32_t n = 0; n <= 8; n++) input_script_on_frame(n);
    });
    EXPECT_EQ(log,
              "[input] frame 3: script p2/x+rsleft\n"
              "[input] frame 5: script up\n"
              "[input] frame 5: script p2/x+y+rsleft\n"
              "[input] frame 6: script p2/x+rsleft\n"
              "[input] frame 7: script p2/released\n");
}

// For each port, the plug or unplug step with the highest frame not after the current one counts,
// wherever it stands in the spec; for equal frames the later one in the spec wins. In the fourth
// case port 1 is unplugged at 7 and port 2 plugged at 9, giving 0x1 | 0x4 = 5. A step for frame 11
// has no say at 10.
TEST_F(Script, ThePlugStepOfTheLatestFrameDecides) {
    const struct {
        const char* spec;
        uint32_t connected_at_10;
    } cases[] = {
        {"5:p1/plug,5:p1/unplug", 1},
        {"5:p1/unplug,5:p1/plug", 3},
        {"9:p1/unplug,5:p1/plug", 1},
        {"5:p1/plug,9:p2/plug,7:p1/unplug", 5},
        {"5:p3/plug,11:p3/unplug", 9},
    };
    for (const auto& c : cases) {
        input_reset_state();
        ASSERT_EQ(parse(c.spec), "ok");
        // Jumps straight to 10 without visiting the frames of the steps, so the result has to come
        // from the whole script and not from steps seen in passing.
        input_script_on_frame(10);
        EXPECT_EQ(input_get_devices(), c.connected_at_10) << c.spec;
    }
}

TEST_F(Script, EffectDependsOnlyOnTheSwapNumber) {
    // Mixes ports, overlapping holds and plug changes. The last step starts at 0 with the largest
    // count accepted, so it is held on all 450 frames tested.
    const char* spec = "10:a+b:2,100:p1/plug,120:p1/lsleft+rt:30,400:p1/unplug,3:p2/x:50,20:p3/plug,60:start:1,"
                       "0:rsup:4294967295";
    ASSERT_EQ(parse(spec), "ok");
    std::vector<uint32_t> frames;
    for (uint32_t n = 0; n < 450; n++) frames.push_back(n);
    std::vector<std::string> in_order;
    test_capture_log([&] {
        // Frames still run from 0 upwards here, so in_order[n] is the state at swap n. The second
        // loop relies on that index.
        for (uint32_t n : frames) {
            input_script_on_frame(n);
            in_order.push_back(pads());
        }
    });
    std::mt19937 random(2024);
    // Shuffled frames jump backwards as well as forwards, so a stepper that carried holds or plugs
    // over from the previous call would give other pads. The fixed seed makes a failure
    // repeatable.
    std::shuffle(frames.begin(), frames.end(), random);
    // The log is captured and discarded, since its lines report changes from the previous call and
    // so depend on the order.
    test_capture_log([&] {
        for (uint32_t n : frames) {
            input_script_on_frame(n);
            EXPECT_EQ(pads(), in_order[n]) << "swap " << n;
        }
    });
    // Guards against a comparison of strings that are all alike: the A+B step starts at 10 and
    // port 1 is plugged at 100, so both must differ from the frame before.
    EXPECT_NE(in_order[10], in_order[9]);
    EXPECT_NE(in_order[100], in_order[99]);
}
