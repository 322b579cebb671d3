// Benchmarks: how late a kernel timer is seen by a waiting thread (median and
// 99th percentile), and the round trip of an event ping-pong between two
// guest threads.
#include "ksync.h"

#ifndef TIMER_ROUNDS
#define TIMER_ROUNDS 1000
#endif
#ifndef PINGPONG_ROUNDS
#define PINGPONG_ROUNDS 100000
#endif

static uint32_t lateness[TIMER_ROUNDS];

// Insertion sort, ascending and in place. Its cost grows with the square of n, which the default
// 1000 samples keep small.
static void sort(uint32_t* v, int n) {
    for (int i = 1; i < n; i++) {
        uint32_t x = v[i];
        int j = i - 1;
        for (; j >= 0 && v[j] > x; j--) v[j + 1] = v[j];
        v[j + 1] = x;
    }
}

static void timer_lateness(void) {
    static struct ktimer timer;
    kthunk_KeInitializeTimerEx(&timer, 1);
    for (int i = 0; i < TIMER_ROUNDS; i++) {
        // Times are in 100 ns units and a negative one is relative to now, so -20000 is 2 ms.
        int64_t due = -20000;   // 2 ms
        uint64_t set_at = kthunk_KeQueryInterruptTime();
        kthunk_KeSetTimer(&timer, due, 0);
        kthunk_KeWaitForSingleObject(&timer, 0, 0, 0, 0);
        uint64_t late = kthunk_KeQueryInterruptTime() - set_at;
        // An early wake counts as 0 instead of wrapping round. An elapsed 21500 gives 1500 / 10 =
        // 150 us late.
        lateness[i] = late > 20000 ? (uint32_t)(late - 20000) / 10 : 0;
    }
    sort(lateness, TIMER_ROUNDS);
    // With 1000 sorted samples these are indices 500, 990 and 999.
    t_print("timer lateness over %d timers of 2 ms: median %u us, p99 %u us, max %u us\n", TIMER_ROUNDS,
            lateness[TIMER_ROUNDS / 2], lateness[TIMER_ROUNDS * 99 / 100], lateness[TIMER_ROUNDS - 1]);
}

static HANDLE ping, pong;

static void GUEST_STDCALL ponger(void* context) {
    (void)context;
    for (int i = 0; i < PINGPONG_ROUNDS; i++) {
        kthunk_NtWaitForSingleObject(ping, 0, 0);
        kthunk_NtSetEvent(pong, 0);
    }
}

static void event_pingpong(void) {
    // Both events must exist before the thread starts, as ponger reads the handles at once. Type 1
    // makes each wait consume its signal, which keeps the two threads in strict alternation.
    kthunk_NtCreateEvent(&ping, 0, 1, 0);
    kthunk_NtCreateEvent(&pong, 0, 1, 0);
    HANDLE t = start_thread(ponger, 0);
    uint64_t t0 = kthunk_KeQueryInterruptTime();
    for (int i = 0; i < PINGPONG_ROUNDS; i++) {
        kthunk_NtSetEvent(ping, 0);
        kthunk_NtWaitForSingleObject(pong, 0, 0);
    }
    uint64_t spent = kthunk_KeQueryInterruptTime() - t0;
    kthunk_NtWaitForSingleObject(t, 0, 0);
    // Units of 100 ns times 100 give nanoseconds.
    t_print("event ping-pong: %d round trips, %u ns per round trip\n", PINGPONG_ROUNDS,
            (uint32_t)(spent * 100 / PINGPONG_ROUNDS));
}

void title_main(void) {
    timer_lateness();
    event_pingpong();
}
