// The title patches: their face for the start sequence (the option
// recognisers it asks, the installers it calls in its order) and the values
// the patches share. Their option values live in run_options (core/options.h).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/options.h"
#include "core/patch.h"

// ---- option recognisers ----

// --spray-time PCT: 1 to 3 decimal digits, 100-200. 1 when valid, else 0.
int ratefix_parse_spray_time(const char* text, int* percent);
// --spawn-scale N: a one-digit text 1-8 gives its value, anything else -1.
int spawn_parse_scale(const char* text);
// --warp VALUE and --scene VALUE: 1 when taken (*index moved to the value,
// *warp set), 0 for another word, -1 with the error text.
int warp_parse_option(int argc, char** argv, int* index, warp_target* target, int* warp, char* error, size_t size);
// The --hud-* options: 1 for a flag, 2 when it took next as its value, 0 for
// a word that is not a HUD option, -1 for a missing or invalid value.
int hud_parse_option(hud_options* options, const char* word, const char* next);

// ---- installers, in the order the start sequence calls them ----

// The game's QueryPerformanceCounter replaced by the frame clock (--no-frame-lock
// leaves it on real time); 1 when replaced.
int xapi_replace_qpc(patch_lookup_fn lookup);
// The rate fixes (--rate-fixes, --spray-time), told whether the 60 Hz world is on.
void ratefix_apply(int sim60_applied);

// ---- warp and scene test ----

struct warp_mission_record {
    const char* level;
    int mission;       // 1-23; 0 for the hub
    int checkpoints;
};

enum { WARP_MISSION_COUNT = 24, WARP_STORY_MISSIONS = 23 };
extern const warp_mission_record warp_missions[WARP_MISSION_COUNT];

const warp_mission_record* warp_mission(int number);            // 1-23, else null
const warp_mission_record* warp_find_level(const char* name);   // exact name, else null
// Both: 0, or -1 with the error text.
int warp_parse_target(const char* text, warp_target* out, char* error, size_t size);
int warp_parse_scene(const char* id, warp_target* out, char* error, size_t size);

// ---- HUD restyle ----

// 0 when the whole text is a number within [min, max], else -1.
int hud_parse_float_in_range(const char* text, float* out, float min, float max);
