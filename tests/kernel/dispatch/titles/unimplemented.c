// Calls an export that has no handler: the runtime stops with a fatal line,
// the last kernel calls and exit code 3.
#include "guest.h"

KFASTCALL(uint32_t, KfRaiseIrql, uint32_t irql);
KFASTCALL(int32_t, InterlockedCompareExchange, volatile int32_t* destination, int32_t exchange, int32_t comparand);

__attribute__((noinline)) void call_unimplemented(void) {
    static volatile int32_t counter = 0x2a;
    kthunk_InterlockedCompareExchange(&counter, 7, 0x2a);
    t_print("still running after an unimplemented import\n");
}

void title_main(void) {
    t_print("before the unimplemented import\n");
    kthunk_KfRaiseIrql(0);
    call_unimplemented();
}
