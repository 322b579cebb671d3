// The option parser: defaults, values, repeatables, the switches of the table
// and the recognisers asked at their place.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "test_command_line.h"
#include "test_support.h"
#include "kernel/console.h"
#include "kernel/kernel.h"
#include "patches/patches.h"

namespace {

// Constructing one runs the parser on the words given. rc is the exit code, 0 when accepted and 2
// when refused, and o holds the options. use() hands the settings on to the components, so a test
// calls it before it asks the console anything.
typedef parsed_command_line parsed;

// The empty list still leaves three words on the command line, put there by the helper: the
// program's name, x.xbe and disc.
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
    // -1 means not given, since 0 is a value the user can ask for: --vp-threads 0 must stay
    // distinguishable from no option at all.
    EXPECT_EQ(o.vp_threads, -1);
    EXPECT_EQ(o.shadow_scale, 0);
    EXPECT_EQ(o.supersample, 0);
    EXPECT_EQ(o.sharpen, 0);
    EXPECT_STREQ(o.hdd, "hdd");
    EXPECT_EQ(o.audio_log, -1);
    EXPECT_STREQ(o.audio, "sdl");
    EXPECT_EQ(o.sfx_3d_volume, 0.0f);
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
    // The negative default lies outside the range of an opacity, so it cannot be confused with 0,
    // a fully transparent track. The glass preset replaces it with 0.25.
    EXPECT_FLOAT_EQ(o.hud.hd_track_opacity, -1.0f);
    // The console's settings as the start sequence makes them.
    p.use();
    console_set_language();
    EXPECT_STREQ(console_language_name(), "English");
    // Setting 8 carries the screen shape: 0 here, 0x10000 once --widescreen has been applied.
    EXPECT_EQ(console_setting(8), 0u);
}

