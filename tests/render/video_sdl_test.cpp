// The SDL backend with the real SDL2 on its dummy video driver: events pushed
// into SDL's queue, virtual game controllers for the ports, mapping files;
// and, with a fake library in SDL's place, the lines of the missing parts.
// Keys and the mouse under a real X server are test_present_xvfb.py's.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/options.h"
#include "input/keymap.h"
#include "input/pad.h"
#include "render/video.h"
#include "sdl_test.h"
#include "test_files.h"

static std::string temp_dir(void) {
    char t[] = "/tmp/movra-video-sdl-XXXXXX";
    return mkdtemp(t) ? t : "/tmp";
}

static xinput_gamepad port_pad(int port) {
    xinput_gamepad g;
    input_read_pad(port, &g, 0);
    return g;
}

// SDL's own keycodes against the key map's codes.
TEST(VideoSdlUnit, KeyCodes) {
    const struct {
        SDL_Keycode sym;
        int code;
    } cases[] = {
        {SDLK_RETURN, 13},       {SDLK_KP_ENTER, 13},    {SDLK_F1, 272},        {SDLK_F2, 273},
        {SDLK_F11, 282},         {SDLK_F12, 283},        {SDLK_F13, -1},        {SDLK_LCTRL, 262},
        {SDLK_LSHIFT, 260},      {SDLK_LALT, 264},       {SDLK_LGUI, -1},       {SDLK_RCTRL, 263},
        {SDLK_RSHIFT, 261},      {SDLK_RALT, 265},       {SDLK_RGUI, -1},       {SDLK_UP, 256},
        {SDLK_DOWN, 257},        {SDLK_LEFT, 258},       {SDLK_RIGHT, 259},     {SDLK_a, 'a'},
        {SDLK_z, 'z'},           {SDLK_0, '0'},          {SDLK_9, '9'},         {SDLK_BACKSPACE, 8},
        {SDLK_TAB, 9},           {SDLK_SPACE, 32},       {SDLK_MINUS, '-'},     {SDLK_SLASH, '/'},
        {SDLK_BACKQUOTE, '`'},   {SDLK_ESCAPE, 27},      {SDLK_DELETE, 127},    {SDLK_CAPSLOCK, -1},
        {SDLK_KP_1, -1},         {SDLK_HOME, -1},        {SDLK_PRINTSCREEN, -1}, {SDLK_MODE, -1},
        {0xE9, -1},              // a Latin-1 letter's keycode
        {-1, -1},
    };
    for (auto& c : cases) EXPECT_EQ(video_sdl_key_code(c.sym), c.code) << std::hex << c.sym;
}

struct VideoSdl : ::testing::Test {
    run_options options;
    std::string init_lines;

    void SetUp() override {
        ASSERT_TRUE(sdl_test()) << "libSDL2-2.0.so.0 with virtual joysticks";
        input_reset_state();
        keymap_reset();
        options_defaults(&options);
    }
    void TearDown() override {
        video_sdl_backend.shutdown();
        run_options o;
        options_defaults(&o);
        options_set(&o);
        video_sdl_set_request(0, 0);
    }
    void start(int vulkan = 0) {
        options_set(&options);
        video_sdl_set_request(vulkan, 0);
        testing::internal::CaptureStdout();
        const int r = video_sdl_backend.init(320, 240, "t");
        init_lines = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 0) << init_lines;
    }
    // The lines one poll logged; its answer must be the one wanted.
    std::string poll(int want = 1) {
        testing::internal::CaptureStdout();
        const int r = video_sdl_backend.poll();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, want) << out;
        return out;
    }
};

static const char* const mouse_look = "[input] mouse look: click to capture the mouse; F1 toggles, Escape releases\n";

