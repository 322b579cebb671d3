// D3DDevice_Swap (see d3d_swap.h), in the order of its steps.
#include "d3d/d3d_swap.h"

#include <stdio.h>
#include <string.h>

#include "core/guest.h"
#include "core/host.h"
#include "core/log.h"
#include "core/options.h"
#include "core/probe.h"
#include "d3d/d3d_frame.h"
#include "d3d/d3d_hooks.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_state.h"
#include "d3d/d3d_stats.h"
#include "d3d/vp_jobs.h"
#include "input/script.h"
#include "patches/frame_clock.h"
#include "patches/sim60.h"
#include "render/texfmt.h"

// Guest words of the game that the swap's reports read.
enum : uint32_t {
    D3D_GAME_CLOCK_OBJECT = 0x4ACA1C,   // pointer to the object holding the game's ms clock
    D3D_GAME_CLOCK_OFFSET = 0x40,
    D3D_GAME_WORLD_TICKS = 0x5825FC,    // advances once per 60 Hz game tick
    D3D_PACING_LINE_EVERY = 300,
};

// Under d3d_lock.
static uint32_t d3d_swaps;
static uint32_t d3d_clear;
// The swap's own (its thread only).
static struct timespec d3d_swap_deadline;
static int d3d_push_reported;
static int d3d_probe_failed;
static int d3d_frame_limit;   // atomic
static d3d_swap_stats_hooks d3d_stats_hooks;

// The "[pacing]" lines' state: the counters, and the counters, host time
// and game time at the last line.
static pacing_counters d3d_pacing, d3d_pacing_at_line;
static double d3d_pacing_line_ms;
static uint32_t d3d_pacing_line_game_ms;
static int d3d_pacing_line_game_valid, d3d_pacing_line_seen;

uint32_t d3d_swap_count(void) { return __atomic_load_n(&d3d_swaps, __ATOMIC_RELAXED); }

uint32_t d3d_clear_colour_locked(void) { return __atomic_load_n(&d3d_clear, __ATOMIC_RELAXED); }

uint32_t d3d_clear_colour(void) {
    pthread_mutex_lock(&d3d_lock);
    uint32_t c = d3d_clear_colour_locked();
    pthread_mutex_unlock(&d3d_lock);
    return c;
}

void d3d_set_clear_colour(uint32_t colour) {
    pthread_mutex_lock(&d3d_lock);
    d3d_clear = colour;
    pthread_mutex_unlock(&d3d_lock);
}

int d3d_frame_limit_reached(void) { return __atomic_load_n(&d3d_frame_limit, __ATOMIC_ACQUIRE); }

void d3d_swap_set_stats_hooks(const d3d_swap_stats_hooks* hooks) {
    d3d_stats_hooks = hooks ? *hooks : d3d_swap_stats_hooks{};
}

const void* d3d_rateprobe_check(uint32_t address, uint32_t length, void*) {
    return d3d_guest_range_readable(address, length) ? guest_ptr(address) : 0;
}

void d3d_swap_reset(void) {
    pthread_mutex_lock(&d3d_lock);
    d3d_swaps = 0;
    d3d_clear = 0;
    pthread_mutex_unlock(&d3d_lock);
    d3d_swap_deadline = {};
    d3d_push_reported = d3d_probe_failed = 0;
    __atomic_store_n(&d3d_frame_limit, 0, __ATOMIC_RELEASE);
    d3d_pacing = d3d_pacing_at_line = {};
    d3d_pacing_line_ms = 0;
    d3d_pacing_line_game_ms = 0;
    d3d_pacing_line_game_valid = d3d_pacing_line_seen = 0;
}

// ---- clock helpers ----

static void d3d_add_ns(struct timespec* t, int64_t ns) { *t = host_timespec_of_ns(host_timespec_ns(t) + ns); }

// The game's millisecond clock, when both of its words can be read.
static bool d3d_game_time(uint32_t* out) {
    if (!d3d_guest_range_readable(D3D_GAME_CLOCK_OBJECT, 4)) return false;
    uint32_t at = guest_read32(D3D_GAME_CLOCK_OBJECT) + D3D_GAME_CLOCK_OFFSET;
    if (!d3d_guest_range_readable(at, 4)) return false;
    *out = guest_read32(at);
    return true;
}

