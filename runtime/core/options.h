// The runtime's command line: every option's value, filled once by the start
// sequence (start/options.cpp parses it) before anything is mapped, then read
// by each component for the members it owns, through options_get(). Members
// are named after their option; strings point into the argument vector,
// which lives as long as the process.
#pragma once
#include <stdint.h>

#include "core/probe.h"

// ---- values of the title patches' options ----

// --warp and --scene; the mission table and the recogniser are the title
// patches' own (patches/patches.h).
struct warp_mission_record;
struct warp_target {
    const warp_mission_record* mission;
    int checkpoint;    // 1 to the mission's checkpoint count
};

// The HUD restyle's options (its recogniser is hud_parse_option).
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
void hud_options_reset(hud_options* options);

enum { OPTIONS_MAX_HOOKS = 16, OPTIONS_MAX_SKIPS = 16, OPTIONS_MAX_TEXTURE_PACKS = 8 };

struct run_options {
    const char* xbe_path;
    const char* disc_dir;

    // general and files
    const char* symbols;
    const char* hook[OPTIONS_MAX_HOOKS];   // SYMBOL or 0xADDR
    int hook_count;
    const char* skip[OPTIONS_MAX_SKIPS];   // SYMBOL:POPBYTES[:RET]
    int skip_count;
    int no_default_skips;
    int no_hle_audio;
    int no_hle_d3d;
    int no_hle_input;
    const char* input_script;
    const char* input_config;   // null: vantrels-input.cfg in the current folder, optional
    int button_icons;           // 0 xbox, 1 kbm, 2 auto
    int no_rumble;
    const char* pad_mappings;
    int frames;                 // 0: no limit
    const char* dump_frame;
    int dump_every;
    int stats;
    int no_frame_lock;
    int spawn_scale;            // 1-8

    // title patches
    int rate_fixes;             // --rate-fixes / --no-rate-fixes
    int sim60;                  // --sim60 / --no-sim60
    int warp;                   // --warp or --scene given
    warp_target warp_to;
    const char* scene;
    int spray_time;             // percent, 100-200
    int text_fixes;             // --text-fixes / --no-text-fixes

    // video and renderer
    const char* video;
    const char* renderer;
    struct {
        int width, height;      // 0x0: 640x480
    } resolution;
    int render_scale;           // 0: unset
    int msaa;
    int aniso;
    const char* present;
    int frames_in_flight;
    int fullscreen;

    hud_options hud;            // the --hud-* options

    // renderer extras, console and kernel
    const char* dump_textures;
    const char* texture_pack[OPTIONS_MAX_TEXTURE_PACKS];
    int texture_pack_count;
    int no_render_targets;
    int vp_threads;             // -1: automatic
    int shadow_scale;           // 0: follows the render size
    int shadow_soft;
    int supersample;            // 0: off
    int sharpen;
    int widescreen;
    const char* language;
    int fake_mmio;
    int patch_fs;
    int win_thread_probe;
    int watchdog;
    const char* hdd;
    int log_limit;

    // audio
    int audio_log;              // -1: 32 with --trace, else 0
    const char* audio;
    const char* audio_dump;
    float sfx_3d_volume;        // dB
    int no_xact_controls;

    // probes
    rateprobe_config rate_probe;   // --rate-probe, --rate-probe-range, --poke

    int trace;                  // --trace / --quiet
};

// Every member at its default, as with no option given.
void options_defaults(run_options* options);
// The options of this run (the defaults until the start sequence sets them).
const run_options* options_get(void);
// The start sequence's one write, right after parsing; also the seam through
// which a test gives the components other values.
void options_set(const run_options* options);
