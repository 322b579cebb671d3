// The options of this run: one instance, set once by the start sequence and
// read by every component for its own members.
#include "core/options.h"

#include <string.h>

static run_options options_current;
static int options_ready;

void hud_options_reset(hud_options* o) {
    *o = hud_options{0, 4.0f, 0.45f, 0x30FFFFFFu, 0x70FFFFFFu, 5.0f, 0, 1.0f, 1.0f, 0.0f, -1.0f, -1.0f, 0.0f, 0};
}

void options_defaults(run_options* o) {
    memset(o, 0, sizeof *o);
    o->spawn_scale = 1;
    o->rate_fixes = 1;
    o->spray_time = 110;
    o->text_fixes = 1;
    o->video = "sdl";
    o->renderer = "vulkan";
    o->present = "auto";
    o->frames_in_flight = 2;
    o->vp_threads = -1;
    o->language = "en";
    o->hdd = "hdd";
    o->audio_log = -1;
    o->audio = "sdl";
    hud_options_reset(&o->hud);
    rateprobe_config_reset(&o->rate_probe);
}

const run_options* options_get(void) {
    if (!options_ready) {
        options_defaults(&options_current);
        options_ready = 1;
    }
    return &options_current;
}

void options_set(const run_options* options) {
    options_current = *options;
    options_ready = 1;
}
