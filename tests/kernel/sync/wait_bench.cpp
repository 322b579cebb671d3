// Waits of the kernel exports, in-process with the service loop running on a
// thread of its own as in the game program, each beside its baseline measured
// in the same run:
//   KeDelayExecutionThread of 2 ms: CPU per wait and lateness, beside a bare
//     clock_nanosleep on an absolute deadline with a timer slack of 1 ns;
//   KeSetTimer of 2 ms and a wait on the timer: lateness, beside the same;
//   an event ping-pong of two threads (NtSetEvent, NtWaitForSingleObject),
//     beside a condition-variable and a futex ping-pong.
// Usage: kernel_wait_bench [--quick]
#include <linux/futex.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "../../common/guest_windows.h"
#include "core/fs_patch.h"
#include "core/host.h"
#include "core/options.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"
#include "kernel/sync.h"

namespace {

const int64_t WAIT_NS = 2000000;

int64_t ns(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

uint32_t a32(const void* p) { return (uint32_t)(uintptr_t)p; }

struct figures {
    double cpu_us;     // per wait
    double p50_us, p99_us;
};

figures summarise(std::vector<int64_t>& late, int64_t cpu_ns) {
    std::sort(late.begin(), late.end());
    size_t n = late.size();
    return {cpu_ns / 1e3 / n, late[n / 2] / 1e3, late[std::min(n - 1, n * 99 / 100)] / 1e3};
}

// The baseline: clock_nanosleep to an absolute deadline 2 ms ahead, on a
// thread of its own with a timer slack of 1 ns.
struct bare_sleep {
    int rounds;
    figures result;
};

void* bare_sleep_main(void* p) {
    bare_sleep* b = (bare_sleep*)p;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<int64_t> late;
    int64_t cpu0 = ns(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < b->rounds; i++) {
        int64_t deadline = ns(CLOCK_MONOTONIC) + WAIT_NS;
        timespec t = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, 0);
        late.push_back(ns(CLOCK_MONOTONIC) - deadline);
    }
    b->result = summarise(late, ns(CLOCK_THREAD_CPUTIME_ID) - cpu0);
    return 0;
}

figures bare_clock_nanosleep(int rounds) {
    bare_sleep b = {rounds, {}};
    pthread_t t;
    pthread_create(&t, 0, bare_sleep_main, &b);
    pthread_join(t, 0);
    return b.result;
}

figures delay_execution(int rounds) {
    std::vector<int64_t> late;
    int64_t interval = -WAIT_NS / 100;
    uint32_t args[16] = {0, 0, a32(&interval)};
    int64_t cpu0 = ns(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < rounds; i++) {
        int64_t start = ns(CLOCK_MONOTONIC);
        KeDelayExecutionThread(0, args);
        late.push_back(ns(CLOCK_MONOTONIC) - start - WAIT_NS);
    }
    return summarise(late, ns(CLOCK_THREAD_CPUTIME_ID) - cpu0);
}

figures timer_wait(int rounds) {
    static krnl_ktimer timer;
    uint32_t init[16] = {a32(&timer), 1};
    KeInitializeTimerEx(0, init);
    std::vector<int64_t> late;
    int64_t cpu0 = ns(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < rounds; i++) {
        int64_t due = -WAIT_NS / 100;
        uint32_t set[16] = {a32(&timer), (uint32_t)due, (uint32_t)((uint64_t)due >> 32), 0};
        int64_t start = ns(CLOCK_MONOTONIC);
        KeSetTimer(0, set);
        uint32_t wait[16] = {a32(&timer), 0, 0, 0, 0};
        KeWaitForSingleObject(0, wait);
        late.push_back(ns(CLOCK_MONOTONIC) - start - WAIT_NS);
    }
    return summarise(late, ns(CLOCK_THREAD_CPUTIME_ID) - cpu0);
}

// ---- ping-pongs: the main thread pings, a second thread answers ----

int rounds_of_pingpong;

// Threads that call the exports pose as guest threads: a KPCR whose current
// thread is an ETHREAD of their own.
struct guest_pose {
    alignas(16) uint8_t kpcr[0x100];
    alignas(16) uint8_t ethread[0x140];
    void bind() {
        uint32_t e = a32(ethread);
        memcpy(kpcr + 0x28, &e, 4);
        host_kpcr_set(a32(kpcr), 0, 0, false);
    }
};

// Two auto-reset flags under one mutex, each with its condition variable.
struct cond_flag {
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    int set = 0;
};
pthread_mutex_t cond_mutex = PTHREAD_MUTEX_INITIALIZER;

void cond_signal(cond_flag* f) {
    pthread_mutex_lock(&cond_mutex);
    f->set = 1;
    pthread_mutex_unlock(&cond_mutex);
    pthread_cond_signal(&f->cond);
}

void cond_wait(cond_flag* f) {
    pthread_mutex_lock(&cond_mutex);
    while (!f->set) pthread_cond_wait(&f->cond, &cond_mutex);
    f->set = 0;
    pthread_mutex_unlock(&cond_mutex);
}

// A ping-pong over a pair of auto-reset signals (0 the ping, 1 the pong):
// the main thread pings and waits, a second thread (set up by start when
// given) answers.
struct pingpong_kind {
    void (*start)(void);
    void (*signal)(int which);
    void (*wait)(int which);
};
const pingpong_kind* pingpong_running;

void* ponger(void*) {
    if (pingpong_running->start) pingpong_running->start();
    for (int i = 0; i < rounds_of_pingpong; i++) {
        pingpong_running->wait(0);
        pingpong_running->signal(1);
    }
    return 0;
}

double pingpong(const pingpong_kind* kind) {
    pingpong_running = kind;
    pthread_t t;
    pthread_create(&t, 0, ponger, 0);
    int64_t start = ns(CLOCK_MONOTONIC);
    for (int i = 0; i < rounds_of_pingpong; i++) {
        kind->signal(0);
        kind->wait(1);
    }
    int64_t spent = ns(CLOCK_MONOTONIC) - start;
    pthread_join(t, 0);
    return (double)spent / rounds_of_pingpong;
}

// Two events of the kernel (synchronization events), as a title would use them.
uint32_t events[2];
const pingpong_kind event_kind = {
    [] {
        static guest_pose pose;
        pose.bind();
    },
    [](int w) {
        uint32_t set[16] = {events[w], 0};
        NtSetEvent(0, set);
    },
    [](int w) {
        uint32_t wait[16] = {events[w], 0, 0};
        NtWaitForSingleObject(0, wait);
    }};

double event_pingpong(void) {
    for (uint32_t& e : events) {
        uint32_t create[16] = {a32(&e), 0, 1, 0};
        NtCreateEvent(0, create);
    }
    return pingpong(&event_kind);
}

cond_flag cond_flags[2];
const pingpong_kind cond_kind = {0, [](int w) { cond_signal(&cond_flags[w]); },
                                 [](int w) { cond_wait(&cond_flags[w]); }};

// Two auto-reset futex words.
uint32_t futex_words[2];

void futex_signal(uint32_t* word) {
    __atomic_store_n(word, 1, __ATOMIC_RELEASE);
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, 0, 0, 0);
}