TEST_F(VideoSdl, KeysReachTheKeyMapButFullscreenKeysDoNot) {
    start();
    EXPECT_EQ(init_lines, mouse_look);
    SDL_Window* w = sdl_test_window();
    ASSERT_TRUE(w);
    auto fullscreen = [&] { return (sdl_test()->SDL_GetWindowFlags(w) & 0x1001) == 0x1001; };

    sdl_test_key(SDL_KEYDOWN, SDLK_SPACE);
    sdl_test_key(SDL_KEYDOWN, SDLK_w, 0, 1);   // a repeat of a key never pressed
    poll();
    EXPECT_EQ(port_pad(0).analog[0], 255);
    EXPECT_EQ(port_pad(0).thumb_ly, 0);
    sdl_test_key(SDL_KEYUP, SDLK_SPACE);
    poll();
    EXPECT_EQ(port_pad(0).analog[0], 0);

    // Alt+Enter (either Alt) and F11 switch fullscreen-desktop on and off;
    // Enter, the start button's key, stays up; repeats switch nothing.
    const struct {
        SDL_Keycode sym;
        Uint16 mod;
        Uint8 repeat;
        bool full;
    } steps[] = {
        {SDLK_RETURN, KMOD_LALT, 0, true},  {SDLK_RETURN, KMOD_RALT, 0, false}, {SDLK_F11, 0, 0, true},
        {SDLK_F11, 0, 1, true},             {SDLK_RETURN, KMOD_LALT, 1, true},  {SDLK_F11, KMOD_LSHIFT, 0, false},
    };
    for (auto& s : steps) {
        sdl_test_key(SDL_KEYDOWN, s.sym, s.mod, s.repeat);
        EXPECT_EQ(poll(), "");
        EXPECT_EQ(fullscreen(), s.full) << s.sym << " mod " << s.mod << " repeat " << (int)s.repeat;
        EXPECT_EQ(port_pad(0).buttons, 0) << s.sym;
    }
    sdl_test_key(SDL_KEYUP, SDLK_RETURN, KMOD_LALT);
    poll();
    EXPECT_EQ(port_pad(0).buttons, 0);
    // Enter alone, and the keypad's Enter, are key code 13: start.
    for (SDL_Keycode enter : {SDLK_RETURN, SDLK_KP_ENTER}) {
        sdl_test_key(SDL_KEYDOWN, enter);
        poll();
        EXPECT_EQ(port_pad(0).buttons, 0x10) << enter;
        sdl_test_key(SDL_KEYUP, enter);
        poll();
        EXPECT_EQ(port_pad(0).buttons, 0) << enter;
    }
}

TEST_F(VideoSdl, EscapeWithTheMouseFreeEndsTheGame) {
    start();
    sdl_test_key(SDL_KEYDOWN, SDLK_ESCAPE, 0, 1);   // a repeat does nothing
    poll(1);
    sdl_test_key(SDL_KEYUP, SDLK_ESCAPE);
    poll(1);
    sdl_test_key(SDL_KEYDOWN, SDLK_ESCAPE);
    poll(0);
}

TEST_F(VideoSdl, QuitEndsTheGame) {
    start();
    sdl_test_event(SDL_QUIT, [](SDL_Event&) {});
    poll(0);
}

static const char* const captured = "[input] mouse captured (F1 or Escape releases)\n";
static const char* const released = "[input] mouse released\n";

// The dummy driver grants relative mouse mode: F1 captures, buttons become
// key codes 288-292, motion turns port 0's right stick, Escape releases
// (and lets go of the mouse buttons and the stick), then closes.
TEST_F(VideoSdl, CapturedMouse) {
    start();
    ASSERT_EQ(keymap_parse("mouse.x1 = b\nmouse.x2 = y\n", 0, "t"), 0);
    sdl_test_key(SDL_KEYDOWN, SDLK_F1);
    sdl_test_key(SDL_KEYDOWN, SDLK_F1, 0, 1);   // a repeat toggles nothing
    EXPECT_EQ(poll(), captured);
    const struct {
        Uint8 button;
        uint16_t buttons;
        int analog;
    } buttons[] = {
        {SDL_BUTTON_LEFT, 0, 2},        // x
        {SDL_BUTTON_MIDDLE, 0x80, -1},  // right thumb
        {SDL_BUTTON_RIGHT, 0, 0},       // a
        {SDL_BUTTON_X1, 0, 1},          // b, as bound above
        {SDL_BUTTON_X2, 0, 3},          // y
        {6, 0, -1},                     // no key code
    };
    for (auto& c : buttons) {
        sdl_test_button(SDL_MOUSEBUTTONDOWN, c.button);
        EXPECT_EQ(poll(), "");
        xinput_gamepad g = port_pad(0);
        EXPECT_EQ(g.buttons, c.buttons) << (int)c.button;
        for (int i = 0; i < 4; i++) EXPECT_EQ(g.analog[i], i == c.analog ? 255 : 0) << (int)c.button << " " << i;
        sdl_test_button(SDL_MOUSEBUTTONUP, c.button);
        poll();
    }
    sdl_test_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    sdl_test_motion(40, -30);
    poll();
    xinput_gamepad g = port_pad(0);
    EXPECT_EQ(g.analog[2], 255);
    EXPECT_GT(g.thumb_rx, 0);
    EXPECT_GT(g.thumb_ry, 0);   // mouse up is stick up
    sdl_test_key(SDL_KEYDOWN, SDLK_ESCAPE);
    EXPECT_EQ(poll(), released);
    g = port_pad(0);
    EXPECT_EQ(g.analog[2], 0);
    EXPECT_EQ(g.thumb_rx, 0);
    sdl_test_key(SDL_KEYUP, SDLK_ESCAPE);
    sdl_test_motion(40, 0);   // not captured: no stick
    poll();
    EXPECT_EQ(port_pad(0).thumb_rx, 0);
    sdl_test_key(SDL_KEYDOWN, SDLK_ESCAPE);
    poll(0);
}

