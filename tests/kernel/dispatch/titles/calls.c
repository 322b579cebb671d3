// Kernel calls of each calling convention through the thunk table, checked by
// the trampoline (bytes popped, EBX/ESI/EDI/EBP kept), and two data imports.
#include "guest.h"

KSTDCALL(void, KeQuerySystemTime, uint64_t* time);
KSTDCALL(uint64_t, KeQueryInterruptTime, void);
KSTDCALL(uint32_t, RtlCompareMemory, const void* a, const void* b, uint32_t length);
KFASTCALL(uint32_t, KfRaiseIrql, uint32_t irql);
KFASTCALL(void, KfLowerIrql, uint32_t irql);
KDATA(uint32_t, KeSystemTime);        // not provided: a page of zeros
KDATA(volatile uint32_t, KeTickCount);
// Imported and never called: fail-loud stubs in the summary.
KFASTCALL(int32_t, InterlockedCompareExchange, volatile int32_t* destination, int32_t exchange, int32_t comparand);
KSTDCALL(void, DbgBreakPointWithStatus, uint32_t status);

void title_main(void) {
    // stdcall: one and three argument dwords popped by the stub.
    uint64_t now = 0;
    CALL_STDCALL(kthunk_KeQuerySystemTime, 1, (uint32_t)&now);
    CHECK(now != 0);
    static const char a[] = "vantrels", b[] = "vantreLs";
    CHECK_EQ(CALL_STDCALL(kthunk_RtlCompareMemory, 3, (uint32_t)a, (uint32_t)b, 8), 6);

    // A 64-bit result comes back in EDX:EAX.
    struct guest_call c;
    memset(&c, 0, sizeof c);
    c.fn = (uint32_t)kthunk_KeQueryInterruptTime;
    CHECK(guest_call_checked(&c));
    uint64_t t1 = (uint64_t)c.out_edx << 32 | c.out_eax;
    CHECK(guest_call_checked(&c));
    uint64_t t2 = (uint64_t)c.out_edx << 32 | c.out_eax;
    CHECK(t2 >= t1);

    // fastcall with one argument: ECX alone, nothing popped. Three calls, so
    // that --log-limit 2 leaves the third untraced.
    CHECK_EQ(CALL_FASTCALL(kthunk_KfRaiseIrql, 2, 0xEDEDEDED, 0) & 0xFF, 0);
    CHECK_EQ(CALL_FASTCALL(kthunk_KfRaiseIrql, 2, 0, 0) & 0xFF, 2);
    CHECK_EQ(CALL_FASTCALL(kthunk_KfRaiseIrql, 2, 0, 0) & 0xFF, 2);
    CALL_FASTCALL(kthunk_KfLowerIrql, 0, 0, 0);

    // cdecl: a format and five arguments, all six seen, none popped.
    CALL_CDECL(kthunk_DbgPrint, 6, (uint32_t)"six dwords: %x %x %x %x %x\n", 0x11, 0x22, 0x33, 0x44, 0x55);

    // The zero page of an unprovided data export.
    CHECK_EQ((uint32_t)kthunk_KeSystemTime & 0xFFF, 0);
    CHECK_EQ(kthunk_KeSystemTime[0], 0);
    CHECK_EQ(kthunk_KeSystemTime[1023], 0);
    (void)*kthunk_KeTickCount;
}
