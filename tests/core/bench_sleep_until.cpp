// Prints how far host_sleep_until overshoots 1000 deadlines 1 ms apart,
// beside a bare clock_nanosleep to the same deadlines; both with the timer
// slack the runtime sets (host_precise_timers).
#include <algorithm>
#include <stdio.h>
#include <vector>
#include "core/host.h"
#include "core/log.h"

typedef void (*sleep_fn)(const struct timespec* deadline);

static void bare_sleep(const struct timespec* deadline) {
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, 0);
}

// Each deadline is counted from the one before, not from the wake-up, so a late wake does not
// shift the rest. The result is the lateness in nanoseconds, sorted so that percentiles can be
// read by index.
static std::vector<long> overshoots(sleep_fn sleep) {
    struct timespec t;
    host_now(&t);
    std::vector<long> late;
    for (int i = 0; i < 1000; i++) {
        t.tv_nsec += 1000000;
        // Keeps tv_nsec below one second: 1000500000 becomes 500000 and carries one second.
        if (t.tv_nsec >= 1000000000) { t.tv_nsec -= 1000000000; t.tv_sec++; }
        sleep(&t);
        struct timespec now;
        host_now(&now);
        late.push_back((now.tv_sec - t.tv_sec) * 1000000000L + (now.tv_nsec - t.tv_nsec));
    }
    std::sort(late.begin(), late.end());
    return late;
}

int main() {
    host_precise_timers();
    std::vector<long> ours = overshoots(host_sleep_until), bare = overshoots(bare_sleep);
    // With 1000 sorted samples, index 500 serves as the median, 990 as p99 and 999 is the maximum.
    printf("host_sleep_until overshoot over 1000 deadlines 1 ms apart: median %.1f us, p99 %.1f us, max %.1f us | "
           "bare clock_nanosleep: median %.1f us, p99 %.1f us, max %.1f us | ratio p99 %.2fx\n",
           ours[500] / 1000.0, ours[990] / 1000.0, ours[999] / 1000.0, bare[500] / 1000.0, bare[990] / 1000.0,
           bare[999] / 1000.0, (double)ours[990] / (double)bare[990]);
    return 0;
}
