// Guest threads: creation, binding to host threads, start, suspension and
// termination, and the thread exports.
#include "kernel/thread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "core/fs_patch.h"
#include "core/guest.h"
#include "core/host.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/xstatus.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/handle.h"
#include "kernel/kernel.h"

// krnl_thread_link pushes at the head under krnl_lock, while krnl_thread_by_ethread walks the list
// without it. That works because a record's next is set before the record is published and does
// not change afterwards.
guest_thread* krnl_thread_list;

// Ids start at 1, which leaves 0 to mean "no guest thread" in the termination messages below.
static uint32_t krnl_thread_next_id = 1;
__thread guest_thread* krnl_self __attribute__((tls_model("initial-exec")));
// The landing point of the running guest thread (a __builtin_setjmp buffer
// in its host thread function's frame); null outside one.
static __thread void** krnl_landing;
// The signal stack that krnl_thread_bind allocated for this host thread. It stays null if the
// thread already had one or the setup failed, so the teardown frees only memory obtained here.
static __thread void* krnl_altstack;

// The granule must stay a power of two, because the stack size is rounded with a mask.
enum : uint32_t {
    KRNL_STACK_GRANULE = 0x10000,
    KRNL_STACK_MAX = 0x10000000,   // a larger request cannot be met from the arena
    KRNL_HOST_STACK = 0x100000,
    KRNL_ALTSTACK_SIZE = 0x10000,
};

// Zeroed guest memory, or 0 when the allocation fails. krnl_thread_create relies on the zeros:
// fields it does not write, such as the ETHREAD signal state, must start at 0.
static uint32_t krnl_guest_block(uint32_t size) {
    void* p = (void*)(uintptr_t)mem_guest_alloc(size);
    if (p) memset(p, 0, size);
    return (uint32_t)(uintptr_t)p;
}

guest_thread* krnl_thread_create(uint32_t stack_size, uint32_t tls_size, uint32_t extension_size) {
    // The cap also keeps the 32-bit sums below from wrapping, both the stack rounding and the
    // ETHREAD block plus its extension.
    if (stack_size > KRNL_STACK_MAX || extension_size > KRNL_STACK_MAX) return 0;
    uint32_t size = stack_size < host_min_guest_stack() ? host_min_guest_stack() : stack_size;
    // Rounds up to whole granules: 0x12345 becomes 0x20000, and an exact 0x20000 stays as it is.
    size = (size + KRNL_STACK_GRANULE - 1) & ~(KRNL_STACK_GRANULE - 1);
    // The TLS area must leave the thread a stack.
    if (tls_size > size - KRNL_STACK_GRANULE) return 0;
    // Each allocation is tried only if the one before it succeeded, so the single test of t covers
    // all four.
    uint32_t kpcr = krnl_guest_block(KPCR_PAGE_SIZE);
    uint32_t ethread = kpcr ? krnl_guest_block(ETHREAD_BLOCK_SIZE + extension_size) : 0;
    uint32_t bottom = ethread ? (uint32_t)(uintptr_t)mem_guest_alloc(size) : 0;
    guest_thread* t = bottom ? (guest_thread*)calloc(1, sizeof *t) : 0;
    if (!t) return 0;
    // Creators may run at the same time. Only uniqueness matters, so relaxed ordering is enough.
    t->id = __atomic_fetch_add(&krnl_thread_next_id, 1, __ATOMIC_RELAXED);
    t->calls = krnl_call_log_new(t->id);
    if (!t->calls) {
        free(t);
        return 0;
    }
    uint32_t top = bottom + size;
    t->kpcr = kpcr;
    t->ethread = ethread;
    t->stack_top = top;
    t->stack_bottom = bottom;
    // TLS data sits at the very top of the stack and the guest stack starts below it, 16-byte
    // aligned with 16 spare bytes. With top 0xD20000 and tls_size 0x24, TLS starts at 0xD1FFDC and
    // the initial esp is 0xD1FFC0.
    t->initial_esp = ((top - tls_size) & ~15u) - 16;

    uint8_t* k = (uint8_t*)guest_ptr(kpcr);
    uint8_t* e = (uint8_t*)guest_ptr(ethread);
    // All ones marks the end of the x86 exception handler chain, so the thread starts with no
    // handler registered.
    bytes_put32(k + KPCR_EXCEPTION_LIST, 0xFFFFFFFF);
    bytes_put32(k + KPCR_STACK_BASE, top);
    bytes_put32(k + KPCR_STACK_LIMIT, bottom);
    bytes_put32(k + KPCR_SELF, kpcr);
    bytes_put32(k + KPCR_SELF_PCR, kpcr);
    // The Prcb lies inside the KPCR page and its first word is the current thread, so guest code
    // reaches the ETHREAD either through this pointer or directly at KPCR_CURRENT_THREAD.
    bytes_put32(k + KPCR_PRCB, kpcr + KPCR_CURRENT_THREAD);
    bytes_put32(k + KPCR_CURRENT_THREAD, ethread);

    // The same value as KOBJ_THREAD, which makes the block a waitable dispatcher object. Its size
    // is in dwords: 68 stands for 272 bytes.
    e[ETHREAD_TYPE] = 6;
    e[ETHREAD_SIZE] = 68;
    // Both links point at the list head itself, which is how an empty list looks.
    bytes_put32(e + ETHREAD_WAIT_LIST, ethread + ETHREAD_WAIT_LIST);
    bytes_put32(e + ETHREAD_WAIT_LIST + 4, ethread + ETHREAD_WAIT_LIST);
    bytes_put32(e + ETHREAD_STACK_BASE, top);
    bytes_put32(e + ETHREAD_STACK_LIMIT, bottom);
    bytes_put32(e + ETHREAD_TLS_DATA, tls_size ? top - tls_size : 0);
    bytes_put32(e + ETHREAD_THREAD_ID, t->id);
    return t;
}