// ---- the steps after the hand-over ----

// The frame's log lines: swaps 1, 2, 3 and every 60th; at swap 2 also the
// calls of that frame, by record.
static void d3d_swap_log(uint32_t swap, uint32_t width, uint32_t height, uint32_t clear) {
    if (swap <= 3 || swap % 60 == 0)
        log_printf("[d3d] frame %u presented (%ux%u, clear color %08x)\n", swap, width, height, clear);
    if (swap != 2) return;
    char text[D3D_HOOK_CALL_LIST_TEXT];
    d3d_hook_call_list(1, text, sizeof text, 0);
    log_printf("[d3d] calls during frame 2:%s\n", text);
}

// Sleeps to the next 60 Hz deadline. A game more than a second behind
// starts again from now; with the frame lock, one more than half a period
// late does not try to catch up.
static void d3d_swap_pace(const run_options* o) {
    const d3d_frame_clock* clock = d3d_frame_clock_get();
    struct timespec now;
    clock->now(&now);
    struct timespec* deadline = &d3d_swap_deadline;
    if ((deadline->tv_sec == 0 && deadline->tv_nsec == 0) || deadline->tv_sec + 1 < now.tv_sec) *deadline = now;
    d3d_add_ns(deadline, D3D_SWAP_PERIOD_NS);
    if (!o->no_frame_lock && host_timespec_ns(&now) - host_timespec_ns(deadline) >= (int64_t)D3D_SWAP_LATE_NS) *deadline = now;
    clock->sleep_until(deadline);
}

static void d3d_swap_rate_probe(uint32_t swap, bool at_limit) {
    if (!rateprobe_active || d3d_probe_failed) return;
    uint32_t game_time;
    int rc = 0;
    if (d3d_game_time(&game_time)) rc = rateprobe_on_swap(rateprobe_active, swap, game_time, d3d_rateprobe_check, 0);
    if (rc >= 0 && !at_limit) return;
    if (rc < 0) d3d_probe_failed = 1;
    uint32_t snapshots;
    uint64_t bytes;
    rateprobe_counts(rateprobe_active, &snapshots, &bytes);
    log_printf("[rateprobe] %s%u snapshots, %llu bytes at swap %u\n", rc < 0 ? "write failed, probe stopped: " : "",
               snapshots, (unsigned long long)bytes, swap);
}

// With --stats: the pacing counters, and their lines at every 300th swap
// and at the --frames limit.
static void d3d_swap_pacing_lines(uint32_t swap, bool at_limit) {
    if (d3d_guest_range_readable(D3D_GAME_WORLD_TICKS, 4))
        pacing_on_swap(&d3d_pacing, guest_read32(D3D_GAME_WORLD_TICKS) << (sim60_active() ? 1 : 0));
    else
        pacing_reset(&d3d_pacing);
    if (swap % D3D_PACING_LINE_EVERY != 0 && !at_limit) return;

    double now_ms = d3d_stats_now();
    uint32_t game_ms = 0;
    bool game_valid = d3d_game_time(&game_ms);
    char clock_text[96] = "";
    double host_ms = now_ms - d3d_pacing_line_ms;
    if (game_valid && d3d_pacing_line_game_valid && d3d_pacing_line_seen && host_ms > 0) {
        uint32_t advance = game_ms - d3d_pacing_line_game_ms;
        snprintf(clock_text, sizeof clock_text, " | guest clock +%u ms in %.0f ms host (x%.4f)", advance, host_ms,
                 (double)advance / host_ms);
    }
    char lock_text[64];
    uint64_t presents, corrections;
    if (frame_lock_stats(&presents, &corrections))
        snprintf(lock_text, sizeof lock_text, " | frame lock: %llu resyncs", (unsigned long long)corrections);
    else
        snprintf(lock_text, sizeof lock_text, " | frame lock off");
    pacing_counters since;
    pacing_diff(&d3d_pacing, &d3d_pacing_at_line, &since);
    char counts[256];
    pacing_format(&since, counts, sizeof counts);
    log_printf("[pacing] swap %u: %s | total 2 frames %.1f%%%s%s\n", swap, counts,
               pacing_two_frame_share(&d3d_pacing) * 100.0, clock_text, lock_text);
    if (at_limit) {
        pacing_format(&d3d_pacing, counts, sizeof counts);
        log_printf("[pacing] total at swap %u: %s\n", swap, counts);
    }
    d3d_pacing_at_line = d3d_pacing;
    d3d_pacing_line_ms = now_ms;
    d3d_pacing_line_game_ms = game_ms;
    d3d_pacing_line_game_valid = game_valid;
    d3d_pacing_line_seen = 1;
}

