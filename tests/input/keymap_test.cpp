// The key map: the file reader and its messages, key and mouse events into
// port 0, key look-up for the button icons, and the mouse filter's edges.
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "input/keymap.h"
#include "input/pad.h"
#include "test_support.h"

namespace {

// Shared by collect, parse and the fixture. Text piles up here until parse or SetUp clears it.
std::string errors;
// Error callback handed to keymap_parse. It puts path, line number and message on one text line,
// so comparing the whole string also checks the order of messages and that there are no extra
// ones.
void collect(const char* path, int line, const char* message) {
    errors += std::string(path) + ":" + std::to_string(line) + ": " + message + "\n";
}

// The key map, held keys, mouse state and pad state are shared by the whole process, so each test
// clears them both before and after it runs. A test that changes bindings then can't affect a
// later one, whatever the order.
struct Keymap : testing::Test {
    void SetUp() override {
        input_reset_state();
        keymap_reset();
        keymap_release_all();
        keymap_mouse_release();
        errors.clear();
    }
    void TearDown() override {
        keymap_reset();
        keymap_release_all();
        keymap_mouse_release();
        input_reset_state();
    }
};

// The invalid-line count and the messages of one text.
std::string parse(const std::string& text) {
    errors.clear();
    // "f" stands in for a file path, so messages read "f:LINE: ...". A text without invalid lines
    // gives exactly "0 ", with the trailing space. The map isn't reset here: successive calls in
    // one test build on each other.
    int n = keymap_parse(text.c_str(), collect, "f");
    return std::to_string(n) + " " + errors;
}

// Takes a new snapshot of port 0 on each call. A gamepad value kept from before an event doesn't
// follow it, so tests call this again after each change.
xinput_gamepad port0() {
    xinput_gamepad g;
    input_read_pad(0, &g, nullptr);
    return g;
}

std::string temp_dir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array,
    // not a pointer to a literal.
    char t[] = "/tmp/keymap_test.XXXXXX";
    return mkdtemp(t) ? t : "/tmp";
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. Binary mode writes the
// bytes exactly as given, which the CR LF and byte limit rules of the reader depend on.
void write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The default bindings as the key map file format lists them.
const std::pair<int, int> default_bindings[] = {
    {'w', 16}, {'a', 18}, {'s', 17}, {'d', 19}, {'i', 20}, {'j', 22}, {'k', 21}, {'l', 23},
    {256, 0}, {257, 1}, {258, 2}, {259, 3}, {32, 8}, {290, 8}, {'f', 9}, {'r', 10}, {288, 10}, {'e', 11},
    {13, 4}, {8, 5}, {9, 13}, {262, 12}, {'q', 14}, {260, 15}, {'c', 6}, {'v', 7}, {289, 7}, {'g', 24},
};

// Lists each bound code in ascending order as "code=control ", for example "97=18 " for the
// default binding of 'a'. Unbound codes are left out, so two maps are equal exactly when their
// texts are, and a failure shows which codes differ.
std::string bindings_text() {
    std::string s;
    for (int c = 0; c < KEYMAP_CODES; c++)
        if (keymap_binding(c) != KEYMAP_NONE) s += std::to_string(c) + "=" + std::to_string(keymap_binding(c)) + " ";
    return s;
}

std::string default_bindings_text() {
    // The table of defaults is not in code order, so it goes through an array indexed by code
    // first. That gives the same ascending order as bindings_text.
    int b[KEYMAP_CODES];
    // Codes that the table doesn't name must count as unbound, so a surplus default binding in the
    // key map also fails the comparison.
    for (int& v : b) v = KEYMAP_NONE;
    for (auto [code, control] : default_bindings) b[code] = control;
    std::string s;
    for (int c = 0; c < KEYMAP_CODES; c++)
        if (b[c] != KEYMAP_NONE) s += std::to_string(c) + "=" + std::to_string(b[c]) + " ";
    return s;
}

}  // namespace

