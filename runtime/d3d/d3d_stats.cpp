// The Direct3D statistics, the summary report and the output size (see
// d3d_stats.h).
#include "d3d/d3d_stats.h"

#include <pthread.h>
#include <string.h>
#include <time.h>

#include "core/host.h"
#include "core/log.h"
#include "d3d/d3d.h"
#include "core/options.h"
#include "d3d/d3d_clear.h"
#include "d3d/d3d_draw.h"
#include "d3d/d3d_frame.h"
#include "d3d/d3d_hooks.h"
#include "d3d/d3d_swap.h"
#include "input/pad.h"
#include "kernel/diag.h"
#include "render/video.h"

enum {
    D3D_REPORT_FORMATS_TEXT = 4056,   // the formats' text stops growing about here
};

// The frame being recorded (the rendering thread's, but the pad stamp).
struct d3d_stats_frame {
    double draw_time;
    uint32_t vertices;
    double first_pad_read;       // 0: the game has not read its pad in this frame
    double sample_age;
    double phase[D3D_PHASES];
    double phase_mark;
    double memory_check_time;
    uint32_t draws, memory_checks;
    uint32_t in_draw;
    double previous_swap_end;    // 0 before the first swap with --stats
};

static d3d_stats_frame d3d_frame_stats;
static d3d_stats_totals d3d_totals;        // under d3d_lock
static uint64_t d3d_input_sample_us;        // atomic: the present step's last poll

double d3d_stats_now(void) {
    struct timespec t;
    d3d_frame_clock_get()->now(&t);
    return host_timespec_ms(&t);
}

static int d3d_stats_on(void) { return options_get()->stats; }

// ---- the recorder's side ----

void d3d_stats_phase_time(int phase) {
    if (!d3d_stats_on() || phase < 0 || phase >= D3D_PHASES) return;
    double now = d3d_stats_now();
    d3d_frame_stats.phase[phase] += now - d3d_frame_stats.phase_mark;
    d3d_frame_stats.phase_mark = now;
}

void d3d_stats_count_vertices(uint32_t count) { d3d_frame_stats.vertices += count; }

double d3d_stats_draw_begin(void) {
    if (!d3d_stats_on()) return 0;
    double start = d3d_stats_now();
    d3d_frame_stats.phase_mark = start;
    d3d_frame_stats.in_draw = 1;
    return start;
}

void d3d_stats_draw_end(double start, int recorded) {
    if (!d3d_stats_on()) return;
    d3d_stats_frame* f = &d3d_frame_stats;
    f->in_draw = 0;
    double end = d3d_stats_now();
    f->draw_time += end - start;
    f->phase[recorded ? D3D_PHASE_TAIL : D3D_PHASE_SETUP] += end - f->phase_mark;
    f->phase_mark = end;
    f->draws += recorded ? 1 : 0;
}

int d3d_stats_in_draw(void) { return d3d_frame_stats.in_draw; }

void d3d_stats_count_memory_check(double start) {
    d3d_frame_stats.memory_check_time += d3d_stats_now() - start;
    d3d_frame_stats.memory_checks++;
}

// ---- the pad read ----

void d3d_stats_set_input_sample_time(uint64_t microseconds) {
    __atomic_store_n(&d3d_input_sample_us, microseconds, __ATOMIC_RELAXED);
}

void d3d_stats_on_pad_read(void) {
    double first;
    __atomic_load(&d3d_frame_stats.first_pad_read, &first, __ATOMIC_RELAXED);
    if (first != 0) return;
    double now = d3d_stats_now();
    uint64_t sample = __atomic_load_n(&d3d_input_sample_us, __ATOMIC_RELAXED);
    double age = sample ? now - (double)sample / 1000.0 : 0;
    __atomic_store(&d3d_frame_stats.sample_age, &age, __ATOMIC_RELAXED);
    __atomic_store(&d3d_frame_stats.first_pad_read, &now, __ATOMIC_RELAXED);
}

// ---- the swap's side ----

static void d3d_stats_pad_read(double* first_read, double* sample_age) {
    __atomic_load(&d3d_frame_stats.first_pad_read, first_read, __ATOMIC_RELAXED);
    __atomic_load(&d3d_frame_stats.sample_age, sample_age, __ATOMIC_RELAXED);
}

// Under d3d_lock, at every swap: the frame into the totals (with --stats,
// once a previous swap has ended), then the frame's own fields cleared.
static void d3d_stats_fold(int stats, double swap_time, double handover_time) {
    d3d_stats_frame* f = &d3d_frame_stats;
    d3d_stats_totals* t = &d3d_totals;
    if (stats && f->previous_swap_end != 0) {
        t->guest_time += swap_time - f->previous_swap_end;
        t->draw_time += f->draw_time;
        t->handover_time += handover_time;
        t->vertices += f->vertices;
        t->frames++;
        for (int i = 0; i < D3D_PHASES; i++) t->phase[i] += f->phase[i];
        t->memory_check_time += f->memory_check_time;
        t->draws += f->draws;
        t->memory_checks += f->memory_checks;
    }
    double previous_end = f->previous_swap_end;
    memset(f, 0, sizeof *f);
    f->previous_swap_end = previous_end;
}