TEST(Options, LastValueWinsAndRepeatablesCollect) {
    // With the helper's three words in front, the first --hdd is argv[3] and the second one's
    // value, b, is argv[6]. Adding a word before it moves the index that the pointer comparison at
    // the end of the test relies on.
    parsed p({"--hdd", "a", "--hdd", "b", "--frames", "3", "--frames", "7", "--hook", "h1", "--hook", "0x1234",
              "--skip", "s:4", "--texture-pack", "p1", "--texture-pack", "p2", "--trace", "--quiet"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_STREQ(p.o.hdd, "b");
    EXPECT_EQ(p.o.frames, 7);
    ASSERT_EQ(p.o.hook_count, 2);
    EXPECT_STREQ(p.o.hook[0], "h1");
    // A hook stays text, even one written as a number; the parser does not convert it.
    EXPECT_STREQ(p.o.hook[1], "0x1234");
    ASSERT_EQ(p.o.skip_count, 1);
    EXPECT_STREQ(p.o.skip[0], "s:4");
    ASSERT_EQ(p.o.texture_pack_count, 2);
    EXPECT_STREQ(p.o.texture_pack[1], "p2");
    // --trace and --quiet set the same member, so the later --quiet undoes the earlier --trace.
    EXPECT_EQ(p.o.trace, 0);
    // Strings are not copied.
    EXPECT_EQ(p.o.hdd, p.argv[6]);
}

TEST(Options, ValueTakenWhateverItLooksLike) {
    // An option that needs a value takes the next word unseen. --frames consumes --stats, so stats
    // stays 0, and --hdd consumes --trace, so trace stays 0.
    parsed p({"--frames", "--stats", "--hdd", "--trace", "--msaa", "abc"});
    ASSERT_EQ(p.rc, 0);
    // Text that is no number reads as 0 and is not refused, which is why rc is 0 above; abc for
    // --msaa ends the same way.
    EXPECT_EQ(p.o.frames, 0);
    EXPECT_EQ(p.o.stats, 0);
    EXPECT_STREQ(p.o.hdd, "--trace");
    EXPECT_EQ(p.o.trace, 0);
    EXPECT_EQ(p.o.msaa, 0);
}

TEST(Options, ValuesReachTheirMembers) {
    // Where the defaults test pins a member set here, the value differs from that default, so an
    // option that is accepted but not stored fails below. Keep that true when adding one.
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
    // The word auto is stored as the number 2; 0 is the default without the option.
    EXPECT_EQ(o.button_icons, 2);
    EXPECT_EQ(o.no_rumble, 1);
    EXPECT_STREQ(o.pad_mappings, "db.txt");
    EXPECT_STREQ(o.dump_frame, "f.bmp");
    EXPECT_EQ(o.dump_every, 4);
    EXPECT_TRUE(o.stats && o.no_frame_lock);
    EXPECT_EQ(o.spawn_scale, 3);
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
    console_set_language();
    // The option itself only fills the structure. The console's setting changes through use(), so
    // this checks the whole path from word to console.
    EXPECT_EQ(console_setting(8), 0x10000u);
    EXPECT_STREQ(console_language_name(), "German");
    // The console's own code for German happens to equal its place in the language list; for
    // French the two are 4 and 2.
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
    // The console's state outlives p, so q's defaults have to be applied over it to bring back
    // English and the normal screen shape. This also leaves the console clean for the tests that
    // follow.
    q.use();
    console_set_language();
    EXPECT_STREQ(console_language_name(), "English");
    EXPECT_EQ(console_setting(8), 0u);
}

TEST(Options, WarpAndScene) {
    parsed p({"--warp", "8:3"});
    // An assertion, not an expectation: the lines below follow the mission pointer, which a
    // refused parse need not have set.
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.o.warp, 1);
    EXPECT_STREQ(p.o.warp_to.mission->level, "level81");
    EXPECT_EQ(p.o.warp_to.checkpoint, 3);
    // --warp leaves the scene null, while --scene fills both the scene and the warp target, as the
    // second half shows.
    EXPECT_EQ(p.o.scene, nullptr);

    // The scene's name leads to its mission, here level84 with mission number 18. The 7 in c7 is
    // not the checkpoint: the scene belongs to checkpoint 1.
    parsed s({"--scene", "l84_c7"});
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.o.warp, 1);
    EXPECT_STREQ(s.o.warp_to.mission->level, "level84");
    EXPECT_EQ(s.o.warp_to.mission->mission, 18);
    EXPECT_EQ(s.o.warp_to.checkpoint, 1);
    EXPECT_STREQ(s.o.scene, "l84_c7");
}

TEST(Options, HudOptionsInCommandLineOrder) {
    // The preset comes first because it writes several members at once, and the words after it
    // then replace single ones. Given last, it would write its frost of 4 over the 0.
    parsed p({"--hud-hd-glass", "--hud-hd-frost", "0", "--hud-glass-tint", "0x1234abCD", "--hud-glass-blur", "32"});
    ASSERT_EQ(p.rc, 0);
    const hud_options& hud = p.o.hud;
    EXPECT_EQ(hud.hd_on, 1);
    EXPECT_EQ(hud.hd_glass_style, 1);
    EXPECT_FLOAT_EQ(hud.hd_frost, 0.0f);   // overrides the preset's 4
    // No word above names this member or the next two, so their values come from the preset.
    EXPECT_FLOAT_EQ(hud.hd_track_opacity, 0.25f);
    EXPECT_FLOAT_EQ(hud.hd_fill_opacity, 0.6f);
    EXPECT_FLOAT_EQ(hud.hd_vivid, 1.0f);
    EXPECT_EQ(hud.glass_on, 1);
    // Hex digits are accepted in either case, and the first pair is kept as the top byte.
    EXPECT_EQ(hud.glass_tint, 0x1234ABCDu);
    EXPECT_FLOAT_EQ(hud.glass_blur, 32.0f);
}

