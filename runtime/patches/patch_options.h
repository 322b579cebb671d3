// Command-line settings of the title patches and their recognisers. The
// patches themselves include this header for the values parsed here.
#pragma once
#include <stddef.h>
#include <stdint.h>

// ---- rate fixes ----
// --rate-fixes / --no-rate-fixes: 1 for either word (sets *on), else 0.
int ratefix_parse_option(const char* word, int* on);
// --spray-time PCT: 1 to 3 decimal digits, 100-200. 1 when valid, else 0.
int ratefix_parse_spray_time(const char* text, int* percent);

// ---- 60 Hz world ----
// --sim60 / --no-sim60: 1 for either word (sets *on), else 0.
int sim60_parse_option(const char* word, int* on);

// ---- text fixes ----
// --text-fixes / --no-text-fixes: 1 for either word (sets *on), else 0.
int textfix_parse_option(const char* word, int* on);

// ---- spawn caps ----
// A one-digit text 1-8 gives its value, anything else -1.
int spawn_parse_scale(const char* text);

// ---- warp and scene test ----
struct warp_mission_record {
    const char* level;
    int mission;       // 1-23; 0 for the hub
    int checkpoints;
};

struct warp_target {
    const warp_mission_record* mission;
    int checkpoint;    // 1 to the mission's checkpoint count
};

enum { WARP_MISSION_COUNT = 24, WARP_STORY_MISSIONS = 23 };
extern const warp_mission_record warp_missions[WARP_MISSION_COUNT];
// The scene id of --scene (null without it), set into SCENETEST by the warp.
extern const char* warp_scene_id;

const warp_mission_record* warp_mission(int number);            // 1-23, else null
const warp_mission_record* warp_find_level(const char* name);   // exact name, else null
// Both: 0, or -1 with the error text.
int warp_parse_target(const char* text, warp_target* out, char* error, size_t size);
int warp_parse_scene(const char* id, warp_target* out, char* error, size_t size);
// --warp VALUE and --scene VALUE: 1 when taken (*index moved to the value,
// *warp set), 0 for another word, -1 with the error text.
int warp_parse_option(int argc, char** argv, int* index, warp_target* target, int* warp, char* error, size_t size);

// ---- HUD restyle ----
struct hud_options {
    int32_t glass_on;
    float glass_blur;          // 1-32
    float glass_opacity;       // 0-1
    uint32_t glass_tint;       // ARGB
    uint32_t glass_tint2;      // second glass colour (no option)
    float glass_margin;        // pixels (no option)
    int32_t hd_on;
    float hd_height;           // 0.5-4
    float hd_opacity;          // 0-1
    float hd_frost;            // 0-32
    float hd_track_opacity;    // 0-1; negative: follow hd_opacity
    float hd_fill_opacity;     // 0-1; negative: follow hd_opacity
    float hd_vivid;            // 0-1
    int32_t hd_glass_style;
};

// The one instance, written while the command line is parsed.
extern hud_options hud_config;

void hud_options_reset(hud_options* options);
// 1 for a flag, 2 when it took next as its value, 0 for a word that is not
// a HUD option, -1 for a missing or invalid value.
int hud_parse_option(hud_options* options, const char* word, const char* next);
// 0 when the whole text is a number within [min, max], else -1.
int hud_parse_float_in_range(const char* text, float* out, float min, float max);