// ---- the swap ----

// (flags)
uint32_t D3DDevice_Swap(gate_frame*, uint32_t* args) {
    const run_options* o = options_get();
    const d3d_frame_clock* clock = d3d_frame_clock_get();
    uint32_t flags = args[0];
    if (flags == 0 || (flags & 4)) guest_write32(D3D_GAME_SWAP_FLAGS, guest_read32(D3D_GAME_SWAP_FLAGS) | 0xFF1000);

    // The back buffer as its words describe it. A 32-bit one whose rows
    // cannot be read is not copied at all.
    uint32_t back = d3d_buffers.back_buffer;
    d3d_dimensions dim = {};
    d3d_pixels32 rows = {};
    bool copy_rows = false;
    const d3d_resource* r = back ? d3d_resource_at(back) : 0;
    if (r) d3d_dimensions_of(r->format, r->size, &dim);
    uint32_t copy_width = dim.width, copy_height = dim.height;
    if (r && texfmt_bits_per_pixel(d3d_format_code(r->format)) == 32) {
        copy_rows = true;
        if (!d3d_surface_pixels32(back, &rows)) copy_width = copy_height = 0;
    }

    vp_jobs_drain();
    double swap_time = o->stats ? d3d_stats_now() : 0;

    pthread_mutex_lock(&d3d_lock);
    uint32_t swap = __atomic_add_fetch(&d3d_swaps, 1, __ATOMIC_RELAXED);   // read by d3d_swap_count without the lock
    if (back) guest_write32(D3D_GAME_SWAP_COUNT, swap);
    if (frame_copy_back_buffer(copy_width, copy_height, copy_rows ? rows.pixels : 0, rows.pitch, d3d_clear)) {
        struct timespec deadline;
        clock->now(&deadline);
        d3d_add_ns(&deadline, D3D_SWAP_TAKE_WAIT_NS);
        double pad_read = 0, pad_age = 0;
        if (d3d_stats_hooks.pad_read) d3d_stats_hooks.pad_read(&pad_read, &pad_age);
        frame_mailbox_post(&frame_ops_recording, &deadline, pad_read, pad_age, swap_time);
    } else {
        frame_ops_recycle(&frame_ops_recording);
    }
    double handover = o->stats ? d3d_stats_now() - swap_time : 0;
    frame_ops_start(&frame_ops_recording);

    // The game's own (unreplaced) Direct3D code wrote into the push buffer:
    // said once, put back every time.
    uint32_t ours = d3d_buffers.push_buffer, game = guest_read32(D3D_GAME_PUSH_POINTER);
    if (ours && game && game != ours) {
        if (!d3d_push_reported)
            log_printf("[d3d] unreplaced D3D code wrote %u push-buffer bytes before swap %u\n", game - ours, swap);
        d3d_push_reported = 1;
        guest_write32(D3D_GAME_PUSH_POINTER, ours);
    }

    if (d3d_stats_hooks.fold) d3d_stats_hooks.fold(o->stats, swap_time, handover);
    uint32_t clear = d3d_clear;
    pthread_mutex_unlock(&d3d_lock);

    input_script_on_frame(swap);
    d3d_swap_log(swap, dim.width, dim.height, clear);
    d3d_swap_pace(o);
    frame_lock_on_present();
    bool at_limit = o->frames > 0 && swap == (uint32_t)o->frames;
    d3d_swap_rate_probe(swap, at_limit);
    if (o->stats) {
        if (d3d_stats_hooks.swap_end) d3d_stats_hooks.swap_end(d3d_stats_now());
        d3d_swap_pacing_lines(swap, at_limit);
    }
    if (o->frames > 0 && swap >= (uint32_t)o->frames) {
        __atomic_store_n(&d3d_frame_limit, 1, __ATOMIC_RELEASE);
        host_sleep_forever();
    }
    return swap;
}
