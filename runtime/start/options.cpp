// The runtime's command line: one pass over the words after the disc folder,
// each word offered to the recognisers in a fixed order. The recognisers of
// other subsystems are asked at their place in that order; every value goes
// into run_options, nowhere else.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/audio.h"
#include "core/log.h"
#include "core/options.h"
#include "kernel/kernel.h"
#include "patches/patches.h"
#include "start/start.h"

// Used as a format string: the one %s is the program name, and a percent sign meant literally
// would have to be doubled.
static const char options_usage_text[] =
    "usage: %s <default.xbe> <disc_dir> [--symbols file] [--hook SYMBOL|0xADDR]...\n"
    "             [--skip SYMBOL:POPBYTES[:RET]]... [--no-default-skips] [--no-hle-audio] [--fake-mmio] [--watchdog SEC] [--hdd dir] [--trace] [--log-limit N]\n"
    "             [--no-hle-d3d] [--frames N] [--dump-frame FILE.bmp] [--video sdl|x11|null]\n"
    "             [--renderer vulkan|none] [--no-hle-input] [--input-script FRAME:[pN/]CONTROLS[:FRAMES],...] [--stats]\n"
    "             [--input-config FILE] [--button-icons xbox|kbm|auto] [--no-rumble] [--pad-mappings FILE] [--spawn-scale N] [--no-rate-fixes] [--spray-time PCT] [--no-text-fixes] [--no-frame-lock] [--sim60] [--rate-probe FILE[:MS]] [--rate-probe-range ADDR:SIZE|@PTR[+OFF]:SIZE]... [--poke ADDR:HEX[/EXPECT]]... [--warp MISSION[:CHECKPOINT]] [--audio sdl|null] [--audio-dump FILE.wav] [--audio-log N] [--sfx-3d-volume DB] [--no-xact-controls] [--patch-fs] [--win-thread-probe]\n"
    "             [--resolution WxH | --render-scale N] [--supersample N] [--sharpen N] [--msaa N] [--aniso N] [--widescreen] [--fullscreen]\n"
    "             [--language en|es|fr|de|it]\n"
    "             [--present auto|mailbox|fifo|immediate|readback] [--frames-in-flight N] [--dump-textures DIR] [--texture-pack DIR]...\n"
    "             [--no-render-targets] [--shadow-scale N] [--shadow-soft] [--hud-hd] [--hud-hd-height F] [--hud-hd-opacity F] [--hud-hd-frost N] [--hud-hd-glass] [--hud-hd-track-opacity F] [--hud-hd-fill-opacity F] [--hud-hd-vivid F] [--hud-glass] [--hud-glass-blur N] [--hud-glass-opacity F] [--hud-glass-tint AARRGGBB]\n"
    "  default: HLE D3D, frames in an SDL2 window; with --no-hle-d3d the default hook is\n"
    "  D3D8__Direct3D_CreateDevice (needs --symbols)\n"
    "  --input-config FILE: key map (default: vantrels-input.cfg in the current directory, if present)\n"
    "  --patch-fs: rewrite the title's fs:[KPCR] accesses as on Windows (Linux: for testing)\n"
    "  --trace: log every kernel call, file open and HLE call (default: summaries, warnings and faults)\n"
    "  --stats: per 60 presented frames, the presented rate and where the time goes (guest frame,\n"
    "           draw recording, waits for the host, host renderer, present)\n"
    "  --resolution WxH: render the 3D scene at the largest 4:3 size inside WxH (e.g. 1920x1080 -> 1440x1080);\n"
    "  --render-scale N: at N x 640x480; --msaa N: N samples per pixel (2, 4, 8); --aniso N: anisotropic\n"
    "           filtering up to N (default: 640x480, no MSAA, no anisotropy; --dump-frame writes the scaled frame)\n"
    "  --supersample N: render at N x that size (2 or 4) and box-filter it down to it (antialiasing of\n"
    "           every edge and texture; combines with --msaa; window and --dump-frame keep the output size)\n"
    "  --sharpen N: contrast-adaptive sharpening of the finished frame, 0-100 (default 0 = off; AMD FidelityFX\n"
    "           CAS's filter: stronger on soft detail, gentle on edges that are already sharp; also in --dump-frame)\n"
    "  --present: auto (default) presents through a Vulkan swapchain in the SDL window (mailbox, else fifo);\n"
    "           readback reads the frame back and shows it with SDL (also used with --video x11|null, --dump-frame)\n"
    "  --frames-in-flight N: swapchain path, frames the GPU may still run while the next is recorded\n"
    "           (1-3, default 2; 1 = wait for each frame after presenting it; readback always waits)\n"
    "  --fullscreen: desktop fullscreen (F11 or Alt+Enter toggles)\n"
    "  --widescreen: report a 16:9 TV to the title (anamorphic frames, presented and scaled as 16:9)\n"
    "  --language CODE: the console language the title reads (en, es, fr, de, it; default en):\n"
    "           menu and HUD text (voices are not translated)\n"
    "  --dump-textures DIR: write each unique texture once as DIR/<hash>.png (level 0) + DIR/manifest.csv\n"
    "  --button-icons xbox|kbm|auto: in-game button prompts as the Xbox glyphs (default), as key caps and\n"
    "           mouse drawings for the key map, or following the last used device (keyboard/mouse or controller);\n"
    "           kbm also names the keyboard and mouse where the tutorial texts name the sticks (auto: unless a\n"
    "           controller is connected when the first such text is read)\n"
    "  --no-rumble: no controller vibration\n"
    "  --pad-mappings FILE: SDL controller mappings (default: gamecontrollerdb.txt in the program's folder\n"
    "           and in the current directory, as the launcher's controller set-up writes it)\n"
    "  --texture-pack DIR: replace textures that have a DIR/<hash>.png (any size; mips generated);\n"
    "                 repeatable (up to 8): the first pack that has a texture wins\n"
    "  --no-render-targets: skip the title's own render-target passes (character shadows)\n"
    "  --shadow-scale N: character shadow maps at N x their size (1-4, default 1 = follows the render size)\n"
    "  --shadow-soft: soft shadow edges (3x3 percentage-closer filtering instead of 2x2)\n"
    "  --hud-hd: restyle the target health bar (top right): thicker, dark outline, gradient fill, dark\n"
    "           translucent track; --hud-hd-height F scales its height (0.5-4, default 1); --hud-hd-opacity F its\n"
    "           opacity (0-1, default 1; the outline at sqrt(F)); --hud-hd-frost N blurs the background inside the bar's\n"
    "           own rect (radius 0-32 in 640x480 pixels, default 0 = off); each also turns it on; the rage meter is unchanged\n"
    "  --hud-hd-glass: glass target bar preset (recommended): track opacity 0.25 with a light frosted tint, fill opacity\n"
    "           0.6 made vivid (vivid 1), frost 4, thin soft frame outline; options after it override its values\n"
    "  --hud-hd-track-opacity F, --hud-hd-fill-opacity F: opacity (0-1) of the empty part and of the fill (default:\n"
    "           --hud-hd-opacity); --hud-hd-vivid F (0-1, default 0): raises the fill's saturation and brightness by\n"
    "           F x (1 / fill opacity - 1) so a translucent fill keeps its color; each turns on --hud-hd in the glass\n"
    "           style (empty part only from the fill's edge, frame outline instead of the filled outline)\n"
    "  --hud-glass: draw the target health bar as a low-opacity bar on a frosted-glass panel (blurred background,\n"
    "           light tint and rim); --hud-glass-blur N (blur radius in 640x480 pixels, 1-32, default 4),\n"
    "           --hud-glass-opacity F (bar opacity 0-1, default 0.45), --hud-glass-tint AARRGGBB (default 30ffffff);\n"
    "           each tunable also turns it on\n"
    "  --spawn-scale N: experiment, 1-8 (default 1 = no patch): multiply the scripts' spawner max-alive\n"
    "      values (clamped to 16 per spawner) and SetSpawnMax/SetCopSpawnMax (clamped to the 60-slot\n"
    "      character pool); with it or --stats, a [pool] line per 60 frames (occupied slots, spawned alive)\n"
    "  --no-rate-fixes: keep the HUD minigames' per-frame steps authored for 30 fps (default: halved for 60 Hz)\n"
    "  --spray-time PCT: graffiti spray can duration in percent of the Xbox one, 100..200 (default 110;\n"
    "                    applied with the rate fixes)\n"
    "  --no-text-fixes: read the string tables as shipped (default: known mistranslations corrected,\n"
    "                   e.g. the Spanish gym's \"Sentadillas\" for Sit Ups -> \"Abdominales\")\n"
    "  --sfx-3d-volume DB: experiment, -40 to +12 (default 0): extra level on every positioned (3D)\n"
    "      sound effect; cutscene dialogue, music, movies and 2D sounds are unchanged\n"
    "  --no-xact-controls: ignore the cue volume/fade controls the title sets (A/B test; default: applied)\n"
    "  --no-frame-lock: QueryPerformanceCounter on real time (default: one 60 Hz period per presented frame,\n"
    "      whole periods towards real time when behind, so the 30 Hz world updates on every other frame)\n"
    "  --sim60: experimental, off by default: the world (characters, AI, cameras) updates on every\n"
    "      1/60 s step with half the time step, instead of every other step (same game speed)\n"
    "  --rate-probe FILE[:MS]: diagnostic: every MS (default 100) of game time, snapshot the XBE's .data\n"
    "      section (and each --rate-probe-range: ADDR:SIZE, or @PTR[+OFF]:SIZE behind a pointer) into FILE,\n"
    "      for tools/ratediff (systems that count world updates instead of time under --sim60)\n"
    "  --scene ID: play one in-engine scene alone (Brennick scene test mode), e.g. l84_c7; implies --warp\n"
    "  --warp MISSION[:CHECKPOINT]: loading a profile starts story mission 1-23 (or a level name such as\n"
    "      level81, level95 = the Dunmere hub) at the checkpoint (default 1) instead of the hub; once only,\n"
    "      later loads are the game's own. Saving is disabled for the whole session.\n";

