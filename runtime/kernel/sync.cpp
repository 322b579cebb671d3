// Kernel synchronisation: events, semaphores, mutants, critical sections and
// the one wait. Every dispatcher state lives in its Xbox layout (in guest
// memory when the game passes it by address) and changes under krnl_lock;
// every change that can satisfy a waiter wakes the threads that wait on what
// changed (krnl_wake), and each of them checks its own condition again.
//
// A waiting thread sleeps on a condition variable of its own, listed with
// what it waits on: a change wakes only those threads, never the others nor
// the service loop (which has its own, kernel/clock.cpp). The wake-ups are
// signalled once krnl_unlock has let the lock go, so that a woken thread
// does not at once block on the lock that its waker still holds.
#include "kernel/sync.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include "core/fs_patch.h"
#include "core/guest.h"
#include "core/host.h"
#include "core/log.h"
#include "core/xstatus.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/handle.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"

pthread_mutex_t krnl_lock = PTHREAD_MUTEX_INITIALIZER;

enum { DISPATCH_LEVEL = 2 };

void krnl_object_header_init(krnl_dispatcher_header* h, uint8_t type, uint8_t size, int32_t signal_state) {
    h->type = type;
    h->absolute = 0;
    h->size = size;
    h->inserted = 0;
    h->signal_state = signal_state;
    h->wait_list_flink = (uint32_t)(uintptr_t)&h->wait_list_flink;
    h->wait_list_blink = (uint32_t)(uintptr_t)&h->wait_list_flink;
}

uint32_t krnl_caller_ethread(void) {
    uint32_t kpcr = host_kpcr_get();
    return kpcr ? *(const uint32_t*)(uintptr_t)(kpcr + KPCR_CURRENT_THREAD) : 0;
}

// ---- waiting threads ----

// One per host thread that ever waited; never freed, so that the list may
// hold it while its thread sleeps and a thread's end leaves nothing behind
// that a waker could still reach.
struct sync_waiter {
    pthread_cond_t cond;
    const void* const* keys;   // what it waits on
    uint32_t count;
    uint32_t woken;
    sync_waiter* next;
    sync_waiter* prev;
};
static sync_waiter* sync_waiting;   // under krnl_lock
static __thread sync_waiter* sync_self;
// Woken under the lock, signalled by krnl_unlock; a wake-up past the room
// is signalled at once.
enum { SYNC_PENDING_MAX = 64 };
static sync_waiter* sync_pending[SYNC_PENDING_MAX];
static uint32_t sync_pending_count;

// Under krnl_lock: signals the pending wake-ups now.
static void sync_signal_pending(void) {
    for (uint32_t i = 0; i < sync_pending_count; i++) pthread_cond_signal(&sync_pending[i]->cond);
    sync_pending_count = 0;
}

void krnl_unlock(void) {
    sync_waiter* wake[SYNC_PENDING_MAX];
    uint32_t n = sync_pending_count;
    memcpy(wake, sync_pending, n * sizeof wake[0]);
    sync_pending_count = 0;
    pthread_mutex_unlock(&krnl_lock);
    // A block outlives its thread's wait, so a late signal is harmless: its
    // thread wakes once for nothing and sleeps again.
    for (uint32_t i = 0; i < n; i++) pthread_cond_signal(&wake[i]->cond);
}

static sync_waiter* sync_waiter_self(void) {
    sync_waiter* w = sync_self;
    if (w) return w;
    w = (sync_waiter*)calloc(1, sizeof *w);
    if (!w) {
        krnl_unlock();
        krnl_fatal(0, "out of host memory for a wait");
    }
    host_cond_init(&w->cond);
    sync_self = w;
    return w;
}

int krnl_wait_change(const void* const* keys, uint32_t count, const struct timespec* deadline) {
    sync_signal_pending();   // the wait lets the lock go without krnl_unlock
    sync_waiter* w = sync_waiter_self();
    w->keys = keys;
    w->count = count;
    w->woken = 0;
    w->prev = 0;
    w->next = sync_waiting;
    if (sync_waiting) sync_waiting->prev = w;
    sync_waiting = w;
    int r = 0;
    while (!w->woken && r != ETIMEDOUT)
        r = deadline ? host_cond_wait_until(&w->cond, &krnl_lock, deadline) : pthread_cond_wait(&w->cond, &krnl_lock);
    if (w->prev) w->prev->next = w->next;
    else sync_waiting = w->next;
    if (w->next) w->next->prev = w->prev;
    return w->woken ? 0 : ETIMEDOUT;
}

