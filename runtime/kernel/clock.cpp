// The kernel clock, timers and DPCs, and the service loop that the main
// thread runs for the rest of the process: it keeps the tick count, fires due
// timers, runs queued DPCs on a guest stack of its own and calls the tick
// callback; it also ends a run that outlives --watchdog.
//
// The loop sleeps on a condition of its own until the next 1 ms tick (ticks
// lie on a fixed grid from the clock origin, so they do not drift) or the
// earliest due timer, whichever comes first. Only what moves that moment
// earlier wakes it: a queued DPC, or a timer armed to fall due sooner.
#include "kernel/clock.h"

#include <errno.h>
#include <string.h>

#include "core/host.h"
#include "core/log.h"
#include "core/options.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"

enum : uint64_t {
    TICKS_PER_MS = 10000,
    TICKS_PER_SECOND = 10000000,
    FILETIME_UNIX_EPOCH = 116444736000000000ull,
};
enum { DISPATCH_LEVEL = 2, DPC_STACK = 0x40000, STALL_SPIN_US = 2000 };

struct timespec krnl_clock_origin;
krnl_timer_slot krnl_timer_slots[KRNL_TIMER_SLOTS];
krnl_kdpc* krnl_dpc_queue[KRNL_DPC_QUEUE];
uint32_t krnl_dpc_count;
static int krnl_watchdog_seconds;           // --watchdog, 0 = off
static void (*krnl_tick_callback)(void);    // the present step
// The service loop's sleep (on the monotonic clock once the clock family is
// registered).
static pthread_cond_t clock_loop_cond = PTHREAD_COND_INITIALIZER;
// Interrupt time the sleeping loop wakes at; 0 while it is awake. Under krnl_lock.
static uint64_t clock_loop_wake;
volatile uint32_t krnl_tick_count;
uint32_t krnl_time_increment = TICKS_PER_MS;

// ---- clocks ----

uint64_t krnl_interrupt_time(void) {
    struct timespec now;
    host_now(&now);
    int64_t ns = host_timespec_ns(&now) - host_timespec_ns(&krnl_clock_origin);
    return ns > 0 ? (uint64_t)ns / 100 : 0;
}

uint64_t krnl_system_time(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (uint64_t)now.tv_sec * TICKS_PER_SECOND + (uint64_t)now.tv_nsec / 100 + FILETIME_UNIX_EPOCH;
}

uint64_t krnl_timeout_interval(int64_t value) {
    if (value < 0) return value == INT64_MIN ? (uint64_t)INT64_MAX : (uint64_t)-value;
    if (value == 0) return 0;
    uint64_t now = krnl_system_time();
    return (uint64_t)value > now ? (uint64_t)value - now : 0;
}

// A century: longer intervals (a relative 0x8000000000000000 is a common
// spelling of "for ever") would overflow the nanosecond arithmetic of the
// host's sleeps and end them at once.
static const uint64_t CLOCK_LONGEST_INTERVAL = 100ull * 365 * 86400 * TICKS_PER_SECOND;

// t moved on by interval (100 ns units).
static void clock_add_interval(struct timespec* t, uint64_t interval) {
    t->tv_sec += (time_t)(interval / TICKS_PER_SECOND);
    t->tv_nsec += (long)(interval % TICKS_PER_SECOND) * 100;
    if (t->tv_nsec >= 1000000000) {
        t->tv_sec++;
        t->tv_nsec -= 1000000000;
    }
}

void krnl_deadline_after(uint64_t interval, struct timespec* deadline) {
    if (interval > CLOCK_LONGEST_INTERVAL) interval = CLOCK_LONGEST_INTERVAL;
    host_now(deadline);
    clock_add_interval(deadline, interval);
}

uint64_t KeQueryInterruptTime(gate_frame*, uint32_t*) { return krnl_interrupt_time(); }

uint64_t KeQuerySystemTime(gate_frame*, uint32_t* args) {
    uint64_t t = krnl_system_time();
    if (args[0]) memcpy((void*)(uintptr_t)args[0], &t, sizeof t);
    return 0;
}