// Returns the part after the last slash or backslash, so "/opt/bin/movra" gives "movra". The
// result points into arg0 and is not a copy. A null or empty arg0, or one that ends in a
// separator, gives the fixed name.
const char* options_program_name(const char* arg0) {
    if (!arg0 || !*arg0) return "movra";
    const char* name = arg0;
    for (const char* p = arg0; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return *name ? name : "movra";
}

void options_print_usage(const char* program) { log_fprintf(stderr, options_usage_text, program); }

// For callers that want to stop at once; options_parse prints the same text but returns 2 instead.
void start_usage(const char* program) {
    options_print_usage(program);
    log_exit(2);
}

// What a recogniser or value check makes of a word.
enum {
    OPT_NOT_MINE = 0,   // passed on to the next recogniser
    OPT_TAKEN = 1,
    OPT_USAGE = -1,     // usage text, exit code 2
    OPT_FAILED = -2,    // own message printed, exit code 2
};

// The kind decides which other fields of an options_entry are read. Only the recogniser kind has
// no name, and it is the only one that moves the word index itself.
enum {
    OPT_FLAG,        // sets an int member to 1
    OPT_SWITCH,      // an int member: 1 for the word, 0 for its "off" word
    OPT_TEXT,        // a const char* member points at the value
    OPT_INT,         // atoi of the value
    OPT_CHECKED,     // the value goes through a check of its own
    OPT_RECOGNISER,  // matches words itself
};

// What a recogniser needs beyond its own word: with argv and index it can look at the next word
// and claim it.
struct options_context {
    int argc;
    char** argv;
    int index;   // the word being recognised; a recogniser that takes a value moves it on
    run_options* o;
};

// One row of options_table. Fields that its kind does not use are 0.
struct options_entry {
    const char* name;
    int kind;
    // Byte offset into run_options for the flag, switch, text and int kinds.
    size_t member;
    const char* off_name;   // OPT_SWITCH
    // Gets the value, not the option word. It returns an OPT_ code, and options_recognise moves
    // past the value only on OPT_TAKEN.
    int (*check)(const char* value, run_options* o);
    // Must leave index on the last word it used, since the loop in options_parse then adds one.
    int (*recognise)(options_context* c);
};

#define OPT_MEMBER(m) offsetof(run_options, m)

// The casts trust the table: a member named in OPT_F, OPT_B or OPT_N must be an int, and one in
// OPT_S a const char*. The compiler does not check this.
static int* options_int(run_options* o, size_t member) { return (int*)((char*)o + member); }
static const char** options_text(run_options* o, size_t member) { return (const char**)((char*)o + member); }

// ---- value checks ----

static int options_hook(const char* value, run_options* o) {
    // A full list answers OPT_NOT_MINE, so the search goes on to the later entries. None of them
    // is named --hook, so unless a recogniser claims the word it ends in the usage text.
    if (o->hook_count >= OPTIONS_MAX_HOOKS) return OPT_NOT_MINE;
    // Stores the argv pointer itself, so argv must live as long as the options.
    o->hook[o->hook_count++] = value;
    return OPT_TAKEN;
}

static int options_skip(const char* value, run_options* o) {
    // Full list as in options_hook: the word is passed on, not reported here.
    if (o->skip_count >= OPTIONS_MAX_SKIPS) return OPT_NOT_MINE;
    o->skip[o->skip_count++] = value;
    return OPT_TAKEN;
}

static int options_button_icons(const char* value, run_options* o) {
    // The position is the stored value: xbox 0, kbm 1, auto 2. Reordering the names changes what
    // button_icons means to its readers.
    static const char* const modes[] = {"xbox", "kbm", "auto"};
    for (int i = 0; i < 3; i++)
        if (strcmp(value, modes[i]) == 0) {
            o->button_icons = i;
            return OPT_TAKEN;
        }
    log_fprintf(stderr, "--button-icons: xbox, kbm or auto\n");
    return OPT_FAILED;
}

static int options_spawn_scale(const char* value, run_options* o) {
    int scale = spawn_parse_scale(value);
    if (scale < 0) return OPT_USAGE;
    o->spawn_scale = scale;
    return OPT_TAKEN;
}

static int options_spray_time(const char* value, run_options* o) {
    // This parser reports success with a nonzero result, unlike audio_parse_db below, where 0 is
    // success.
    return ratefix_parse_spray_time(value, &o->spray_time) ? OPT_TAKEN : OPT_USAGE;
}

static int options_resolution(const char* value, run_options* o) {
    int w, h;
    // sscanf must fill both numbers before they are compared: "1920x1080" gives 1920 and 1080,
    // while "1920" alone converts one and is refused before h is read. Each side may be 1 to
    // 16384.
    if (sscanf(value, "%dx%d", &w, &h) != 2 || w < 1 || w > 16384 || h < 1 || h > 16384) return OPT_USAGE;
    o->resolution.width = w;
    o->resolution.height = h;
    return OPT_TAKEN;
}

// Stores the number only when it lies within min and max, both included. atoi gives 0 for text
// that does not start with a number, which the callers refuse because their minimum is 1.
static int options_in_range(const char* value, int* out, int min, int max) {
    int v = atoi(value);
    if (v < min || v > max) return OPT_USAGE;
    *out = v;
    return OPT_TAKEN;
}

static int options_render_scale(const char* value, run_options* o) { return options_in_range(value, &o->render_scale, 1, 8); }
static int options_frames_in_flight(const char* value, run_options* o) { return options_in_range(value, &o->frames_in_flight, 1, 3); }
static int options_shadow_scale(const char* value, run_options* o) { return options_in_range(value, &o->shadow_scale, 1, 4); }

static int options_supersample(const char* value, run_options* o) {
    int v = atoi(value);
    // Only these three factors are taken; 3 is refused although it lies between them. 1 is
    // accepted too, though the usage text names just 2 and 4.
    if (v != 1 && v != 2 && v != 4) return OPT_USAGE;
    o->supersample = v;
    return OPT_TAKEN;
}

// The whole word a decimal number 0-100.
static int options_sharpen(const char* value, run_options* o) {
    size_t n = strlen(value);
    // strspn counts the leading digits, so the value passes only if it is all digits: "", "-5",
    // "+5" and "50%" are refused, while "007" passes as 7.
    if (n == 0 || strspn(value, "0123456789") != n) return OPT_USAGE;
    int v = 0;
    // Stops as soon as v passes 100, so a long row of digits cannot overflow the int. "99999" goes
    // 9, 99, 999 and stops there; v can never exceed 1009.
    for (size_t i = 0; i < n && v <= 100; i++) v = v * 10 + (value[i] - '0');
    if (v > 100) return OPT_USAGE;
    o->sharpen = v;
    return OPT_TAKEN;
}

static int options_texture_pack(const char* value, run_options* o) {
    // The limit gets its own message, and OPT_USAGE then adds the usage text after it.
    if (o->texture_pack_count >= OPTIONS_MAX_TEXTURE_PACKS) {
        log_fprintf(stderr, "at most %d --texture-pack directories\n", OPTIONS_MAX_TEXTURE_PACKS);
        return OPT_USAGE;
    }
    // Packs are kept in command-line order, which is also their priority.
    o->texture_pack[o->texture_pack_count++] = value;
    return OPT_TAKEN;
}

static int options_language(const char* value, run_options* o) {
    // The parsed number is used only to check the word; run_options keeps the text itself.
    if (console_parse_language(value) < 0) {
        log_fprintf(stderr, "--language: unknown '%s' (valid: %s)\n", value, "en, es, fr, de, it");
        return OPT_FAILED;
    }
    o->language = value;
    return OPT_TAKEN;
}

// The disc and hard-disk folders are used as given: a path that does not fit
// the kernel's roots is refused, never cut to one that names another folder.
static bool options_folder_fits(const char* what, const char* path) {
    // The longest accepted path has FILE_ROOT_MAX - 1 characters, the number the message gives, so
    // path and terminating zero together take at most FILE_ROOT_MAX bytes.
    if (strlen(path) < FILE_ROOT_MAX) return true;
    log_fprintf(stderr, "%s: the path is longer than %d characters\n", what, FILE_ROOT_MAX - 1);
    return false;
}

// The same length rule as for the disc folder, which options_parse checks.
static int options_hdd(const char* value, run_options* o) {
    if (!options_folder_fits("--hdd", value)) return OPT_FAILED;
    o->hdd = value;
    return OPT_TAKEN;
}

static int options_sfx_3d_volume(const char* value, run_options* o) {
    // audio_parse_db judges the value and writes the result. The limits in the message are
    // literals, so a change of range has to be repeated there.
    if (audio_parse_db(value, &o->sfx_3d_volume) != 0) {
        // The + in %+.0f prints the upper limit as +12.
        log_fprintf(stderr, "--sfx-3d-volume: '%s' is not a level in dB from %.0f to %+.0f\n", value, -40.0, 12.0);
        return OPT_FAILED;
    }
    return OPT_TAKEN;
}

// ---- recognisers that match their own words ----

static int options_warp(options_context* c) {
    // An error names the whole value once: room for it however long it is.
    char small[512];
    // Points at the stack buffer unless the value is too long for it.
    char* error = small;
    size_t size = sizeof small;
    // 256 bytes for the message around the value, plus the value's length, or nothing if this is
    // the last word. A value of 256 characters needs exactly 512 and still uses the small buffer;
    // one of 300 needs 556 and is given heap memory.
    size_t need = 256 + (c->index + 1 < c->argc ? strlen(c->argv[c->index + 1]) : 0);
    // size grows only when malloc succeeds. When it fails, error is null at this point and the
    // else branch sets it back to the small buffer, with size still 512.
    if (need > size && (error = (char*)malloc(need)) != 0) size = need;
    else if (need > size) error = small;
    // Run for every word that gets this far down the table, not just for --warp and --scene; 0
    // means the word is not one of its own.
    int r = warp_parse_option(c->argc, c->argv, &c->index, &c->o->warp_to, &c->o->warp, error, size);
    if (r < 0) log_fprintf(stderr, "%s\n", error);
    // Only after the message is printed, and only for the heap buffer.
    if (error != small) free(error);
    if (r < 0) return OPT_FAILED;
    // After a success index stands on the value, so the option word is the one before it. For
    // --scene the text of the value is kept as well.
    if (r > 0 && strcmp(c->argv[c->index - 1], "--scene") == 0) c->o->scene = c->argv[c->index];
    // Here r is 0 or positive: 0 equals OPT_NOT_MINE and lets the search go on, and a positive
    // result ends it as taken.
    return r;
}

static int options_hud(options_context* c) {
    const char* word = c->argv[c->index];
    // Null when the option is the last word, so whether a value is needed is left to
    // hud_parse_option. The message below prints an empty text in that case.
    const char* next = c->index + 1 < c->argc ? c->argv[c->index + 1] : 0;
    int r = hud_parse_option(&c->o->hud, word, next);
    if (r < 0) {
        log_fprintf(stderr,
                    "%s: invalid value '%s' (blur 1-32, opacity 0-1, tint AARRGGBB, hd height 0.5-4, hd opacity 0-1, "
                    "hd frost 0-32, hd track/fill opacity and vivid 0-1)\n",
                    word, next ? next : "");
        return OPT_FAILED;
    }
    // A result of 2 means that the following word was used as the value, so it is skipped; any
    // other positive result covers the option word alone.
    if (r == 2) c->index++;
    return r ? OPT_TAKEN : OPT_NOT_MINE;
}

static int options_rateprobe(options_context* c) {
    int r = rateprobe_parse_option(c->argc, c->argv, &c->index, &c->o->rate_probe);
    // Every negative result becomes OPT_USAGE, because no message is printed here; a plain -2
    // would be read as OPT_FAILED and end the program without an explanation.
    return r < 0 ? OPT_USAGE : r;
}

// These macros fill options_entry by position: name, kind, member, off_name, check, recognise. A
// field added to the struct has to be added in all of them.
#define OPT_F(name, m) {name, OPT_FLAG, OPT_MEMBER(m), 0, 0, 0}
// Takes two words for one member, so the later of the two on the command line wins.
#define OPT_B(on, off, m) {on, OPT_SWITCH, OPT_MEMBER(m), off, 0, 0}
#define OPT_S(name, m) {name, OPT_TEXT, OPT_MEMBER(m), 0, 0, 0}
#define OPT_N(name, m) {name, OPT_INT, OPT_MEMBER(m), 0, 0, 0}
// No member offset: the check function writes to run_options itself and may refuse the value.
#define OPT_C(name, fn) {name, OPT_CHECKED, 0, 0, fn, 0}
// The name is null, so options_recognise has to handle this kind before it compares names.
#define OPT_R(fn) {0, OPT_RECOGNISER, 0, 0, 0, fn}

// In the order the words are offered to them.
static const options_entry options_table[] = {
    // general and files
    OPT_S("--symbols", symbols),
    OPT_C("--hook", options_hook),
    OPT_C("--skip", options_skip),
    OPT_F("--no-default-skips", no_default_skips),
    OPT_F("--no-hle-audio", no_hle_audio),
    OPT_F("--no-hle-d3d", no_hle_d3d),
    OPT_F("--no-hle-input", no_hle_input),
    OPT_S("--input-script", input_script),
    OPT_S("--input-config", input_config),
    OPT_C("--button-icons", options_button_icons),
    OPT_F("--no-rumble", no_rumble),
    OPT_S("--pad-mappings", pad_mappings),
    OPT_N("--frames", frames),
    OPT_S("--dump-frame", dump_frame),
    OPT_N("--dump-every", dump_every),
    OPT_F("--stats", stats),
    OPT_F("--no-frame-lock", no_frame_lock),
    OPT_C("--spawn-scale", options_spawn_scale),
    // title patches
    OPT_B("--rate-fixes", "--no-rate-fixes", rate_fixes),
    OPT_B("--sim60", "--no-sim60", sim60),
    OPT_R(options_warp),
    OPT_C("--spray-time", options_spray_time),
    OPT_B("--text-fixes", "--no-text-fixes", text_fixes),
    // video and renderer
    OPT_S("--video", video),
    OPT_S("--renderer", renderer),
    OPT_C("--resolution", options_resolution),
    OPT_C("--render-scale", options_render_scale),
    OPT_N("--msaa", msaa),
    OPT_N("--aniso", aniso),
    OPT_S("--present", present),
    OPT_C("--frames-in-flight", options_frames_in_flight),
    OPT_F("--fullscreen", fullscreen),
    OPT_R(options_hud),
    // renderer extras, console and kernel
    OPT_S("--dump-textures", dump_textures),
    OPT_C("--texture-pack", options_texture_pack),
    OPT_F("--no-render-targets", no_render_targets),
    OPT_N("--vp-threads", vp_threads),
    OPT_C("--shadow-scale", options_shadow_scale),
    OPT_F("--shadow-soft", shadow_soft),
    OPT_C("--supersample", options_supersample),
    OPT_C("--sharpen", options_sharpen),
    OPT_F("--widescreen", widescreen),
    OPT_C("--language", options_language),
    OPT_F("--fake-mmio", fake_mmio),
    OPT_F("--patch-fs", patch_fs),
    OPT_F("--win-thread-probe", win_thread_probe),
    OPT_N("--watchdog", watchdog),
    OPT_C("--hdd", options_hdd),
    OPT_N("--log-limit", log_limit),
    // audio
    OPT_N("--audio-log", audio_log),
    OPT_S("--audio", audio),
    OPT_S("--audio-dump", audio_dump),
    OPT_C("--sfx-3d-volume", options_sfx_3d_volume),
    OPT_F("--no-xact-controls", no_xact_controls),
    // probes
    OPT_R(options_rateprobe),
    // last
    OPT_B("--trace", "--quiet", trace),
};

// One word (c->index): the first entry that takes it, or an error.
static int options_recognise(options_context* c) {
    const char* word = c->argv[c->index];
    // A linear search in table order. Nearly all words match by exact name, so the order matters
    // mainly for the recognisers, which see each word that no earlier entry took.
    for (const options_entry& e : options_table) {
        if (e.kind == OPT_RECOGNISER) {
            int r = e.recognise(c);
            // Errors end the search too: a recogniser that knows the word but refuses its value
            // must not let a later entry try it.
            if (r != OPT_NOT_MINE) return r;
            continue;
        }
        if (e.kind == OPT_SWITCH) {
            // Doubles as the value to store: 1 for the name, 0 when the second comparison finds
            // the off word. "--sim60 --no-sim60" therefore leaves 0.
            int on = strcmp(word, e.name) == 0;
            if (!on && strcmp(word, e.off_name) != 0) continue;
            *options_int(c->o, e.member) = on;
            return OPT_TAKEN;
        }
        if (strcmp(word, e.name) != 0) continue;
        // Needs no value, so it is settled before the check for a following word; "--stats" may be
        // the last word.
        if (e.kind == OPT_FLAG) {
            *options_int(c->o, e.member) = 1;
            return OPT_TAKEN;
        }
        // An option whose value is missing is not recognised here.
        if (c->index + 1 >= c->argc) continue;
        // The next word is the value whatever it looks like, even if it starts with dashes.
        const char* value = c->argv[c->index + 1];
        int r = OPT_TAKEN;
        // The member points into argv; nothing is copied.
        if (e.kind == OPT_TEXT) *options_text(c->o, e.member) = value;
        else if (e.kind == OPT_INT) *options_int(c->o, e.member) = atoi(value);
        else r = e.check(value, c->o);
        // Steps onto the value, and the loop in options_parse then steps past it. For "--frames
        // 600" at index 3, index becomes 4 here and the next word read is 5. After a refusal the
        // index stays on the option.
        if (r == OPT_TAKEN) c->index++;
        // OPT_NOT_MINE comes from a check whose list is full; the remaining entries are then still
        // tried.
        if (r != OPT_NOT_MINE) return r;
    }
    // Reached by unknown words and by options whose value is missing.
    return OPT_USAGE;
}

// Fills o and returns 0, or 2 at the first word that fails. After a failure o holds the defaults
// plus whatever was read before that word.
int options_parse(int argc, char** argv, run_options* o) {
    // Defaults come first, so that every option simply overwrites them, and o is filled in even
    // when there are too few words.
    options_defaults(o);
    if (argc < 3) {
        // argc may be 0, in which case there is no argv[0] to read; the name function accepts
        // null.
        options_print_usage(options_program_name(argc > 0 ? argv[0] : 0));
        return 2;
    }
    // The first two words are taken by position and are not offered to the table, so options can
    // only follow them.
    o->xbe_path = argv[1];
    o->disc_dir = argv[2];
    // Prints its own message, so no usage text follows.
    if (!options_folder_fits("disc folder", o->disc_dir)) return 2;
    options_context c = {argc, argv, 3, o};
    for (; c.index < argc; c.index++) {
        int r = options_recognise(&c);
        // Only OPT_USAGE prints the text; with OPT_FAILED the reason is already on stderr and
        // would be buried under it.
        if (r == OPT_USAGE) options_print_usage(options_program_name(argv[0]));
        // Both error codes are negative and give the same exit code.
        if (r < 0) return 2;
    }
    return 0;
}