static void d3d_stats_swap_end(double end_time) { d3d_frame_stats.previous_swap_end = end_time; }

void d3d_stats_install(void) {
    static const d3d_swap_stats_hooks hooks = {d3d_stats_pad_read, d3d_stats_fold, d3d_stats_swap_end};
    d3d_swap_set_stats_hooks(&hooks);
    if (d3d_stats_on()) input_poll_observer = d3d_stats_on_pad_read;
    diag_set_d3d_report(d3d_report);
}

void d3d_stats_take(d3d_stats_totals* out) {
    *out = d3d_totals;
    memset(&d3d_totals, 0, sizeof d3d_totals);
}

void d3d_stats_reset(void) {
    memset(&d3d_frame_stats, 0, sizeof d3d_frame_stats);
    memset(&d3d_totals, 0, sizeof d3d_totals);
    __atomic_store_n(&d3d_input_sample_us, 0, __ATOMIC_RELAXED);
}

// ---- the report ----

void d3d_report(void) {
    // The fault report may run on a thread that holds d3d_lock, or while
    // another one does: the counters are then read without it.
    const int locked = pthread_mutex_trylock(&d3d_lock) == 0;
    uint32_t presented, dropped;
    frame_mailbox_counts_locked(&presented, &dropped);
    const uint32_t clear = d3d_clear_colour_locked();
    if (locked) pthread_mutex_unlock(&d3d_lock);

    static d3d_draw_counts c;   // 2 KB of format counts: kept off the signal stack
    d3d_draw_counts_get(&c);
    char calls[D3D_HOOK_CALL_LIST_TEXT];
    uint32_t total = 0;
    d3d_hook_call_list(0, calls, sizeof calls, &total);
    char line[D3D_HOOK_CALL_LIST_TEXT + 512];
    size_t len = log_crash_append(
        line, 0, sizeof line,
        "[d3d] %u swaps (%u presented, %u dropped), last clear color %08x, %u movie quads drawn; %u draws recorded for "
        "the renderer (skipped: %u other render target, %u unsupported format/memory, %u DrawVerticesUP not "
        "recorded); D3D calls: %u total;%s\n",
        d3d_swap_count(), presented, dropped, clear, d3d_movie_quad_count(), c.recorded, c.other_target,
        c.unsupported, c.up_not_recorded, total, calls);
    log_crash_write(line, len);

    char formats[D3D_REPORT_FORMATS_TEXT + 64];
    size_t n = 0;
    formats[0] = 0;
    for (int f = 0; f < D3D_FORMATS && n < D3D_REPORT_FORMATS_TEXT; f++) {
        uint32_t r = c.format_recorded[f], x = c.format_refused[f];
        if (!r && !x) continue;
        n = log_crash_append(formats, n, sizeof formats, " %02x=%u%s", f, r + x, x ? " (unsupported)" : "");
    }
    len = log_crash_append(line, 0, sizeof line, "[d3d] stage-0 texture formats of recorded draws:%s\n",
                           n ? formats : " none");
    log_crash_write(line, len);
}

// ---- the output size ----

void d3d_output_size(uint32_t width, uint32_t height, uint32_t* out_width, uint32_t* out_height) {
    const run_options* o = options_get();
    int64_t aw = o->widescreen ? 16 : width, ah = o->widescreen ? 9 : height;
    int64_t w, h;
    if (o->resolution.width > 0 && o->resolution.height > 0) {
        w = o->resolution.width;
        h = o->resolution.height;
    } else {
        int64_t s = o->render_scale > 1 ? o->render_scale : 1;
        w = 4 * (int64_t)width * s;
        h = (int64_t)height * s;
    }
    video_rect r = {};
    // Sizes past what an int holds are no output size at all.
    if (aw <= INT32_MAX && ah <= INT32_MAX && w <= INT32_MAX && h <= INT32_MAX)
        video_fit_rect((int32_t)aw, (int32_t)ah, (int32_t)w, (int32_t)h, &r);
    *out_width = (uint32_t)r.width;
    *out_height = (uint32_t)r.height;
}

// ---- the glyph-rect table ----

// Written once by the start sequence before the game runs; read by the
// present step on the main thread.
static glyphs_rect d3d_glyph_rects[GLYPHS_TABLE_MAX];
static uint32_t d3d_glyph_count;

int glyphs_table_init(const char* game_folder) {
    const int result = glyphs_load(game_folder, d3d_glyph_rects, GLYPHS_TABLE_MAX);
    d3d_glyph_count = result < 0 ? 0 : result > (int)GLYPHS_TABLE_MAX ? GLYPHS_TABLE_MAX : (uint32_t)result;
    return result;
}

const glyphs_rect* glyphs_table(uint32_t* count) {
    *count = d3d_glyph_count;
    return d3d_glyph_rects;
}
