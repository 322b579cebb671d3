// The option parser and the recognisers of the components, called directly.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "core/options.h"
#include "core/probe.h"
#include "test_support.h"
#include "kernel/console.h"
#include "kernel/kernel.h"
#include "patches/patches.h"

namespace {

typedef parsed_command_line parsed;

// An empty word list leaves just the three leading arguments, so each value below is what a run
// without options gets. A changed default has to be changed here too.
TEST(Options, DefaultsWithThreeArguments) {
    parsed p({});
    ASSERT_EQ(p.rc, 0);
    const run_options& o = p.o;
    EXPECT_STREQ(o.xbe_path, "x.xbe");
    EXPECT_STREQ(o.disc_dir, "disc");
    EXPECT_EQ(o.symbols, nullptr);
    EXPECT_EQ(o.hook_count, 0);
    EXPECT_EQ(o.skip_count, 0);
    EXPECT_EQ(o.input_config, nullptr);
    EXPECT_EQ(o.button_icons, 0);
    EXPECT_EQ(o.frames, 0);
    EXPECT_EQ(o.spawn_scale, 1);
    EXPECT_EQ(o.rate_fixes, 1);
    EXPECT_EQ(o.sim60, 0);
    EXPECT_EQ(o.warp, 0);
    EXPECT_EQ(o.spray_time, 110);
    EXPECT_EQ(o.text_fixes, 1);
    EXPECT_STREQ(o.video, "sdl");
    EXPECT_STREQ(o.renderer, "vulkan");
    EXPECT_EQ(o.resolution.width, 0);
    EXPECT_EQ(o.resolution.height, 0);
    EXPECT_EQ(o.render_scale, 0);
    EXPECT_STREQ(o.present, "auto");
    EXPECT_EQ(o.frames_in_flight, 2);
    // The default is -1 because 0 is a value the user can give: ValuesReachTheirMembers passes
    // --vp-threads 0 and expects 0 back.
    EXPECT_EQ(o.vp_threads, -1);
    EXPECT_EQ(o.shadow_scale, 0);
    EXPECT_EQ(o.supersample, 0);
    EXPECT_EQ(o.sharpen, 0);
    EXPECT_STREQ(o.hdd, "hdd");
    EXPECT_EQ(o.audio_log, -1);
    EXPECT_STREQ(o.audio, "sdl");
    EXPECT_EQ(o.sfx_3d_volume, 0.0f);
    // With no --rate-probe the path is an empty string, so the test is on its first character and
    // not on a null pointer.
    EXPECT_EQ(o.rate_probe.file[0], 0);
    EXPECT_EQ(o.rate_probe.interval, 100u);
    EXPECT_EQ(o.trace, 0);
    EXPECT_STREQ(o.language, "en");
    EXPECT_EQ(o.widescreen, 0);
    EXPECT_EQ(o.hud.hd_on, 0);
    EXPECT_EQ(o.hud.glass_on, 0);
    EXPECT_FLOAT_EQ(o.hud.glass_blur, 4.0f);
    EXPECT_FLOAT_EQ(o.hud.glass_opacity, 0.45f);
    EXPECT_EQ(o.hud.glass_tint, 0x30FFFFFFu);
    EXPECT_EQ(o.hud.glass_tint2, 0x70FFFFFFu);
    // -1 lies outside the accepted range 0 to 1 and so can stand for "not given". The options line
    // in the HUD tests then shows the general opacity in its place, for example track 0.70 after
    // --hud-hd-opacity 0.7.
    EXPECT_FLOAT_EQ(o.hud.hd_track_opacity, -1.0f);
    // The console's settings as the start sequence makes them.
    p.use();
    console_set_language();
    EXPECT_STREQ(console_language_name(), "English");
    EXPECT_EQ(console_setting(8), 0u);
}

TEST(Options, LastValueWinsAndRepeatablesCollect) {
    // Options with a single value overwrite the earlier one, while --hook, --skip and
    // --texture-pack append to an array and raise its count. The order of the words is kept in the
    // arrays.
    parsed p({"--hdd", "a", "--hdd", "b", "--frames", "3", "--frames", "7", "--hook", "h1", "--hook", "0x1234",
              "--skip", "s:4", "--texture-pack", "p1", "--texture-pack", "p2", "--trace", "--quiet"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_STREQ(p.o.hdd, "b");
    EXPECT_EQ(p.o.frames, 7);
    ASSERT_EQ(p.o.hook_count, 2);
    EXPECT_STREQ(p.o.hook[0], "h1");
    // The hook stays text here: 0x1234 is stored as typed and not turned into a number by the
    // parser.
    EXPECT_STREQ(p.o.hook[1], "0x1234");
    ASSERT_EQ(p.o.skip_count, 1);
    EXPECT_STREQ(p.o.skip[0], "s:4");
    ASSERT_EQ(p.o.texture_pack_count, 2);
    EXPECT_STREQ(p.o.texture_pack[1], "p2");
    // --quiet comes after --trace and clears the same member, so the pair behaves like an on and
    // off switch.
    EXPECT_EQ(p.o.trace, 0);
    // Strings are not copied.
    EXPECT_EQ(p.o.hdd, p.argv[6]);
}

TEST(Options, ValueTakenWhateverItLooksLike) {
    // An option that needs a value takes the next word even when it starts with dashes. --frames
    // swallows --stats, and --hdd swallows --trace, so neither of the swallowed switches takes
    // effect.
    parsed p({"--frames", "--stats", "--hdd", "--trace", "--msaa", "abc"});
    ASSERT_EQ(p.rc, 0);
    // --stats is not a number and comes out as 0 without an error; rc above is still 0. The text
    // abc for --msaa ends the same way.
    EXPECT_EQ(p.o.frames, 0);
    EXPECT_EQ(p.o.stats, 0);
    EXPECT_STREQ(p.o.hdd, "--trace");
    EXPECT_EQ(p.o.trace, 0);
    EXPECT_EQ(p.o.msaa, 0);
}

TEST(Options, ValuesReachTheirMembers) {
    // Each option gets a value that differs from its default, so a member that was never written,
    // or was written by the wrong option, shows up below.
    parsed p({"--symbols", "t.sym", "--no-default-skips", "--no-hle-audio", "--no-hle-d3d", "--no-hle-input",
              "--input-script", "5:a", "--input-config", "k.cfg", "--button-icons", "auto", "--no-rumble",
              "--pad-mappings", "db.txt", "--dump-frame", "f.bmp", "--dump-every", "4", "--stats",
              "--no-frame-lock", "--spawn-scale", "3", "--no-rate-fixes", "--sim60", "--spray-time", "150",
              "--no-text-fixes", "--video", "x11", "--renderer", "none", "--resolution", "1920x1080",
              "--render-scale", "2", "--msaa", "4", "--aniso", "16", "--present", "fifo", "--frames-in-flight", "3",
              "--fullscreen", "--dump-textures", "dt", "--no-render-targets", "--vp-threads", "0",
              "--shadow-scale", "2", "--shadow-soft", "--supersample", "4", "--sharpen", "100", "--widescreen",
              "--language", "de", "--fake-mmio", "--patch-fs", "--win-thread-probe", "--watchdog", "10",
              "--log-limit", "2", "--audio-log", "3", "--audio", "null", "--audio-dump", "a.wav",
              "--sfx-3d-volume", "3.5", "--no-xact-controls", "--trace"});
    ASSERT_EQ(p.rc, 0);
    const run_options& o = p.o;
    EXPECT_STREQ(o.symbols, "t.sym");
    EXPECT_TRUE(o.no_default_skips && o.no_hle_audio && o.no_hle_d3d && o.no_hle_input);
    EXPECT_STREQ(o.input_script, "5:a");
    EXPECT_STREQ(o.input_config, "k.cfg");
    // The word auto is stored as the number 2, while the default without the option is 0.
    EXPECT_EQ(o.button_icons, 2);
    EXPECT_EQ(o.no_rumble, 1);
    EXPECT_STREQ(o.pad_mappings, "db.txt");
    EXPECT_STREQ(o.dump_frame, "f.bmp");
    EXPECT_EQ(o.dump_every, 4);
    EXPECT_TRUE(o.stats && o.no_frame_lock);
    EXPECT_EQ(o.spawn_scale, 3);
    // The --no- form clears a member that is 1 by default. Others, such as no_rumble, are named
    // for the negative and go from 0 to 1 instead, so the two kinds must not be mixed up.
    EXPECT_EQ(o.rate_fixes, 0);
    EXPECT_EQ(o.sim60, 1);
    EXPECT_EQ(o.spray_time, 150);
    EXPECT_EQ(o.text_fixes, 0);
    EXPECT_STREQ(o.video, "x11");
    EXPECT_STREQ(o.renderer, "none");
    EXPECT_EQ(o.resolution.width, 1920);
    EXPECT_EQ(o.resolution.height, 1080);
    EXPECT_EQ(o.render_scale, 2);
    EXPECT_EQ(o.msaa, 4);
    EXPECT_EQ(o.aniso, 16);
    EXPECT_STREQ(o.present, "fifo");
    EXPECT_EQ(o.frames_in_flight, 3);
    EXPECT_EQ(o.fullscreen, 1);
    EXPECT_STREQ(o.dump_textures, "dt");
    EXPECT_EQ(o.no_render_targets, 1);
    EXPECT_EQ(o.vp_threads, 0);
    EXPECT_EQ(o.shadow_scale, 2);
    EXPECT_EQ(o.shadow_soft, 1);
    EXPECT_EQ(o.supersample, 4);
    EXPECT_EQ(o.sharpen, 100);
    EXPECT_EQ(o.widescreen, 1);
    EXPECT_STREQ(o.language, "de");
    p.use();
    // Has to follow use(): it picks up the language from the settings in force at the time of the
    // call.
    console_set_language();
    EXPECT_EQ(console_setting(8), 0x10000u);
    EXPECT_STREQ(console_language_name(), "German");
    // The 3 equals the index of "de" in the parser's list just by coincidence. For the other codes
    // the two numbers differ, as the Language test shows with 1, 5, 4, 3, 6 for the indexes 0 to
    // 4.
    EXPECT_EQ(console_xc_language(), 3u);
    EXPECT_TRUE(o.fake_mmio && o.patch_fs && o.win_thread_probe);
    EXPECT_EQ(o.watchdog, 10);
    EXPECT_EQ(o.log_limit, 2);
    EXPECT_EQ(o.audio_log, 3);
    EXPECT_STREQ(o.audio, "null");
    EXPECT_STREQ(o.audio_dump, "a.wav");
    EXPECT_FLOAT_EQ(o.sfx_3d_volume, 3.5f);
    EXPECT_EQ(o.no_xact_controls, 1);
    EXPECT_EQ(o.trace, 1);

    // A second parse starts again from the defaults, the components' settings included.
    parsed q({});
    // The settings from p are still in force at this point. Applying q's defaults must bring back
    // English and a zero setting 8, which also keeps German from leaking into later tests.
    q.use();
    console_set_language();
    EXPECT_STREQ(console_language_name(), "English");
    EXPECT_EQ(console_setting(8), 0u);
}

TEST(Options, WarpAndScene) {
    // The text is split at the colon: mission 8 is found in the mission table as level81, and 3 is
    // the checkpoint. No scene is set on this path.
    parsed p({"--warp", "8:3"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.o.warp, 1);
    EXPECT_STREQ(p.o.warp_to.mission->level, "level81");
    EXPECT_EQ(p.o.warp_to.checkpoint, 3);
    EXPECT_EQ(p.o.scene, nullptr);

    // A scene implies a warp. The digits between the l and the underscore choose the level, so
    // l84_c7 gives level84, which is mission 18, and the checkpoint is 1. The whole id is kept in
    // scene as well.
    parsed s({"--scene", "l84_c7"});
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.o.warp, 1);
    EXPECT_STREQ(s.o.warp_to.mission->level, "level84");
    EXPECT_EQ(s.o.warp_to.mission->mission, 18);
    EXPECT_EQ(s.o.warp_to.checkpoint, 1);
    EXPECT_STREQ(s.o.scene, "l84_c7");
}

TEST(Options, HudOptionsInCommandLineOrder) {
    // --hud-hd-glass fills in a group of values at once, so an option that should change one of
    // them has to come later on the command line. Here the frost goes from the preset's 4 to 0
    // while track, fill and vivid keep the preset's values.
    parsed p({"--hud-hd-glass", "--hud-hd-frost", "0", "--hud-glass-tint", "0x1234abCD", "--hud-glass-blur", "32"});
    ASSERT_EQ(p.rc, 0);
    const hud_options& hud = p.o.hud;
    EXPECT_EQ(hud.hd_on, 1);
    EXPECT_EQ(hud.hd_glass_style, 1);
    EXPECT_FLOAT_EQ(hud.hd_frost, 0.0f);   // overrides the preset's 4
    EXPECT_FLOAT_EQ(hud.hd_track_opacity, 0.25f);
    EXPECT_FLOAT_EQ(hud.hd_fill_opacity, 0.6f);
    EXPECT_FLOAT_EQ(hud.hd_vivid, 1.0f);
    // No --hud-glass was given: setting the tint or the blur is enough to switch the glass on.
    EXPECT_EQ(hud.glass_on, 1);
    EXPECT_EQ(hud.glass_tint, 0x1234ABCDu);
    EXPECT_FLOAT_EQ(hud.glass_blur, 32.0f);
}

TEST(Options, ProbeOptions) {
    // A range is written address:size, and a leading @ sets the pointer flag and allows a +offset.
    // A poke is written address:bytes, with the bytes expected there after a slash. Both options
    // may be repeated, and the records are kept in order.
    parsed p({"--rate-probe", "out.bin:250", "--rate-probe-range", "@0x4ACA1C+64:16", "--rate-probe-range",
              "0x1000:8", "--poke", "0x1234:9090/EB05", "--poke", "4660:aBcD"});
    ASSERT_EQ(p.rc, 0);
    const rateprobe_config& c = p.o.rate_probe;
    EXPECT_STREQ(c.file, "out.bin");
    EXPECT_EQ(c.interval, 250u);
    ASSERT_EQ(c.range_count, 2);
    EXPECT_EQ(c.ranges[0].address, 0x4ACA1Cu);
    EXPECT_EQ(c.ranges[0].pointer, 1u);
    EXPECT_EQ(c.ranges[0].offset, 64u);
    EXPECT_EQ(c.ranges[0].size, 16u);
    EXPECT_EQ(c.ranges[1].address, 0x1000u);
    EXPECT_EQ(c.ranges[1].pointer, 0u);
    EXPECT_EQ(c.ranges[1].size, 8u);
    ASSERT_EQ(c.poke_count, 2);
    EXPECT_EQ(c.pokes[0].address, 0x1234u);
    EXPECT_EQ(c.pokes[0].count, 2u);
    EXPECT_EQ(c.pokes[0].bytes[0], 0x90);
    EXPECT_EQ(c.pokes[0].bytes[1], 0x90);
    EXPECT_EQ(c.pokes[0].has_expect, 1u);
    EXPECT_EQ(c.pokes[0].expect[0], 0xEB);
    EXPECT_EQ(c.pokes[0].expect[1], 0x05);
    // An address without 0x is read as decimal; 4660 is the same number as 0x1234. The byte digits
    // after the colon are hexadecimal in either case and need no prefix.
    EXPECT_EQ(c.pokes[1].address, 4660u);
    EXPECT_EQ(c.pokes[1].bytes[0], 0xAB);
    EXPECT_EQ(c.pokes[1].bytes[1], 0xCD);
    EXPECT_EQ(c.pokes[1].has_expect, 0u);
}

TEST(Probe, RateProbeFile) {
    // One to five digits after the last colon are an interval, which must be 1 to 60000. Anything
    // else after a colon belongs to the path: "a:123456" has six digits and stays a path with the
    // default 100, while "out.bin:99999" is read as an interval and refused. This keeps drive
    // letters such as C: usable.
    struct {
        const char* value;
        int ok;
        const char* file;
        uint32_t interval;
    } cases[] = {
        {"out.bin:250", 1, "out.bin", 250},   {"out:bin", 1, "out:bin", 100},
        {"C:\\x", 1, "C:\\x", 100},           {"C:\\x:60000", 1, "C:\\x", 60000},
        {"a:1", 1, "a", 1},                   {"a:123456", 1, "a:123456", 100},
        {"a:", 1, "a:", 100},                 {"out.bin", 1, "out.bin", 100},
        {"out.bin:0", 0, 0, 0},               {"out.bin:60001", 0, 0, 0},
        {"out.bin:99999", 0, 0, 0},           {":250", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (auto& t : cases) {
        rateprobe_config c;
        rateprobe_config_reset(&c);
        char w0[] = "--rate-probe";
        // The recogniser takes an argv of writable char pointers, so the literal is copied into a
        // string that lives until the end of the iteration.
        std::string v = t.value;
        char* argv[] = {w0, &v[0], nullptr};
        int index = 0;
        int r = rateprobe_parse_option(2, argv, &index, &c);
        // The result is 1 for an option that was taken and -1 for a bad value; a 0, checked
        // further down, leaves the word to other recognisers.
        EXPECT_EQ(r, t.ok ? 1 : -1) << t.value;
        if (t.ok) {
            // The index is moved onto the value word, so that a caller's loop that steps by one
            // goes on with the word after it.
            EXPECT_EQ(index, 1);
            EXPECT_STREQ(c.file, t.file) << t.value;
            EXPECT_EQ(c.interval, t.interval) << t.value;
        }
    }
    // Path length 1-511.
    rateprobe_config c;
    rateprobe_config_reset(&c);
    char w0[] = "--rate-probe";
    // 511 characters and the terminating zero make 512 bytes. One character more must be refused
    // and not cut short, because a shortened path would name another file.
    std::string p511(511, 'p'), p512(512, 'p');
    char* argv[] = {w0, &p511[0], nullptr};
    int index = 0;
    EXPECT_EQ(rateprobe_parse_option(2, argv, &index, &c), 1);
    EXPECT_EQ(strlen(c.file), 511u);
    argv[1] = &p512[0];
    // The accepted call above moved the index to 1, so it has to be put back before argv[0] can be
    // read as the option again.
    index = 0;
    EXPECT_EQ(rateprobe_parse_option(2, argv, &index, &c), -1);
    // Missing value, and a word that is not the recogniser's.
    index = 0;
    EXPECT_EQ(rateprobe_parse_option(1, argv, &index, &c), -1);
    char other[] = "--probe";
    argv[0] = other;
    EXPECT_EQ(rateprobe_parse_option(2, argv, &index, &c), 0);
}

TEST(Probe, Ranges) {
    // Numbers follow the C prefixes: 0x for hexadecimal, a leading 0 for octal, decimal otherwise.
    // Address, offset and size must be multiples of 4 and the size not zero. A direct range may
    // end exactly at 2^32, so 0xFFFFFFFC:4 passes and 0xFFFFFFFC:8 does not. With @ the sum is not
    // checked, since the final address depends on the pointer in memory. Signs and spaces, which
    // strtoul would skip, are refused.
    struct {
        const char* text;
        int ok;
        uint32_t address, size, pointer, offset;
    } cases[] = {
        {"0x1000:8", 1, 0x1000, 8, 0, 0},
        {"4096:010", 1, 4096, 8, 0, 0},   // leading 0: octal
        {"@0x4ACA1C+64:16", 1, 0x4ACA1C, 16, 1, 64},
        {"@0x4ACA1C:16", 1, 0x4ACA1C, 16, 1, 0},
        {"0xFFFFFFFC:4", 1, 0xFFFFFFFC, 4, 0, 0},
        {"@0xFFFFFFFC+0xFFFFFFFC:0xFFFFFFFC", 1, 0xFFFFFFFC, 0xFFFFFFFC, 1, 0xFFFFFFFC},
        {"0x1000:6", 0, 0, 0, 0, 0},       // size not a multiple of 4
        {"0x1002:8", 0, 0, 0, 0, 0},
        {"@0x1002:8", 0, 0, 0, 0, 0},
        {"@0x1000+2:8", 0, 0, 0, 0, 0},
        {"0x1000:0", 0, 0, 0, 0, 0},
        {"0xFFFFFFFC:8", 0, 0, 0, 0, 0},   // past 2^32
        {"0x100000000:4", 0, 0, 0, 0, 0},  // not 32 bits
        {"x1000:4", 0, 0, 0, 0, 0},
        {"+4096:4", 0, 0, 0, 0, 0},
        {" 4096:4", 0, 0, 0, 0, 0},
        {"4096: 4", 0, 0, 0, 0, 0},
        {"4096:4x", 0, 0, 0, 0, 0},
        {"4096", 0, 0, 0, 0, 0},
        {"08:4", 0, 0, 0, 0, 0},           // not an octal number
        {"@:4", 0, 0, 0, 0, 0},
        {"@4096+:4", 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0},
    };
    for (auto& t : cases) {
        rateprobe_range r = {};
        // Success is 0 here, unlike the option recogniser, whose 0 means that the word is not its
        // own.
        int rc = rateprobe_parse_range(t.text, &r);
        EXPECT_EQ(rc, t.ok ? 0 : -1) << t.text;
        if (t.ok) {
            EXPECT_EQ(r.address, t.address) << t.text;
            EXPECT_EQ(r.size, t.size) << t.text;
            EXPECT_EQ(r.pointer, t.pointer) << t.text;
            EXPECT_EQ(r.offset, t.offset) << t.text;
        }
    }
}

TEST(Probe, Pokes) {
    // Two digits make a byte, so 64 digits are 32 bytes, the most a poke can hold, and 66 digits
    // are one byte too many.
    std::string b32(64, 'a'), b33(66, 'a');
    // Pokes work on single bytes and need no alignment, so 0x1235 is a valid address. The last
    // byte must still lie below 2^32: one byte at 0xFFFFFFFF is accepted and two are not. An
    // expectation after the slash must have exactly as many bytes as the poke.
    struct {
        std::string text;
        int ok;
        uint32_t address, count;
    } cases[] = {
        {"0x1234:9090/EB05", 1, 0x1234, 2},
        {"0x1234:90", 1, 0x1234, 1},
        {"0x1235:90", 1, 0x1235, 1},
        {"0xFFFFFFFF:90", 1, 0xFFFFFFFF, 1},
        {"0x1000:" + b32, 1, 0x1000, 32},
        {"0x1000:" + b32 + "/" + b32, 1, 0x1000, 32},
        {"0x1000:" + b33, 0, 0, 0},
        {"0x1234:909", 0, 0, 0},          // odd number of digits
        {"0x1234:9", 0, 0, 0},
        {"0x1234:", 0, 0, 0},
        {"0x1234:9090/EB", 0, 0, 0},      // expected bytes of another length
        {"0x1234:9090/EB0500", 0, 0, 0},
        {"0x1234:9090/", 0, 0, 0},
        {"0x1234:90g0", 0, 0, 0},
        {"0xFFFFFFFF:9090", 0, 0, 0},     // past 2^32
        {"0x100000000:90", 0, 0, 0},
        {"1234", 0, 0, 0},
        {"a:90", 0, 0, 0},
    };
    for (auto& t : cases) {
        poke_record r = {};
        int rc = poke_parse(t.text.c_str(), &r);
        EXPECT_EQ(rc, t.ok ? 0 : -1) << t.text;
        if (t.ok) {
            EXPECT_EQ(r.address, t.address) << t.text;
            EXPECT_EQ(r.count, t.count) << t.text;
        }
    }
    poke_record r = {};
    // The data starts with a zero byte and mixes upper and lower case. The count of 4 therefore
    // has to come from the digits and not from a search for a terminator.
    ASSERT_EQ(poke_parse("16:00ff7F80", &r), 0);
    EXPECT_EQ(r.address, 16u);
    EXPECT_EQ(r.count, 4u);
    const uint8_t bytes[] = {0x00, 0xFF, 0x7F, 0x80};
    EXPECT_EQ(memcmp(r.bytes, bytes, 4), 0);
    EXPECT_EQ(r.has_expect, 0u);
}

// The paired switches of the table: the last word wins; a near miss is no option.
TEST(Recognisers, Switches) {
    // A -1 in rate_fixes marks the whole row as refused, and the other three numbers of that row
    // are not looked at. Words must match exactly, case included, and there is no --option=value
    // form.
    struct {
        std::vector<std::string> words;
        int rate_fixes, sim60, text_fixes, trace;   // -1: refused (usage, exit code 2)
    } cases[] = {
        {{"--no-rate-fixes"}, 0, 0, 1, 0},
        {{"--no-rate-fixes", "--rate-fixes"}, 1, 0, 1, 0},
        {{"--rate-fix"}, -1, 0, 0, 0},
        {{"--sim60"}, 1, 1, 1, 0},
        {{"--sim60", "--no-sim60"}, 1, 0, 1, 0},
        {{"--SIM60"}, -1, 0, 0, 0},
        {{"--no-text-fixes"}, 1, 0, 0, 0},
        {{"--no-text-fixes", "--text-fixes"}, 1, 0, 1, 0},
        {{"--text-fixes=1"}, -1, 0, 0, 0},
        {{"--quiet", "--trace"}, 1, 0, 1, 1},
    };
    for (auto& c : cases) {
        // A refused word prints the usage text, which is captured to keep it out of the test
        // output. GoogleTest allows one stderr capture at a time, so it is ended right after the
        // parse and before any check can leave the loop.
        testing::internal::CaptureStderr();
        parsed p(c.words);
        testing::internal::GetCapturedStderr();
        if (c.rate_fixes < 0) {
            EXPECT_EQ(p.rc, 2) << c.words[0];
            continue;
        }
        ASSERT_EQ(p.rc, 0) << c.words[0];
        EXPECT_EQ(p.o.rate_fixes, c.rate_fixes) << c.words[0];
        EXPECT_EQ(p.o.sim60, c.sim60) << c.words[0];
        EXPECT_EQ(p.o.text_fixes, c.text_fixes) << c.words[0];
        EXPECT_EQ(p.o.trace, c.trace) << c.words[0];
    }
}

TEST(Recognisers, SprayTimeAndSpawnScale) {
    // Exactly three digits from 100 to 200 are accepted. "0110" would be 110 as a number but is
    // refused for its length, and signs and spaces are refused too.
    struct {
        const char* text;
        int value;   // 0: rejected
    } spray[] = {{"100", 100}, {"110", 110}, {"200", 200}, {"99", 0}, {"201", 0}, {"0110", 0},
                 {"1a0", 0},   {"", 0},      {"+150", 0},  {" 150", 0}, {"150 ", 0}};
    for (auto& t : spray) {
        int p = -1;
        EXPECT_EQ(ratefix_parse_spray_time(t.text, &p), t.value ? 1 : 0) << t.text;
        if (t.value) {
            EXPECT_EQ(p, t.value);
        }
    }
    // The scale is a single digit from 1 to 8 and is returned directly. Since 0 is not a valid
    // scale, -1 is free to report every refusal in the table.
    struct {
        const char* text;
        int value;
    } scale[] = {{"1", 1}, {"8", 8}, {"3", 3}, {"0", -1}, {"9", -1}, {"12", -1}, {"", -1}, {"01", -1}, {"a", -1}};
    for (auto& t : scale) EXPECT_EQ(spawn_parse_scale(t.text), t.value) << t.text;
}

TEST(Recognisers, Decibels) {
    // Both ends of -40 to 12 are allowed and the whole text must be a number, so "3dB" fails. nan
    // needs care in the recogniser: comparisons with it are false, so a test for "below -40 or
    // above 12" would let it through.
    struct {
        const char* text;
        int ok;
        float value;
    } cases[] = {{"-40", 1, -40}, {"12", 1, 12},   {"3.5", 1, 3.5f}, {"+12", 1, 12}, {"0", 1, 0},
                 {"13", 0, 0},    {"-40.01", 0, 0}, {"", 0, 0},      {"3dB", 0, 0},  {"nan", 0, 0},
                 {"inf", 0, 0}};
    for (auto& t : cases) {
        // 99 is outside the accepted range, so a recogniser that reports success without writing
        // the value is caught.
        float v = 99;
        EXPECT_EQ(audio_parse_db(t.text, &v), t.ok ? 0 : -1) << t.text;
        if (t.ok) {
            EXPECT_FLOAT_EQ(v, t.value);
        }
    }
}

TEST(Recognisers, Language) {
    // The three arrays run in parallel, and the position in them is the number
    // console_parse_language returns. A new language has to go into all three at the same place.
    const char* codes[] = {"en", "es", "fr", "de", "it"};
    const char* names[] = {"English", "Spanish", "French", "German", "Italian"};
    const uint32_t xc[] = {1, 5, 4, 3, 6};
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(console_parse_language(codes[i]), i);
        parsed p({"--language", codes[i]});
        ASSERT_EQ(p.rc, 0);
        p.use();
        console_set_language();
        EXPECT_STREQ(console_language_name(), names[i]);
        EXPECT_EQ(console_xc_language(), xc[i]);
    }
    EXPECT_EQ(console_parse_language("EN"), -1);
    EXPECT_EQ(console_parse_language("e"), -1);
    EXPECT_EQ(console_parse_language("eng"), -1);
    EXPECT_EQ(console_parse_language(""), -1);
    EXPECT_STREQ(console_language_name(), "Italian");   // unchanged by the refusals
    // The last language of the loop, Italian, is still set after its options are gone. A default
    // set is applied so that the tests that follow start in English.
    parsed({}).use();
    console_set_language();
}

TEST(Recognisers, HudValues) {
    // The result is the number of words used: 1 for a switch, 2 for an option with its value, 0
    // for a word that is not a HUD option, and -1 for a missing or bad value. The limits are
    // inclusive: height 0.5 to 4, opacities 0 to 1, frost 0 to 32, blur 1 to 32. A tint needs
    // exactly eight hex digits, with or without 0x.
    struct {
        const char* word;
        const char* value;
        int result;
    } cases[] = {
        {"--hud-glass", nullptr, 1},
        {"--hud-hd", nullptr, 1},
        {"--hud-hd-glass", nullptr, 1},
        {"--hud-hd-height", "0.5", 2},
        {"--hud-hd-height", "4", 2},
        {"--hud-hd-height", "0.4", -1},
        {"--hud-hd-height", "4.01", -1},
        {"--hud-hd-opacity", "0", 2},
        {"--hud-hd-opacity", "1", 2},
        {"--hud-hd-opacity", "1.5", -1},
        {"--hud-hd-frost", "32", 2},
        {"--hud-hd-frost", "33", -1},
        {"--hud-hd-frost", "-1", -1},
        {"--hud-hd-track-opacity", "0.25", 2},
        {"--hud-hd-track-opacity", "-0.1", -1},
        {"--hud-hd-fill-opacity", "1.1", -1},
        {"--hud-hd-vivid", "1", 2},
        {"--hud-hd-vivid", "1x", -1},
        {"--hud-glass-blur", "1", 2},
        {"--hud-glass-blur", "32", 2},
        {"--hud-glass-blur", "0.9", -1},
        {"--hud-glass-opacity", "0.45", 2},
        {"--hud-glass-opacity", "2", -1},
        {"--hud-glass-tint", "30ffffff", 2},
        {"--hud-glass-tint", "0x30FFFFFF", 2},
        {"--hud-glass-tint", "0X30ffffff", 2},
        {"--hud-glass-tint", "30fffff", -1},
        {"--hud-glass-tint", "30ffffff00", -1},
        {"--hud-glass-tint", "0x", -1},
        {"--hud-glass-tint", "3gffffff", -1},
        {"--hud-glass-tint", nullptr, -1},
        {"--hud-hd-height", nullptr, -1},
        {"--hud-hd-height", "", -1},
        {"--hud-hd-heights", "1", 0},
        {"--hud", "1", 0},
    };
    for (auto& t : cases) {
        hud_options o;
        hud_options_reset(&o);
        EXPECT_EQ(hud_parse_option(&o, t.word, t.value), t.result) << t.word << " " << (t.value ? t.value : "(none)");
    }
    hud_options o;
    hud_options_reset(&o);
    // Giving the vivid value alone turns on both the hd bar and its glass style. The separate
    // glass panel, glass_on, stays off until one of its own options is used.
    ASSERT_EQ(hud_parse_option(&o, "--hud-hd-vivid", "0.5"), 2);
    EXPECT_EQ(o.hd_on, 1);
    EXPECT_EQ(o.hd_glass_style, 1);
    EXPECT_FLOAT_EQ(o.hd_vivid, 0.5f);
    EXPECT_EQ(o.glass_on, 0);
    ASSERT_EQ(hud_parse_option(&o, "--hud-glass-opacity", "0.25"), 2);
    EXPECT_EQ(o.glass_on, 1);
    EXPECT_FLOAT_EQ(o.glass_opacity, 0.25f);
    ASSERT_EQ(hud_parse_option(&o, "--hud-hd-fill-opacity", "0.7"), 2);
    EXPECT_FLOAT_EQ(o.hd_fill_opacity, 0.7f);
    ASSERT_EQ(hud_parse_option(&o, "--hud-hd-track-opacity", "0.3"), 2);
    EXPECT_FLOAT_EQ(o.hd_track_opacity, 0.3f);
    EXPECT_FLOAT_EQ(o.hd_fill_opacity, 0.7f);
    ASSERT_EQ(hud_parse_option(&o, "--hud-hd-opacity", "0.8"), 2);
    EXPECT_FLOAT_EQ(o.hd_opacity, 0.8f);
    // The frost is still 0 because the glass style was reached through single options. The 4 comes
    // with the --hud-hd-glass preset and not with the style itself.
    EXPECT_FLOAT_EQ(o.hd_frost, 0.0f);
}

TEST(Recognisers, WarpTargets) {
    // A mission number may have leading zeros but no more than four digits, so "12345" is a syntax
    // error and not an unknown mission. The target is resolved first and the checkpoint checked
    // against that level's own count, which is why the messages can name 1-5 for level81 and 1-12
    // for level95. Without a checkpoint the result is 1.
    struct {
        const char* text;
        const char* level;   // null: refused with the message
        int checkpoint;
        const char* message;
    } cases[] = {
        {"8", "level81", 1, nullptr},
        {"8:3", "level81", 3, nullptr},
        {"0008:0005", "level81", 5, nullptr},
        {"1", "level99", 1, nullptr},
        {"23:6", "level11", 6, nullptr},
        {"level95:12", "level95", 12, nullptr},
        {"level81:3", "level81", 3, nullptr},
        {"level2", "level2", 1, nullptr},
        {"8:6", nullptr, 0, "--warp 8:6: level81 has checkpoints 1-5"},
        {"8:0", nullptr, 0, "--warp 8:0: level81 has checkpoints 1-5"},
        {"24", nullptr, 0, "--warp 24: no story mission 24 (missions are 1-23)"},
        {"0", nullptr, 0, "--warp 0: no story mission 0 (missions are 1-23)"},
        {"level96", nullptr, 0,
         "--warp level96: unknown level 'level96' (story levels: the mission list in the README, or level95)"},
        {"level95:13", nullptr, 0, "--warp level95:13: level95 has checkpoints 1-12"},
        {"8:x", nullptr, 0, "--warp 8:x: the checkpoint must be a number (1-5 for level81)"},
        {"8:", nullptr, 0, "--warp 8:: the checkpoint must be a number (1-5 for level81)"},
        {"8:12345", nullptr, 0, "--warp 8:12345: the checkpoint must be a number (1-5 for level81)"},
        {"12345", nullptr, 0, "--warp 12345: expected MISSION[:CHECKPOINT] (e.g. 8 or 8:3) or a level name (e.g. level81:3)"},
        {"", nullptr, 0, "--warp : expected MISSION[:CHECKPOINT] (e.g. 8 or 8:3) or a level name (e.g. level81:3)"},
        {"x", nullptr, 0, "--warp x: expected MISSION[:CHECKPOINT] (e.g. 8 or 8:3) or a level name (e.g. level81:3)"},
        {"level1234567890123", nullptr, 0,
         "--warp level1234567890123: expected MISSION[:CHECKPOINT] (e.g. 8 or 8:3) or a level name (e.g. level81:3)"},
    };
    for (auto& t : cases) {
        warp_target w = {};
        char error[256] = "";
        int rc = warp_parse_target(t.text, &w, error, sizeof error);
        if (t.level) {
            ASSERT_EQ(rc, 0) << t.text << ": " << error;
            EXPECT_STREQ(w.mission->level, t.level) << t.text;
            EXPECT_EQ(w.checkpoint, t.checkpoint) << t.text;
        } else {
            EXPECT_EQ(rc, -1) << t.text;
            EXPECT_STREQ(error, t.message);
        }
    }
    EXPECT_EQ(warp_mission(0), nullptr);
    EXPECT_EQ(warp_mission(24), nullptr);
    for (int n = 1; n <= 23; n++) {
        ASSERT_NE(warp_mission(n), nullptr) << n;
        EXPECT_EQ(warp_mission(n)->mission, n);
        // Compares pointers: looking a mission up by number and by level name must lead to the
        // same record, not merely to equal ones.
        EXPECT_EQ(warp_find_level(warp_mission(n)->level), warp_mission(n));
    }
    // level95 is in the table with mission number 0 but is no story mission. It can be found by
    // name, while warp_mission(0) above returns null.
    EXPECT_EQ(warp_find_level("level95")->mission, 0);
    EXPECT_EQ(warp_find_level("Level95"), nullptr);
}

TEST(Recognisers, WarpScenes) {
    // An id needs the letter l, a level number and an underscore, but the name after it may be
    // empty, as in "l95_". "l85_x" is well formed and fails later, in the level lookup, so its
    // message speaks of --warp.
    struct {
        const char* id;
        const char* level;
        const char* message;
    } cases[] = {
        {"l84_c7", "level84", nullptr},
        {"l95_", "level95", nullptr},
        {"l2_intro", "level2", nullptr},
        {"84_c7", nullptr, "--scene: \"84_c7\" is not a scene id such as l84_c7 (l<level>_<name>)"},
        {"l84c7", nullptr, "--scene: \"l84c7\" is not a scene id such as l84_c7 (l<level>_<name>)"},
        {"l1234_x", nullptr, "--scene: \"l1234_x\" is not a scene id such as l84_c7 (l<level>_<name>)"},
        {"l_x", nullptr, "--scene: \"l_x\" is not a scene id such as l84_c7 (l<level>_<name>)"},
        {"", nullptr, "--scene: \"\" is not a scene id such as l84_c7 (l<level>_<name>)"},
        {"l85_x", nullptr,
         "--warp level85: unknown level 'level85' (story levels: the mission list in the README, or level95)"},
    };
    for (auto& t : cases) {
        warp_target w = {};
        char error[256] = "";
        int rc = warp_parse_scene(t.id, &w, error, sizeof error);
        if (t.level) {
            ASSERT_EQ(rc, 0) << t.id << ": " << error;
            EXPECT_STREQ(w.mission->level, t.level);
            EXPECT_EQ(w.checkpoint, 1);
        } else {
            EXPECT_EQ(rc, -1) << t.id;
            EXPECT_STREQ(error, t.message);
        }
    }
    // 48 characters are allowed, 49 are not.
    std::string id48 = "l84_" + std::string(44, 'x'), id49 = id48 + "x";
    warp_target w;
    char error[256];
    EXPECT_EQ(warp_parse_scene(id48.c_str(), &w, error, sizeof error), 0);
    EXPECT_EQ(warp_parse_scene(id49.c_str(), &w, error, sizeof error), -1);
}

TEST(Recognisers, WarpOptionMissingValue) {
    char w0[] = "--warp", w1[] = "--scene";
    char* argv[] = {w0, nullptr};
    warp_target t = {};
    int warp = 0, index = 0;
    char error[256];
    // An argument count of 1 means that no value follows. The call must fail with a message for
    // the option in argv[0], and leave the warp flag and the index as they were.
    EXPECT_EQ(warp_parse_option(1, argv, &index, &t, &warp, error, sizeof error), -1);
    EXPECT_STREQ(error, "--warp: missing value (MISSION[:CHECKPOINT] or levelNN[:CHECKPOINT])");
    argv[0] = w1;
    EXPECT_EQ(warp_parse_option(1, argv, &index, &t, &warp, error, sizeof error), -1);
    EXPECT_STREQ(error, "--scene: missing value (a scene id such as l84_c7)");
    EXPECT_EQ(warp, 0);
    EXPECT_EQ(index, 0);
}

TEST(Options, ProgramName) {
    // The name starts after the last slash or backslash, whichever comes later, on any platform.
    // When nothing is left, or the path is null, a fixed name is returned, so the caller does not
    // get an empty string or null.
    EXPECT_STREQ(options_program_name("/usr/games/TheVantrels"), "TheVantrels");
    EXPECT_STREQ(options_program_name("C:\\games\\TheVantrels.exe"), "TheVantrels.exe");
    EXPECT_STREQ(options_program_name("a/b\\c"), "c");
    EXPECT_STREQ(options_program_name("dir/"), "movra");
    EXPECT_STREQ(options_program_name(""), "movra");
    EXPECT_STREQ(options_program_name(nullptr), "movra");
}

}  // namespace