void krnl_wake(const void* key) {
    for (sync_waiter* w = sync_waiting; w; w = w->next) {
        if (w->woken) continue;
        for (uint32_t i = 0; i < w->count; i++) {
            if (w->keys[i] == key) {
                w->woken = 1;
                if (sync_pending_count < SYNC_PENDING_MAX) sync_pending[sync_pending_count++] = w;
                else pthread_cond_signal(&w->cond);
                break;
            }
        }
    }
}

// ---- the wait ----

static int sync_available(const krnl_dispatcher_header* h, uint32_t caller) {
    if (h->signal_state > 0) return 1;
    return h->type == KOBJ_MUTANT && ((const krnl_mutant*)h)->owner == caller;
}

static void sync_satisfy(krnl_dispatcher_header* h, uint32_t caller) {
    switch (h->type) {
    case KOBJ_SYNCHRONIZATION_EVENT:
    case KOBJ_SYNCHRONIZATION_TIMER: h->signal_state = 0; break;
    case KOBJ_SEMAPHORE: h->signal_state--; break;
    case KOBJ_MUTANT:
        h->signal_state--;
        ((krnl_mutant*)h)->owner = caller;
        break;
    default: break;   // notification events and timers, threads stay signalled
    }
}

// One check under krnl_lock: the satisfied index, 0 for wait all, or -1.
static int sync_try_satisfy(krnl_dispatcher_header** objects, uint32_t count, int wait_all, uint32_t caller) {
    if (!wait_all) {
        for (uint32_t i = 0; i < count; i++) {
            if (sync_available(objects[i], caller)) {
                sync_satisfy(objects[i], caller);
                return (int)i;
            }
        }
        return -1;
    }
    for (uint32_t i = 0; i < count; i++)
        if (!sync_available(objects[i], caller)) return -1;
    for (uint32_t i = 0; i < count; i++) sync_satisfy(objects[i], caller);
    return 0;
}

uint32_t krnl_wait_for_objects_as(uint32_t caller, krnl_dispatcher_header** objects, uint32_t count, int wait_all,
                                  const int64_t* timeout) {
    struct timespec deadline;
    if (timeout) krnl_deadline_after(krnl_timeout_interval(*timeout), &deadline);
    pthread_mutex_lock(&krnl_lock);
    int timed_out = 0;
    for (;;) {
        // Checked once more after a timed-out wait, so that a signal that
        // arrives right at the deadline is not lost.
        int r = sync_try_satisfy(objects, count, wait_all, caller);
        if (r >= 0) {
            krnl_unlock();
            return (uint32_t)r;
        }
        if (timed_out) break;
        if (krnl_wait_change((const void* const*)objects, count, timeout ? &deadline : 0) == ETIMEDOUT) timed_out = 1;
    }
    krnl_unlock();
    return XSTATUS_TIMEOUT;
}

uint32_t krnl_wait_for_objects(krnl_dispatcher_header** objects, uint32_t count, int wait_all, const int64_t* timeout) {
    return krnl_wait_for_objects_as(krnl_caller_ethread(), objects, count, wait_all, timeout);
}

// ---- helpers ----

static int32_t sync_set(krnl_dispatcher_header* h, int32_t state) { return krnl_object_set_signal(h, state); }

// The dispatcher object of a valid handle of one of the given kinds (mask of
// 1 << kind); 0 with the status in *status otherwise.
static krnl_dispatcher_header* sync_handle_object(uint32_t handle, uint32_t kinds, uint32_t* status) {
    krnl_handle* e = krnl_handle_lookup(handle);
    if (!e || !e->object) {
        *status = XSTATUS_INVALID_HANDLE;
        return 0;
    }
    if (!(kinds & (1u << e->kind))) {
        *status = XSTATUS_OBJECT_TYPE_MISMATCH;
        return 0;
    }
    *status = 0;
    return (krnl_dispatcher_header*)e->object;
}

