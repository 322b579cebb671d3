// Hello title: says hello, asks the kernel a few things in each calling
// convention and ends.
#include "guest.h"

KSTDCALL(void, KeQuerySystemTime, uint64_t* time);
KSTDCALL(uint32_t, RtlCompareMemory, const void* a, const void* b, uint32_t length);
KSTDCALL(void, RtlFillMemoryUlong, void* buffer, uint32_t length, uint32_t pattern);
// The IRQL is a byte; it travels as a whole ECX here so that no stale upper
// bits reach the kernel.
KFASTCALL(uint32_t, KfRaiseIrql, uint32_t new_irql);
KFASTCALL(uint32_t, KfLowerIrql, uint32_t new_irql);
KDATA(volatile uint32_t, KeTickCount);

void title_main(void) {
    t_print("Hello from the Movra hello title\n");

    uint64_t now = 0;
    CALL_STDCALL(kthunk_KeQuerySystemTime, 1, (uint32_t)&now);
    CHECK(now != 0);
    t_print("system time %08x%08x, tick count %u\n", (uint32_t)(now >> 32), (uint32_t)now, *kthunk_KeTickCount);

    static const char a[] = "vantrels", b[] = "vantreLs";
    CHECK_EQ(CALL_STDCALL(kthunk_RtlCompareMemory, 3, (uint32_t)a, (uint32_t)b, 8), 6);
    uint32_t words[4] = {0, 0, 0, 0x77};
    CALL_STDCALL(kthunk_RtlFillMemoryUlong, 3, (uint32_t)words, 12, 0xA5A5F00D);
    CHECK(words[0] == 0xA5A5F00D && words[2] == 0xA5A5F00D && words[3] == 0x77);

    // Fastcall: the new IRQL in ECX, nothing on the stack.
    uint32_t old = CALL_FASTCALL(kthunk_KfRaiseIrql, 2, 0, 0) & 0xFF;
    CHECK_EQ(CALL_FASTCALL(kthunk_KfRaiseIrql, 2, 0, 0) & 0xFF, 2);
    CALL_FASTCALL(kthunk_KfLowerIrql, old, 0, 0);
    // The typed pointers make the same calls the way compiled code does.
    CHECK_EQ(kthunk_KfRaiseIrql(old) & 0xFF, old);
    CHECK_EQ(kthunk_RtlCompareMemory(a, a, 8), 8);
    t_print("IRQL at start %u\n", old);
}
