// Clocks, timer slots, the DPC queue and the service loop.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "core/host.h"
#include "core/log.h"
#include "core/options.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"
#include "kernel/sync.h"

namespace {

// The tests share the kernel's global timer slots, DPC queue and clock origin, so each test begins
// with the slots and the queue count cleared. Calls go through the exports with an array of 32-bit
// argument words, and most timer tests pass their own time to krnl_fire_timers instead of running
// the loop. Tests that end the process or enter the service loop run in a child under EXPECT_EXIT
// and report through its exit code.
class Clock : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        krnl_register_clock_exports();   // the clock origin and the loop's condition
        host_now(&krnl_clock_origin);
    }
    void SetUp() override {
        // The periodic timer test leaves a slot that points at a timer on its own stack; without
        // this a later firing pass would follow it.
        memset(krnl_timer_slots, 0, sizeof krnl_timer_slots);
        // The full-queue test leaves 256 entries behind; a count of 0 makes the queue empty again.
        krnl_dpc_count = 0;
    }
};

// Argument words and object fields hold 32-bit addresses, so whatever is passed here must lie
// where its address fits in 32 bits.
uint32_t a32(const void* p) { return (uint32_t)(uintptr_t)p; }

// Keeps the fraction of a millisecond: 1 s and 500000 ns give 1000.5. Only differences between two
// readings are used.
double now_ms() {
    struct timespec t;
    host_now(&t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// 0 means not armed and 1 armed; 2 would show that setting the timer again took a second slot.
int armed_slots(const krnl_ktimer* t) {
    int n = 0;
    for (const auto& s : krnl_timer_slots) n += s.timer == t;
    return n;
}

TEST_F(Clock, SystemTimeCountsFrom1601) {
    uint64_t st = krnl_system_time();
    time_t unix_now = time(0);
    // 11644473600 s lie between 1601-01-01 and 1970-01-01.
    int64_t seconds = (int64_t)(st / 10000000) - 11644473600LL;
    // The two clocks are read one after the other, so a second may turn over between the readings.
    EXPECT_LE(llabs(seconds - (int64_t)unix_now), 1);
}

TEST_F(Clock, InterruptTimeAdvancesWithTheMonotonicClock) {
    uint64_t a = krnl_interrupt_time();
    struct timespec t = {0, 20000000};
    nanosleep(&t, 0);
    uint64_t b = krnl_interrupt_time();
    // Units are 100 ns: the 20 ms sleep is 200000 of them. The upper bound of 200 ms leaves room
    // for a busy machine.
    EXPECT_GE(b - a, 200000u);
    EXPECT_LT(b - a, 2000000u);
    uint64_t r = KeQueryInterruptTime(0, 0);
    EXPECT_GE(r, b);
}

// Negative values are relative, positive ones absolute system times, and the result is the
// remaining time in 100 ns units. An absolute time already gone gives 0.
TEST_F(Clock, TimeoutIntervals) {
    EXPECT_EQ(krnl_timeout_interval(-10000), 10000u);
    EXPECT_EQ(krnl_timeout_interval(0), 0u);
    // The negation of INT64_MIN does not fit in 64 signed bits, so the result stops at INT64_MAX.
    EXPECT_EQ(krnl_timeout_interval(INT64_MIN), (uint64_t)INT64_MAX);
    EXPECT_EQ(krnl_timeout_interval(1), 0u);   // long past
    uint64_t ahead = krnl_timeout_interval((int64_t)krnl_system_time() + 50000000);
    // The time is 5 s ahead, but the clock moves on before the conversion reads it. The result may
    // therefore fall short by up to 100 ms, and never exceeds 50000000.
    EXPECT_GT(ahead, 49000000u);
    EXPECT_LE(ahead, 50000000u);
}

TEST_F(Clock, QuerySystemTimeWritesTheAddress) {
    uint64_t out = 0;
    uint32_t args[16] = {a32(&out)};
    uint64_t before = krnl_system_time();
    KeQuerySystemTime(0, args);
    EXPECT_GE(out, before);
    EXPECT_LT(out - before, 10000000u);
}

// Word 2 holds the address of the interval, not the interval itself; address 0 is the null case.
TEST_F(Clock, DelayExecution) {
    uint32_t args[16] = {0, 0, 0};
    double t0 = now_ms();
    EXPECT_EQ(KeDelayExecutionThread(0, args), 0u);   // null interval: at once
    int64_t rel = -100000;                             // 10 ms
    args[2] = a32(&rel);
    KeDelayExecutionThread(0, args);
    double t1 = now_ms();
    EXPECT_GE(t1 - t0, 10.0);
    // As an absolute time, 5 is 500 ns after the start of 1601, so the call must return without
    // sleeping.
    int64_t past = 5;
    args[2] = a32(&past);
    KeDelayExecutionThread(0, args);
    EXPECT_LT(now_ms() - t1, 100.0);
}

TEST_F(Clock, ShortStallSpinsWithoutSleeping) {
    struct rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    double t0 = now_ms();
    // The argument is in microseconds: 1500 is the 1.5 ms checked below.
    uint32_t args[16] = {1500};
    EXPECT_EQ(KeStallExecutionProcessor(0, args), 0u);
    double spent = now_ms() - t0;
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_GE(spent, 1.5);
    // ru_nvcsw counts voluntary switches of this thread only. A sleep would raise it, while being
    // preempted on a busy machine counts elsewhere and does not fail the test.
    EXPECT_EQ(after.ru_nvcsw, before.ru_nvcsw);   // never gave up the processor
}

TEST_F(Clock, InitializeTimerEx) {
    krnl_ktimer t;
    // The fill pattern makes any field that the call leaves unset show up as nonzero.
    memset(&t, 0x55, sizeof t);
    uint32_t args[16] = {a32(&t), 1};
    KeInitializeTimerEx(0, args);
    EXPECT_EQ(t.header.type, KOBJ_SYNCHRONIZATION_TIMER);
    EXPECT_EQ(t.header.size, 10);
    EXPECT_EQ(t.header.signal_state, 0);
    // An empty wait list points at itself.
    EXPECT_EQ(t.header.wait_list_flink, a32(&t.header.wait_list_flink));
    EXPECT_EQ(t.due_time, 0u);
    EXPECT_EQ(t.dpc, 0u);
    EXPECT_EQ(t.period, 0);
    args[1] = 0;
    KeInitializeTimerEx(0, args);
    EXPECT_EQ(t.header.type, KOBJ_NOTIFICATION_TIMER);
    // Only type 1 gives a synchronization timer; any other value tried here falls back to
    // notification.
    args[1] = 7;
    KeInitializeTimerEx(0, args);
    EXPECT_EQ(t.header.type, KOBJ_NOTIFICATION_TIMER);
}

TEST_F(Clock, SetTimerReusesItsSlotAndCancelRemovesIt) {
    krnl_ktimer t;
    uint32_t init[16] = {a32(&t), 0};
    KeInitializeTimerEx(0, init);
    // Set by hand so that the clearing done by KeSetTimer can be seen.
    t.header.signal_state = 1;
    int64_t due = -50000;
    // The 64-bit due time travels as two words, low first: -50000 becomes 0xFFFF3CB0 and
    // 0xFFFFFFFF.
    uint32_t set[16] = {a32(&t), (uint32_t)due, (uint32_t)((uint64_t)due >> 32), 0};
    EXPECT_EQ(KeSetTimer(0, set), 0u);
    EXPECT_EQ(t.header.signal_state, 0);
    // The result tells whether the timer was armed before the call, so the second call gives 1, as
    // does the first cancel.
    EXPECT_EQ(KeSetTimer(0, set), 1u);
    EXPECT_EQ(armed_slots(&t), 1);
    uint32_t cancel[16] = {a32(&t)};
    EXPECT_EQ(KeCancelTimer(0, cancel), 1u);
    EXPECT_EQ(armed_slots(&t), 0);
    EXPECT_EQ(KeCancelTimer(0, cancel), 0u);
}

TEST_F(Clock, TimerFiresAtItsDueTimeAndQueuesItsDpc) {
    krnl_ktimer t;
    krnl_kdpc d;
    uint32_t init[16] = {a32(&t), 1};
    KeInitializeTimerEx(0, init);
    uint32_t dinit[16] = {a32(&d), 0x1234, 0x5678};
    KeInitializeDpc(0, dinit);
    EXPECT_EQ(d.type, KRNL_DPC_TYPE);
    EXPECT_EQ(d.deferred_routine, 0x1234u);
    EXPECT_EQ(d.deferred_context, 0x5678u);
    int64_t due = -50000;   // 5 ms
    uint32_t set[16] = {a32(&t), (uint32_t)due, (uint32_t)((uint64_t)due >> 32), a32(&d)};
    // Read before arming, so the real due time is no earlier than armed_at + 50000. The pass at
    // +40000 is then surely too early, and the one at +60000 is late enough if arming took under 1
    // ms.
    uint64_t armed_at = krnl_interrupt_time();
    KeSetTimer(0, set);
    krnl_fire_timers(armed_at + 40000);
    EXPECT_EQ(t.header.signal_state, 0);
    EXPECT_EQ(krnl_dpc_count, 0u);
    uint64_t st = krnl_system_time();
    krnl_fire_timers(armed_at + 60000);
    EXPECT_EQ(t.header.signal_state, 1);
    EXPECT_EQ(armed_slots(&t), 0);   // no period: leaves its slot
    ASSERT_EQ(krnl_dpc_count, 1u);
    EXPECT_EQ(d.inserted, 1);
    // The firing pass hands the DPC the system time in its two arguments, low word first.
    uint64_t given = (uint64_t)d.system_argument2 << 32 | d.system_argument1;
    EXPECT_GE(given, st);
    EXPECT_LT(given - st, 10000000u);
    krnl_dpc_call taken[KRNL_DPC_QUEUE];
    EXPECT_EQ(krnl_take_dpcs(taken), 1u);
    EXPECT_EQ(taken[0].routine, 0x1234u);
    // The routine's four arguments are the DPC's address, its context and the two system
    // arguments.
    EXPECT_EQ(taken[0].arguments[0], a32(&d));
    EXPECT_EQ(taken[0].arguments[1], 0x5678u);
    EXPECT_EQ((uint64_t)taken[0].arguments[3] << 32 | taken[0].arguments[2], given);
    EXPECT_EQ(d.inserted, 0);
    EXPECT_EQ(krnl_dpc_count, 0u);
}

TEST_F(Clock, PeriodicTimerStaysArmedAndStepsByItsPeriod) {
    krnl_ktimer t;
    uint32_t init[16] = {a32(&t), 0};
    KeInitializeTimerEx(0, init);
    uint32_t set[16] = {a32(&t), 0, 0, 0};   // due now
    KeSetTimer(0, set);
    // Written into the timer after it was armed, so the firing pass has to read the period from
    // the timer object. It is in milliseconds: 10 is 100000 units of 100 ns.
    t.period = 10;
    krnl_timer_slot* slot = 0;
    for (auto& s : krnl_timer_slots)
        if (s.timer == &t) slot = &s;
    ASSERT_TRUE(slot);
    uint64_t due = slot->due;
    // A timer whose due time equals the given time counts as due.
    krnl_fire_timers(due);
    EXPECT_EQ(t.header.signal_state, 1);
    EXPECT_EQ(slot->timer, &t);
    EXPECT_EQ(slot->due, due + 100000);
}

TEST_F(Clock, DpcQueuedTwiceRunsOnceAndRemoval) {
    krnl_kdpc a, b, c;
    for (krnl_kdpc* d : {&a, &b, &c}) {
        uint32_t init[16] = {a32(d), 1, 2};
        KeInitializeDpc(0, init);
    }
    uint32_t ins[16] = {a32(&a), 11, 12};
    EXPECT_EQ(KeInsertQueueDpc(0, ins), 1u);
    EXPECT_EQ(a.system_argument1, 11u);
    EXPECT_EQ(a.system_argument2, 12u);
    ins[1] = 21;
    // Inserting a queued DPC returns 0 and leaves its first arguments in place: 11 stays, 21 is
    // dropped.
    EXPECT_EQ(KeInsertQueueDpc(0, ins), 0u);
    EXPECT_EQ(a.system_argument1, 11u);
    ins[0] = a32(&b);
    KeInsertQueueDpc(0, ins);
    ins[0] = a32(&c);
    KeInsertQueueDpc(0, ins);
    uint32_t rem[16] = {a32(&a)};
    // The queue a, b, c becomes c, b, so removal does not keep the order of insertion.
    EXPECT_EQ(KeRemoveQueueDpc(0, rem), 1u);   // the last moves into its place
    EXPECT_EQ(a.inserted, 0);
    ASSERT_EQ(krnl_dpc_count, 2u);
    EXPECT_EQ(krnl_dpc_queue[0], &c);
    EXPECT_EQ(krnl_dpc_queue[1], &b);
    krnl_dpc_call taken[KRNL_DPC_QUEUE];
    EXPECT_EQ(krnl_take_dpcs(taken), 2u);
    EXPECT_EQ(taken[0].arguments[0], a32(&c));
    EXPECT_EQ(taken[1].arguments[0], a32(&b));
    rem[0] = a32(&b);
    EXPECT_EQ(KeRemoveQueueDpc(0, rem), 0u);   // already ran
    // Taken, it may be queued again before it runs: it runs with the
    // arguments it was taken with, and once more with the new ones.
    ins[0] = a32(&b);
    ins[1] = 31;
    ins[2] = 32;
    EXPECT_EQ(KeInsertQueueDpc(0, ins), 1u);
    // The taken entry holds copies, so it keeps 21 and 12 although b itself now carries 31 and 32.
    EXPECT_EQ(taken[1].arguments[2], 21u);
    EXPECT_EQ(taken[1].arguments[3], 12u);
    krnl_dpc_call again[KRNL_DPC_QUEUE];
    ASSERT_EQ(krnl_take_dpcs(again), 1u);
    EXPECT_EQ(again[0].arguments[2], 31u);
    EXPECT_EQ(again[0].arguments[3], 32u);
}

TEST_F(Clock, DpcQueueHoldsAtMost256) {
    // Static, because the queue still points at these DPCs when the test returns.
    static krnl_kdpc d[KRNL_DPC_QUEUE + 1];
    for (auto& x : d) {
        uint32_t init[16] = {a32(&x), 1, 2};
        KeInitializeDpc(0, init);
    }
    for (int i = 0; i < KRNL_DPC_QUEUE; i++) {
        uint32_t ins[16] = {a32(&d[i]), 0, 0};
        ASSERT_EQ(KeInsertQueueDpc(0, ins), 1u);
    }
    uint32_t ins[16] = {a32(&d[KRNL_DPC_QUEUE]), 0, 0};
    EXPECT_EQ(KeInsertQueueDpc(0, ins), 0u);
    // A refused DPC must not be marked as inserted, or a later insert would take it for queued.
    EXPECT_EQ(d[KRNL_DPC_QUEUE].inserted, 0);
}

void arm_257_timers(void) {
    static krnl_ktimer t[KRNL_TIMER_SLOTS + 1];
    for (auto& x : t) {
        uint32_t init[16] = {a32(&x), 0};
        KeInitializeTimerEx(0, init);
        // One second ahead, written as a low word and its sign extension. Nothing fires timers
        // here, so all slots stay taken until the last call.
        uint32_t set[16] = {a32(&x), (uint32_t)-10000000, 0xFFFFFFFF, 0};
        KeSetTimer(0, set);
    }
}

// Should the extra timer be accepted, the function returns and the test fails, since the child has
// to exit with code 3.
TEST_F(Clock, The257thArmedTimerIsAFatalStop) { EXPECT_EXIT(arm_257_timers(), ::testing::ExitedWithCode(3), ""); }

// The service loop on this (forked) process's main thread: a timer set 5 ms
// ahead is never seen signalled before its due time, and is seen soon after
// (the bound is loose: a loaded machine may be slow to schedule the loop).
krnl_ktimer loop_timer;
uint64_t loop_due;

// Returns while the timer is unsignalled, so the loop goes on. Otherwise it ends the child: 0 for
// on time, 2 for too early, 3 for not fired within 100 ms of the due time.
void loop_tick(void) {
    uint64_t now = krnl_interrupt_time();
    if (loop_timer.header.signal_state == 0) {
        if (now > loop_due + 1000000) _exit(3);   // 100 ms and not fired
        return;
    }
    // Signalled: the loop fired it at or after its due time.
    fprintf(stderr, "timer seen %lld us after its due time\n", (long long)(now - loop_due) / 10);
    _exit(now >= loop_due ? 0 : 2);
}

void run_loop_with_timer(void) {
    uint32_t init[16] = {a32(&loop_timer), 0};
    KeInitializeTimerEx(0, init);
    // Taken before KeSetTimer, so it is never later than the timer's own due time and a correct
    // firing cannot look early.
    loop_due = krnl_interrupt_time() + 50000;
    int64_t due = -50000;
    uint32_t set[16] = {a32(&loop_timer), (uint32_t)due, (uint32_t)((uint64_t)due >> 32), 0};
    KeSetTimer(0, set);
    krnl_set_tick_callback(loop_tick);
    krnl_service_loop();
}

TEST_F(Clock, ServiceLoopFiresATimerOnTime) {
    EXPECT_EXIT(run_loop_with_timer(), ::testing::ExitedWithCode(0), "timer seen");
}

// The loop sleeps on a condition of its own: a storm of event changes on
// another thread does not wake it, so its passes stay at about one a tick.
volatile uint32_t loop_passes;
// Only the loop's thread writes the counter, so a plain increment loses nothing.
void count_pass(void) { loop_passes = loop_passes + 1; }

// Flips the event for 50 ms, reading the clock once per 100 changes, then ends the whole process,
// the loop on the main thread included.
void* set_events_for_50_ms(void*) {
    static krnl_dispatcher_header e;
    krnl_object_header_init(&e, KOBJ_NOTIFICATION_EVENT, 4, 0);
    double end = now_ms() + 50;
    while (now_ms() < end)
        for (int i = 0; i < 100; i++) krnl_object_set_signal(&e, i & 1);
    uint32_t passes = loop_passes;
    fprintf(stderr, "%u passes in 50 ms\n", passes);
    // One pass a millisecond would give about 50; the limit of 110 allows twice that and 10 more.
    _exit(passes <= 50 * 2 + 10 ? 0 : 1);
}

// The second thread is created inside the statement because it must exist in the child, and a fork
// carries over only the calling thread.
TEST_F(Clock, ObjectChangesDoNotWakeTheServiceLoop) {
    EXPECT_EXIT(
        {
            krnl_set_tick_callback(count_pass);
            pthread_t t;
            pthread_create(&t, 0, set_events_for_50_ms, 0);
            krnl_service_loop();
        },
        ::testing::ExitedWithCode(0), "passes in 50 ms");
}

// The options must be in force before the loop is entered. Code 4 tells this end apart from the
// code 3 of a full timer table.
TEST_F(Clock, WatchdogEndsTheLoopWithExitCode4) {
    EXPECT_EXIT(
        {
            host_now(&krnl_clock_origin);
            run_options o;
            options_defaults(&o);
            o.watchdog = 1;
            options_set(&o);
            krnl_service_loop();
        },
        ::testing::ExitedWithCode(4), "");
}

}  // namespace

// The longest intervals a title can give (a relative 0x8000000000000000 is
// how a wait without end is often spelled, and a far absolute time) must
// sleep and wait, never end at once.
struct long_wait {
    int64_t value;
    int wait;   // 1: a wait on an unsignalled event, 0: KeDelayExecutionThread
    // Written by the sleeping thread and polled by the test; it becomes 1 only if the interval
    // ended.
    volatile int done;
};

void* long_wait_main(void* p) {
    long_wait* w = (long_wait*)p;
    if (w->wait) {
        static krnl_dispatcher_header e;
        // Nobody signals this event, so only the timeout could end the wait.
        krnl_object_header_init(&e, KOBJ_NOTIFICATION_EVENT, 4, 0);
        krnl_dispatcher_header* o[] = {&e};
        krnl_wait_for_objects_as(1, o, 1, 0, &w->value);
    } else {
        uint32_t args[16] = {0, 0, a32(&w->value)};
        KeDelayExecutionThread(0, args);
    }
    w->done = 1;
    return 0;
}

TEST_F(Clock, LongestIntervalsDoNotEndAtOnce) {
    // Static, because the detached threads go on using their rows after the test returns. The
    // smallest of the relative values, 2^62 units of 100 ns, is still over 14000 years.
    static long_wait rows[] = {
        {INT64_MIN, 0, 0},     {INT64_MIN + 1, 0, 0}, {INT64_MAX, 0, 0}, {-(int64_t)1 << 62, 0, 0},
        {INT64_MIN, 1, 0},     {INT64_MAX, 1, 0},     {-(int64_t)1 << 62, 1, 0},
    };
    for (auto& r : rows) {
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, 0, long_wait_main, &r), 0);
        pthread_detach(t);   // sleeps until the process ends
    }
    // Gives an interval that wrongly collapsed to nothing 300 ms to finish and set its flag.
    struct timespec pause = {0, 300000000};
    nanosleep(&pause, 0);
    for (const auto& r : rows) EXPECT_EQ(r.done, 0) << "value " << r.value << (r.wait ? " (wait)" : " (delay)");
}
