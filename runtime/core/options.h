// The runtime's command line: every option's value, filled once by the start
// sequence before anything is mapped. Members are named after their option;
// strings point into the argument vector, which lives as long as the process.
// The console language and video flags (kernel/console_lang.h), the HUD
// options (hud_config) and the scene id (warp_scene_id) are stored straight
// into the settings of the components that read them.
#pragma once
#include <stdint.h>

#include "core/probe.h"
#include "patches/patch_options.h"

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

// The program name of the usage text: argv[0] after its last '/' or '\'.
const char* options_program_name(const char* arg0);
// Fills the options from argv[1..]; argc must be at least 3. Prints its own
// message (and the usage text where due) and returns 2 on an error, else 0.
int options_parse(int argc, char** argv, run_options* options);
// The usage text on standard error and in the log.
void options_print_usage(const char* program);
[[noreturn]] void start_usage(const char* program);