TEST_F(Keymap, DefaultsAndReset) {
    EXPECT_EQ(bindings_text(), default_bindings_text());
    EXPECT_EQ(keymap_mouse_settings.sensitivity, 1.0f);
    EXPECT_EQ(keymap_mouse_settings.deadzone, 0.15f);
    EXPECT_EQ(keymap_mouse_settings.smoothing, 0.05f);
    EXPECT_EQ(keymap_mouse_settings.invert_y, 0);
    EXPECT_EQ(input_spin_rate, 2.0f);
    // Changes one setting of several kinds (a removed binding, a new binding, numbers, a flag), so
    // that the reset below has something to undo.
    EXPECT_EQ(parse("key.w = none\nkey.0 = a\nmouse.sensitivity = 3\nspin.rate = 5\nmouse.invert_y = on\n"), "0 ");
    keymap_reset();
    EXPECT_EQ(bindings_text(), default_bindings_text());
    EXPECT_EQ(keymap_mouse_settings.sensitivity, 1.0f);
    EXPECT_EQ(keymap_mouse_settings.invert_y, 0);
    EXPECT_EQ(input_spin_rate, 2.0f);
    // Codes run from 0 to 303. One step outside at either end gives -1 instead of a binding.
    EXPECT_EQ(keymap_binding(-1), -1);
    EXPECT_EQ(keymap_binding(304), -1);
}

TEST_F(Keymap, ParseMessages) {
    // "key.w = a" is 9 characters, so this line has 300, over the limit of 255. Trailing blanks
    // count towards the length.
    const std::string long_binding = "key.w = a" + std::string(291, ' ');
    // Also 300 characters, yet expected to be valid: a line that starts with '#' is exempt from
    // the length limit.
    const std::string long_comment = "#" + std::string(299, 'c');
    // Each row is one line of a key map. Limits are tested as pairs, the last accepted value and
    // one just past it. Hex, nan and inf are listed because strtod would accept them while the key
    // map must not. Names and values ignore case, and messages quote them in lower case, so "A B"
    // is reported as 'a b'.
    const struct {
        std::string line;
        const char* message;   // "" for a valid line
    } cases[] = {
        {"mouse.deadzone = 0.9", ""},
        {"mouse.deadzone = 0.95", "mouse.deadzone must be a number from 0 to 0.9"},
        {"mouse.deadzone = 0", ""},
        {"mouse.deadzone = -0.01", "mouse.deadzone must be a number from 0 to 0.9"},
        {"mouse.sensitivity = 0.01", ""},
        {"mouse.sensitivity = 100", ""},
        {"mouse.sensitivity = 1e1", ""},
        {"mouse.sensitivity = +2", ""},
        {"mouse.sensitivity = .5", ""},
        {"mouse.sensitivity = 100.5", "mouse.sensitivity must be a number from 0.01 to 100"},
        {"mouse.sensitivity = 0.009", "mouse.sensitivity must be a number from 0.01 to 100"},
        {"mouse.sensitivity = 1,5", "mouse.sensitivity must be a number from 0.01 to 100"},
        {"mouse.sensitivity = 2x", "mouse.sensitivity must be a number from 0.01 to 100"},
        {"mouse.sensitivity = 0x10", "mouse.sensitivity must be a number from 0.01 to 100"},
        {"mouse.sensitivity = nan", "mouse.sensitivity must be a number from 0.01 to 100"},
        {"mouse.sensitivity = inf", "mouse.sensitivity must be a number from 0.01 to 100"},
        {"mouse.sensitivity = 1 2", "mouse.sensitivity must be a number from 0.01 to 100"},
        {"mouse.sensitivity = +-2", "mouse.sensitivity must be a number from 0.01 to 100"},
        {"mouse.smoothing = 1", ""},
        {"mouse.smoothing = 1.01", "mouse.smoothing must be a number of seconds from 0 to 1"},
        {"mouse.invert_y = Yes", ""},
        {"mouse.invert_y = OFF", ""},
        {"mouse.invert_y = 2", "mouse.invert_y must be true or false"},
        {"spin.rate = 0.25", ""},
        {"spin.rate = 10", ""},
        {"spin.rate = 0.2", "spin.rate must be a number of turns per second from 0.25 to 10"},
        {"Key.A = LT", ""},
        {"key.a = lt   # the left trigger", ""},
        {"key.f2 = a", ""},
        {"key.f12 = a", ""},
        {"key.0 = rsright", ""},
        {"key.slash = spin_left_stick", ""},
        {"key.space = none", ""},
        {"mouse.left = y", ""},
        {"mouse.x2 = right_stick_left", ""},
        {"\t  key.w\t=\tdpad_up \t", ""},
        {"key.escape = a", "escape and f1 are reserved (mouse capture, quit)"},
        {"key.f1 = a", "escape and f1 are reserved (mouse capture, quit)"},
        {"key.mouse.left = x", "unknown key or button 'key.mouse.left'"},
        {"key.ab = x", "unknown key or button 'key.ab'"},
        {"key.f13 = x", "unknown key or button 'key.f13'"},
        {"key. = x", "unknown key or button 'key.'"},
        {"mouse.speed = 3", "unknown key or button 'mouse.speed'"},
        {"mouse.space = a", "unknown key or button 'mouse.space'"},
        {"w = a", "unknown setting 'w'"},
        {"spin.speed = 3", "unknown setting 'spin.speed'"},
        {"mouse.left = jump", "unknown pad control 'jump'"},
        {"key.w = A B", "unknown pad control 'a b'"},
        {"key.w = spin", "unknown pad control 'spin'"},
        {"key.w", "expected NAME = VALUE"},
        {"= a", "expected NAME = VALUE"},
        {"key.w =", "expected NAME = VALUE"},
        {"key.w =   # nothing", "expected NAME = VALUE"},
        {long_binding, "line too long"},
        {long_comment, ""},
        {"   ", ""},
        {"# only a comment", ""},
    };
    for (const auto& c : cases) {
        // Accepted rows change the map, so each row starts from the defaults.
        keymap_reset();
        std::string want = *c.message ? std::string("1 f:1: ") + c.message + "\n" : "0 ";
        EXPECT_EQ(parse(c.line), want) << c.line;
    }
}