void krnl_thread_link(guest_thread* t) {
    pthread_mutex_lock(&krnl_lock);
    t->next = krnl_thread_list;
    // The release store pairs with the acquire load in krnl_thread_by_ethread: a reader that sees
    // t also sees its next and the fields filled in before linking.
    __atomic_store_n(&krnl_thread_list, t, __ATOMIC_RELEASE);
    krnl_unlock();
}

guest_thread* krnl_thread_by_ethread(uint32_t ethread) {
    for (guest_thread* t = __atomic_load_n(&krnl_thread_list, __ATOMIC_ACQUIRE); t; t = t->next)
        if (t->ethread == ethread) return t;
    return 0;
}

void krnl_thread_bind(guest_thread* t, bool set_stack_bounds) {
    host_kpcr_set(t->kpcr, t->stack_top, t->stack_bottom, set_stack_bounds);
    // Faults in guest code are reported from an alternate stack: the guest
    // stack may be the very thing that failed.
    stack_t cur;
    // Only a host thread without an alternate stack gets one; an existing one is left in place.
    if (sigaltstack(0, &cur) == 0 && (cur.ss_flags & SS_DISABLE)) {
        void* mem = malloc(KRNL_ALTSTACK_SIZE);
        if (mem) {
            stack_t ss = {};
            ss.ss_sp = mem;
            ss.ss_size = KRNL_ALTSTACK_SIZE;
            if (sigaltstack(&ss, 0) == 0) krnl_altstack = mem;
            else free(mem);
        }
    }
    krnl_self = t;
    krnl_call_log_bind(t->calls);
}


// Exit status and signal state of an ended thread; wakes its waiters.
static void krnl_thread_finish(guest_thread* t, uint32_t status) {
    pthread_mutex_lock(&krnl_lock);
    // The status goes in before the signal state, and both under the lock, so a waiter that finds
    // the thread signaled can already read its exit status.
    guest_write32(t->ethread + ETHREAD_EXIT_STATUS, status);
    guest_write32(t->ethread + ETHREAD_SIGNAL_STATE, 1);
    krnl_wake(guest_ptr(t->ethread));
    krnl_unlock();
}

// Runs the guest code in one of three forms: the entry point without arguments, a system routine
// given the start routine and its context, or the start routine given its context. A plain return
// ends the thread with status 0. krnl_thread_terminate jumps past this function, so the thread is
// not finished twice.
__attribute__((noinline)) static void krnl_thread_run(guest_thread* t, bool entry_form) {
    if (entry_form) {
        krnl_call_on_stack(t->start_routine, t->initial_esp, 0, 0);
        log_printf("[krnl] t%u entry point returned; terminating thread\n", t->id);
    } else if (t->system_routine) {
        uint32_t args[2] = {t->start_routine, t->start_context};
        krnl_call_on_stack(t->system_routine, t->initial_esp, 2, args);
    } else {
        uint32_t args[1] = {t->start_context};
        krnl_call_on_stack(t->start_routine, t->initial_esp, 1, args);
    }
    krnl_thread_finish(t, 0);
}

