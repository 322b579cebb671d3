// The kernel's synchronisation and timer exports as a title uses them: the
// edge cases of events, semaphores, mutants, thread handles, timeouts,
// critical sections, timers and DPCs.
#include "ksync.h"

static int64_t zero = 0;

static void events(void) {
    HANDLE n = 0, s = 0;
    CHECK_EQ(CALL_STDCALL(kthunk_NtCreateEvent, 4, (uint32_t)&n, 0, 0, 0), 0);
    CHECK_EQ(CALL_STDCALL(kthunk_NtCreateEvent, 4, (uint32_t)&s, 0, 1, 1), 0);
    CHECK(n != 0 && (n & 3) == 0);
    // A zero timeout on an unsignalled event: 0x102 at once.
    uint32_t t0 = now_us();
    CHECK_EQ(kthunk_NtWaitForSingleObject(n, 0, &zero), STATUS_TIMEOUT);
    CHECK(now_us() - t0 < 100000);
    int32_t prev = 7;
    CHECK_EQ(kthunk_NtSetEvent(n, &prev), 0);
    CHECK_EQ(prev, 0);
    CHECK_EQ(kthunk_NtSetEvent(n, &prev), 0);
    CHECK_EQ(prev, 1);
    // A notification event stays set; a synchronization event is taken.
    CHECK_EQ(kthunk_NtWaitForSingleObject(n, 0, &zero), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(n, 0, &zero), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObjectEx(s, 0, 0, &zero), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObjectEx(s, 0, 0, &zero), STATUS_TIMEOUT);
    CHECK_EQ(kthunk_NtClearEvent(n), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(n, 0, &zero), STATUS_TIMEOUT);
    // A pulse leaves the event clear and reports the state before it.
    CHECK_EQ(kthunk_NtPulseEvent(n, &prev), 0);
    CHECK_EQ(prev, 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(n, 0, &zero), STATUS_TIMEOUT);

    // Wait any on two signalled synchronization events: index 0, and only
    // the first is reset.
    HANDLE a = 0, b = 0;
    kthunk_NtCreateEvent(&a, 0, 1, 1);
    kthunk_NtCreateEvent(&b, 0, 1, 1);
    HANDLE two[2] = {a, b};
    CHECK_EQ(CALL_STDCALL(kthunk_NtWaitForMultipleObjectsEx, 6, 2, (uint32_t)two, 1, 0, 0, (uint32_t)&zero), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(a, 0, &zero), STATUS_TIMEOUT);
    CHECK_EQ(kthunk_NtWaitForSingleObject(b, 0, &zero), 0);
    // Wait all takes nothing unless it can take everything.
    kthunk_NtSetEvent(a, 0);
    CHECK_EQ(kthunk_NtWaitForMultipleObjectsEx(2, two, 0, 0, 0, &zero), STATUS_TIMEOUT);
    CHECK_EQ(kthunk_NtWaitForSingleObject(a, 0, &zero), 0);
    kthunk_NtSetEvent(a, 0);
    kthunk_NtSetEvent(b, 0);
    CHECK_EQ(kthunk_NtWaitForMultipleObjectsEx(2, two, 0, 0, 0, &zero), 0);
    CHECK_EQ(kthunk_NtWaitForMultipleObjectsEx(2, two, 1, 0, 0, &zero), STATUS_TIMEOUT);

    // A guest KEVENT by address.
    static struct kevent ke = {{1, 0, 4, 0, 0, 0, 0}};
    CHECK_EQ(CALL_STDCALL(kthunk_KeSetEvent, 3, (uint32_t)&ke, 1, 0), 0);
    CHECK_EQ(ke.header.signal_state, 1);
    CHECK_EQ(kthunk_KeSetEvent(&ke, 1, 0), 1);
    CHECK_EQ(CALL_STDCALL(kthunk_KeWaitForSingleObject, 5, (uint32_t)&ke, 0, 0, 0, (uint32_t)&zero), 0);
    CHECK_EQ(ke.header.signal_state, 0);

    // Bad handles.
    CHECK_EQ(kthunk_NtSetEvent(0x3FFC, 0), STATUS_INVALID_HANDLE);
    CHECK_EQ(kthunk_NtWaitForSingleObject(5, 0, &zero), STATUS_INVALID_HANDLE);
    HANDLE bad[2] = {a, 0x3FF8};
    CHECK_EQ(kthunk_NtWaitForMultipleObjectsEx(2, bad, 1, 0, 0, &zero), STATUS_INVALID_HANDLE);
    // A handle of another kind is not an event; a wait on nothing never ends.
    HANDLE sem = 0;
    kthunk_NtCreateSemaphore(&sem, 0, 0, 1);
    CHECK_EQ(kthunk_NtSetEvent(sem, 0), STATUS_OBJECT_TYPE_MISMATCH);
    CHECK_EQ(kthunk_NtReleaseSemaphore(a, 1, 0), STATUS_OBJECT_TYPE_MISMATCH);
    CHECK_EQ(kthunk_NtReleaseMutant(sem, 0), STATUS_OBJECT_TYPE_MISMATCH);
    CHECK_EQ(kthunk_NtWaitForMultipleObjectsEx(0, bad, 1, 0, 0, 0), STATUS_INVALID_PARAMETER);
}

