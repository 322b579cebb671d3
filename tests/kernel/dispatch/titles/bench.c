// 10^6 calls of a cheap kernel import (KfLowerIrql: one byte of the KPCR);
// prints the cost of one call, stub, gate and dispatcher included.
#include "guest.h"

KSTDCALL(uint64_t, KeQueryInterruptTime, void);
KFASTCALL(void, KfLowerIrql, uint32_t irql);

enum { BENCH_CALLS = 1000000 };

void title_main(void) {
    uint64_t start = kthunk_KeQueryInterruptTime();
    for (int i = 0; i < BENCH_CALLS; i++) kthunk_KfLowerIrql(0);
    uint64_t end = kthunk_KeQueryInterruptTime();
    // Interrupt time counts 100 ns; tenths of a nanosecond per call.
    uint32_t tenths = (uint32_t)((end - start) * 1000 / BENCH_CALLS);
    t_print("bench: %d calls of KfLowerIrql, %u.%u ns per call\n", BENCH_CALLS, tenths / 10, tenths % 10);
    CHECK(end > start);
}
