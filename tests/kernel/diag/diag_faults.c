// Fault title: title_main runs the fault that `fault_kind` selects. The
// function returns 0; a run picks another kind with --skip fault_kind:0:N,
// which makes it return N at once.
#include "guest.h"

GUEST_KIND_SELECTOR(fault_kind);

// Each fault in a function of its own, so that the report names it.
__attribute__((noinline)) void fault_divide(void) {
    __asm__ volatile("xor %%ecx, %%ecx\n\tdiv %%ecx" ::: "eax", "ecx", "edx");
}
__attribute__((noinline)) void fault_breakpoint(void) { __asm__ volatile("nop\n\tint3\n\tnop"); }
__attribute__((noinline)) void fault_ud2(void) { __asm__ volatile("ud2"); }
static volatile uint32_t* volatile null_pointer;   // 0, out of the compiler's sight
__attribute__((noinline)) void fault_null_write(void) { *null_pointer = 0x1234; }
__attribute__((noinline)) void fault_single_step(void) {
    __asm__ volatile("pushf\n\torl $0x100, (%%esp)\n\tpopf\n\tnop\n\tnop" ::: "memory", "cc");
}
__attribute__((noinline)) void fault_hlt(void) { __asm__ volatile("hlt"); }

static volatile uint32_t depth, depth_limit = 0xFFFFFFFF;
__attribute__((noinline)) uint32_t fault_recurse(uint32_t n) {
    volatile uint8_t frame[512];
    frame[0] = (uint8_t)n;
    depth = n;
    uint32_t r = n < depth_limit ? fault_recurse(n + 1) : 0;
    __asm__ volatile("" ::: "memory");
    return r + frame[0];
}

// Two WBINVD sites and one INVD, each run twice; then ud2 marks the end.
__attribute__((noinline)) void cache_site_a(void) { __asm__ volatile("wbinvd"); }
__attribute__((noinline)) void cache_site_b(void) { __asm__ volatile("invd"); }
__attribute__((noinline)) void cache_sites_done(void) { __asm__ volatile("ud2"); }

// A stdcall function of one argument for --skip skip_target:POPBYTES:RET.
__attribute__((noinline, stdcall)) uint32_t skip_target(uint32_t x) {
    __asm__ volatile("nop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop");
    return x + 100;
}

void GUEST_STDCALL XAPILIB__XInitDevices(uint32_t count, void* types);

// Without DbgPrint a checked call reports through the fault it picks:
// ud2 (132) when the callee popped `pop` bytes and returned `ret`, else int3 (133).
static void expect_call(uint32_t fn, uint32_t nargs, uint32_t pop, uint32_t ret) {
    struct guest_call c = {0};
    c.fn = fn;
    c.nargs = nargs;
    c.args[0] = 5;
    c.args[1] = 6;
    c.expect_pop = pop;
    if (guest_call_checked(&c) && c.out_eax == ret) fault_ud2();
    fault_breakpoint();
}

// Guest threads that run one fresh WBINVD site at the same moment, round
// after round: each site is patched once and every thread goes on.
KSTDCALL(uint32_t, PsCreateSystemThreadEx, uint32_t* handle, uint32_t extension, uint32_t stack, uint32_t tls,
         uint32_t* id, void* start, void* context, uint32_t suspended, uint32_t debugger, void* system);
enum { RACE_THREADS = 4, RACE_ROUNDS = 20 };
uint32_t race_sites(void);   // RACE_ROUNDS slots of 16 bytes: wbinvd; mov eax, 7; ret
__asm__(".text\n.globl race_sites\n.type race_sites, @function\n.p2align 4\nrace_sites:\n"
        ".rept 20\n.p2align 4\nwbinvd\nmov $7, %eax\nret\n.endr\n.size race_sites, . - race_sites\n");
static volatile int32_t race_round = -1, race_arrived, race_failed;

static void GUEST_STDCALL race_thread(void* context) {
    (void)context;
    for (int32_t r = 0; r < RACE_ROUNDS; r++) {
        while (race_round != r) __asm__ volatile("pause");
        uint32_t (*site)(void) = (uint32_t(*)(void))((uint32_t)race_sites + 16 * r);
        if (site() != 7) __atomic_add_fetch(&race_failed, 1, __ATOMIC_SEQ_CST);
        __atomic_add_fetch(&race_arrived, 1, __ATOMIC_SEQ_CST);
    }
}

static void cache_site_race(void) {
    for (int i = 0; i < RACE_THREADS; i++) {
        uint32_t handle = 0, id = 0;
        CHECK_EQ(kthunk_PsCreateSystemThreadEx(&handle, 0, 0x10000, 0, &id, (void*)race_thread, 0, 0, 0, 0), 0);
    }
    for (int32_t r = 0; r < RACE_ROUNDS; r++) {
        race_round = r;
        while (race_arrived < (r + 1) * RACE_THREADS) __asm__ volatile("pause");
    }
    CHECK_EQ(race_failed, 0);
    CHECK_EQ(race_arrived, RACE_THREADS * RACE_ROUNDS);
}

void title_main(void) {
    switch (fault_kind()) {
    case 1: fault_divide(); break;
    case 2: fault_breakpoint(); break;
    case 3: fault_ud2(); break;
    case 4: fault_null_write(); break;
    case 5: fault_recurse(0); break;
    case 6: fault_single_step(); break;
    case 7: fault_hlt(); break;
    case 8:
        for (int i = 0; i < 2; i++) {
            cache_site_a();
            cache_site_b();
        }
        cache_sites_done();
        break;
    case 9: expect_call((uint32_t)skip_target, 1, 4, 1); break;
    case 10: expect_call((uint32_t)skip_target, 1, 4, 105); break;
    case 11: expect_call((uint32_t)XAPILIB__XInitDevices, 2, 8, 0); break;
    case 12: expect_call((uint32_t)XAPILIB__XInitDevices, 2, 8, 1); break;
    case 13: cache_site_race(); break;   // then the title's normal finish
    }
}
