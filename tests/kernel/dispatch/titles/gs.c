// A title that loads GS, as any x86 code may: the kernel gate, the reach
// probe, the QueryPerformanceCounter replacement, KeSynchronizeExecution's
// routine and (with --patch-fs) the rewritten fs: accesses all work with GS
// 0, and the title keeps its own GS. `gs_kind` returns 0; a run picks
// another kind with --skip gs_kind:0:N:
//   1 an illegal instruction with GS 0 (the fault report)
//   2 a loop with GS 0 (the watchdog's sample of it)
#include "guest.h"

GUEST_KIND_SELECTOR(gs_kind);

KFASTCALL(uint32_t, KfRaiseIrql, uint32_t irql);
KFASTCALL(void, KfLowerIrql, uint32_t irql);
KSTDCALL(uint32_t, KeSynchronizeExecution, void* interrupt, void* routine, void* context);

enum { QPC_ENTRY = 0x3400F8 };   // the game's QueryPerformanceCounter (planted)

static uint32_t read_gs(void) {
    uint32_t v = 0;
    __asm__ volatile("movw %%gs, %w0" : "+r"(v));
    return v;
}
static void load_gs(uint32_t v) { __asm__ volatile("movw %w0, %%gs" ::"r"(v) : "memory"); }
static uint32_t current_thread(void) {
    uint32_t t;
    __asm__ volatile("movl %%fs:0x28, %0" : "=r"(t));
    return t;
}

// A routine for KeSynchronizeExecution that leaves GS 0 behind.
static uint32_t GUEST_STDCALL zero_gs_routine(void* context) {
    load_gs(0);
    return (uint32_t)context + 1;
}

void title_main(void) {
    const uint32_t own = read_gs(), thread = current_thread();
    switch (gs_kind()) {
    case 1:
        load_gs(0);
        __asm__ volatile("ud2");
        break;
    case 2:
        load_gs(0);
        for (;;) __asm__ volatile("pause");
    default:
        break;
    }
    load_gs(0);
    t_print("gs 0: DbgPrint reached\n");
    CHECK_EQ(read_gs(), 0);
    CHECK_EQ(kthunk_KfRaiseIrql(2), 0);
    kthunk_KfLowerIrql(0);
    CHECK_EQ(read_gs(), 0);
    uint64_t before = 0, after = 0;
    CHECK_EQ(CALL_STDCALL(QPC_ENTRY, 1, (uint32_t)&before), 1);
    CHECK_EQ(CALL_STDCALL(QPC_ENTRY, 1, (uint32_t)&after), 1);
    CHECK(after >= before && before != 0);
    CHECK_EQ(read_gs(), 0);
    CHECK_EQ(current_thread(), thread);
    // Guest code called back from the kernel may leave GS changed; the caller
    // gets back the GS it called with.
    load_gs(own);
    CHECK_EQ(kthunk_KeSynchronizeExecution(0, (void*)zero_gs_routine, (void*)41), 42);
    CHECK_EQ(read_gs(), own);
    t_print("gs %x after the routine\n", read_gs());
    // The closing line and the probe run with GS 0 too.
    load_gs(0);
}
