/*
 * Gives the game a performance counter that moves by 60 Hz periods with the presented frames, and
 * separately counts how evenly updates fall on swaps. xapi_replace_qpc prepares the clock state,
 * then diverts the game's entry to QueryPerformanceCounter. From then on presents advance the
 * shared frame_lock and counter reads query it, both under one mutex. The pacing functions work
 * only on the counters handed to them and take no lock.
 */
#include "patches/frame_clock.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "core/host.h"
#include "core/log.h"
#include "core/options.h"
#include "core/patch.h"

static const uint32_t xapi_qpc_address = 0x3400F8;
static const uint8_t xapi_qpc_entry[17] = {0x8B, 0x4C, 0x24, 0x04, 0x0F, 0x31, 0x89, 0x01, 0x89,
                                           0x51, 0x04, 0x33, 0xC0, 0x40, 0xC2, 0x04, 0x00};

static int frame_lock_enabled = 1;   // cleared by --no-frame-lock
static frame_lock frame_lock_clock;
static pthread_mutex_t frame_lock_mutex = PTHREAD_MUTEX_INITIALIZER;
static int64_t xapi_start_ns;
static int xapi_qpc_replaced;

static int64_t xapi_monotonic_ns(void) {
    struct timespec t;
    host_now(&t);
    return host_timespec_ns(&t);
}

// Splitting off the seconds keeps the products inside 64 bits: a whole nanosecond count times the
// rate would overflow after about 25 seconds. One and a half seconds gives 733333333 + 366666666 =
// 1099999999 ticks.
uint64_t xapi_ns_to_ticks(uint64_t seconds, uint64_t nanoseconds) {
    return seconds * XAPI_QPC_HZ + nanoseconds * XAPI_QPC_HZ / 1000000000;
}

void frame_lock_init(frame_lock* clock, int64_t period_ns) {
    memset(clock, 0, sizeof *clock);
    clock->period = period_ns;
    clock->half_period = period_ns / 2;
}

void frame_lock_advance(frame_lock* c, int64_t now) {
    if (!c->started) {
        c->started = 1;
        c->locked_time = now;
    } else {
        int64_t expected = c->locked_time + c->period;
        int64_t d = now - expected;
        // With a period of 16666667, a present 20000000 ns late gives k = 28333333 / 16666667 = 1,
        // and one equally early gives -1. Errors up to half a period are ignored.
        if (d > c->half_period || d < -c->half_period) {
            // Move by d rounded to the nearest whole number of periods.
            int64_t k = d > 0 ? (d + c->half_period) / c->period : -((c->half_period - d) / c->period);
            expected += k * c->period;
            c->corrections++;
        }
        // A time already handed out can lie past expected after a long frame, and the clock must
        // not step back behind it.
        c->locked_time = expected > c->last_returned ? expected : c->last_returned;
    }
    c->last_present = now;
    c->presents++;
}

int64_t frame_lock_now(frame_lock* c, int64_t now) {
    int64_t t = now;
    if (c->started) {
        int64_t e = now - c->last_present;
        // Time stands still for half a period after a present, then runs on at real speed, so a
        // loop that waits without presenting still sees it move. At 10 ms the result is
        // locked_time + 1666667.
        t = e <= c->half_period ? c->locked_time : c->locked_time + (e - c->half_period);
    }
    if (t < c->last_returned) t = c->last_returned;
    c->last_returned = t;
    return t;
}

uint32_t QueryPerformanceCounter(uint64_t* counter) {
    int64_t t = xapi_monotonic_ns() - xapi_start_ns;
    if (frame_lock_enabled) {
        pthread_mutex_lock(&frame_lock_mutex);
        t = frame_lock_now(&frame_lock_clock, t);
        pthread_mutex_unlock(&frame_lock_mutex);
    }
    if (t < 0) t = 0;
    uint64_t s = (uint64_t)t / 1000000000;
    *counter = xapi_ns_to_ticks(s, (uint64_t)t - s * 1000000000);
    return 1;
}