// Carries both start values through pthread_create's single pointer. It lives on the heap because
// the creator may return before the new thread reads it; the new thread frees it.
struct krnl_thread_start {
    guest_thread* t;
    bool entry_form;
};

static void* krnl_guest_thread_main(void* arg) {
    krnl_thread_start start = *(krnl_thread_start*)arg;
    free(arg);
    guest_thread* t = start.t;
    t->host_thread = host_current_thread_handle();
    pthread_attr_t attr;
    // pthread_attr_getstack reports the lowest address and the size, so the upper bound is their
    // sum.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* lo;
        size_t size;
        if (pthread_attr_getstack(&attr, &lo, &size) == 0)
            host_memtrace_thread_stack(t->host_thread, (uint32_t)(uintptr_t)lo, (uint32_t)((uintptr_t)lo + size));
        pthread_attr_destroy(&attr);
    }
    krnl_thread_bind(t, true);

    // A thread created suspended parks here before any guest code runs. NtResumeThread wakes the
    // same key, the record's address. The loop checks again after each wake, since a count of 2
    // needs two resumes.
    pthread_mutex_lock(&krnl_lock);
    const void* key = t;
    while (t->suspend_count != 0) krnl_wait_change(&key, 1, 0);
    krnl_unlock();

    // No unwinding through guest frames: termination jumps straight here.
    void* landing[5];
    // Returns 0 on the first pass and 1 when krnl_thread_terminate jumps back. Either way control
    // reaches the teardown below. The buffer is valid only while this frame is live, so
    // krnl_landing is cleared first.
    if (__builtin_setjmp(landing) == 0) {
        krnl_landing = landing;
        krnl_thread_run(t, start.entry_form);
    }
    krnl_landing = 0;
    krnl_self = 0;
    krnl_call_log_bind(0);
    // The stack must be disabled before it is freed, or a later signal would run on released
    // memory.
    if (krnl_altstack) {
        stack_t ss = {};
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, 0);
        free(krnl_altstack);
        krnl_altstack = 0;
    }
    return 0;
}

// Needs krnl_self and krnl_landing set, so it works only on a host thread that is running guest
// code. Waiters are woken before the jump and may run while this host thread is still tearing
// down.
void krnl_thread_terminate(uint32_t status) {
    guest_thread* t = krnl_self;
    krnl_thread_finish(t, status);
    __builtin_longjmp(krnl_landing, 1);
}

void krnl_start_host_thread(guest_thread* t, bool entry_form) {
    krnl_thread_start* start = (krnl_thread_start*)malloc(sizeof *start);
    // Preset so that a failed malloc is reported through the same path as a failed pthread_create.
    int err = ENOMEM;
    if (start) {
        start->t = t;
        start->entry_form = entry_form;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Nobody joins the host thread; its end is observed through the signal state of the
        // ETHREAD.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, KRNL_HOST_STACK);
        pthread_t thread;
        err = pthread_create(&thread, &attr, krnl_guest_thread_main, start);
        pthread_attr_destroy(&attr);
        if (err == 0) return;
        free(start);
    }
    log_fprintf(stderr, "pthread_create: %s\n", strerror(err));
    host_memory_report("guest thread creation failed");
    log_exit_now(1);
}

void krnl_start_entry_thread(uint32_t entry, uint32_t stack_size) {
    guest_thread* t = krnl_thread_create(stack_size, 0, 0);
    if (!t) {
        log_fprintf(stderr, "no guest memory for the entry thread (stack %#x)\n", stack_size);
        host_memory_report("guest thread creation failed");
        log_exit_now(1);
    }
    t->start_routine = entry;
    guest_write32(t->ethread + ETHREAD_START_ADDRESS, entry);
    krnl_thread_link(t);
    krnl_service_prepare();  // t2, before t1 can create threads of its own
    krnl_start_host_thread(t, true);
}

