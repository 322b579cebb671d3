// Console settings: the language table, the language and video flags of
// this run, and the values ExQueryNonVolatileSetting reports.
#include "kernel/console.h"

#include <string.h>

#include "core/options.h"

const console_language_entry console_language_table[CONSOLE_LANGUAGE_COUNT] = {
    {"en", "English", 1}, {"es", "Spanish", 5}, {"fr", "French", 4}, {"de", "German", 3}, {"it", "Italian", 6},
};
static int console_language;            // index into the table, English until set
static uint32_t console_video_flags;    // 0x10000 with --widescreen

int console_parse_language(const char* code) {
    for (int i = 0; i < CONSOLE_LANGUAGE_COUNT; i++)
        if (strcmp(code, console_language_table[i].code) == 0) return i;
    return -1;
}

void console_set_language(void) {
    const run_options* o = options_get();
    int i = o->language ? console_parse_language(o->language) : 0;
    console_language = i < 0 ? 0 : i;
    console_video_flags = o->widescreen ? 0x10000 : 0;
}

static const console_language_entry* console_current(void) { return &console_language_table[console_language]; }

const char* console_language_name(void) { return console_current()->name; }
uint32_t console_xc_language(void) { return console_current()->xc_language; }

uint32_t console_setting(uint32_t index) {
    switch (index) {
    case 7: return console_xc_language();      // XC_LANGUAGE
    case 8: return console_video_flags;        // XC_VIDEO_FLAGS
    case 0x103: return 0x00400100;             // factory AV region
    case 0x104: return 1;                      // factory game region
    default: return 0;
    }
}
