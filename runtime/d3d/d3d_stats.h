// The Direct3D statistics of --stats, the summary report and the small
// services of the subsystem that other subsystems call.
//
// With --stats the recording of draws is timed by phase, the memory checks
// made inside a draw are counted and timed, the first pad read of a frame is
// stamped, and D3DDevice_Swap folds each frame into the totals that the
// present step reads for its "[stats]" lines. Without --stats the clock is
// never read and the totals stay 0. Times are ms of the monotonic clock
// (the frame clock of d3d/d3d_frame.h, which tests inject).
//
// The per-frame values are written on the game's rendering thread (the pad
// stamp by whichever guest thread reads the pad); the totals change under
// d3d_lock at the swap and are taken under it by the present step. They are
// sums for reporting: a torn read at most skews one line.
#pragma once
#include <stdint.h>

#include "input/glyphs.h"

enum {
    D3D_PHASE_SETUP,
    D3D_PHASE_STATE,
    D3D_PHASE_PIXEL_SHADER,
    D3D_PHASE_TEXTURES,
    D3D_PHASE_VERTICES,
    D3D_PHASE_VERTEX_PROGRAMS,
    D3D_PHASE_TAIL,
    D3D_PHASES,
};

// What the swaps added up since the present step last took them.
struct d3d_stats_totals {
    double guest_time;          // sum of swap time minus the previous swap's end
    double draw_time;           // inside the recorder
    double handover_time;       // from the swap time to the end of the wait for the take
    uint32_t frames, vertices;
    double phase[D3D_PHASES];
    double memory_check_time;
    uint32_t draws, memory_checks;
};

// Registers the statistics with the swap (the fold at every swap, the pad
// read and the swap's end) and, with --stats, the pad-read observer of the
// input emulation. The hook installer calls it.
void d3d_stats_install(void);
// The totals, then zeroed; with d3d_lock held (the present step's read).
void d3d_stats_take(d3d_stats_totals* out);

// ---- what the recorder calls ----

// With --stats: the time since the phase mark goes to the phase, and the
// mark moves to now. Nothing without --stats.
void d3d_stats_phase_time(int phase);
// A recorded draw's vertices, for the frame's total.
void d3d_stats_count_vertices(uint32_t count);
// d3d_draw_timed's frame: with --stats, starts a timed draw (the phase mark
// and "in draw") and returns its start; d3d_stats_draw_end ends it with the
// recorder's result.
double d3d_stats_draw_begin(void);
void d3d_stats_draw_end(double start, int recorded);
// Inside a timed draw (so with --stats): d3d_guest_range_readable times
// and counts itself.
int d3d_stats_in_draw(void);
// Now, in ms of the frame clock: every time of the statistics and of the
// swap's own lines.
double d3d_stats_now(void);
void d3d_stats_count_memory_check(double start);

// ---- the pad read ----

// The pad-read observer: the frame's first pad read and the age of the host
// input sample at that read.
void d3d_stats_on_pad_read(void);
// The present step's input poll: the host time of the sample, in
// microseconds of the monotonic clock.
void d3d_stats_set_input_sample_time(uint64_t microseconds);

// ---- the report and the services ----

// The two "[d3d]" summary lines: swaps and frames, draws recorded and
// skipped, calls by record; the stage-0 texture formats of recorded draws.
// Called at the orderly exit and by the fault report (a signal handler):
// heap-free, and it never waits for d3d_lock (when another thread, or the
// faulting one, holds it, the counters are read without it).
void d3d_report(void);
// The letterboxed output size for a back buffer of width x height: aspect
// 16:9 with --widescreen, else the back buffer's, fitted into --resolution
// when both of its values are set, else into 4 x width x s by height x s
// (s the --render-scale, at least 1).
void d3d_output_size(uint32_t width, uint32_t height, uint32_t* out_width, uint32_t* out_height);

// The glyph-rect table that glyphs_table_init (d3d/d3d.h) read: its rects
// and their count, 0 when none was read.
const glyphs_rect* glyphs_table(uint32_t* count);

// Test seam: the per-frame values, the totals and the sample time back to 0.
void d3d_stats_reset(void);
