// The game's QueryPerformanceCounter replaced by the host monotonic clock at
// the Xbox's 733333333 Hz, through the 60 Hz frame lock; pacing statistics.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "patches/patches.h"

enum { XAPI_QPC_HZ = 733333333 };

struct frame_lock {
    int64_t period;
    int64_t half_period;
    int64_t locked_time;
    int64_t last_present;
    int64_t last_returned;
    int32_t started;
    uint64_t presents;
    uint64_t corrections;
};

struct pacing_counters {
    uint64_t updates0, updates1, updates2plus;
    uint64_t holds1, holds2, holds3, holds4plus;
    uint64_t total_frames;
    uint32_t last_tick;
    uint32_t hold;
    int32_t started;
    int32_t tracking;
};

// The replacement; the game's convention: one stack argument, popped by the callee.
__attribute__((stdcall, force_align_arg_pointer, visibility("hidden"))) uint32_t QueryPerformanceCounter(uint64_t* counter);

void frame_lock_on_present(void);
int frame_lock_stats(uint64_t* presents, uint64_t* corrections);
void frame_lock_init(frame_lock* clock, int64_t period_ns);
void frame_lock_advance(frame_lock* clock, int64_t now_ns);
int64_t frame_lock_now(frame_lock* clock, int64_t now_ns);
uint64_t xapi_ns_to_ticks(uint64_t seconds, uint64_t nanoseconds);

void pacing_reset(pacing_counters* c);
void pacing_on_swap(pacing_counters* c, uint32_t tick);
double pacing_two_frame_share(const pacing_counters* c);
void pacing_diff(const pacing_counters* now, const pacing_counters* base, pacing_counters* out);
void pacing_format(const pacing_counters* c, char* text, size_t size);
