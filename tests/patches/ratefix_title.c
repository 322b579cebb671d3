// Reports the bytes at the rate-fix sites after the runtime's title patches,
// and times 100 ms through the game's QueryPerformanceCounter entry.
#include "guest.h"

KSTDCALL(uint32_t, KeDelayExecutionThread, uint32_t mode, uint32_t alertable, int64_t* interval);

static uint32_t u32_at(uint32_t address) { return *(volatile uint32_t*)address; }

void title_main(void) {
    t_print("sites %08x %08x %08x %02x %08x %02x\n", u32_at(0xE0FD4), u32_at(0xE0372), u32_at(0xE0390),
            *(volatile uint8_t*)0x193B5C, u32_at(0x193B60), *(volatile uint8_t*)0x193CC0);
    t_print("spray %u %u %u\n", u32_at(0x45D57C), u32_at(0x45D588), u32_at(0x45D594));

    // The game's function pops its one argument: the checked call sees 4 bytes popped.
    uint64_t before = 0, after = 0;
    CHECK_EQ(CALL_STDCALL(0x3400F8, 1, (uint32_t)&before), 1);
    int64_t interval = -1000000;  // 100 ms, relative, in 100 ns units
    kthunk_KeDelayExecutionThread(1, 0, &interval);
    CHECK_EQ(CALL_STDCALL(0x3400F8, 1, (uint32_t)&after), 1);
    uint64_t ticks = after - before;
    t_print("qpc ticks %08x%08x\n", (uint32_t)(ticks >> 32), (uint32_t)ticks);
}
