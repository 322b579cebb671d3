// Sleeps long enough for the mixer to run (1.2 s), then ends.
#include "guest.h"

KSTDCALL(uint32_t, KeDelayExecutionThread, uint32_t mode, uint32_t alertable, int64_t* interval);

void title_main(void) {
    int64_t interval = -12000000;   // 1.2 s, relative, in 100 ns units
    CHECK_EQ(kthunk_KeDelayExecutionThread(0, 0, &interval), 0);
}