TEST_F(VideoSdl, ClickCapturesAndF1Releases) {
    start();
    sdl_test_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    EXPECT_EQ(poll(), captured);
    EXPECT_EQ(port_pad(0).analog[2], 0);   // the capturing click is not passed on
    sdl_test_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    EXPECT_EQ(poll(), "");
    sdl_test_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    poll();
    EXPECT_EQ(port_pad(0).analog[2], 255);
    sdl_test_key(SDL_KEYDOWN, SDLK_F1);
    EXPECT_EQ(poll(), released);
    EXPECT_EQ(port_pad(0).analog[2], 0);
}

TEST_F(VideoSdl, FocusLossReleasesHeldKeysAndTheMouse) {
    start();
    sdl_test_key(SDL_KEYDOWN, SDLK_w);
    sdl_test_key(SDL_KEYDOWN, SDLK_e);
    poll();
    EXPECT_EQ(port_pad(0).thumb_ly, 32767);
    EXPECT_EQ(port_pad(0).analog[3], 255);
    sdl_test_window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    poll();
    EXPECT_EQ(port_pad(0).thumb_ly, 32767);
    sdl_test_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_EQ(poll(), "");   // the mouse was free: no release line
    EXPECT_EQ(port_pad(0).thumb_ly, 0);
    EXPECT_EQ(port_pad(0).analog[3], 0);

    sdl_test_key(SDL_KEYDOWN, SDLK_F1);
    EXPECT_EQ(poll(), captured);
    sdl_test_key(SDL_KEYDOWN, SDLK_d);
    sdl_test_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
    poll();
    EXPECT_EQ(port_pad(0).thumb_lx, 32767);
    EXPECT_EQ(port_pad(0).analog[0], 255);
    sdl_test_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_EQ(poll(), released);
    EXPECT_EQ(port_pad(0).thumb_lx, 0);
    EXPECT_EQ(port_pad(0).analog[0], 0);
    sdl_test_key(SDL_KEYDOWN, SDLK_ESCAPE);   // free again: Escape closes
    poll(0);
}