TEST_F(Keymap, ValuesAndBindingsOfValidLines) {
    EXPECT_EQ(parse("Key.A = LT\nkey.space = NONE # unbound\nkey.0 = rsright\nmouse.x2 = spin_left_stick\n"
                    "mouse.sensitivity = 2.5\nmouse.deadzone = 0.9\nmouse.smoothing = 0\nmouse.invert_y = yes\n"
                    "spin.rate = 0.25\n"),
              "0 ");
    EXPECT_EQ(keymap_binding('a'), INPUT_LEFT_TRIGGER);
    EXPECT_EQ(keymap_binding(' '), KEYMAP_NONE);
    EXPECT_EQ(keymap_binding('0'), INPUT_RIGHT_STICK_RIGHT);
    EXPECT_EQ(keymap_binding(KEYMAP_MOUSE_X2), INPUT_CONTROL_SPIN);
    EXPECT_EQ(keymap_binding(KEYMAP_MOUSE_RIGHT), INPUT_A) << "other defaults remain";
    EXPECT_EQ(keymap_mouse_settings.sensitivity, 2.5f);
    EXPECT_EQ(keymap_mouse_settings.deadzone, 0.9f);
    EXPECT_EQ(keymap_mouse_settings.smoothing, 0.0f);
    EXPECT_EQ(keymap_mouse_settings.invert_y, 1);
    EXPECT_EQ(input_spin_rate, 0.25f);
    // Out of range keeps the value before; later lines win.
    EXPECT_EQ(parse("mouse.sensitivity = 500\nspin.rate = 11\nkey.a = x\nkey.a = y\n"), "2 f:1: mouse.sensitivity must be a number from 0.01 to 100\n"
                                                                                       "f:2: spin.rate must be a number of turns per second from 0.25 to 10\n");
    // 2.5 comes from the first text of this test. A refused value leaves the setting as it was and
    // doesn't fall back to the default of 1.
    EXPECT_EQ(keymap_mouse_settings.sensitivity, 2.5f);
    EXPECT_EQ(input_spin_rate, 0.25f);
    EXPECT_EQ(keymap_binding('a'), INPUT_Y);
}

TEST_F(Keymap, LineNumbersCrLfAndLineLengths) {
    // Every line counts, blank and comment lines too; CR LF ends a line as LF does.
    EXPECT_EQ(parse("# map\r\n\r\nkey.w = b\r\nbad line\r\n   \r\nkey.s = lt\r\nw = a"),
              "2 f:4: expected NAME = VALUE\nf:7: unknown setting 'w'\n");
    EXPECT_EQ(keymap_binding('w'), INPUT_B);
    EXPECT_EQ(keymap_binding('s'), INPUT_LEFT_TRIGGER);
    // 255 characters are a line; a 256th is too long, a CR before the line feed does not count.
    const std::string at_limit = "key.e = x" + std::string(255 - 9, ' ');
    // Four lines of 255, 255 plus CR, 256 and 256 plus CR characters. Only the last two fail: an
    // extra blank counts, and so does an extra '#', since a comment after a binding has no
    // exemption from the limit.
    EXPECT_EQ(parse(at_limit + "\n" + at_limit + "\r\n" + at_limit + " \n" + at_limit + "#\r\n"),
              "2 f:3: line too long\nf:4: line too long\n");
    // A long line is too long even when its first 255 characters are a valid binding.
    EXPECT_EQ(parse("key.r = y #" + std::string(290, 'x') + "\nkey.f = y"), "1 f:1: line too long\n");
    // The long line is dropped whole, so r keeps its default, x. Its remainder must not be read as
    // another line either: the count is 1 and the line after it still applies.
    EXPECT_EQ(keymap_binding('r'), INPUT_X);
    EXPECT_EQ(keymap_binding('f'), INPUT_Y);
    EXPECT_EQ(parse(""), "0 ");
    EXPECT_EQ(parse("\n\n\n"), "0 ");
}