uint64_t KeDelayExecutionThread(gate_frame*, uint32_t* args) {
    if (!args[2]) return 0;
    int64_t value;
    memcpy(&value, (const void*)(uintptr_t)args[2], sizeof value);
    struct timespec deadline;
    krnl_deadline_after(krnl_timeout_interval(value), &deadline);
    host_sleep_until(&deadline);
    return 0;
}

uint64_t KeStallExecutionProcessor(gate_frame*, uint32_t* args) {
    uint32_t us = args[0];
    struct timespec deadline;
    krnl_deadline_after((uint64_t)us * 10, &deadline);
    if (us >= STALL_SPIN_US) {
        host_sleep_until(&deadline);
        return 0;
    }
    for (;;) {
        struct timespec now;
        host_now(&now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) break;
        __builtin_ia32_pause();
    }
    return 0;
}

// ---- timers ----

uint64_t KeInitializeTimerEx(gate_frame*, uint32_t* args) {
    krnl_ktimer* t = (krnl_ktimer*)(uintptr_t)args[0];
    krnl_object_header_init(&t->header, args[1] == 1 ? KOBJ_SYNCHRONIZATION_TIMER : KOBJ_NOTIFICATION_TIMER, 10, 0);
    t->due_time = 0;
    t->list_flink = t->list_blink = 0;
    t->dpc = 0;
    t->period = 0;
    return 0;
}

uint64_t KeSetTimer(gate_frame* frame, uint32_t* args) {
    krnl_ktimer* t = (krnl_ktimer*)(uintptr_t)args[0];
    uint64_t interval = krnl_timeout_interval((int64_t)((uint64_t)args[2] << 32 | args[1]));
    pthread_mutex_lock(&krnl_lock);
    krnl_timer_slot* slot = 0;
    int was_set = 0;
    for (int i = 0; i < KRNL_TIMER_SLOTS && !slot; i++)
        if (krnl_timer_slots[i].timer == t) slot = &krnl_timer_slots[i], was_set = 1;
    for (int i = 0; i < KRNL_TIMER_SLOTS && !slot; i++)
        if (!krnl_timer_slots[i].timer) slot = &krnl_timer_slots[i];
    if (!slot) {
        krnl_unlock();
        krnl_fatal(frame, "timer table full");
    }
    slot->timer = t;
    slot->due = krnl_interrupt_time() + interval;
    t->header.signal_state = 0;
    t->dpc = args[3];
    t->period = 0;
    // Nobody waiting on the timer can be satisfied by its reset; the loop
    // must hear of a due time before the one it sleeps to.
    if (slot->due < clock_loop_wake) pthread_cond_signal(&clock_loop_cond);
    krnl_unlock();
    return (uint64_t)was_set;
}

uint64_t KeCancelTimer(gate_frame*, uint32_t* args) {
    krnl_ktimer* t = (krnl_ktimer*)(uintptr_t)args[0];
    int found = 0;
    pthread_mutex_lock(&krnl_lock);
    for (int i = 0; i < KRNL_TIMER_SLOTS; i++) {
        if (krnl_timer_slots[i].timer == t) {
            krnl_timer_slots[i].timer = 0;
            found = 1;
        }
    }
    krnl_unlock();
    return (uint64_t)found;
}

// ---- DPCs ----

uint64_t KeInitializeDpc(gate_frame*, uint32_t* args) {
    krnl_kdpc* d = (krnl_kdpc*)(uintptr_t)args[0];
    memset(d, 0, sizeof *d);
    d->type = KRNL_DPC_TYPE;
    d->deferred_routine = args[1];
    d->deferred_context = args[2];
    return 0;
}