TEST_F(VideoSdl, NoVulkanWindowFallsBackToAPlainOne) {
    start(1);
    const std::string line = "[video] no Vulkan window (";
    EXPECT_EQ(init_lines.rfind(line, 0), 0u) << init_lines;
    EXPECT_NE(init_lines.find(mouse_look), std::string::npos) << init_lines;
    uint32_t n = 5;
    EXPECT_EQ(video_vulkan_extensions(&n), nullptr);
    EXPECT_EQ(video_recreate_window(), 0);   // a plain window already
    uint32_t px[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    video_sdl_backend.present(px, 2, 2, 8);   // a new size: a new texture
}

// ---- controllers ----

static std::unique_ptr<sdl_test_pad> pad_named(const char* name, uint16_t product) {
    auto p = std::make_unique<sdl_test_pad>();
    p->name = name;
    EXPECT_TRUE(p->attach(product)) << name;
    return p;
}

static std::string assigned(const char* name, int port) {
    return std::string("[input] controller \"") + name + "\" -> port " + std::to_string(port) + "\n";
}
static std::string removed(const char* name, int port) {
    return std::string("[input] controller \"") + name + "\" removed from port " + std::to_string(port) + "\n";
}

TEST_F(VideoSdl, PortsRememberTheirControllers) {
    start();
    auto a = pad_named("Movra Pad A", 1), b = pad_named("Movra Pad B", 2), c = pad_named("Movra Pad C", 3);
    EXPECT_EQ(poll(), assigned("Movra Pad A", 0) + assigned("Movra Pad B", 1) + assigned("Movra Pad C", 2));
    EXPECT_EQ(input_get_devices(), 0x7u);
    ASSERT_TRUE(a->detach());
    ASSERT_TRUE(b->detach());
    EXPECT_EQ(poll(), removed("Movra Pad A", 0) + removed("Movra Pad B", 1));
    EXPECT_EQ(input_get_devices(), 0x5u);   // port 0 is always connected
    // B comes back first: its old port 1, though port 0 is free.
    b = pad_named("Movra Pad B", 2);
    EXPECT_EQ(poll(), assigned("Movra Pad B", 1));
    a = pad_named("Movra Pad A", 1);
    auto d = pad_named("Movra Pad D", 4);
    EXPECT_EQ(poll(), assigned("Movra Pad A", 0) + assigned("Movra Pad D", 3));
    auto e = pad_named("Movra Pad E", 5);
    EXPECT_EQ(poll(), "[input] controller \"Movra Pad E\" ignored: all 4 ports in use\n");
    // A freed port goes to the controller that waited.
    ASSERT_TRUE(c->detach());
    EXPECT_EQ(poll(), removed("Movra Pad C", 2) + assigned("Movra Pad E", 2));
    EXPECT_EQ(poll(), "");   // read from the next poll on
    EXPECT_EQ(input_get_devices(), 0xFu);
}

TEST_F(VideoSdl, ButtonsAndAxes) {
    start();
    auto p = pad_named("Movra Pad", 1);
    poll();
    // SDL's buttons in its own order: A, B, X, Y, back, guide, start, the
    // stick clicks, the shoulders, the d-pad.
    const struct {
        int button;
        uint16_t buttons;
        int analog;   // index into analog[], -1 none
    } buttons[] = {
        {SDL_CONTROLLER_BUTTON_A, 0, 0},
        {SDL_CONTROLLER_BUTTON_B, 0, 1},
        {SDL_CONTROLLER_BUTTON_X, 0, 2},
        {SDL_CONTROLLER_BUTTON_Y, 0, 3},
        {SDL_CONTROLLER_BUTTON_BACK, 0x20, -1},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0, -1},
        {SDL_CONTROLLER_BUTTON_START, 0x10, -1},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x40, -1},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x80, -1},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0, 5},    // white
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0, 4},   // black
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x01, -1},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x02, -1},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x04, -1},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x08, -1},
    };
    for (auto& c : buttons) {
        p->button(c.button, 1);
        poll();
        xinput_gamepad g = port_pad(0);
        EXPECT_EQ(g.buttons, c.buttons) << c.button;
        for (int i = 0; i < 8; i++) EXPECT_EQ(g.analog[i], i == c.analog ? 255 : 0) << c.button << " analog " << i;
        p->button(c.button, 0);
    }
    // Stick Y is flipped (up is positive), -32768 reading as full up. The
    // triggers rest at -32768 and SDL scales them to 0..32767 before the
    // backend's 0..255.
    const struct {
        int axis;
        int16_t raw;
        int16_t lx, ly, rx, ry;
        uint8_t lt, rt;
    } axes[] = {
        {SDL_CONTROLLER_AXIS_LEFTY, -32768, 0, 32767, 0, 0, 0, 0},
        {SDL_CONTROLLER_AXIS_LEFTY, 32767, 0, -32767, 0, 0, 0, 0},
        {SDL_CONTROLLER_AXIS_LEFTY, -100, 0, 100, 0, 0, 0, 0},
        {SDL_CONTROLLER_AXIS_LEFTX, -32768, -32768, 0, 0, 0, 0, 0},
        {SDL_CONTROLLER_AXIS_LEFTX, 32767, 32767, 0, 0, 0, 0, 0},
        {SDL_CONTROLLER_AXIS_RIGHTX, -1234, 0, 0, -1234, 0, 0, 0},
        {SDL_CONTROLLER_AXIS_RIGHTY, -32768, 0, 0, 0, 32767, 0, 0},
        {SDL_CONTROLLER_AXIS_RIGHTY, 20000, 0, 0, 0, -20000, 0, 0},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, 0, 0, 0, 0, 255, 0},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0, 0, 0, 0, 0, 127, 0},   // SDL: 16383
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, 0, 0, 0, 0, 0, 255},
    };
    for (auto& c : axes) {
        p->axis(c.axis, c.raw);
        poll();
        xinput_gamepad g = port_pad(0);
        const std::string what = "axis " + std::to_string(c.axis) + " at " + std::to_string(c.raw);
        EXPECT_EQ(g.thumb_lx, c.lx) << what;
        EXPECT_EQ(g.thumb_ly, c.ly) << what;
        EXPECT_EQ(g.thumb_rx, c.rx) << what;
        EXPECT_EQ(g.thumb_ry, c.ry) << what;
        EXPECT_EQ(g.analog[6], c.lt) << what;
        EXPECT_EQ(g.analog[7], c.rt) << what;
        const bool trigger = c.axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT;
        p->axis(c.axis, trigger ? -32768 : 0);
    }
}