TEST_F(Keymap, NumbersAreReadTheSameInEveryLocale) {
    // A locale with a decimal comma, made for this test when none is installed.
    const std::string dir = temp_dir();
    // Only number formatting changes. setlocale returns null if the locale isn't installed, which
    // leads to the attempt to build it below.
    const char* used = setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!used) {
        std::string make = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (system(make.c_str()) != -1) {
            // glibc searches LOCPATH for locales, so it must be set before setlocale is tried
            // again.
            setenv("LOCPATH", dir.c_str(), 1);
            used = setlocale(LC_NUMERIC, "de_DE.UTF-8");
        }
    }
    if (used) {
        char text[16];
        // Checks that the C library really prints a decimal comma now. Otherwise the parse below
        // would pass without testing anything.
        snprintf(text, sizeof text, "%.1f", 2.5);
        EXPECT_STREQ(text, "2,5") << "the locale is in effect";
        // The point must still be read as the decimal sign, and "0,5" must stay invalid, although
        // strtod would do the opposite in this locale.
        EXPECT_EQ(parse("mouse.sensitivity = 2.5\nmouse.deadzone = 0,5\nspin.rate = 1.25\n"),
                  "1 f:2: mouse.deadzone must be a number from 0 to 0.9\n");
        // The locale belongs to the whole process, so it goes back to "C" before the remaining
        // checks.
        setlocale(LC_NUMERIC, "C");
        EXPECT_EQ(keymap_mouse_settings.sensitivity, 2.5f);
        EXPECT_EQ(input_spin_rate, 1.25f);
    }
    unsetenv("LOCPATH");
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    // GTEST_SKIP returns from the test, so it comes after the cleanup.
    if (!used) GTEST_SKIP() << "no locale with a decimal comma (the locales package provides one)";
}

