// With --fake-mmio: the audio processor's status words come alive, with the
// interrupt word's other bits kept.
#include "guest.h"

KSTDCALL(uint32_t, KeDelayExecutionThread, uint32_t mode, uint32_t alertable, int64_t* interval);

#define APU_STATUS (*(volatile uint32_t*)0xFE820010u)
#define APU_INTERRUPTS (*(volatile uint32_t*)0xFEC00130u)

void title_main(void) {
    APU_STATUS = 0;
    APU_INTERRUPTS = 0x5;
    int seen = 0;
    for (int i = 0; i < 200 && !seen; i++) {   // up to 10 s on a loaded machine
        int64_t interval = -500000;            // 50 ms
        kthunk_KeDelayExecutionThread(0, 0, &interval);
        seen = APU_STATUS == 0x80 && (APU_INTERRUPTS & 0x100);
    }
    CHECK(seen);
    CHECK_EQ(APU_STATUS, 0x80);
    CHECK_EQ(APU_INTERRUPTS, 0x105);
    t_print("heartbeat %x %x\n", APU_STATUS, APU_INTERRUPTS);
}
