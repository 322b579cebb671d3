// The wait rules on dispatcher objects in their Xbox layout, driven by host
// threads that pose as guest threads through fake KPCR/ETHREAD blocks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/fs_patch.h"
#include "core/host.h"
#include "core/log.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"
#include "kernel/sync.h"
#include "core/xstatus.h"

namespace {

// A fake guest identity: a KPCR page whose current-thread word names an ETHREAD.
struct fake_thread {
    alignas(16) uint8_t kpcr[0x100];
    alignas(16) uint8_t ethread[0x140];
    // Writes the ETHREAD address at offset 0x28 of the KPCR block and makes that block the calling
    // host thread's own. The object must outlive its use, so users unbind with host_kpcr_set(0,
    // ...) before it goes out of scope.
    void bind() {
        memset(kpcr, 0, sizeof kpcr);
        uint32_t e = (uint32_t)(uintptr_t)ethread;
        memcpy(kpcr + 0x28, &e, 4);
        host_kpcr_set((uint32_t)(uintptr_t)kpcr, 0, 0, false);
    }
    // The same value that krnl_caller_ethread returns on a thread bound to this object.
    uint32_t id() const { return (uint32_t)(uintptr_t)ethread; }
};

double now_ms() {
    struct timespec t;
    host_now(&t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// ms must stay below 1000: nanosleep rejects a nanosecond part of a full second or more and would
// return without sleeping.
void sleep_ms(int ms) {
    struct timespec t = {0, ms * 1000000L};
    nanosleep(&t, 0);
}

// The size is 4 whatever the type; tests on semaphores and mutants set up their larger objects
// themselves.
krnl_dispatcher_header make(uint8_t type, int32_t state) {
    krnl_dispatcher_header h;
    krnl_object_header_init(&h, type, 4, state);
    return h;
}

// Most tests call krnl_wait_for_objects_as, whose first argument names the waiting thread, so one
// host thread can play several guest threads. Only the exports that look up their caller need a
// bound fake_thread. The suite sets up the clock once, before any timed wait.
class Sync : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        krnl_register_clock_exports();   // the clock origin and the loop's condition
        host_now(&krnl_clock_origin);
    }
};

// A pointer to 0 turns a wait into a poll: it succeeds now or times out. A null pointer instead
// waits without limit.
const int64_t zero_timeout = 0;

TEST_F(Sync, HeaderPointsItsWaitListAtItself) {
    krnl_dispatcher_header h = make(KOBJ_NOTIFICATION_EVENT, 1);
    EXPECT_EQ(h.wait_list_flink, (uint32_t)(uintptr_t)&h.wait_list_flink);
    // Both links hold the address of the forward link, which is how an empty list looks.
    EXPECT_EQ(h.wait_list_blink, (uint32_t)(uintptr_t)&h.wait_list_flink);
    EXPECT_EQ(h.size, 4);
}

TEST_F(Sync, ZeroTimeoutOnUnsignalledEventTimesOutAtOnce) {
    krnl_dispatcher_header e = make(KOBJ_NOTIFICATION_EVENT, 0);
    krnl_dispatcher_header* o[] = {&e};
    double t0 = now_ms();
    EXPECT_EQ(krnl_wait_for_objects_as(1, o, 1, 0, &zero_timeout), (uint32_t)XSTATUS_TIMEOUT);
    EXPECT_LT(now_ms() - t0, 100.0);
}

// What each kind of object looks like after one satisfied wait.
TEST_F(Sync, SatisfyingChangesEachTypeAsTheKernelDoes) {
    struct row {
        uint8_t type;
        int32_t before, after;
    } rows[] = {
        {KOBJ_NOTIFICATION_EVENT, 1, 1},  {KOBJ_SYNCHRONIZATION_EVENT, 1, 0}, {KOBJ_SEMAPHORE, 3, 2},
        {KOBJ_THREAD, 1, 1},              {KOBJ_NOTIFICATION_TIMER, 1, 1},    {KOBJ_SYNCHRONIZATION_TIMER, 1, 0},
        {KOBJ_MUTANT, 1, 0},
    };
    for (const row& r : rows) {
        // One mutant serves for every row because each wait works through the header; only the
        // mutant row also looks at the owner.
        krnl_mutant m;
        memset(&m, 0, sizeof m);
        krnl_object_header_init(&m.header, r.type, 8, r.before);
        krnl_dispatcher_header* o[] = {&m.header};
        EXPECT_EQ(krnl_wait_for_objects_as(7, o, 1, 0, &zero_timeout), 0u) << "type " << (int)r.type;
        EXPECT_EQ(m.header.signal_state, r.after) << "type " << (int)r.type;
        // A free mutant has state 1; the wait takes it to 0 and records thread 7, the wait's first
        // argument, as owner.
        if (r.type == KOBJ_MUTANT) {
            EXPECT_EQ(m.owner, 7u);
        }
    }
}

// The result is the index of the object that satisfied the wait. The first call takes a and leaves
// b alone; the second finds a reset and returns 1 for b.
TEST_F(Sync, WaitAnyResetsOnlyTheFirstSynchronizationEvent) {
    krnl_dispatcher_header a = make(KOBJ_SYNCHRONIZATION_EVENT, 1), b = make(KOBJ_SYNCHRONIZATION_EVENT, 1);
    krnl_dispatcher_header* o[] = {&a, &b};
    EXPECT_EQ(krnl_wait_for_objects_as(1, o, 2, 0, 0), 0u);
    EXPECT_EQ(a.signal_state, 0);
    EXPECT_EQ(b.signal_state, 1);
    EXPECT_EQ(krnl_wait_for_objects_as(1, o, 2, 0, 0), 1u);
    EXPECT_EQ(b.signal_state, 0);
}

TEST_F(Sync, WaitAllTakesAllOrNothing) {
    krnl_dispatcher_header a = make(KOBJ_SYNCHRONIZATION_EVENT, 1), n = make(KOBJ_NOTIFICATION_EVENT, 0);
    krnl_semaphore s;
    krnl_object_header_init(&s.header, KOBJ_SEMAPHORE, 5, 2);
    s.limit = 5;
    krnl_dispatcher_header* o[] = {&a, &s.header, &n};
    // n is not signalled, so the wait has to fail without having reset a or lowered the semaphore
    // on the way.
    EXPECT_EQ(krnl_wait_for_objects_as(1, o, 3, 1, &zero_timeout), (uint32_t)XSTATUS_TIMEOUT);
    EXPECT_EQ(a.signal_state, 1);
    EXPECT_EQ(s.header.signal_state, 2);
    // Written directly, since no thread is waiting that would need waking.
    n.signal_state = 1;
    EXPECT_EQ(krnl_wait_for_objects_as(1, o, 3, 1, &zero_timeout), 0u);
    EXPECT_EQ(a.signal_state, 0);
    // A satisfied wait takes one from the semaphore, 2 to 1, resets the synchronization event and
    // leaves the notification event set.
    EXPECT_EQ(s.header.signal_state, 1);
    EXPECT_EQ(n.signal_state, 1);
}

// The state counts down from 1 when free: thread 10 takes it to 0, then to -1. Each release adds
// one and reports the state before it, so the calls give -1 and then 0, and only the second one
// frees the mutant.
TEST_F(Sync, RecursiveMutantNeedsTwoReleases) {
    krnl_mutant m;
    memset(&m, 0, sizeof m);
    krnl_object_header_init(&m.header, KOBJ_MUTANT, 8, 1);
    krnl_dispatcher_header* o[] = {&m.header};
    EXPECT_EQ(krnl_wait_for_objects_as(10, o, 1, 0, &zero_timeout), 0u);
    EXPECT_EQ(krnl_wait_for_objects_as(10, o, 1, 0, &zero_timeout), 0u);   // no block: owned by the caller
    EXPECT_EQ(m.header.signal_state, -1);
    EXPECT_EQ(krnl_wait_for_objects_as(11, o, 1, 0, &zero_timeout), (uint32_t)XSTATUS_TIMEOUT);
    int32_t prev = 99;
    EXPECT_EQ(krnl_mutant_release(&m, 11, &prev), (uint32_t)XSTATUS_MUTANT_NOT_OWNED);
    // A refused release leaves the previous-state output untouched.
    EXPECT_EQ(prev, 99);
    EXPECT_EQ(krnl_mutant_release(&m, 10, &prev), 0u);
    EXPECT_EQ(prev, -1);
    EXPECT_EQ(krnl_wait_for_objects_as(11, o, 1, 0, &zero_timeout), (uint32_t)XSTATUS_TIMEOUT);
    EXPECT_EQ(krnl_mutant_release(&m, 10, &prev), 0u);
    EXPECT_EQ(prev, 0);
    EXPECT_EQ(m.header.signal_state, 1);
    EXPECT_EQ(m.owner, 0u);
    // The owner field of a free mutant is 0, so comparing it with the caller's id alone would let
    // thread 0 release it.
    EXPECT_EQ(krnl_mutant_release(&m, 0, &prev), (uint32_t)XSTATUS_MUTANT_NOT_OWNED);   // free: nobody owns it
    EXPECT_EQ(krnl_wait_for_objects_as(11, o, 1, 0, &zero_timeout), 0u);
    EXPECT_EQ(m.owner, 11u);
}

TEST_F(Sync, AbsoluteTimeoutInThePastIsAZeroTimeout) {
    krnl_dispatcher_header e = make(KOBJ_NOTIFICATION_EVENT, 0);
    krnl_dispatcher_header* o[] = {&e};
    // Positive values are absolute system times in 100 ns units, so this is a deadline and not an
    // interval.
    int64_t past = (int64_t)krnl_system_time() - 10000000;   // a second ago
    double t0 = now_ms();
    EXPECT_EQ(krnl_wait_for_objects_as(1, o, 1, 0, &past), (uint32_t)XSTATUS_TIMEOUT);
    EXPECT_LT(now_ms() - t0, 100.0);
}

TEST_F(Sync, FiftyMillisecondTimeoutIsNotShort) {
    krnl_dispatcher_header e = make(KOBJ_NOTIFICATION_EVENT, 0);
    krnl_dispatcher_header* o[] = {&e};
    // Negative means relative: 500000 units of 100 ns are 50 ms. A wait may run late but must not
    // end early, so only a lower bound is checked.
    const int64_t relative = -500000;
    for (int i = 0; i < 3; i++) {
        double t0 = now_ms();
        EXPECT_EQ(krnl_wait_for_objects_as(1, o, 1, 0, &relative), (uint32_t)XSTATUS_TIMEOUT);
        EXPECT_GE(now_ms() - t0, 50.0);
    }
    int64_t absolute = (int64_t)krnl_system_time() + 500000;
    double t0 = now_ms();
    EXPECT_EQ(krnl_wait_for_objects_as(1, o, 1, 0, &absolute), (uint32_t)XSTATUS_TIMEOUT);
    EXPECT_GE(now_ms() - t0, 49.0);   // the wall clock and the monotonic clock may part by a tick
}

// Callers start result at 77, which no wait here returns, so a value that was never written stands
// out.
struct waiter_args {
    krnl_dispatcher_header* object;
    const int64_t* timeout;
    uint32_t result;
};

// Waits as thread 5 on the one object and leaves the result for the test to read after
// pthread_join.
void* waiter(void* p) {
    waiter_args* a = (waiter_args*)p;
    a->result = krnl_wait_for_objects_as(5, &a->object, 1, 0, a->timeout);
    return 0;
}

TEST_F(Sync, KeSetEventWakesAWaiterAndReturnsThePreviousState) {
    krnl_dispatcher_header e = make(KOBJ_SYNCHRONIZATION_EVENT, 0);
    waiter_args a = {&e, 0, 77};
    pthread_t t;
    pthread_create(&t, 0, waiter, &a);
    // Normally lets the waiter block first. If it is late, the event stays signalled until it
    // arrives, and the result is the same.
    sleep_ms(10);
    uint32_t args[16] = {(uint32_t)(uintptr_t)&e};
    EXPECT_EQ(KeSetEvent(0, args), 0u);
    pthread_join(t, 0);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(e.signal_state, 0);   // taken by the waiter
    EXPECT_EQ(KeSetEvent(0, args), 0u);
    // KeSetEvent returns the state before the call: 0 after the waiter consumed the signal, 1 once
    // the event is already set.
    EXPECT_EQ(KeSetEvent(0, args), 1u);
}

// A signal that lands while the waiter's timed wait is expiring must still
// be seen: the lock is held past the deadline, the event set, then let go.
TEST_F(Sync, SignalAtTheDeadlineIsNotLost) {
    krnl_dispatcher_header e = make(KOBJ_NOTIFICATION_EVENT, 0);
    const int64_t timeout = -200000;   // 20 ms
    waiter_args a = {&e, &timeout, 77};
    pthread_t t;
    pthread_create(&t, 0, waiter, &a);
    sleep_ms(5);
    pthread_mutex_lock(&krnl_lock);
    // With the 5 ms before, the lock is let go about 45 ms after the start, well past the 20 ms
    // deadline.
    sleep_ms(40);
    // Nothing is woken here, so the waiter must look at the state again after its wait has
    // expired, before it reports a timeout.
    e.signal_state = 1;
    pthread_mutex_unlock(&krnl_lock);
    pthread_join(t, 0);
    EXPECT_EQ(a.result, 0u);
}

// One instance is shared by all the workers. The counter is guarded only by the critical section,
// while inside and overlap are changed atomically so that they work even if the exclusion fails.
struct cs_args {
    krnl_critical_section* cs;
    int* counter;
    int* inside;
    int* overlap;
    int rounds;
};

void* cs_worker(void* p) {
    cs_args* a = (cs_args*)p;
    fake_thread self;
    // Ownership goes by the caller's ETHREAD, so each worker needs an identity of its own; with a
    // shared one, a second thread would pass for a recursive entry.
    self.bind();
    uint32_t args[16] = {(uint32_t)(uintptr_t)a->cs};
    for (int i = 0; i < a->rounds; i++) {
        RtlEnterCriticalSection(0, args);
        RtlEnterCriticalSection(0, args);   // recursion
        // A previous value other than 0 means another thread is inside at the same time.
        if (__atomic_fetch_add(a->inside, 1, __ATOMIC_SEQ_CST) != 0) __atomic_fetch_add(a->overlap, 1, __ATOMIC_SEQ_CST);
        ++*a->counter;
        __atomic_fetch_sub(a->inside, 1, __ATOMIC_SEQ_CST);
        RtlLeaveCriticalSection(0, args);
        // The section is free for others only after as many leaves as enters.
        RtlLeaveCriticalSection(0, args);
    }
    // self lives on this thread's stack, so the binding has to go before the function returns.
    host_kpcr_set(0, 0, 0, false);
    return 0;
}

TEST_F(Sync, CriticalSectionExcludesOtherThreadsAndAllowsRecursion) {
    krnl_critical_section cs;
    // Filled with a pattern so that the checks below see only what the initialization wrote.
    memset(&cs, 0xAA, sizeof cs);
    uint32_t args[16] = {(uint32_t)(uintptr_t)&cs};
    EXPECT_EQ(RtlInitializeCriticalSection(0, args), 0u);
    EXPECT_EQ(cs.header.type, KOBJ_SYNCHRONIZATION_EVENT);
    EXPECT_EQ(cs.header.size, 4);
    EXPECT_EQ(cs.header.signal_state, 0);
    // -1 is the lock count of a free section; it must be back at that value once all the workers
    // are done.
    EXPECT_EQ(cs.lock_count, -1);
    EXPECT_EQ(cs.recursion_count, 0);
    EXPECT_EQ(cs.owning_thread, 0u);
    int counter = 0, inside = 0, overlap = 0;
    enum { THREADS = 4, ROUNDS = 20000 };
    pthread_t t[THREADS];
    cs_args a = {&cs, &counter, &inside, &overlap, ROUNDS};
    for (auto& th : t) pthread_create(&th, 0, cs_worker, &a);
    for (auto& th : t) pthread_join(th, 0);
    // 4 threads with 20000 rounds each give 80000; updates lost to overlapping threads would leave
    // less.
    EXPECT_EQ(counter, THREADS * ROUNDS);
    EXPECT_EQ(overlap, 0);
    EXPECT_EQ(cs.lock_count, -1);
    EXPECT_EQ(cs.recursion_count, 0);
    EXPECT_EQ(cs.owning_thread, 0u);
}

TEST_F(Sync, IrqlIsStoredInTheCallersKpcr) {
    fake_thread self;
    self.bind();
    uint32_t args[16] = {2};
    EXPECT_EQ(KfRaiseIrql(0, args), 0u);
    // The current level is the byte at offset 0x24 of the KPCR; raising returns the old level and
    // stores the new one there.
    EXPECT_EQ(self.kpcr[0x24], 2);
    args[0] = 0;
    EXPECT_EQ(KfLowerIrql(0, args), 0u);
    EXPECT_EQ(self.kpcr[0x24], 0);
    // The first call finds level 0 and returns it, leaving level 2, which the second call returns.
    EXPECT_EQ(KeRaiseIrqlToDpcLevel(0, args), 0u);
    EXPECT_EQ(KeRaiseIrqlToDpcLevel(0, args), 2u);
    EXPECT_EQ(krnl_caller_ethread(), self.id());
    host_kpcr_set(0, 0, 0, false);
    // With no KPCR bound, the caller has no ETHREAD and the lookup gives 0.
    EXPECT_EQ(krnl_caller_ethread(), 0u);
}

}  // namespace