TEST_F(VideoSdl, RumbleReachesThePortsController) {
    start();
    EXPECT_EQ(input_rumble_hook, video_sdl_rumble);
    auto a = pad_named("Movra Pad A", 1), b = pad_named("Movra Pad B", 2);
    poll();
    input_rumble(1, 1000, 60000);
    EXPECT_EQ(b->rumbles, 1);
    EXPECT_EQ(b->rumble_low, 1000);
    EXPECT_EQ(b->rumble_high, 60000);
    EXPECT_EQ(a->rumbles, 0);
    input_rumble(2, 5, 5);   // no controller there
    input_rumble(7, 5, 5);
    video_sdl_rumble(-1, 5, 5);
    EXPECT_EQ(a->rumbles + b->rumbles, 1);
    video_sdl_backend.shutdown();
    EXPECT_EQ(input_rumble_hook, nullptr);
}

// ---- mapping files ----

static std::string write_file(const std::string& path, const std::string& text) {
    EXPECT_TRUE(test_write_bytes(path.c_str(), text.data(), text.size())) << path;
    return path;
}

// Two lines for this platform are counted (a line for another platform is
// not); the file's line for a controller's GUID is the layout it gets.
TEST_F(VideoSdl, PadMappingsFile) {
    // The GUID of a controller follows from its name and ids: learn it in
    // an SDL of its own, which SDL_Quit then forgets with its mappings.
    ASSERT_EQ(sdl_test()->SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    sdl_test_pad p;
    p.name = "Movra Remap";
    ASSERT_TRUE(p.attach(9));
    const std::string guid = p.guid();
    p.detach();
    sdl_test()->SDL_Quit();

    const std::string dir = temp_dir();
    const std::string file = write_file(dir + "/mappings.txt",
        "# A and B swapped\n" + guid + ",Movra Remapped,a:b1,b:b0,x:b2,y:b3,leftx:a0,lefty:a1,platform:Linux,\n"
        "03000000aaaa0000bbbb000000000000,Other Pad,a:b0,b:b1,platform:Linux,\n"
        "03000000cccc0000dddd000000000000,Windows Pad,a:b0,b:b1,platform:Windows,\n");
    options.pad_mappings = file.c_str();
    start();
    EXPECT_EQ(init_lines, "[input] 2 controller mappings from " + file + "\n" + mouse_look);
    ASSERT_TRUE(p.attach(9));
    EXPECT_EQ(poll(), assigned("Movra Remapped", 0));
    p.button(0, 1);
    poll();
    EXPECT_EQ(port_pad(0).analog[0], 0);
    EXPECT_EQ(port_pad(0).analog[1], 255);
}

// A controller already there when the backend starts gets its port at init.
TEST_F(VideoSdl, ControllerFoundAtInit) {
    ASSERT_EQ(sdl_test()->SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    sdl_test_pad p;
    p.name = "Movra Early";
    ASSERT_TRUE(p.attach(3));
    start();
    EXPECT_EQ(init_lines, assigned("Movra Early", 0) + mouse_look);
    EXPECT_EQ(poll(), "");   // its added event finds it on its port
    p.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    poll();
    EXPECT_EQ(port_pad(0).thumb_ly, 32767);
}

TEST_F(VideoSdl, PadMappingsFileMissing) {
    options.pad_mappings = "/no/such/folder/mappings.txt";
    start();
    const std::string line = "[input] --pad-mappings /no/such/folder/mappings.txt: cannot read it (";
    EXPECT_EQ(init_lines.rfind(line, 0), 0u) << init_lines;
    EXPECT_NE(init_lines.find("mappings.txt)\n"), std::string::npos) << init_lines;
}

TEST_F(VideoSdl, MappingsOfTheCurrentFolder) {
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    const std::string dir = temp_dir();
    write_file(dir + "/gamecontrollerdb.txt",
               "03000000aaaa0000bbbb000000000000,Other Pad,a:b0,b:b1,platform:Linux,\n");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    start();
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(init_lines, "[input] 1 controller mappings from gamecontrollerdb.txt (current folder)\n" +
                              std::string(mouse_look));
}

// ---- signals: run in processes of their own ----

static std::vector<std::string> dispositions(void) {
    const int sigs[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGPIPE, host_sample_signal(),
                        SIGINT, SIGTERM};
    std::vector<std::string> out;
    for (int s : sigs) {
        struct sigaction a;
        sigaction(s, 0, &a);
        char text[64];
        snprintf(text, sizeof text, "%d: %p %x", s, (void*)a.sa_handler, a.sa_flags);
        out.push_back(text);
    }
    return out;
}

// The runtime's signals as the host layer set them, SIGINT and SIGTERM at
// their default, stay so with SDL's video, events and controllers up.
TEST(VideoSdlSignals, RuntimeSignalsStay) {
    host_install_signal_handlers();
    const std::vector<std::string> before = dispositions();
    testing::internal::CaptureStdout();
    ASSERT_EQ(video_sdl_backend.init(64, 64, "t"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dispositions(), before);
    struct sigaction a;
    for (int s : {SIGINT, SIGTERM}) {
        sigaction(s, 0, &a);
        EXPECT_EQ(a.sa_handler, SIG_DFL) << s;
    }
    video_sdl_backend.shutdown();
}

// Without the host layer's word SDL takes both: the check above can see it.
TEST(VideoSdlSignals, SdlTakesThemOtherwise) {
    unsetenv("SDL_NO_SIGNAL_HANDLERS");
    testing::internal::CaptureStdout();
    ASSERT_EQ(video_sdl_backend.init(64, 64, "t"), 0);
    testing::internal::GetCapturedStdout();
    struct sigaction a;
    sigaction(SIGINT, 0, &a);
    EXPECT_NE(a.sa_handler, SIG_DFL);
    video_sdl_backend.shutdown();
}

// ---- a fake library in SDL's place ----

// Only the required functions: every extra is skipped with its line.
TEST(VideoSdlFake, BareLibrary) {
    video_sdl_set_request(1, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(video_sdl_backend.init(320, 240, "t"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[video] no Vulkan window (SDL2 without SDL_Vulkan_*)\n"
              "[input] no SDL game controller support (keyboard only)\n"
              "[input] mouse look: unavailable (no SDL_SetRelativeMouseMode)\n");
    EXPECT_EQ(input_rumble_hook, nullptr);
    uint32_t n = 5;
    EXPECT_EQ(video_vulkan_extensions(&n), nullptr);
    // F1 and a click capture nothing; Escape still ends the game.
    sdl_test_key(SDL_KEYDOWN, SDLK_F1);
    sdl_test_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    testing::internal::CaptureStdout();
    EXPECT_EQ(video_sdl_backend.poll(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    sdl_test_key(SDL_KEYDOWN, SDLK_ESCAPE);
    EXPECT_EQ(video_sdl_backend.poll(), 0);
    video_sdl_backend.shutdown();
    video_sdl_set_request(0, 0);
}

// SDL_SetRelativeMouseMode that fails: the mouse stays free.
TEST(VideoSdlFake, FailedCaptureLeavesTheMouseFree) {
    input_reset_state();
    keymap_reset();
    testing::internal::CaptureStdout();
    ASSERT_EQ(video_sdl_backend.init(320, 240, "t"), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(mouse_look), std::string::npos);
    sdl_test_key(SDL_KEYDOWN, SDLK_F1);
    sdl_test_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);   // mouse.left is x
    testing::internal::CaptureStdout();
    EXPECT_EQ(video_sdl_backend.poll(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[input] mouse capture failed: fake\n[input] mouse capture failed: fake\n");
    EXPECT_EQ(port_pad(0).analog[2], 0);
    sdl_test_key(SDL_KEYDOWN, SDLK_ESCAPE);
    EXPECT_EQ(video_sdl_backend.poll(), 0);
    video_sdl_backend.shutdown();
}

TEST(VideoSdlFake, RequiredFunctionMissing) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(video_sdl_backend.init(320, 240, "t"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[video] SDL_DestroyWindow missing\n");
}
