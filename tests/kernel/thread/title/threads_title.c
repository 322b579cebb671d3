// Guest threads as a title sees them: its KPCR through fs, thread creation,
// suspension, resumption, termination, and a full handle table.
#include "guest.h"

// Each export declared here is called below as kthunk_ plus its name. With stdcall the callee
// removes the arguments, so a parameter list of the wrong size would leave the stack pointer off
// after the call.
KSTDCALL(uint32_t, PsCreateSystemThreadEx, uint32_t* handle, uint32_t extension, uint32_t stack, uint32_t tls,
         uint32_t* id, void* start, void* context, uint32_t suspended, uint32_t debugger, void* system);
KSTDCALL(void, PsTerminateSystemThread, uint32_t status);
KSTDCALL(uint32_t, NtResumeThread, uint32_t handle, uint32_t* previous);
KSTDCALL(uint32_t, NtSuspendThread, uint32_t handle, uint32_t* previous);
KSTDCALL(uint32_t, NtClose, uint32_t handle);
KSTDCALL(uint32_t, NtDuplicateObject, uint32_t source, uint32_t* target, uint32_t options);
KSTDCALL(uint32_t, ObReferenceObjectByHandle, uint32_t handle, void* type, uint32_t* object);
KFASTCALL(void, ObfDereferenceObject, void* object);
KSTDCALL(uint32_t, NtWaitForSingleObject, uint32_t handle, uint32_t alertable, int64_t* timeout);
KSTDCALL(uint32_t, NtCreateEvent, uint32_t* handle, void* attributes, uint32_t type, uint32_t initial);
KSTDCALL(uint32_t, NtCreateSemaphore, uint32_t* handle, void* attributes, int32_t initial, int32_t maximum);
KSTDCALL(uint32_t, NtCreateMutant, uint32_t* handle, void* attributes, uint32_t owned);
KSTDCALL(uint32_t, KeDelayExecutionThread, uint32_t mode, uint32_t alertable, int64_t* interval);
KSTDCALL(uint32_t, NtYieldExecution, void);
KSTDCALL(void, KeInitializeDpc, void* dpc, void* routine, void* context);
KSTDCALL(uint32_t, KeInsertQueueDpc, void* dpc, void* argument1, void* argument2);

void guest_entry(void);  // the XBE's entry point (guest library)

enum { CURRENT_THREAD = 0xFFFFFFFE, INSUFFICIENT_RESOURCES = 0xC000009A, INVALID_HANDLE = 0xC0000008 };

struct probe {
    // Volatile because another thread or a DPC writes it while run_dpc polls it; the compiler
    // might otherwise read it once and loop on the old value.
    volatile uint32_t ran;
    uint32_t fs28, fs20, fs18, fs1c, fs24;
    uint32_t ob, ob_status;
    uint32_t sys_start, sys_context;
    uint32_t esp;
    volatile uint32_t after;
};

// Every load goes to a different register, so several instruction forms of an fs access are run,
// including the short one that exists only for eax.
static void read_kpcr(struct probe* p) {
    __asm__ volatile("movl %%fs:0x28, %0" : "=a"(p->fs28));
    __asm__ volatile("movl %%fs:0x20, %0" : "=b"(p->fs20));
    __asm__ volatile("movl %%fs:0x18, %0" : "=S"(p->fs18));
    __asm__ volatile("movl %%fs:0x1C, %0" : "=c"(p->fs1c));
    // This field is a single byte and is widened with zeros, so its neighbours do not disturb the
    // compare.
    __asm__ volatile("movzbl %%fs:0x24, %0" : "=d"(p->fs24));
    p->ob_status = kthunk_ObReferenceObjectByHandle(CURRENT_THREAD, 0, &p->ob);
}

static void GUEST_STDCALL probe_start(void* context) {
    struct probe* p = context;
    __asm__ volatile("movl %%esp, %0" : "=r"(p->esp));
    read_kpcr(p);
    // Set after the fields are filled, so seeing 1 means the probe is complete.
    p->ran = 1;
}