enum {
    KINDS_EVENT = 1u << KRNL_OBJECT_EVENT,
    KINDS_SEMAPHORE = 1u << KRNL_OBJECT_SEMAPHORE,
    KINDS_MUTANT = 1u << KRNL_OBJECT_MUTANT,
    KINDS_WAITABLE = (1u << KRNL_OBJECT_EVENT) | (1u << KRNL_OBJECT_SEMAPHORE) | (1u << KRNL_OBJECT_MUTANT) |
                     (1u << KRNL_OBJECT_THREAD),
};

// A BOOLEAN argument travels in a dword whose upper bytes are not defined.
static int sync_boolean(uint32_t value) { return (value & 0xFF) != 0; }

// A full handle table fails the creation and writes no handle: a success with
// handle 0 would leave the game holding what it takes for a valid object.
static uint32_t sync_create(uint32_t handle_out, uint32_t kind, krnl_dispatcher_header* object) {
    uint32_t handle = krnl_handle_alloc(kind, object);
    if (!handle) {
        free(object);  // the header begins every object made here
        return XSTATUS_INSUFFICIENT_RESOURCES;
    }
    guest_write32(handle_out, handle);
    return 0;
}

// ---- events ----

uint64_t NtCreateEvent(gate_frame*, uint32_t* args) {
    krnl_dispatcher_header* e = (krnl_dispatcher_header*)calloc(1, sizeof(krnl_dispatcher_header));
    if (!e) krnl_fatal(0, "out of host memory for an event");
    krnl_object_header_init(e, args[2] != 0 ? KOBJ_SYNCHRONIZATION_EVENT : KOBJ_NOTIFICATION_EVENT, 4,
                            sync_boolean(args[3]));
    return sync_create(args[0], KRNL_OBJECT_EVENT, e);
}

uint64_t NtSetEvent(gate_frame*, uint32_t* args) {
    uint32_t status;
    krnl_dispatcher_header* e = sync_handle_object(args[0], KINDS_EVENT, &status);
    if (!e) return status;
    guest_write32(args[1], (uint32_t)sync_set(e, 1));
    return 0;
}

uint64_t NtClearEvent(gate_frame*, uint32_t* args) {
    uint32_t status;
    krnl_dispatcher_header* e = sync_handle_object(args[0], KINDS_EVENT, &status);
    if (!e) return status;
    sync_set(e, 0);
    return 0;
}

uint64_t NtPulseEvent(gate_frame*, uint32_t* args) {
    uint32_t status;
    krnl_dispatcher_header* e = sync_handle_object(args[0], KINDS_EVENT, &status);
    if (!e) return status;
    int32_t old = sync_set(e, 1);
    sched_yield();
    sync_set(e, 0);
    guest_write32(args[1], (uint32_t)old);
    return 0;
}

uint64_t KeSetEvent(gate_frame*, uint32_t* args) {
    return (uint32_t)sync_set((krnl_dispatcher_header*)(uintptr_t)args[0], 1);
}

// ---- semaphores ----

uint64_t NtCreateSemaphore(gate_frame*, uint32_t* args) {
    krnl_semaphore* s = (krnl_semaphore*)calloc(1, sizeof(krnl_semaphore));
    if (!s) krnl_fatal(0, "out of host memory for a semaphore");
    krnl_object_header_init(&s->header, KOBJ_SEMAPHORE, 5, (int32_t)args[2]);
    s->limit = (int32_t)args[3];
    return sync_create(args[0], KRNL_OBJECT_SEMAPHORE, &s->header);
}

// Adds to a semaphore's count unless that passes the limit; the old count.
static uint32_t sync_semaphore_release(krnl_semaphore* s, int32_t count, int32_t* previous) {
    pthread_mutex_lock(&krnl_lock);
    int32_t old = s->header.signal_state;
    uint32_t status = 0;
    if ((int64_t)old + count > s->limit) status = XSTATUS_SEMAPHORE_LIMIT_EXCEEDED;
    else s->header.signal_state = old + count;
    krnl_wake(s);
    krnl_unlock();
    *previous = old;
    return status;
}

uint64_t NtReleaseSemaphore(gate_frame*, uint32_t* args) {
    uint32_t status;
    krnl_semaphore* s = (krnl_semaphore*)sync_handle_object(args[0], KINDS_SEMAPHORE, &status);
    if (!s) return status;
    int32_t old;
    status = sync_semaphore_release(s, (int32_t)args[1], &old);
    guest_write32(args[2], (uint32_t)old);
    return status;
}