// Under krnl_lock.
static int clock_queue_dpc(krnl_kdpc* d, uint32_t argument1, uint32_t argument2) {
    if (d->inserted || krnl_dpc_count >= KRNL_DPC_QUEUE) return 0;
    d->inserted = 1;
    d->system_argument1 = argument1;
    d->system_argument2 = argument2;
    krnl_dpc_queue[krnl_dpc_count++] = d;
    if (clock_loop_wake) pthread_cond_signal(&clock_loop_cond);
    return 1;
}

uint64_t KeInsertQueueDpc(gate_frame*, uint32_t* args) {
    pthread_mutex_lock(&krnl_lock);
    int queued = clock_queue_dpc((krnl_kdpc*)(uintptr_t)args[0], args[1], args[2]);
    krnl_unlock();
    return (uint64_t)queued;
}

uint64_t KeRemoveQueueDpc(gate_frame*, uint32_t* args) {
    krnl_kdpc* d = (krnl_kdpc*)(uintptr_t)args[0];
    int found = 0;
    pthread_mutex_lock(&krnl_lock);
    for (uint32_t i = 0; i < krnl_dpc_count; i++) {
        if (krnl_dpc_queue[i] == d) {
            krnl_dpc_queue[i] = krnl_dpc_queue[--krnl_dpc_count];
            d->inserted = 0;
            found = 1;
            break;
        }
    }
    krnl_unlock();
    return (uint64_t)found;
}

void krnl_fire_timers(uint64_t now) {
    for (int i = 0; i < KRNL_TIMER_SLOTS; i++) {
        krnl_timer_slot* s = &krnl_timer_slots[i];
        if (!s->timer || s->due > now) continue;
        krnl_ktimer* t = s->timer;
        t->header.signal_state = 1;
        if (t->dpc) {
            uint64_t st = krnl_system_time();
            clock_queue_dpc((krnl_kdpc*)(uintptr_t)t->dpc, (uint32_t)st, (uint32_t)(st >> 32));
        }
        if (t->period <= 0) s->timer = 0;
        else s->due += (uint64_t)t->period * TICKS_PER_MS;
        krnl_wake(t);
    }
}

uint32_t krnl_take_dpcs(krnl_dpc_call* taken) {
    uint32_t n = krnl_dpc_count;
    for (uint32_t i = 0; i < n; i++) {
        krnl_kdpc* d = krnl_dpc_queue[i];
        taken[i] = {d->deferred_routine,
                    {(uint32_t)(uintptr_t)d, d->deferred_context, d->system_argument1, d->system_argument2}};
        d->inserted = 0;
    }
    krnl_dpc_count = 0;
    return n;
}

// ---- the service loop ----

[[noreturn]] static void clock_watchdog(void) {
    krnl_trace_printf("[watchdog] %d s elapsed without exit; sampling guest threads\n", krnl_watchdog_seconds);
    pthread_mutex_lock(&krnl_lock);
    guest_thread* t = krnl_thread_list;
    krnl_unlock();
    for (; t; t = t->next) {
        const krnl_dispatcher_header* e = (const krnl_dispatcher_header*)(uintptr_t)t->ethread;
        if (!t->host_thread || __atomic_load_n(&e->signal_state, __ATOMIC_ACQUIRE) != 0) continue;
        host_sample_thread(t->host_thread, t->id);
        struct timespec pause;
        krnl_deadline_after(200 * TICKS_PER_MS, &pause);
        host_sleep_until(&pause);
    }
    log_exit_now(4);
}

// The DPC record: DPC routines and the tick callback run as this thread on
// the main thread. Made right after the entry thread's record, before that
// thread runs, so that it is always t2.
static guest_thread* clock_dpc_thread;

void krnl_service_prepare(void) {
    if (clock_dpc_thread) return;
    guest_thread* t = krnl_thread_create(DPC_STACK, 0, 0);
    if (!t) krnl_fatal(0, "no guest memory for the DPC thread");
    krnl_thread_bind(t, false);
    *(uint8_t*)(uintptr_t)(t->kpcr + KPCR_IRQL) = DISPATCH_LEVEL;
    clock_dpc_thread = t;
}

void krnl_set_tick_callback(void (*callback)(void)) { krnl_tick_callback = callback; }