// When a system routine is given, the thread begins here and not at start. It notes both arguments
// and must call start itself, or the probe would stay empty.
static void GUEST_STDCALL probe_system(void* start, void* context) {
    struct probe* p = context;
    p->sys_start = (uint32_t)start;
    p->sys_context = (uint32_t)context;
    ((void(GUEST_STDCALL*)(void*))start)(context);
}

static __attribute__((noinline)) void nested_terminate(int depth, struct probe* p) {
    if (depth > 0) {
        nested_terminate(depth - 1, p);
        p->after++;  // never reached
        return;
    }
    kthunk_PsTerminateSystemThread(7);
    p->after++;
}

static void GUEST_STDCALL terminate_start(void* context) {
    struct probe* p = context;
    p->ran = 1;
    nested_terminate(8, p);
    p->after++;
}

static void delay_ms(uint32_t ms) {
    // Negative means relative to now, in units of 100 ns: 50 ms becomes -500000.
    int64_t interval = -(int64_t)ms * 10000;
    kthunk_KeDelayExecutionThread(0, 0, &interval);
}

static uint32_t wait_handle(uint32_t handle) {
    // The limit turns a thread that is never signalled into a failed check instead of a hang.
    int64_t timeout = -50000000LL;  // 5 s
    return kthunk_NtWaitForSingleObject(handle, 0, &timeout);
}

static uint32_t ethread_of(uint32_t handle) {
    uint32_t object = 0;
    CHECK_EQ(kthunk_ObReferenceObjectByHandle(handle, 0, &object), 0);
    return object;
}

// What every thread must see of its own KPCR.
static void check_probe_irql(const struct probe* p, uint32_t ethread, uint32_t irql) {
    CHECK_EQ(p->fs28, ethread);
    CHECK_EQ(p->ob_status, 0);
    CHECK_EQ(p->ob, ethread);
    CHECK_EQ(p->fs18, p->fs1c);
    CHECK_EQ(p->fs20, p->fs1c + 0x28);
    CHECK_EQ(p->fs24, irql);
    // Reads the same field through the plain address that fs:0x1C gave, showing that fs and the
    // self pointer lead to one KPCR.
    CHECK_EQ(*(uint32_t*)(p->fs1c + 0x28), ethread);
}
static void check_probe(const struct probe* p, uint32_t ethread) { check_probe_irql(p, ethread, 0); }

// DPCs run on the main thread as its pseudo guest thread.
static uint32_t dpc_block[8];
static struct probe dpc_probe;
static void GUEST_STDCALL dpc_routine(void* dpc, void* context, void* a1, void* a2) {
    (void)dpc, (void)a1, (void)a2;
    struct probe* p = context;
#ifdef DPC_TERMINATES
    // In this build the call comes before the probe is filled, so ran stays 0 and run_dpc gives up
    // after its 500 rounds.
    kthunk_PsTerminateSystemThread(5);
#endif
    read_kpcr(p);
    p->ran = 1;
}

static void run_dpc(void) {
    kthunk_KeInitializeDpc(dpc_block, dpc_routine, &dpc_probe);
    // 1 means the DPC was newly queued; it would be 0 if it were queued already.
    CHECK_EQ(kthunk_KeInsertQueueDpc(dpc_block, 0, 0), 1);
    // A DPC has no handle to wait on, so its flag is polled, for about a second at most.
    for (int i = 0; i < 500 && !dpc_probe.ran; i++) delay_ms(2);
}

static uint32_t create(uint32_t* handle, uint32_t tls, void* start, void* context, uint32_t suspended, void* system) {
    uint32_t id = 0;
    uint32_t status = kthunk_PsCreateSystemThreadEx(handle, 0, 0x10000, tls, &id, start, context, suspended, 0, system);
    if (status == 0) {
        // Ids 1 and 2 belong to the entry thread and the DPC record, so a created thread starts at
        // 3.
        CHECK(id >= 3);
        CHECK_EQ(*(uint32_t*)(ethread_of(*handle) + 0x12C), id);  // the id written is the thread's own
    }
    return status;
}

