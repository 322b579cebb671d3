// The cost of a cheap kernel import (KfLowerIrql: one byte of the KPCR)
// through stub, gate and dispatcher, beside a plain guest call of a function
// that stores the same byte; then the same import called by 2 and by 4 guest
// threads at once, beside the one-thread cost. Each figure is the best of
// five rounds; times in tenths of a nanosecond, ratios in hundredths.
#include "guest.h"

KSTDCALL(uint64_t, KeQueryInterruptTime, void);
KFASTCALL(void, KfLowerIrql, uint32_t irql);
KSTDCALL(uint32_t, PsCreateSystemThreadEx, uint32_t* handle, uint32_t extension, uint32_t stack, uint32_t tls,
         uint32_t* thread_id, void(GUEST_STDCALL* start)(void*), void* context, uint32_t suspended,
         uint32_t debugger, void* system_routine);

#ifndef BENCH_CALLS
#define BENCH_CALLS 1000000
#endif
enum { MAX_THREADS = 4, ROUNDS = 5 };

// What a guest function of the game's own would do in its place.
static void GUEST_FASTCALL __attribute__((noinline)) plain_lower_irql(uint32_t irql) {
    __asm__ volatile("movb %b0, %%fs:0x24" : : "q"(irql) : "memory");
}
static void(GUEST_FASTCALL* volatile plain_call)(uint32_t) = plain_lower_irql;

// Tenths of a nanosecond per call of target over BENCH_CALLS calls.
static uint32_t tenths_per_call(void(GUEST_FASTCALL* target)(uint32_t)) {
    uint64_t start = kthunk_KeQueryInterruptTime();
    for (int i = 0; i < BENCH_CALLS; i++) target(0);
    uint64_t spent = kthunk_KeQueryInterruptTime() - start;   // 100 ns units
    return (uint32_t)(spent * 1000 / BENCH_CALLS);
}

static uint32_t best_of_rounds(void(GUEST_FASTCALL* target)(uint32_t)) {
    uint32_t best = 0xFFFFFFFF;
    for (int r = 0; r < ROUNDS; r++) {
        uint32_t t = tenths_per_call(target);
        if (t < best) best = t;
    }
    return best;
}

// Threads that call at once: each waits for the start, then calls and keeps its figure.
static volatile uint32_t ready, done, go;
static volatile uint32_t figure[MAX_THREADS];

static void GUEST_STDCALL caller_thread(void* context) {
    uint32_t slot = (uint32_t)context;
    __sync_fetch_and_add(&ready, 1);
    while (!go) __asm__ volatile("pause");
    figure[slot] = tenths_per_call(kthunk_KfLowerIrql);
    __sync_fetch_and_add(&done, 1);
}

// The mean over n threads calling at once, tenths of a nanosecond per call.
static uint32_t at_once(uint32_t n) {
    ready = done = go = 0;
    for (uint32_t i = 1; i < n; i++) {
        uint32_t handle, id;
        CHECK_EQ(kthunk_PsCreateSystemThreadEx(&handle, 0, 0x10000, 0, &id, caller_thread, (void*)i, 0, 0, 0), 0);
    }
    while (ready != n - 1) __asm__ volatile("pause");
    go = 1;
    figure[0] = tenths_per_call(kthunk_KfLowerIrql);
    while (done != n - 1) __asm__ volatile("pause");
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; i++) sum += figure[i];
    return sum / n;
}

static uint32_t best_at_once(uint32_t n) {
    uint32_t best = 0xFFFFFFFF;
    for (int r = 0; r < ROUNDS; r++) {
        uint32_t t = at_once(n);
        if (t < best) best = t;
    }
    return best;
}

static uint32_t ratio(uint32_t a, uint32_t b) { return b ? a * 100 / b : 0; }

void title_main(void) {
    uint32_t plain = best_of_rounds(plain_call), kernel = best_of_rounds(kthunk_KfLowerIrql);
    t_print("bench: %d calls, KfLowerIrql %u.%u ns per call | plain guest call %u.%u ns | ratio %u.%02ux\n",
            BENCH_CALLS, kernel / 10, kernel % 10, plain / 10, plain % 10, ratio(kernel, plain) / 100,
            ratio(kernel, plain) % 100);
    for (uint32_t n = 2; n <= MAX_THREADS; n *= 2) {
        uint32_t t = best_at_once(n);
        t_print("bench: KfLowerIrql from %u threads at once %u.%u ns per call | one thread %u.%u ns | ratio %u.%02ux\n",
                n, t / 10, t % 10, kernel / 10, kernel % 10, ratio(t, kernel) / 100, ratio(t, kernel) % 100);
    }
    CHECK(kernel > 0);
}
