// The title patches' option recognisers, called directly.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/options.h"
#include "patches/patches.h"

namespace {

// Both recognisers work on the whole text, so a sign, a space, a leading zero or a trailing letter
// is enough for a refusal. They report differently: the spray time comes back through a pointer
// with a 1 or 0 result, while the spawn scale is the return value itself, with -1 for refused
// text.
TEST(Recognisers, SprayTimeAndSpawnScale) {
    struct {
        const char* text;
        // Zero can mark a refusal because accepted spray times run from 100 to 200. The rows sit
        // on both sides of each limit: 99 and 201 fail, 100 and 200 pass.
        int value;   // 0: rejected
    } spray[] = {{"100", 100}, {"110", 110}, {"200", 200}, {"99", 0}, {"201", 0}, {"0110", 0},
                 {"1a0", 0},   {"", 0},      {"+150", 0},  {" 150", 0}, {"150 ", 0}};
    for (auto& t : spray) {
        // Starts at a value no row expects, so a parser that returned 1 without storing its result
        // would fail the comparison below.
        int p = -1;
        EXPECT_EQ(ratefix_parse_spray_time(t.text, &p), t.value ? 1 : 0) << t.text;
        if (t.value) {
            EXPECT_EQ(p, t.value);
        }
    }
    struct {
        const char* text;
        // The scale is a single digit from 1 to 8. "12" and "01" are refused as well as 0 and 9,
        // and empty text gives -1.
        int value;
    } scale[] = {{"1", 1}, {"8", 8}, {"3", 3}, {"0", -1}, {"9", -1}, {"12", -1}, {"", -1}, {"01", -1}, {"a", -1}};
    for (auto& t : scale) EXPECT_EQ(spawn_parse_scale(t.text), t.value) << t.text;
}

// The result tells the caller what happened to the word: 1 means it was accepted alone, 2 that it
// was accepted with its value, -1 that the option is known but its value is missing or bad, and 0
// that the word is not a HUD option. The match is on the full word, so "--hud-hd-heights" gives 0
// although it begins with a real option.
TEST(Recognisers, HudValues) {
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
        // Each row gets freshly reset options, so no result can depend on a row before it.
        hud_options_reset(&o);
        EXPECT_EQ(hud_parse_option(&o, t.word, t.value), t.result) << t.word << " " << (t.value ? t.value : "(none)");
    }
    // From here one object is carried through several calls, to show that settings add up and that
    // each option changes only what it should.
    hud_options o;
    hud_options_reset(&o);
    ASSERT_EQ(hud_parse_option(&o, "--hud-hd-vivid", "0.5"), 2);
    // Giving an HD value also switches the HD display and its glass style on, without a separate
    // "--hud-hd-glass". The plain glass display stays off until one of its own options arrives
    // below.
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
    // Setting the track opacity must leave the fill opacity from the earlier call alone.
    EXPECT_FLOAT_EQ(o.hd_fill_opacity, 0.7f);
    ASSERT_EQ(hud_parse_option(&o, "--hud-hd-opacity", "0.8"), 2);
    EXPECT_FLOAT_EQ(o.hd_opacity, 0.8f);
    // No call on this object set the frost, so it still has the value from the reset.
    EXPECT_FLOAT_EQ(o.hd_frost, 0.0f);
}

// A target is a mission number or a level name, with an optional checkpoint that defaults to 1.
// Numbers may have leading zeros up to four digits, so "0008:0005" is mission 8, checkpoint 5.
// Five digits count as malformed rather than out of range, which is why "8:12345" and "8:6" get
// different messages. The messages are compared in full, so rewording one means changing its row
// here.
TEST(Recognisers, WarpTargets) {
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
            // Stops the test on failure, because the next line reads through w.mission, which is
            // still null if the parser stored nothing.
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
    // Looks each mission up by number, then by its level name, and expects the very same entry
    // back. This also fails if two missions share a level name.
    for (int n = 1; n <= 23; n++) {
        ASSERT_NE(warp_mission(n), nullptr) << n;
        EXPECT_EQ(warp_mission(n)->mission, n);
        EXPECT_EQ(warp_find_level(warp_mission(n)->level), warp_mission(n));
    }
    // level95 can be reached by name only: its entry carries mission 0, and looking up mission 0
    // gives null. Level names are case-sensitive, as the next check shows.
    EXPECT_EQ(warp_find_level("level95")->mission, 0);
    EXPECT_EQ(warp_find_level("Level95"), nullptr);
}

// The digits between "l" and the underscore pick the level, so "l84_c7" leads to level84 at
// checkpoint 1. The name after the underscore may be empty, but the underscore itself is required.
// A well-formed id with an unknown level, such as "l85_x", is refused with the "--warp" wording,
// not the "--scene" one.
TEST(Recognisers, WarpScenes) {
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
    // The prefix "l84_" is 4 characters, so 44 more make 48. Only the return codes are checked for
    // these two ids.
    warp_target w;
    char error[256];
    EXPECT_EQ(warp_parse_scene(id48.c_str(), &w, error, sizeof error), 0);
    EXPECT_EQ(warp_parse_scene(id49.c_str(), &w, error, sizeof error), -1);
}

// With an argument count of 1 and the index at 0, the option is the last word and has no value to
// read.
TEST(Recognisers, WarpOptionMissingValue) {
    char w0[] = "--warp", w1[] = "--scene";
    char* argv[] = {w0, nullptr};
    warp_target t = {};
    int warp = 0, index = 0;
    char error[256];
    EXPECT_EQ(warp_parse_option(1, argv, &index, &t, &warp, error, sizeof error), -1);
    EXPECT_STREQ(error, "--warp: missing value (MISSION[:CHECKPOINT] or levelNN[:CHECKPOINT])");
    argv[0] = w1;
    EXPECT_EQ(warp_parse_option(1, argv, &index, &t, &warp, error, sizeof error), -1);
    EXPECT_STREQ(error, "--scene: missing value (a scene id such as l84_c7)");
    // A refused option must leave both the warp flag and the index as they were, for either word.
    EXPECT_EQ(warp, 0);
    EXPECT_EQ(index, 0);
}

}  // namespace