// ---- mutants ----

uint64_t NtCreateMutant(gate_frame*, uint32_t* args) {
    krnl_mutant* m = (krnl_mutant*)calloc(1, sizeof(krnl_mutant));
    if (!m) krnl_fatal(0, "out of host memory for a mutant");
    int owned = sync_boolean(args[2]);
    krnl_object_header_init(&m->header, KOBJ_MUTANT, 8, owned ? 0 : 1);
    m->owner = owned ? krnl_caller_ethread() : 0;
    return sync_create(args[0], KRNL_OBJECT_MUTANT, &m->header);
}

uint32_t krnl_mutant_release(krnl_mutant* m, uint32_t caller, int32_t* previous) {
    pthread_mutex_lock(&krnl_lock);
    if (m->owner != caller || m->header.signal_state > 0) {
        krnl_unlock();
        return XSTATUS_MUTANT_NOT_OWNED;
    }
    int32_t old = m->header.signal_state;
    m->header.signal_state = old + 1;
    if (m->header.signal_state >= 1) {
        m->header.signal_state = 1;
        m->owner = 0;
    }
    krnl_wake(m);
    krnl_unlock();
    if (previous) *previous = old;
    return 0;
}

uint64_t NtReleaseMutant(gate_frame*, uint32_t* args) {
    uint32_t status;
    krnl_mutant* m = (krnl_mutant*)sync_handle_object(args[0], KINDS_MUTANT, &status);
    if (!m) return status;
    int32_t old;
    status = krnl_mutant_release(m, krnl_caller_ethread(), &old);
    if (status == 0) guest_write32(args[1], (uint32_t)old);
    return status;
}

// ---- waits ----

static const int64_t* sync_timeout(uint32_t address) { return (const int64_t*)(uintptr_t)address; }

uint64_t KeWaitForSingleObject(gate_frame*, uint32_t* args) {
    krnl_dispatcher_header* h = (krnl_dispatcher_header*)(uintptr_t)args[0];
    return krnl_wait_for_objects(&h, 1, 0, sync_timeout(args[4]));
}

static uint32_t sync_wait_handle(uint32_t handle, uint32_t timeout) {
    uint32_t status;
    krnl_dispatcher_header* h = sync_handle_object(handle, KINDS_WAITABLE, &status);
    if (!h) return status;
    return krnl_wait_for_objects(&h, 1, 0, sync_timeout(timeout));
}

uint64_t NtWaitForSingleObject(gate_frame*, uint32_t* args) { return sync_wait_handle(args[0], args[2]); }

uint64_t NtWaitForSingleObjectEx(gate_frame*, uint32_t* args) { return sync_wait_handle(args[0], args[3]); }

uint64_t NtWaitForMultipleObjectsEx(gate_frame*, uint32_t* args) {
    uint32_t count = args[0];
    if (count > KRNL_MAXIMUM_WAIT_OBJECTS) count = KRNL_MAXIMUM_WAIT_OBJECTS;
    if (count == 0) return XSTATUS_INVALID_PARAMETER;   // a wait on nothing would never end
    const uint32_t* handles = (const uint32_t*)(uintptr_t)args[1];
    krnl_dispatcher_header* objects[KRNL_MAXIMUM_WAIT_OBJECTS];
    for (uint32_t i = 0; i < count; i++) {
        uint32_t status;
        objects[i] = sync_handle_object(handles[i], KINDS_WAITABLE, &status);
        if (!objects[i]) return status;
    }
    return krnl_wait_for_objects(objects, count, args[2] == 0, sync_timeout(args[5]));
}

