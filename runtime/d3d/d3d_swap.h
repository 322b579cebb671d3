// D3DDevice_Swap: the end of the game's frame. It completes the frame's
// vertex work, copies the guest back buffer, posts the frame's op list to
// the present step through the mailbox (d3d/d3d_frame.h) and waits for the
// take, checks the push buffer, runs the per-frame hooks (statistics, the
// input script, the frame clock, the rate probe, the pacing counters), paces
// the game to 60 frames a second and, at the --frames limit, parks the
// game's thread for good.
//
// Runs on the game's rendering thread; the pacing sleep, the input script,
// the frame clock and the rate probe run outside d3d_lock.
#pragma once
#include <stdint.h>

#include "core/gate.h"

enum : uint32_t {
    D3D_SWAP_PERIOD_NS = 16666667,      // 60 Hz
    D3D_SWAP_LATE_NS = 8333334,         // half a period: with the frame lock, do not catch up
    D3D_SWAP_TAKE_WAIT_NS = 100000000,  // both waits of a swap share one 100 ms deadline
};

// (flags) -> the swap count after this swap. Never returns once the
// --frames limit is reached.
uint32_t D3DDevice_Swap(gate_frame* frame, uint32_t* args);

uint32_t d3d_swap_count(void);
// The last clear colour (ARGB); the clear stores it (both take d3d_lock).
uint32_t d3d_clear_colour(void);
void d3d_set_clear_colour(uint32_t colour);
// The same read with d3d_lock held, or by a report that cannot wait for it.
uint32_t d3d_clear_colour_locked(void);
// Set (atomically) by the swap that reached the --frames limit; the present
// step ends the process once it has shown that frame.
int d3d_frame_limit_reached(void);

// The rate probe's read function: the address when the range can be read.
const void* d3d_rateprobe_check(uint32_t address, uint32_t length, void* user);

// What the Direct3D statistics hang on the swap; each may be null. Times in
// ms of the monotonic clock.
struct d3d_swap_stats_hooks {
    // Under d3d_lock, before the post: the frame's first pad read and the
    // sample's age (both 0 when the game did not read its pad).
    void (*pad_read)(double* first_read, double* sample_age);
    // Under d3d_lock, after the post, at every swap: with --stats (stats
    // non-zero) fold the frame into the totals; then clear the frame's own
    // fields. The hand-over time is 0 without --stats.
    void (*fold)(int stats, double swap_time, double handover_time);
    // With --stats, after the rate probe: the end of this swap.
    void (*swap_end)(double end_time);
};
void d3d_swap_set_stats_hooks(const d3d_swap_stats_hooks* hooks);

// Test seam: the swap count, the clear colour, the pacing deadline, the
// push-buffer report, the probe and pacing state and the limit flag back to
// their start.
void d3d_swap_reset(void);