static void semaphores(void) {
    HANDLE s = 0;
    CHECK_EQ(CALL_STDCALL(kthunk_NtCreateSemaphore, 4, (uint32_t)&s, 0, 1, 2), 0);
    int32_t prev = 9;
    // Past the limit: 0xC0000047, the count unchanged, the previous count written.
    CHECK_EQ(CALL_STDCALL(kthunk_NtReleaseSemaphore, 3, s, 2, (uint32_t)&prev), STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    CHECK_EQ(prev, 1);
    CHECK_EQ(kthunk_NtWaitForSingleObject(s, 0, &zero), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(s, 0, &zero), STATUS_TIMEOUT);
    CHECK_EQ(kthunk_NtReleaseSemaphore(s, 2, &prev), 0);
    CHECK_EQ(prev, 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(s, 0, &zero), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(s, 0, &zero), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(s, 0, &zero), STATUS_TIMEOUT);
}

static HANDLE shared_mutant;
static volatile uint32_t other_result[4];

static void GUEST_STDCALL mutant_other(void* context) {
    (void)context;
    int32_t prev = 5;
    other_result[0] = kthunk_NtReleaseMutant(shared_mutant, &prev);   // not the owner
    other_result[1] = (uint32_t)prev;
    other_result[2] = kthunk_NtWaitForSingleObject(shared_mutant, 0, &zero);
    other_result[3] = kthunk_NtWaitForSingleObject(shared_mutant, 0, 0);   // after the two releases
    kthunk_NtReleaseMutant(shared_mutant, 0);
}

static void mutants(void) {
    CHECK_EQ(CALL_STDCALL(kthunk_NtCreateMutant, 3, (uint32_t)&shared_mutant, 0, 1), 0);
    // The owner acquires again without blocking.
    CHECK_EQ(kthunk_NtWaitForSingleObject(shared_mutant, 0, &zero), 0);
    HANDLE t = start_thread(mutant_other, 0);
    while (other_result[2] == 0) sleep_ms(1);
    CHECK_EQ(other_result[0], STATUS_MUTANT_NOT_OWNED);
    CHECK_EQ(other_result[1], 5);
    CHECK_EQ(other_result[2], STATUS_TIMEOUT);
    int32_t prev = 0;
    CHECK_EQ(CALL_STDCALL(kthunk_NtReleaseMutant, 2, shared_mutant, (uint32_t)&prev), 0);
    CHECK_EQ(prev, -1);
    sleep_ms(20);
    CHECK_EQ(kthunk_NtWaitForSingleObject(t, 0, &zero), STATUS_TIMEOUT);   // still held once
    CHECK_EQ(kthunk_NtReleaseMutant(shared_mutant, &prev), 0);
    CHECK_EQ(prev, 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(t, 0, 0), 0);
    CHECK_EQ(other_result[3], 0);
    // Free again: nobody owns it, so no release is allowed.
    CHECK_EQ(kthunk_NtReleaseMutant(shared_mutant, &prev), STATUS_MUTANT_NOT_OWNED);
}

static uint32_t deep(uint32_t n) {
    if (n == 0) {
        kthunk_PsTerminateSystemThread(0x55);
        return 0;
    }
    return deep(n - 1) + 1;
}

static volatile int returned_past_terminate;

static void GUEST_STDCALL short_sleeper(void* context) { sleep_ms((uint32_t)context); }

static void GUEST_STDCALL terminator(void* context) {
    (void)context;
    sleep_ms(10);
    deep(20);
    returned_past_terminate = 1;
}

static void thread_handles(void) {
    HANDLE a = start_thread(short_sleeper, (void*)20);
    CHECK_EQ(kthunk_NtWaitForSingleObject(a, 0, &zero), STATUS_TIMEOUT);
    CHECK_EQ(kthunk_NtWaitForSingleObject(a, 0, 0), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(a, 0, &zero), 0);   // stays signalled
    HANDLE b = start_thread(terminator, 0);
    int64_t second = -10000000;
    CHECK_EQ(kthunk_NtWaitForSingleObjectEx(b, 0, 0, &second), 0);
    CHECK_EQ(returned_past_terminate, 0);
    kthunk_NtClose(a);
    kthunk_NtClose(b);
}

static void timeouts(void) {
    HANDLE e = 0;
    kthunk_NtCreateEvent(&e, 0, 0, 0);
    // An absolute time in the past behaves like a zero timeout.
    uint64_t st;
    kthunk_KeQuerySystemTime(&st);
    int64_t past = (int64_t)st - 10000000;
    uint32_t t0 = now_us();
    CHECK_EQ(kthunk_NtWaitForSingleObject(e, 0, &past), STATUS_TIMEOUT);
    CHECK(now_us() - t0 < 100000);
    // 50 ms relative, and 50 ms absolute: never sooner.
    int64_t rel = -500000;
    t0 = now_us();
    CHECK_EQ(kthunk_NtWaitForSingleObject(e, 0, &rel), STATUS_TIMEOUT);
    uint32_t spent = now_us() - t0;
    CHECK(spent >= 50000);
    t_print("50 ms relative timeout took %u us\n", spent);
    kthunk_KeQuerySystemTime(&st);
    int64_t abs = (int64_t)st + 500000;
    t0 = now_us();
    CHECK_EQ(kthunk_NtWaitForSingleObject(e, 0, &abs), STATUS_TIMEOUT);
    CHECK(now_us() - t0 >= 49000);   // the wall clock may part from the monotonic one by a tick
    // KeDelayExecutionThread and KeStallExecutionProcessor.
    t0 = now_us();
    CHECK_EQ(CALL_STDCALL(kthunk_KeDelayExecutionThread, 3, 0, 0, (uint32_t)&rel), 0);
    CHECK(now_us() - t0 >= 50000);
    t0 = now_us();
    CALL_STDCALL(kthunk_KeStallExecutionProcessor, 1, 1500);
    CHECK(now_us() - t0 >= 1500);
    // The tick count follows the interrupt time.
    CHECK_EQ(*kthunk_KeTimeIncrement, 10000);
    uint32_t tick = *kthunk_KeTickCount;
    uint32_t ms = (uint32_t)(kthunk_KeQueryInterruptTime() / 10000);
    CHECK(tick <= ms && ms - tick <= 200);
}

static HANDLE ping, pong;

static void GUEST_STDCALL answerer(void* context) {
    (void)context;
    kthunk_NtWaitForSingleObject(ping, 0, 0);
    kthunk_NtSetEvent(pong, 0);
}

static void signal_and_wait(void) {
    kthunk_NtCreateEvent(&ping, 0, 1, 0);
    kthunk_NtCreateEvent(&pong, 0, 1, 0);
    HANDLE t = start_thread(answerer, 0);
    int64_t second = -10000000;
    CHECK_EQ(CALL_STDCALL(kthunk_NtSignalAndWaitForSingleObjectEx, 5, ping, pong, 0, 0, (uint32_t)&second), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(t, 0, &second), 0);
    HANDLE s = 0;
    kthunk_NtCreateSemaphore(&s, 0, 1, 1);
    // A semaphore at its limit stays there; the wait then takes it.
    CHECK_EQ(kthunk_NtSignalAndWaitForSingleObjectEx(s, s, 0, 0, &zero), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(s, 0, &zero), STATUS_TIMEOUT);
    // A mutant held once is released (free afterwards: another release is
    // refused); the wait then goes to the other handle.
    HANDLE m = 0, set = 0;
    kthunk_NtCreateMutant(&m, 0, 1);
    kthunk_NtCreateEvent(&set, 0, 0, 1);
    CHECK_EQ(kthunk_NtSignalAndWaitForSingleObjectEx(m, set, 0, 0, &zero), 0);
    CHECK_EQ(kthunk_NtReleaseMutant(m, 0), STATUS_MUTANT_NOT_OWNED);
    // An event is set; a mutant the caller does not own stays as it is.
    HANDLE e = 0;
    kthunk_NtCreateEvent(&e, 0, 0, 0);
    CHECK_EQ(kthunk_NtSignalAndWaitForSingleObjectEx(m, e, 0, 0, &zero), STATUS_TIMEOUT);
    int32_t prev = 9;
    CHECK_EQ(kthunk_NtWaitForSingleObject(m, 0, &zero), 0);
    CHECK_EQ(kthunk_NtReleaseMutant(m, &prev), 0);
    CHECK_EQ(prev, 0);   // held once: the refused release left it free, not freer
    CHECK_EQ(kthunk_NtSignalAndWaitForSingleObjectEx(e, e, 0, 0, &zero), 0);
    CHECK_EQ(kthunk_NtWaitForSingleObject(e, 0, &zero), 0);   // a notification event stays set
}

static struct critical_section cs;
static volatile int cs_inside, cs_overlap, cs_count;

static void GUEST_STDCALL cs_worker(void* context) {
    (void)context;
    for (int i = 0; i < 2000; i++) {
        kthunk_RtlEnterCriticalSection(&cs);
        kthunk_RtlEnterCriticalSection(&cs);
        if (cs_inside++) cs_overlap++;
        cs_count++;
        cs_inside--;
        kthunk_RtlLeaveCriticalSection(&cs);
        kthunk_RtlLeaveCriticalSection(&cs);
    }
}

static void critical_sections(void) {
    CALL_STDCALL(kthunk_RtlInitializeCriticalSection, 1, (uint32_t)&cs);
    CHECK_EQ(cs.header.type, 1);
    CHECK_EQ(cs.header.size, 4);
    CHECK_EQ(cs.lock_count, -1);
    HANDLE t[3];
    for (int i = 0; i < 3; i++) t[i] = start_thread(cs_worker, 0);
    CHECK_EQ(kthunk_NtWaitForMultipleObjectsEx(3, t, 0, 0, 0, 0), 0);
    CHECK_EQ(cs_count, 6000);
    CHECK_EQ(cs_overlap, 0);
    CHECK_EQ(cs.lock_count, -1);
    CHECK_EQ(cs.recursion_count, 0);
    CHECK_EQ(cs.owner, 0);
}

static void irql(void) {
    CHECK_EQ(CALL_FASTCALL(kthunk_KfRaiseIrql, 2, 0, 0), 0);
    CHECK_EQ(kthunk_KeRaiseIrqlToDpcLevel(), 2);
    CALL_FASTCALL(kthunk_KfLowerIrql, 0, 0, 0);
    CHECK_EQ(kthunk_KfRaiseIrql(1), 0);
    kthunk_KfLowerIrql(0);
}

// Periodic timer with a DPC: the DPC runs on the service loop's thread with
// the system time as its arguments, once per period.
static struct ktimer timer;
static struct kdpc dpc;
enum { FIRES = 6 };
static volatile uint32_t dpc_runs, dpc_at_us[FIRES + 4];
static volatile uint32_t dpc_bad_args, dpc_time_args = 1;

static volatile uint32_t dpc_wrong_place;

// Where a DPC runs: on the service loop's record t2, at DISPATCH_LEVEL, on
// t2's own guest stack.
static void check_dpc_place(void) {
    uint32_t kpcr;
    __asm__ volatile("movl %%fs:0x18, %0" : "=r"(kpcr));
    const uint8_t* k = (const uint8_t*)kpcr;
    uint32_t stack_base = *(const uint32_t*)(k + 0x04), stack_limit = *(const uint32_t*)(k + 0x08);
    const uint8_t* ethread = *(const uint8_t* const*)(k + 0x28);
    uint32_t here = (uint32_t)&kpcr;
    if (k[0x24] != 2 || *(const uint32_t*)(ethread + 0x12C) != 2 || here >= stack_base || here < stack_limit)
        dpc_wrong_place++;
}

static void GUEST_STDCALL dpc_routine(struct kdpc* d, void* context, uint32_t argument1, uint32_t argument2) {
    check_dpc_place();
    uint64_t st;
    kthunk_KeQuerySystemTime(&st);
    uint64_t given = (uint64_t)argument2 << 32 | argument1;
    if (d != &dpc || context != (void*)0xC0FFEE) dpc_bad_args++;
    if (dpc_time_args && (given > st || st - given > 10000000)) dpc_bad_args++;
    uint32_t n = dpc_runs;
    if (n < FIRES + 4) dpc_at_us[n] = now_us();
    dpc_runs = n + 1;
}

static void timers(void) {
    CALL_STDCALL(kthunk_KeInitializeTimerEx, 2, (uint32_t)&timer, 1);
    CHECK_EQ(timer.header.type, 9);
    CHECK_EQ(timer.header.size, 10);
    CALL_STDCALL(kthunk_KeInitializeDpc, 3, (uint32_t)&dpc, (uint32_t)dpc_routine, 0xC0FFEE);
    CHECK_EQ(dpc.type, 19);
    int64_t due = -100000;   // 10 ms
    CHECK_EQ(CALL_STDCALL(kthunk_KeSetTimer, 4, (uint32_t)&timer, (uint32_t)due, (uint32_t)((uint64_t)due >> 32),
                          (uint32_t)&dpc),
             0);
    uint32_t armed_us = now_us();
    CHECK_EQ(kthunk_KeSetTimer(&timer, due, &dpc), 1);   // already armed
    timer.period = 5;                                     // the game's own field, read at each firing
    int64_t second = -10000000;
    for (int i = 0; i < FIRES; i++) CHECK_EQ(kthunk_KeWaitForSingleObject(&timer, 0, 0, 0, &second), 0);
    while (dpc_runs < FIRES) sleep_ms(1);
    CHECK_EQ(CALL_STDCALL(kthunk_KeCancelTimer, 1, (uint32_t)&timer), 1);
    CHECK_EQ(kthunk_KeCancelTimer(&timer), 0);
    uint32_t runs = dpc_runs;
    CHECK_EQ(dpc_bad_args, 0);
    CHECK_EQ(dpc_wrong_place, 0);
    // Firing i is due 10 ms + 5 ms x i after the re-arm: never sooner, and
    // not much later.
    for (uint32_t i = 0; i < FIRES; i++) {
        uint32_t since = dpc_at_us[i] - armed_us;
        CHECK(since + 1 >= 10000 + i * 5000 && since <= 10000 + i * 5000 + 100000);
    }
    t_print("periodic DPC: firing 5 ran %u us after the re-arm (due at 35000)\n", dpc_at_us[5] - armed_us);
    sleep_ms(20);
    CHECK(dpc_runs <= runs + 1);   // cancelled: no more firings

    // A DPC inserted twice before it runs runs once (the second insert finds
    // it queued, unless the loop took it in between); removing it after it
    // ran fails.
    dpc_time_args = 0;
    dpc_runs = 0;
    uint32_t first = CALL_STDCALL(kthunk_KeInsertQueueDpc, 3, (uint32_t)&dpc, 1, 2);
    uint32_t second_insert = kthunk_KeInsertQueueDpc(&dpc, 3, 4);
    CHECK_EQ(first, 1);
    for (int i = 0; i < 2000 && dpc_runs < 1 + second_insert; i++) sleep_ms(1);
    sleep_ms(20);
    CHECK_EQ(dpc_runs, 1 + second_insert);
    t_print("second KeInsertQueueDpc returned %u\n", second_insert);
    CHECK_EQ(CALL_STDCALL(kthunk_KeRemoveQueueDpc, 1, (uint32_t)&dpc), 0);
}

void title_main(void) {
    events();
    semaphores();
    mutants();
    thread_handles();
    timeouts();
    signal_and_wait();
    critical_sections();
    irql();
    timers();
}