uint64_t NtSignalAndWaitForSingleObjectEx(gate_frame* frame, uint32_t* args) {
    krnl_handle* s = krnl_handle_lookup(args[0]);
    if (!s || !s->object) return XSTATUS_INVALID_HANDLE;
    uint32_t status;
    krnl_dispatcher_header* w = sync_handle_object(args[1], KINDS_WAITABLE, &status);
    if (!w) return status;
    krnl_dispatcher_header* h = (krnl_dispatcher_header*)s->object;
    switch (s->kind) {
    case KRNL_OBJECT_MUTANT: krnl_mutant_release((krnl_mutant*)h, krnl_caller_ethread(), 0); break;
    case KRNL_OBJECT_SEMAPHORE: {
        krnl_semaphore* sem = (krnl_semaphore*)h;
        pthread_mutex_lock(&krnl_lock);
        if (sem->header.signal_state < sem->limit) sem->header.signal_state++;
        krnl_wake(sem);
        krnl_unlock();
        break;
    }
    case KRNL_OBJECT_EVENT: sync_set(h, 1); break;
    default: krnl_fatal(frame, "NtSignalAndWait on handle type %d", (int)s->kind);
    }
    return krnl_wait_for_objects(&w, 1, 0, sync_timeout(args[4]));
}

// ---- critical sections ----

uint64_t RtlInitializeCriticalSection(gate_frame*, uint32_t* args) {
    krnl_critical_section* cs = (krnl_critical_section*)(uintptr_t)args[0];
    krnl_object_header_init(&cs->header, KOBJ_SYNCHRONIZATION_EVENT, 4, 0);
    cs->lock_count = -1;
    cs->recursion_count = 0;
    cs->owning_thread = 0;
    return 0;
}

uint64_t RtlEnterCriticalSection(gate_frame*, uint32_t* args) {
    krnl_critical_section* cs = (krnl_critical_section*)(uintptr_t)args[0];
    uint32_t caller = krnl_caller_ethread();
    pthread_mutex_lock(&krnl_lock);
    const void* key = cs;
    while (cs->owning_thread != 0 && cs->owning_thread != caller) krnl_wait_change(&key, 1, 0);
    cs->owning_thread = caller;
    cs->lock_count++;
    cs->recursion_count++;
    krnl_unlock();
    return 0;
}

uint64_t RtlLeaveCriticalSection(gate_frame*, uint32_t* args) {
    krnl_critical_section* cs = (krnl_critical_section*)(uintptr_t)args[0];
    pthread_mutex_lock(&krnl_lock);
    cs->lock_count--;
    if (cs->recursion_count <= 1) {
        cs->recursion_count = 0;
        cs->owning_thread = 0;
        krnl_wake(cs);
    } else {
        cs->recursion_count--;
    }
    krnl_unlock();
    return 0;
}

// ---- IRQL: stored and returned, blocks nothing ----

static uint8_t* sync_irql_byte(void) {
    uint32_t kpcr = host_kpcr_get();
    return kpcr ? (uint8_t*)(uintptr_t)(kpcr + KPCR_IRQL) : 0;
}

static uint32_t sync_swap_irql(uint32_t irql) {
    uint8_t* p = sync_irql_byte();
    if (!p) return 0;
    uint8_t old = *p;
    *p = (uint8_t)irql;
    return old;
}

uint64_t KfRaiseIrql(gate_frame*, uint32_t* args) { return sync_swap_irql(args[0]); }

uint64_t KfLowerIrql(gate_frame*, uint32_t* args) {
    sync_swap_irql(args[0]);
    return 0;
}

uint64_t KeRaiseIrqlToDpcLevel(gate_frame*, uint32_t*) { return sync_swap_irql(DISPATCH_LEVEL); }

void krnl_register_sync_exports(void) {
    static const struct {
        uint32_t ordinal;
        krnl_handler handler;
    } table[] = {
        {129, KeRaiseIrqlToDpcLevel},
        {145, KeSetEvent},
        {159, KeWaitForSingleObject},
        {160, KfRaiseIrql},
        {161, KfLowerIrql},
        {186, NtClearEvent},
        {189, NtCreateEvent},
        {192, NtCreateMutant},
        {193, NtCreateSemaphore},
        {205, NtPulseEvent},
        {221, NtReleaseMutant},
        {222, NtReleaseSemaphore},
        {225, NtSetEvent},
        {230, NtSignalAndWaitForSingleObjectEx},
        {233, NtWaitForSingleObject},
        {234, NtWaitForSingleObjectEx},
        {235, NtWaitForMultipleObjectsEx},
        {277, RtlEnterCriticalSection},
        {291, RtlInitializeCriticalSection},
        {294, RtlLeaveCriticalSection},
    };
    for (const auto& e : table) krnl_register_handler(e.ordinal, e.handler);
}