static uint32_t events[4096];

void title_main(void) {
#ifdef SUSPEND_IS_FATAL
    struct probe s = {0};
    uint32_t hs = 0;
    CHECK_EQ(create(&hs, 0, probe_start, &s, 1, 0), 0);
    kthunk_NtSuspendThread(hs, 0);
    // Reached only if the suspend call comes back, so this text in the output marks a failed run.
    t_print("NtSuspendThread returned\n");
    return;
#endif
#ifdef DPC_TERMINATES
    run_dpc();
    delay_ms(500);
    t_print("the DPC's PsTerminateSystemThread returned\n");
    return;
#endif
    // The entry thread.
    struct probe m = {0};
    read_kpcr(&m);
    // The expected value comes from the probe itself, so this shows only that its parts agree. The
    // check for nonzero that follows rules out all of them being 0.
    check_probe(&m, m.ob);
    CHECK(m.ob != 0);
    CHECK_EQ(*(uint32_t*)(m.ob + 0x130), (uint32_t)guest_entry);  // started at the XBE's entry point
    CHECK_EQ(*(uint32_t*)(m.ob + 0x12C), 1);                      // the entry thread is t1

    // The main thread's pseudo thread, at DISPATCH_LEVEL.
    run_dpc();
    CHECK_EQ(dpc_probe.ran, 1);
    // Same consistency check, but a DPC runs at level 2 where ordinary threads report 0.
    check_probe_irql(&dpc_probe, dpc_probe.ob, 2);
    CHECK(dpc_probe.ob != m.ob && dpc_probe.ob != 0);
    CHECK(dpc_probe.fs1c != m.fs1c);
    CHECK_EQ(*(uint32_t*)(dpc_probe.ob + 0x12C), 2);  // the DPC record is t2

    // A thread of its own, with a TLS area.
    struct probe a = {0};
    uint32_t ha = 0;
    CHECK_EQ(create(&ha, 0x20, probe_start, &a, 0, 0), 0);
    CHECK_EQ(wait_handle(ha), 0);
    uint32_t ea = ethread_of(ha);
    CHECK_EQ(a.ran, 1);
    check_probe(&a, ea);
    CHECK(ea != m.ob);
    CHECK(a.fs1c != m.fs1c);
    CHECK_EQ(*(uint32_t*)(ea + 4), 1);             // signalled
    CHECK_EQ(*(uint32_t*)(ea + 0x120), 0);         // exit status
    CHECK_EQ(*(uint32_t*)(ea + 0x130), (uint32_t)probe_start);
    CHECK_EQ(*(uint32_t*)(ea + 0x28), *(uint32_t*)(ea + 0x1C) - 0x20);  // TLS data below the stack base
    // The stack pointer seen in the routine must lie under the 0x20 bytes of TLS data and above
    // the stack's lower end.
    CHECK(a.esp < *(uint32_t*)(ea + 0x1C) - 0x20 && a.esp > *(uint32_t*)(ea + 0x20));
    CHECK(*(uint32_t*)(ea + 0x1C) - *(uint32_t*)(ea + 0x20) >= 0x100000);  // 64 KB asked, 1 MB given

    // Created suspended: runs only after NtResumeThread.
    struct probe b = {0};
    uint32_t hb = 0;
    CHECK_EQ(create(&hb, 0, probe_start, &b, 1, 0), 0);
    delay_ms(50);
    CHECK_EQ(b.ran, 0);
    uint32_t previous = 99;
    CHECK_EQ(kthunk_NtResumeThread(hb, &previous), 0);
    CHECK_EQ(previous, 1);
    CHECK_EQ(wait_handle(hb), 0);
    CHECK_EQ(b.ran, 1);
    check_probe(&b, ethread_of(hb));
    previous = 99;
    CHECK_EQ(kthunk_NtResumeThread(hb, &previous), 0);
    CHECK_EQ(previous, 0);
    // Handles are multiples of 4, so hb + 2 names no slot.
    CHECK_EQ(kthunk_NtResumeThread(hb + 2, &previous), INVALID_HANDLE);

    // With a system routine: system(start, context).
    struct probe c = {0};
    uint32_t hc = 0;
    CHECK_EQ(create(&hc, 0, probe_start, &c, 0, probe_system), 0);
    CHECK_EQ(wait_handle(hc), 0);
    CHECK_EQ(c.ran, 1);
    // The routine must get start and context unchanged and in that order; the full probe checked
    // next shows that start really ran on this thread.
    CHECK_EQ(c.sys_start, (uint32_t)probe_start);
    CHECK_EQ(c.sys_context, (uint32_t)&c);
    check_probe(&c, ethread_of(hc));

    // PsTerminateSystemThread from a nested call ends the thread at once.
    struct probe d = {0};
    uint32_t hd = 0;
    CHECK_EQ(create(&hd, 0, terminate_start, &d, 0, 0), 0);
    CHECK_EQ(wait_handle(hd), 0);
    CHECK_EQ(d.ran, 1);
    CHECK_EQ(*(uint32_t*)(ethread_of(hd) + 0x120), 7);
    // Gives a thread that outlived its own termination time to raise the counter.
    delay_ms(10);
    CHECK_EQ(d.after, 0);

    // A duplicate is a handle of its own.
    uint32_t dup = 0;
    CHECK_EQ(kthunk_NtDuplicateObject(hd, &dup, 0), 0);
    CHECK(dup != hd && dup != 0);
    CHECK_EQ(ethread_of(dup), ethread_of(hd));
    CHECK_EQ(kthunk_NtClose(dup), 0);
    CHECK_EQ(kthunk_NtClose(dup), INVALID_HANDLE);
    kthunk_ObfDereferenceObject((void*)ea);
    kthunk_NtYieldExecution();

    // All four must go, as the duplicate did, or fewer than 4095 slots would be free for the count
    // below.
    CHECK_EQ(kthunk_NtClose(ha), 0);
    CHECK_EQ(kthunk_NtClose(hb), 0);
    CHECK_EQ(kthunk_NtClose(hc), 0);
    CHECK_EQ(kthunk_NtClose(hd), 0);

    // The table holds 4095 handles; the next creation fails and writes nothing.
    int n = 0;
    // One round more than the table can hold, so the loop ends on a refused creation and not on
    // its own limit.
    for (int i = 0; i < 4096; i++) {
        uint32_t h = 0;
        if (kthunk_NtCreateEvent(&h, 0, 0, 0) != 0 || h == 0) break;
        events[n++] = h;
    }
    CHECK_EQ(n, 4095);
    // A marker value: it must survive the failed calls below, which shows that none of them writes
    // a handle.
    uint32_t h = 0x1234;
    CHECK_EQ(kthunk_NtCreateEvent(&h, 0, 0, 0), INSUFFICIENT_RESOURCES);
    CHECK_EQ(h, 0x1234);
    CHECK_EQ(kthunk_NtCreateSemaphore(&h, 0, 1, 2), INSUFFICIENT_RESOURCES);
    CHECK_EQ(kthunk_NtCreateMutant(&h, 0, 0), INSUFFICIENT_RESOURCES);
    CHECK_EQ(h, 0x1234);
    CHECK_EQ(kthunk_NtDuplicateObject(events[0], &h, 0), INSUFFICIENT_RESOURCES);
    CHECK_EQ(h, 0x1234);
    struct probe e = {0};
    // On failure create returns before it looks the handle up, so the marker is not taken for a
    // handle.
    CHECK_EQ(create(&h, 0, probe_start, &e, 0, 0), INSUFFICIENT_RESOURCES);
    CHECK_EQ(h, 0x1234);
    delay_ms(30);
    CHECK_EQ(e.ran, 0);
    int closed = 0;
    // Successes are added up and checked once, so one wrong close among the 4095 shows in the
    // total.
    for (int i = 0; i < n; i++) closed += kthunk_NtClose(events[i]) == 0;
    CHECK_EQ(closed, 4095);
    CHECK_EQ(kthunk_NtClose(events[0]), INVALID_HANDLE);
}