TEST_F(Keymap, LoadReportsAndLogs) {
    const std::string dir = temp_dir();
    EXPECT_EQ(keymap_load((dir + "/missing.cfg").c_str()), -1);
    // On Linux a folder can be opened for reading and the failure comes only with the read, as
    // EISDIR. The caller gets the same -1 as for a missing file, and errno tells the two apart.
    EXPECT_EQ(keymap_load(dir.c_str()), -1) << "a folder is no key map";
    EXPECT_EQ(errno, EISDIR);
    const std::string path = dir + "/map.cfg";
    const struct {
        const char* text;
        int count;
        // Expected log, with %s wherever the path of the temporary file belongs. The summary comes
        // after the messages for single lines and says "1 invalid line" but "0 invalid lines".
        const char* log;
    } cases[] = {
        {"key.w = a\n", 0, "[input] key map %s loaded (0 invalid lines)\n"},
        {"key.w = a\nkey.q = jump\n", 1,
         "[input] %s:2: unknown pad control 'jump' (line ignored)\n[input] key map %s loaded (1 invalid line)\n"},
        {"x\n\ny = 1", 2,
         "[input] %s:1: expected NAME = VALUE (line ignored)\n[input] %s:3: unknown setting 'y' (line ignored)\n"
         "[input] key map %s loaded (2 invalid lines)\n"},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        // Neither a count nor the failure value -1, so a load that never ran can't pass for a
        // result.
        int count = -2;
        std::string log = test_capture_log([&] { count = keymap_load(path.c_str()); });
        EXPECT_EQ(count, c.count) << c.text;
        std::string want = c.log;
        // Replaces each %s in turn. The loop ends because the path itself contains no "%s".
        for (size_t at; (at = want.find("%s")) != std::string::npos;) want.replace(at, 2, path);
        EXPECT_EQ(log, want) << c.text;
    }
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST_F(Keymap, OnlyTheFirst65535BytesAreReadAndACutLineIsNotApplied) {
    const std::string dir = temp_dir(), path = dir + "/big.cfg";
    std::string text;
    while (text.size() < 65400) text += "# filler filler filler filler filler\n";
    // "spin.rate = 7" has 13 characters, so the text is padded with blanks to 65522 bytes and the
    // 7 becomes byte 65535. The blanks stand in front of the setting on the same line, which stays
    // below 255 characters.
    text += std::string(65535 - 13 - text.size(), ' ');
    text += "spin.rate = 7.5\nkey.s = a\n";   // "spin.rate = 7" ends at byte 65535
    // Guards the construction: the 7 must be at offset 65534, the last one that is read, with ".5"
    // beyond it.
    ASSERT_EQ(text.find("7.5"), 65535u - 1);
    write_file(path, text);
    // The cut line is dropped without counting as invalid, so the result is 0. Were it applied, a
    // spin rate of 7 would be set that the file never asked for.
    test_capture_log([&] { EXPECT_EQ(keymap_load(path.c_str()), 0); });
    EXPECT_EQ(input_spin_rate, 2.0f) << "not 7";
    EXPECT_EQ(keymap_binding('s'), INPUT_LEFT_STICK_DOWN) << "lines past the limit are not seen";
    // Just at the limit the last line is whole.
    text.resize(65535 - 15);
    // These 15 bytes bring the file to exactly 65535, line feed included, so nothing is cut.
    text += "\nspin.rate = 7\n";
    write_file(path, text);
    test_capture_log([&] { EXPECT_EQ(keymap_load(path.c_str()), 0); });
    EXPECT_EQ(input_spin_rate, 7.0f);
    unlink(path.c_str());
    rmdir(dir.c_str());
}

// Files as the launcher's Controls page writes them (its format's own example
// for the default map, and a changed map with its "= none" lines).
TEST_F(Keymap, LauncherFilesReadWithoutInvalidLines) {
    std::string log = test_capture_log([&] { EXPECT_EQ(keymap_load(MOVRA_INPUT_TEST_DIR "/launcher-default.cfg"), 0); });
    EXPECT_EQ(bindings_text(), default_bindings_text());
    EXPECT_EQ(keymap_mouse_settings.sensitivity, 1.0f);
    EXPECT_EQ(keymap_mouse_settings.deadzone, 0.15f);
    EXPECT_EQ(keymap_mouse_settings.smoothing, 0.05f);
    EXPECT_EQ(input_spin_rate, 2.0f);
    // The summary must be the entire log, which shows that no line was ignored.
    EXPECT_EQ(log, "[input] key map " MOVRA_INPUT_TEST_DIR "/launcher-default.cfg loaded (0 invalid lines)\n");

    // Back to the defaults, so that what follows comes from the second file alone. G and the
    // middle mouse button are bound by default, so finding them unbound proves that "= none" lines
    // take effect.
    keymap_reset();
    test_capture_log([&] { EXPECT_EQ(keymap_load(MOVRA_INPUT_TEST_DIR "/launcher-custom.cfg"), 0); });
    EXPECT_EQ(keymap_binding('8'), INPUT_DPAD_UP);
    EXPECT_EQ(keymap_binding(KEYMAP_KEY_F12), INPUT_BACK);
    EXPECT_EQ(keymap_binding(KEYMAP_KEY_BACKSPACE), KEYMAP_NONE);
    EXPECT_EQ(keymap_binding('g'), KEYMAP_NONE);
    EXPECT_EQ(keymap_binding(KEYMAP_KEY_LSHIFT), KEYMAP_NONE);
    EXPECT_EQ(keymap_binding(KEYMAP_KEY_RSHIFT), INPUT_RIGHT_TRIGGER);
    EXPECT_EQ(keymap_binding(KEYMAP_MOUSE_MIDDLE), KEYMAP_NONE);
    EXPECT_EQ(keymap_binding(KEYMAP_MOUSE_X1), INPUT_Y);
    EXPECT_EQ(keymap_binding(KEYMAP_MOUSE_X2), INPUT_CONTROL_SPIN);
    EXPECT_EQ(keymap_binding('/'), INPUT_CONTROL_SPIN);
    EXPECT_EQ(keymap_mouse_settings.sensitivity, 2.5f);
    EXPECT_EQ(keymap_mouse_settings.invert_y, 1);
    EXPECT_EQ(keymap_mouse_settings.deadzone, 0.0f);
    EXPECT_EQ(keymap_mouse_settings.smoothing, 0.2f);
    EXPECT_EQ(input_spin_rate, 3.5f);
}

// The reverse look-up, from a control to the key to show for it. Controls end at 24, the spin
// control, so 25 has no key, and neither do -1 and KEYMAP_NONE. A is bound to both space and the
// right mouse button, and the mouse button wins.
TEST_F(Keymap, KeyForControl) {
    const struct {
        int control, key;
    } cases[] = {
        {INPUT_A, KEYMAP_MOUSE_RIGHT}, {INPUT_X, KEYMAP_MOUSE_LEFT}, {INPUT_RIGHT_THUMB, KEYMAP_MOUSE_MIDDLE},
        {INPUT_DPAD_UP, KEYMAP_KEY_UP}, {INPUT_START, KEYMAP_KEY_ENTER}, {INPUT_LEFT_STICK_UP, 'w'},
        {INPUT_LEFT_STICK_LEFT, 'a'}, {INPUT_LEFT_STICK_DOWN, 's'}, {INPUT_LEFT_STICK_RIGHT, 'd'},
        {INPUT_LEFT_THUMB, 'c'}, {INPUT_CONTROL_SPIN, 'g'}, {-1, -1}, {25, -1}, {KEYMAP_NONE, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(keymap_key_for_control(c.control), c.key) << c.control;
    // Mouse buttons first, then the codes from 0 up.
    EXPECT_EQ(parse("mouse.right = none\nkey.z = a\nkey.lalt = a\n"), "0 ");
    // With the right mouse button unbound, space, z and left alt all give A. Space has the lowest
    // code, 32, and is chosen.
    EXPECT_EQ(keymap_key_for_control(INPUT_A), ' ');
    EXPECT_EQ(parse("mouse.x2 = a\n"), "0 ");
    EXPECT_EQ(keymap_key_for_control(INPUT_A), KEYMAP_MOUSE_X2);
    EXPECT_EQ(parse("key.e = none\n"), "0 ");
    // E was the only key bound to Y, so nothing is left to show.
    EXPECT_EQ(keymap_key_for_control(INPUT_Y), -1);
}

TEST_F(Keymap, KeysDrivePortZero) {
    // The arguments are the code, 1 for down or 0 for up, and 1 for a repeat.
    keymap_key_event('w', 1, 0);
    keymap_key_event('d', 1, 0);
    keymap_key_event(' ', 1, 0);
    xinput_gamepad g = port0();
    EXPECT_EQ(g.thumb_ly, 32767);
    EXPECT_EQ(g.thumb_lx, 32767);
    EXPECT_EQ(g.analog[0], 255);
    EXPECT_EQ(input_last_device(), INPUT_DEVICE_KEYBOARD_MOUSE);
    // A and D drive opposite directions of one axis. Both held cancel out to the centre; the later
    // press doesn't win.
    keymap_key_event('a', 1, 0);
    EXPECT_EQ(port0().thumb_lx, 0) << "left and right together";
    keymap_key_event('a', 0, 0);
    keymap_key_event('d', 0, 1);   // a repeat changes nothing
    // D still counts as held, because the release before was marked as a repeat and had to be
    // ignored.
    EXPECT_EQ(port0().thumb_lx, 32767);
    keymap_key_event('d', 0, 0);
    // Mouse buttons share the code range and the event function with the keys. The two events
    // after this one have codes outside 0 to 303 and must be ignored.
    keymap_key_event(KEYMAP_MOUSE_LEFT, 1, 0);
    keymap_key_event(304, 1, 0);
    keymap_key_event(-1, 1, 0);
    g = port0();
    EXPECT_EQ(g.thumb_lx, 0);
    EXPECT_EQ(g.analog[2], 255) << "mouse.left is x";
    // A release notes nothing; a press does.
    input_note_device(INPUT_DEVICE_CONTROLLER);
    keymap_key_event('w', 0, 0);
    EXPECT_EQ(input_last_device(), INPUT_DEVICE_CONTROLLER);
    keymap_key_event('w', 1, 0);
    EXPECT_EQ(input_last_device(), INPUT_DEVICE_KEYBOARD_MOUSE);
    // Lets go of keys and mouse buttons alike: space, the left button and W were all still down.
    keymap_release_all();
    g = port0();
    EXPECT_EQ(g.analog[0] | g.analog[2] | g.thumb_ly, 0);
    // An unbound key presses nothing.
    keymap_key_event('z', 1, 0);
    // Compares the whole gamepad record with the one from before the press, so a change in any
    // field would show.
    xinput_gamepad after = port0();
    EXPECT_EQ(memcmp(&g, &after, sizeof g), 0);
}

TEST_F(Keymap, SpinKeySpinsAndSetsNoPadBit) {
    // Static, so the lambda below can use it without a capture. Only a lambda without captures
    // converts to a plain function pointer.
    static double now;
    now = 50.0;
    input_clock_hook = [] { return now; };
    keymap_key_event('g', 1, 0);
    now = 50.125;   // a quarter turn at 2 turns a second
    xinput_gamepad g = port0();
    EXPECT_EQ(g.thumb_lx, -32767);
    EXPECT_EQ(g.thumb_ly, 0);
    // The spin control acts through the left stick alone and must not show up as a button or an
    // analog value.
    EXPECT_EQ(g.buttons, 0);
    EXPECT_EQ(g.analog[0] | g.analog[7], 0);
    keymap_key_event('g', 0, 0);
    g = port0();
    EXPECT_EQ(g.thumb_lx, 0);
    EXPECT_EQ(g.thumb_ly, 0);
    // The hook outlasts this test, so the real clock goes back in for the tests that follow.
    input_clock_hook = input_clock;
}

// A release and the next event count as autorepeat only if that event is a press of the same key
// at the same time. The first row meets all conditions, and each other row breaks one of them.
TEST_F(Keymap, Autorepeat) {
    const struct {
        keymap_event release, next;
        int want;
    } cases[] = {
        {{KEYMAP_EVENT_RELEASE, 38, 1000}, {KEYMAP_EVENT_PRESS, 38, 1000}, 1},
        {{KEYMAP_EVENT_RELEASE, 38, 1000}, {KEYMAP_EVENT_PRESS, 38, 1001}, 0},
        {{KEYMAP_EVENT_RELEASE, 38, 1000}, {KEYMAP_EVENT_PRESS, 39, 1000}, 0},
        {{KEYMAP_EVENT_RELEASE, 38, 1000}, {KEYMAP_EVENT_RELEASE, 38, 1000}, 0},
        {{KEYMAP_EVENT_PRESS, 38, 1000}, {KEYMAP_EVENT_PRESS, 38, 1000}, 0},
        {{KEYMAP_EVENT_RELEASE, 38, 1000}, {KEYMAP_EVENT_OTHER, 38, 1000}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(keymap_is_autorepeat(&c.release, &c.next), c.want);
}

TEST_F(Keymap, MouseLookMovesTheRightStickAndSettlesWhenStill) {
    keymap_mouse_motion(0, 0);
    EXPECT_EQ(input_last_device(), INPUT_DEVICE_NONE) << "no motion, no device";
    // Motion adds up until the next update: two events of (30, -10) make (60, -20).
    keymap_mouse_motion(30, -10);
    keymap_mouse_motion(30, -10);
    EXPECT_EQ(input_last_device(), INPUT_DEVICE_KEYBOARD_MOUSE);
    keymap_mouse_update(10.0);   // first update: 1/60 s
    xinput_gamepad g = port0();
    // target x = 60 / (1/60) / 1500 = 2.4, alpha = 1 - exp(-1/3): filter 0.6804
    double alpha = 1 - exp(-(1.0 / 60) / (double)0.05f);
    // The expected y is 20 * 60 / 1500 = 0.8, times alpha 0.2835 = 0.227. Its sign is already
    // turned round, because the mouse moved up by 20.
    double fx = alpha * (60.0 / (1.0 / 60) / 1500.0), fy = alpha * (20.0 / (1.0 / 60) / 1500.0);
    // The dead zone is added and the rest scaled to fit: 0.85 * 0.6803 + 0.15 = 0.7283, about
    // 23863 of 32767. The casts repeat the float precision of the filter and settings; plain
    // doubles could round to a neighbouring value.
    EXPECT_EQ(g.thumb_rx, (int16_t)lround(((1 - (double)0.15f) * (double)(float)fx + (double)0.15f) * 32767));
    EXPECT_EQ(g.thumb_ry, (int16_t)lround(((1 - (double)0.15f) * (double)(float)fy + (double)0.15f) * 32767));
    EXPECT_GT(g.thumb_ry, 0) << "mouse up is stick up";
    // Still mouse, 4 ms polls: alpha 0.077 a poll; 0 once |filter| < 0.01.
    double t = 10.0, f = (float)fx, before = f;
    int polls = 0;
    // The cap of 1000 polls ends the loop if the stick never settles. By the formula, 0.6803 *
    // exp(-0.08 n) drops below 0.01 at n = 53, about 0.2 s.
    while (port0().thumb_rx != 0 && polls < 1000) {
        keymap_mouse_update(t += 0.004);
        before = f;
        // Follows the filter in parallel with a target of 0, so the checks below can compare the
        // poll at which the stick reached 0 with the threshold.
        f = (float)(f + (1 - exp(-0.004 / (double)0.05f)) * (0 - f));
        polls++;
    }
    EXPECT_LT(fabs(f), 0.01);
    EXPECT_GE(fabs(before), 0.01) << "not a poll later than needed";
    EXPECT_NEAR(1 - exp(-0.004 / 0.05), 0.077, 0.001);
    // A release drops the stick, the motion and the mouse buttons.
    keymap_key_event(KEYMAP_MOUSE_RIGHT, 1, 0);
    keymap_key_event('f', 1, 0);
    keymap_mouse_motion(500, 0);
    keymap_mouse_update(t + 0.004);
    // Shows that the stick was moved before the release, so the zero after it means something.
    EXPECT_NE(port0().thumb_rx, 0);
    keymap_mouse_release();
    g = port0();
    EXPECT_EQ(g.thumb_rx, 0);
    EXPECT_EQ(g.analog[0], 0) << "mouse.right released";
    EXPECT_EQ(g.analog[1], 255) << "keys stay";
    keymap_mouse_update(t + 5);   // after a release: dt 1/60 s and no old motion
    EXPECT_EQ(port0().thumb_rx, 0);
}

TEST_F(Keymap, MouseToStickEdges) {
    // Calls the filter function directly with its own settings and state. The values are
    // sensitivity, dead zone, smoothing and invert_y.
    keymap_mouse_settings_record s = {1.0f, 0.15f, 0.05f, 0};
    keymap_stick_filter f = {0, 0};
    int16_t x, y;
    // Without smoothing the filter is the target; a huge motion clamps to full.
    s.smoothing = 0;
    keymap_mouse_to_stick(&f, &s, 100000, -100000, 0.01, &x, &y);
    EXPECT_EQ(x, 32767);
    EXPECT_EQ(y, 32767);
    // The stored filter is clamped too. If it kept the raw target, 100000 / 0.01 / 1500 = 6667, a
    // smoothed stick would stay at full long after the mouse stopped.
    EXPECT_EQ(f.x, 1.0f);
    keymap_mouse_to_stick(&f, &s, -100000, 100000, 0.01, &x, &y);
    EXPECT_EQ(x, -32767);
    EXPECT_EQ(y, -32767);
    s.invert_y = 1;
    keymap_mouse_to_stick(&f, &s, 0, 100000, 0.01, &x, &y);
    EXPECT_EQ(y, 32767) << "inverted: mouse down is stick up";
    // The dead zone lifts the smallest motion off the centre; below 0.01 is 0.
    s.invert_y = 0;
    keymap_mouse_to_stick(&f, &s, 1, 0, 0.1, &x, &y);   // target 1 / 0.1 / 1500 = 0.00667
    EXPECT_EQ(x, 0);
    keymap_mouse_to_stick(&f, &s, 2, 0, 0.1, &x, &y);   // 0.01333
    // 0.85 * 0.01333 + 0.15 = 0.1613, so the stick goes straight from 0 to about 5286, past the
    // dead zone.
    EXPECT_EQ(x, (int16_t)lround(((1 - (double)0.15f) * (double)(float)(2 / 0.1 / 1500) + (double)0.15f) * 32767));
    // dt is clamped to 1 ms .. 100 ms.
    keymap_mouse_to_stick(&f, &s, 3, 0, 5.0, &x, &y);
    // With dt held to 0.1 s the target is 3 / 0.1 / 1500 = 0.02, above the threshold. An unclamped
    // 5 s would give 0.0004 and a stick at 0.
    int16_t clamped = x;
    keymap_mouse_to_stick(&f, &s, 3, 0, 0.1, &x, &y);
    EXPECT_EQ(clamped, x);
    keymap_mouse_to_stick(&f, &s, 1, 0, 0.0, &x, &y);   // 1 / 0.001 / 1500 = 0.667
    EXPECT_EQ(x, (int16_t)lround(((1 - (double)0.15f) * (double)(float)(1 / 0.001 / 1500) + (double)0.15f) * 32767));
}
