// Cost of a call of an ignored Direct3D function (D3DResource_IsBusy)
// through its entry jump, stub, gate and dispatcher, beside two baselines
// measured in the same run: a guest function of the same form that does
// nothing, and a cheap kernel import (stub, gate and table as well).
#include "d3d_guest.h"
#include "guest.h"

KSTDCALL(uint64_t, KeQueryInterruptTime, void);
KFASTCALL(void, KfLowerIrql, uint32_t irql);

enum { BENCH_CALLS = 1000000 };

typedef uint32_t(GUEST_STDCALL* busy_fn)(uint32_t resource);

__attribute__((noinline)) GUEST_STDCALL uint32_t own_is_busy(uint32_t resource) {
    __asm__ volatile("" ::"r"(resource));
    return 0;
}

// Tenths of a nanosecond per call (interrupt time counts 100 ns).
static uint32_t tenths(uint64_t start, uint64_t end) { return (uint32_t)((end - start) * 1000 / BENCH_CALLS); }

__attribute__((noinline)) static uint32_t time_calls(busy_fn fn) {
    uint64_t start = kthunk_KeQueryInterruptTime();
    for (int i = 0; i < BENCH_CALLS; i++) fn((uint32_t)i);
    return tenths(start, kthunk_KeQueryInterruptTime());
}

static uint32_t time_kernel(void) {
    uint64_t start = kthunk_KeQueryInterruptTime();
    for (int i = 0; i < BENCH_CALLS; i++) kthunk_KfLowerIrql(0);
    return tenths(start, kthunk_KeQueryInterruptTime());
}

static void ratio(const char* what, uint32_t figure, uint32_t baseline) {
    uint32_t r = baseline ? figure * 10 / baseline : 0;
    t_print("bench: ratio to %s: %u.%u\n", what, r / 10, r % 10);
}

void title_main(void) {
    CHECK_EQ(((busy_fn)D3D_IS_BUSY)(0), 0);
    uint32_t hook = time_calls((busy_fn)D3D_IS_BUSY);
    uint32_t own = time_calls(own_is_busy);
    uint32_t kernel = time_kernel();
    t_print("bench: %d calls of D3DResource_IsBusy (ignore record): %u.%u ns per call\n", BENCH_CALLS, hook / 10,
            hook % 10);
    t_print("bench: baseline, the same call of a guest function: %u.%u ns per call\n", own / 10, own % 10);
    t_print("bench: baseline, kernel import KfLowerIrql: %u.%u ns per call\n", kernel / 10, kernel % 10);
    ratio("the guest function", hook, own);
    ratio("the kernel import", hook, kernel);
    CHECK(hook > 0);
}