// The earliest due time of an armed timer, UINT64_MAX when none is. Under krnl_lock.
static uint64_t clock_next_due(void) {
    uint64_t next = UINT64_MAX;
    for (const krnl_timer_slot& s : krnl_timer_slots)
        if (s.timer && s.due < next) next = s.due;
    return next;
}

static struct timespec clock_monotonic_at(uint64_t interrupt_time) {
    struct timespec t = krnl_clock_origin;
    clock_add_interval(&t, interrupt_time);
    return t;
}

// Under krnl_lock: sleeps until the interrupt time tick, a queued DPC or the
// earliest due timer. The last stretch before a timer's due time is spun
// (host_sleep_until), so that its waiters see it fire on time.
static void clock_loop_sleep(uint64_t tick) {
    const uint64_t spin = HOST_SLEEP_SPIN_NS / 100;
    while (krnl_dpc_count == 0) {
        uint64_t due = clock_next_due();
        uint64_t until = due < tick ? due : tick;
        uint64_t now = krnl_interrupt_time();
        if (now >= until) break;
        uint64_t sleep_to = due < tick && until > spin ? until - spin : until;
        if (now >= sleep_to) {
            krnl_unlock();
            struct timespec t = clock_monotonic_at(until);
            host_sleep_until(&t);
            pthread_mutex_lock(&krnl_lock);
            continue;
        }
        clock_loop_wake = until;
        struct timespec deadline = clock_monotonic_at(sleep_to);
        host_cond_wait_until(&clock_loop_cond, &krnl_lock, &deadline);
    }
    clock_loop_wake = 0;
}

void krnl_service_loop(void) {
    krnl_watchdog_seconds = options_get()->watchdog;
    krnl_service_prepare();
    guest_thread* dpc_thread = clock_dpc_thread;
    static krnl_dpc_call taken[KRNL_DPC_QUEUE];
    uint64_t next_tick = (krnl_interrupt_time() / TICKS_PER_MS + 1) * TICKS_PER_MS;
    for (;;) {
        pthread_mutex_lock(&krnl_lock);
        clock_loop_sleep(next_tick);
        uint64_t now = krnl_interrupt_time();
        krnl_tick_count = (uint32_t)(now / TICKS_PER_MS);
        if (krnl_watchdog_seconds != 0 && now / TICKS_PER_SECOND >= (uint64_t)krnl_watchdog_seconds) {
            krnl_unlock();
            clock_watchdog();
        }
        krnl_fire_timers(now);
        uint32_t n = krnl_take_dpcs(taken);
        krnl_unlock();
        krnl_calls_review();
        // The next tick on the grid; ticks missed while the loop was busy
        // are not caught up.
        if (now >= next_tick) next_tick = (now / TICKS_PER_MS + 1) * TICKS_PER_MS;
        for (uint32_t i = 0; i < n; i++)
            krnl_call_on_stack(taken[i].routine, dpc_thread->initial_esp, 4, taken[i].arguments);
        if (krnl_tick_callback) krnl_tick_callback();
    }
}

void krnl_register_clock_exports(void) {
    host_cond_init(&clock_loop_cond);
    host_now(&krnl_clock_origin);
    static const struct {
        uint32_t ordinal;
        krnl_handler handler;
    } table[] = {
        {97, KeCancelTimer},
        {99, KeDelayExecutionThread},
        {107, KeInitializeDpc},
        {113, KeInitializeTimerEx},
        {119, KeInsertQueueDpc},
        {125, KeQueryInterruptTime},
        {128, KeQuerySystemTime},
        {137, KeRemoveQueueDpc},
        {149, KeSetTimer},
        {151, KeStallExecutionProcessor},
    };
    for (const auto& e : table) krnl_register_handler(e.ordinal, e.handler);
    krnl_register_data_export(156, (uint32_t)(uintptr_t)&krnl_tick_count);
    krnl_register_data_export(157, (uint32_t)(uintptr_t)&krnl_time_increment);
}