void futex_wait(uint32_t* word) {
    while (!__atomic_exchange_n(word, 0, __ATOMIC_ACQUIRE)) syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 0, 0, 0, 0);
}

const pingpong_kind futex_kind = {0, [](int w) { futex_signal(&futex_words[w]); },
                                  [](int w) { futex_wait(&futex_words[w]); }};

void* service_loop_main(void*) {
    krnl_service_loop();
}

void print_wait(const char* what, int rounds, const figures& f, const figures& base, bool with_cpu) {
    if (with_cpu)
        printf("[bench] %s, %d waits: CPU %.1f us per wait (%.1f%% of the wait), late p50 %.1f us, p99 %.1f us | "
               "bare clock_nanosleep: CPU %.1f us, late p50 %.1f us, p99 %.1f us | ratio CPU %.2fx, p99 %.2fx\n",
               what, rounds, f.cpu_us, f.cpu_us * 100e3 / WAIT_NS, f.p50_us, f.p99_us, base.cpu_us, base.p50_us,
               base.p99_us, f.cpu_us / base.cpu_us, f.p99_us / base.p99_us);
    else
        printf("[bench] %s, %d waits: late p50 %.1f us, p99 %.1f us | bare clock_nanosleep: late p50 %.1f us, "
               "p99 %.1f us | ratio p50 %.2fx, p99 %.2fx\n",
               what, rounds, f.p50_us, f.p99_us, base.p50_us, base.p99_us, f.p50_us / base.p50_us,
               f.p99_us / base.p99_us);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    int waits = quick ? 10 : 1000;
    rounds_of_pingpong = quick ? 200 : 100000;

    // As the start sequence leaves things: the guest windows, the kernel's
    // clock, the runtime's timer setting, the main loop on its own thread.
    if (test_reserve_guest_windows() != 0) return 1;
    run_options o;
    options_defaults(&o);
    options_set(&o);
    host_precise_timers();
    krnl_register_clock_exports();
    static guest_pose main_pose;
    main_pose.bind();
    pthread_t loop;
    pthread_create(&loop, 0, service_loop_main, 0);

    figures base = bare_clock_nanosleep(waits);
    print_wait("KeDelayExecutionThread 2 ms", waits, delay_execution(waits), base, true);
    print_wait("KeSetTimer 2 ms + KeWaitForSingleObject", waits, timer_wait(waits), base, false);

    double event = event_pingpong(), cond = pingpong(&cond_kind), futex = pingpong(&futex_kind);
    printf("[bench] event ping-pong, %d round trips: %.0f ns per round trip | condition-variable ping-pong: %.0f ns "
           "(ratio %.2fx) | futex ping-pong: %.0f ns (ratio %.2fx)\n",
           rounds_of_pingpong, event, cond, event / cond, futex, event / futex);
    fflush(stdout);
    _exit(0);   // the service loop never returns
}