TEST(Options, ProbeOptions) {
    // A range reads as address:size. A leading @ marks the address as holding a pointer, and +64
    // is the offset added to it, so the first range is 16 bytes at offset 64 from what 0x4ACA1C
    // points to. A poke is address:new bytes, with the expected old bytes after an optional slash.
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
    // Two hex digits make one byte, so 9090 counts as 2.
    EXPECT_EQ(c.pokes[0].count, 2u);
    EXPECT_EQ(c.pokes[0].bytes[0], 0x90);
    EXPECT_EQ(c.pokes[0].bytes[1], 0x90);
    EXPECT_EQ(c.pokes[0].has_expect, 1u);
    EXPECT_EQ(c.pokes[0].expect[0], 0xEB);
    EXPECT_EQ(c.pokes[0].expect[1], 0x05);
    // Addresses may also be decimal: 4660 is 0x1234, the same place as the first poke.
    EXPECT_EQ(c.pokes[1].address, 4660u);
    EXPECT_EQ(c.pokes[1].bytes[0], 0xAB);
    EXPECT_EQ(c.pokes[1].bytes[1], 0xCD);
    // Without a slash there is nothing to compare with, and the flag tells that apart from
    // expected bytes of zero.
    EXPECT_EQ(c.pokes[1].has_expect, 0u);
}

// The paired switches of the table: the last word wins; a near miss is no option.
TEST(Recognisers, Switches) {
    // rate_fixes doubles as the mark for a refused row; the other columns of such a row are not
    // read.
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
        // A refusal prints the usage text, which is kept out of the test's output. The capture
        // must be ended before the next round, as Google Test allows only one at a time.
        testing::internal::CaptureStderr();
        parsed p(c.words);
        testing::internal::GetCapturedStderr();
        if (c.rate_fixes < 0) {
            EXPECT_EQ(p.rc, 2) << c.words[0];
            // The options of a refused command line are not compared; only the exit code counts.
            continue;
        }
        ASSERT_EQ(p.rc, 0) << c.words[0];
        EXPECT_EQ(p.o.rate_fixes, c.rate_fixes) << c.words[0];
        EXPECT_EQ(p.o.sim60, c.sim60) << c.words[0];
        EXPECT_EQ(p.o.text_fixes, c.text_fixes) << c.words[0];
        EXPECT_EQ(p.o.trace, c.trace) << c.words[0];
    }
}

TEST(Recognisers, Language) {
    // The three arrays run in parallel, and the position is the number the recogniser returns. The
    // console's codes do not follow that order: es is at 1 but has code 5.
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
    // The match is exact in case and in length, so a prefix, a longer word and the empty string
    // are all refused with -1.
    EXPECT_EQ(console_parse_language("EN"), -1);
    EXPECT_EQ(console_parse_language("e"), -1);
    EXPECT_EQ(console_parse_language("eng"), -1);
    EXPECT_EQ(console_parse_language(""), -1);
    // The recogniser only reports a number. The console still has the language applied in the last
    // round of the loop, it.
    EXPECT_STREQ(console_language_name(), "Italian");   // unchanged by the refusals
    // Goes back to the default, so later tests do not start in Italian.
    parsed({}).use();
    console_set_language();
}

TEST(Options, ProgramName) {
    EXPECT_STREQ(options_program_name("/usr/games/TheVantrels"), "TheVantrels");
    EXPECT_STREQ(options_program_name("C:\\games\\TheVantrels.exe"), "TheVantrels.exe");
    // Both separators count on every platform, and the later one decides.
    EXPECT_STREQ(options_program_name("a/b\\c"), "c");
    // Nothing follows the last separator, so the fixed name stands in, as it does for an empty or
    // null path.
    EXPECT_STREQ(options_program_name("dir/"), "movra");
    EXPECT_STREQ(options_program_name(""), "movra");
    EXPECT_STREQ(options_program_name(nullptr), "movra");
}

}  // namespace