// ---- exports ----

// PsCreateSystemThreadEx (handle out, extension size, stack size, TLS size,
// thread id out, start routine, start context, create suspended, debugger
// thread, system routine)
uint64_t PsCreateSystemThreadEx(gate_frame*, uint32_t* a) {
    // The arguments come in a different order here: a[2] is the stack size, a[3] the TLS size and
    // a[1] the extension size.
    guest_thread* t = krnl_thread_create(a[2], a[3], a[1]);
    if (!t) return XSTATUS_NO_MEMORY;
    t->start_routine = a[5];
    t->start_context = a[6];
    t->system_routine = a[9];
    t->suspend_count = a[7] & 0xFF;  // a BOOLEAN: only its low byte is meaningful
    guest_write32(t->ethread + ETHREAD_START_ADDRESS, a[5]);
    // The handle first: with a full table the thread never starts.
    uint32_t handle = krnl_handle_alloc(KRNL_OBJECT_THREAD, (void*)(uintptr_t)t->ethread);
    if (!handle) return XSTATUS_INSUFFICIENT_RESOURCES;
    krnl_thread_link(t);
    // Handle and id are stored before the host thread starts, so the new thread can already find
    // them in guest memory.
    guest_write32(a[0], handle);
    guest_write32(a[4], t->id);
    krnl_trace_printf("[krnl] creating t%u: start %08x ctx %08x system %08x stack %x tls %x%s\n", t->id, a[5], a[6], a[9], a[2],
                      a[3], t->suspend_count ? " (suspended)" : "");
    krnl_start_host_thread(t, false);
    return XSTATUS_SUCCESS;
}

// PsTerminateSystemThread (exit status)
uint64_t PsTerminateSystemThread(gate_frame* frame, uint32_t* a) {
    guest_thread* t = krnl_self;
    if (log_verbose) krnl_trace_printf("[krnl] t%u 258 PsTerminateSystemThread(%x)  [from %08x]\n", t ? t->id : 0, a[0], frame->caller);
    // Only a guest thread's own host thread can end: on the main thread (a DPC
    // routine) it would silently end the service loop.
    if (!t || !krnl_landing) krnl_fatal(frame, "PsTerminateSystemThread outside a guest thread (t%u)", t ? t->id : 0);
    krnl_thread_terminate(a[0]);
}

// NtResumeThread (handle, previous suspend count out)
uint64_t NtResumeThread(gate_frame*, uint32_t* a) {
    krnl_handle* h = krnl_handle_lookup(a[0]);
    if (!h || !h->object) return XSTATUS_INVALID_HANDLE;
    // A thread handle holds the guest address of the ETHREAD, not the record, hence the search.
    guest_thread* t = krnl_thread_by_ethread((uint32_t)(uintptr_t)h->object);
    uint32_t previous = 0;
    pthread_mutex_lock(&krnl_lock);
    if (t) {
        previous = t->suspend_count;
        // The count stops at 0, so resuming a running thread changes nothing and reports 0.
        if (previous > 0) t->suspend_count = previous - 1;
        krnl_wake(t);
    }
    krnl_unlock();
    guest_write32(a[1], previous);
    return XSTATUS_SUCCESS;
}

uint64_t NtSuspendThread(gate_frame* frame, uint32_t*) {
    // Suspension takes effect only at thread start, in krnl_guest_thread_main; a thread already in
    // guest code has no point where it could park.
    krnl_fatal(frame, "NtSuspendThread on a running thread is not supported");
}

uint64_t NtYieldExecution(gate_frame*, uint32_t*) {
    sched_yield();
    return 0;
}

void krnl_register_thread_exports(void) {
    // Priorities are not emulated.
    krnl_register_handler(124, krnl_return_zero);  // KeQueryBasePriorityThread
    krnl_register_handler(143, krnl_return_zero);  // KeSetBasePriorityThread
    krnl_register_handler(144, krnl_return_zero);  // KeSetDisableBoostThread
    krnl_register_handler(224, NtResumeThread);
    krnl_register_handler(231, NtSuspendThread);
    krnl_register_handler(238, NtYieldExecution);
    krnl_register_handler(255, PsCreateSystemThreadEx);
    krnl_register_handler(258, PsTerminateSystemThread);
    krnl_register_handle_exports();
}
