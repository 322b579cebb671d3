// The story missions and the options --warp and --scene.
#include <stdio.h>
#include <string.h>

#include "patches/patches.h"

// Turns a mission number, a level name or a scene id into a table record and a checkpoint.
// warp_parse_option recognises the word and hands its value to warp_parse_target, or to
// warp_parse_scene, which rewrites the id as a level name and goes through warp_parse_target too.
// Mission n sits at index n - 1, so the story entries must stay in mission order; the hub comes
// last with number 0 and is reached by name only. A failed parse leaves its message in error.
const warp_mission_record warp_missions[WARP_MISSION_COUNT] = {
    {"level99", 1, 3},  {"level80", 2, 4},  {"level87", 3, 5},  {"level34", 4, 5},  {"level2", 5, 4},
    {"level3", 6, 5},   {"level5", 7, 4},   {"level81", 8, 5},  {"level86", 9, 4},  {"level93", 10, 6},
    {"level31", 11, 6}, {"level14", 12, 3}, {"level9", 13, 3},  {"level51", 14, 7}, {"level52", 15, 4},
    {"level54", 16, 5}, {"level55", 17, 3}, {"level84", 18, 3}, {"level82", 19, 4}, {"level92", 20, 3},
    {"level83", 21, 6}, {"level20", 22, 6}, {"level11", 23, 6}, {"level95", 0, 12},
};

const warp_mission_record* warp_mission(int number) {
    if (number < 1 || number > WARP_STORY_MISSIONS) return 0;
    return &warp_missions[number - 1];
}

const warp_mission_record* warp_find_level(const char* name) {
    for (int i = 0; i < WARP_MISSION_COUNT; i++)
        if (strcmp(warp_missions[i].level, name) == 0) return &warp_missions[i];
    return 0;
}

// 1 to 4 decimal digits, the whole text.
static int warp_small_number(const char* text, size_t len, int* out) {
    // Four digits at most keep the value within 9999, clear of overflow; an empty text fails.
    if (len < 1 || len > 4) return 0;
    int v = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return 1;
}

int warp_parse_target(const char* text, warp_target* out, char* error, size_t size) {
    const char* colon = strchr(text, ':');
    // For level81:3 the level part is level81, which is mission 8, and the text after the colon is
    // 3, within its 1-5; 8:3 gives the same target.
    size_t level_len = colon ? (size_t)(colon - text) : strlen(text);
    char level[16] = "";
    if (level_len <= 15) {   // a longer level part counts as empty
        memcpy(level, text, level_len);
        level[level_len] = 0;
    }
    const warp_mission_record* m;
    if (strncmp(level, "level", 5) == 0) {
        m = warp_find_level(level);
        if (!m) {
            snprintf(error, size, "--warp %s: unknown level '%s' (story levels: the mission list in the README, or level95)",
                     text, level);
            return -1;
        }
    } else {
        int number;
        if (!warp_small_number(level, strlen(level), &number)) {
            snprintf(error, size, "--warp %s: expected MISSION[:CHECKPOINT] (e.g. 8 or 8:3) or a level name (e.g. level81:3)", text);
            return -1;
        }
        m = warp_mission(number);
        if (!m) {
            snprintf(error, size, "--warp %s: no story mission %d (missions are 1-%d)", text, number, WARP_STORY_MISSIONS);
            return -1;
        }
    }
    int checkpoint = 1;
    // Without a colon the checkpoint is 1, but a colon with nothing after it is an error.
    if (colon) {
        if (!warp_small_number(colon + 1, strlen(colon + 1), &checkpoint)) {
            snprintf(error, size, "--warp %s: the checkpoint must be a number (1-%d for %s)", text, m->checkpoints, m->level);
            return -1;
        }
        if (checkpoint < 1 || checkpoint > m->checkpoints) {
            snprintf(error, size, "--warp %s: %s has checkpoints 1-%d", text, m->level, m->checkpoints);
            return -1;
        }
    }
    out->mission = m;
    out->checkpoint = checkpoint;
    return 0;
}

// l<1-3 digits>_<name>, shorter than 49 characters.
int warp_parse_scene(const char* id, warp_target* out, char* error, size_t size) {
    // The leading l is stepped over only when present, so an empty id is not read past its end.
    // For l84_c7 this counts 2 digits, id[3] is the underscore, and the level becomes level84,
    // mission 18.
    size_t digits = strspn(id + (id[0] == 'l'), "0123456789");
    if (id[0] != 'l' || digits < 1 || digits > 3 || id[1 + digits] != '_' || strlen(id) >= 49) {
        snprintf(error, size, "--scene: \"%s\" is not a scene id such as l84_c7 (l<level>_<name>)", id);
        return -1;
    }
    char level[16];
    snprintf(level, sizeof level, "level%.*s", (int)digits, id + 1);
    if (warp_parse_target(level, out, error, size) != 0) return -1;
    out->checkpoint = 1;
    return 0;
}

int warp_parse_option(int argc, char** argv, int* index, warp_target* target, int* warp, char* error, size_t size) {
    const char* word = argv[*index];
    int scene;
    if (strcmp(word, "--warp") == 0) scene = 0;
    else if (strcmp(word, "--scene") == 0) scene = 1;
    else return 0;
    if (*index + 1 >= argc) {
        snprintf(error, size, scene ? "--scene: missing value (a scene id such as l84_c7)"
                                    : "--warp: missing value (MISSION[:CHECKPOINT] or levelNN[:CHECKPOINT])");
        return -1;
    }
    const char* value = argv[*index + 1];
    // Parsed into a local first, so target, warp and index change together and only on success;
    // index then rests on the value, not on the word after it.
    warp_target t;
    if ((scene ? warp_parse_scene(value, &t, error, size) : warp_parse_target(value, &t, error, size)) != 0) return -1;
    *target = t;
    *warp = 1;
    (*index)++;
    return 1;
}