int xapi_replace_qpc(patch_lookup_fn lookup) {
    frame_lock_enabled = !options_get()->no_frame_lock;
    // The origin and the clock are set before the jump is written, so the first diverted call
    // finds them ready.
    xapi_start_ns = xapi_monotonic_ns();
    frame_lock_init(&frame_lock_clock, 16666667);
    // Without a lookup, or when it finds no symbol, the entry bytes alone decide.
    if (lookup) {
        void* symbol = lookup("XAPILIB__QueryPerformanceCounter");
        if (symbol && (uint32_t)(uintptr_t)symbol != xapi_qpc_address) {
            log_printf("[xapi] skip QueryPerformanceCounter: symbol at %08x, expected %08x\n", (uint32_t)(uintptr_t)symbol,
                       xapi_qpc_address);
            return 0;
        }
    }
    if (!patch_matches(xapi_qpc_address, xapi_qpc_entry, sizeof xapi_qpc_entry)) {
        log_printf("[xapi] skip QueryPerformanceCounter at %08x: unexpected entry bytes\n", xapi_qpc_address);
        return 0;
    }
    // Reached by the game's jump: through an entry that gives it the host's GS.
    uint32_t entry = patch_host_entry((const void*)&QueryPerformanceCounter, 4);
    if (!entry) {
        log_printf("[xapi] skip QueryPerformanceCounter at %08x: no executable memory\n", xapi_qpc_address);
        return 0;
    }
    patch_jump(xapi_qpc_address, entry, 0, 0);
    xapi_qpc_replaced = 1;
    log_printf("[xapi] QueryPerformanceCounter replaced (%u Hz from the host monotonic clock; frame lock %s)\n", XAPI_QPC_HZ,
               frame_lock_enabled ? "on: one 60 Hz period per presented frame, whole periods to real time when half a period off"
                                  : "off (--no-frame-lock): real time");
    return 1;
}

void frame_lock_on_present(void) {
    if (!xapi_qpc_replaced || !frame_lock_enabled) return;
    int64_t now = xapi_monotonic_ns() - xapi_start_ns;
    pthread_mutex_lock(&frame_lock_mutex);
    frame_lock_advance(&frame_lock_clock, now);
    pthread_mutex_unlock(&frame_lock_mutex);
}

// Returns 0 and leaves both outputs untouched while the lock is not in use.
int frame_lock_stats(uint64_t* presents, uint64_t* corrections) {
    if (!xapi_qpc_replaced || !frame_lock_enabled) return 0;
    pthread_mutex_lock(&frame_lock_mutex);
    *presents = frame_lock_clock.presents;
    *corrections = frame_lock_clock.corrections;
    pthread_mutex_unlock(&frame_lock_mutex);
    return 1;
}

// ---- pacing ----

void pacing_reset(pacing_counters* c) {
    // The totals survive; clearing started makes the next swap set a new baseline, so the old
    // last_tick does no harm.
    c->started = 0;
    c->tracking = 0;
    c->hold = 0;
}

void pacing_on_swap(pacing_counters* c, uint32_t tick) {
    // The first swap, a tick that runs backwards and a gap above 1000 only set a new baseline and
    // are not counted.
    if (!c->started || tick < c->last_tick || tick - c->last_tick > 1000) {
        c->started = 1;
        c->last_tick = tick;
        c->tracking = 0;
        c->hold = 0;
        return;
    }
    c->total_frames++;
    // Halving each tick before subtracting counts crossings of even ticks: 10 to 11 gives 0, 11 to
    // 12 gives 1.
    uint32_t u = tick / 2 - c->last_tick / 2;
    if (u == 0) c->updates0++;
    else if (u == 1) c->updates1++;
    else c->updates2plus++;
    c->last_tick = tick;
    if (u != 0) {
        // A hold is counted when the next update ends it. After a baseline at 10, ticks 12, 13, 14
        // start a hold, lengthen it to 2, then add one to holds2.
        if (c->tracking) {
            if (c->hold <= 1) c->holds1++;
            else if (c->hold == 2) c->holds2++;
            else if (c->hold == 3) c->holds3++;
            else c->holds4plus++;
        }
        c->tracking = 1;
        c->hold = 1;
    } else if (c->tracking) {
        c->hold++;
    }
}

double pacing_two_frame_share(const pacing_counters* c) {
    uint64_t all = c->holds1 + c->holds2 + c->holds3 + c->holds4plus;
    return all ? (double)c->holds2 / (double)all : 0.0;
}

// The tracking fields come from now. out must not be base, because the first copy would overwrite
// it and make the differences zero.
void pacing_diff(const pacing_counters* now, const pacing_counters* base, pacing_counters* out) {
    *out = *now;
    out->updates0 = now->updates0 - base->updates0;
    out->updates1 = now->updates1 - base->updates1;
    out->updates2plus = now->updates2plus - base->updates2plus;
    out->holds1 = now->holds1 - base->holds1;
    out->holds2 = now->holds2 - base->holds2;
    out->holds3 = now->holds3 - base->holds3;
    out->holds4plus = now->holds4plus - base->holds4plus;
    out->total_frames = now->total_frames - base->total_frames;
}

void pacing_format(const pacing_counters* c, char* text, size_t size) {
    snprintf(text, size, "updates/frame 0:%llu 1:%llu 2+:%llu | holds 1:%llu 2:%llu 3:%llu 4+:%llu (2 frames %.1f%%)",
             (unsigned long long)c->updates0, (unsigned long long)c->updates1, (unsigned long long)c->updates2plus,
             (unsigned long long)c->holds1, (unsigned long long)c->holds2, (unsigned long long)c->holds3,
             (unsigned long long)c->holds4plus, pacing_two_frame_share(c) * 100.0);
}
