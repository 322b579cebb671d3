// Demo title: says hello, asks the kernel a few things in each calling
// convention and ends.
#include "guest.h"

KSTDCALL(void, KeQuerySystemTime, uint64_t* time);
KSTDCALL(uint32_t, RtlCompareMemory, const void* a, const void* b, uint32_t length);
KFASTCALL(int32_t, InterlockedIncrement, volatile int32_t* addend);
KFASTCALL(int32_t, InterlockedCompareExchange, volatile int32_t* destination, int32_t exchange, int32_t comparand);
KDATA(volatile uint32_t, KeTickCount);

void title_main(void) {
    t_print("Hello from the Movra demo title\n");

    uint64_t now = 0;
    CALL_STDCALL(kthunk_KeQuerySystemTime, 1, (uint32_t)&now);
    CHECK(now != 0);
    t_print("system time %08x%08x, tick count %u\n", (uint32_t)(now >> 32), (uint32_t)now, *kthunk_KeTickCount);

    static const char a[] = "vantrels", b[] = "vantreLs";
    CHECK_EQ(CALL_STDCALL(kthunk_RtlCompareMemory, 3, (uint32_t)a, (uint32_t)b, 8), 6);

    volatile int32_t counter = 41;
    CHECK_EQ(CALL_FASTCALL(kthunk_InterlockedIncrement, &counter, 0, 0), 42);
    CHECK_EQ(counter, 42);
    CHECK_EQ(CALL_FASTCALL(kthunk_InterlockedCompareExchange, &counter, 7, 1, 42), 42);
    CHECK_EQ(counter, 7);
    // The typed pointers make the same calls the way compiled code does.
    CHECK_EQ(kthunk_InterlockedIncrement(&counter), 8);
    CHECK_EQ(kthunk_RtlCompareMemory(a, a, 8), 8);
}
