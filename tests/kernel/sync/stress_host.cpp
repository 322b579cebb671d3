// Eight host threads, posing as guest threads, hand one semaphore token over
// through the kernel exports; the protected counter is a plain variable, so a
// thread-error detector (helgrind) sees whether the wait and release order
// every access. Usage: sync_stress_host HANDOVERS [racy]; "racy" adds one
// unguarded counter, which a detector must report.
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/fs_patch.h"
#include "core/host.h"
#include "core/log.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"
#include "kernel/sync.h"
#include "core/xstatus.h"

enum { THREADS = 8 };

static uint32_t token, start_gate;
static uint32_t handovers;
static uint32_t count, per_thread[THREADS];   // guarded by the token
static int inside, duplicates, bad_calls;      // checks, atomic
static int racy;
static uint32_t unguarded;

struct worker_args {
    uint32_t index;
    alignas(16) uint8_t kpcr[0x100];
    alignas(16) uint8_t ethread[0x140];
};

static void* worker(void* p) {
    worker_args* a = (worker_args*)p;
    uint32_t e = (uint32_t)(uintptr_t)a->ethread;
    memcpy(a->kpcr + 0x28, &e, 4);
    host_kpcr_set((uint32_t)(uintptr_t)a->kpcr, 0, 0, false);
    uint32_t gate[16] = {start_gate, 0, 0};
    NtWaitForSingleObject(0, gate);   // everybody starts together
    for (;;) {
        uint32_t wait[16] = {token, 0, 0};
        if (NtWaitForSingleObject(0, wait) != 0) __atomic_add_fetch(&bad_calls, 1, __ATOMIC_SEQ_CST);
        if (__atomic_exchange_n(&inside, 1, __ATOMIC_SEQ_CST)) __atomic_add_fetch(&duplicates, 1, __ATOMIC_SEQ_CST);
        bool done = count >= handovers;
        if (!done) {
            count++;
            per_thread[a->index]++;
        }
        __atomic_store_n(&inside, 0, __ATOMIC_SEQ_CST);
        int32_t prev = -1;
        uint32_t release[16] = {token, 1, (uint32_t)(uintptr_t)&prev};
        if (NtReleaseSemaphore(0, release) != 0 || prev != 0) __atomic_add_fetch(&bad_calls, 1, __ATOMIC_SEQ_CST);
        if (racy) unguarded++;
        if (done) return 0;
        sched_yield();   // let the token change hands
    }
}

int main(int argc, char** argv) {
    handovers = argc > 1 ? (uint32_t)strtoul(argv[1], 0, 10) : 100000;
    racy = argc > 2 && !strcmp(argv[2], "racy");
    krnl_register_clock_exports();   // the clock origin and the loop's condition
    host_now(&krnl_clock_origin);
    uint32_t create[16] = {(uint32_t)(uintptr_t)&token, 0, 1, 1};
    NtCreateSemaphore(0, create);
    uint32_t gate[16] = {(uint32_t)(uintptr_t)&start_gate, 0, 0, 0};
    NtCreateEvent(0, gate);
    static worker_args args[THREADS];
    pthread_t t[THREADS];
    for (uint32_t i = 0; i < THREADS; i++) {
        args[i].index = i;
        pthread_create(&t[i], 0, worker, &args[i]);
    }
    uint32_t open_gate[16] = {start_gate, 0};
    NtSetEvent(0, open_gate);
    for (auto& th : t) pthread_join(th, 0);
    uint32_t sum = 0, busy = 0;
    for (uint32_t n : per_thread) sum += n, busy += n != 0;
    int64_t zero = 0;
    uint32_t check[16] = {token, 0, (uint32_t)(uintptr_t)&zero};
    int failed = 0;
    failed += count != handovers;
    failed += sum != handovers;
    failed += duplicates != 0;
    failed += bad_calls != 0;
    failed += NtWaitForSingleObject(0, check) != 0;                      // the token is back
    failed += NtWaitForSingleObject(0, check) != XSTATUS_TIMEOUT;    // and only one
    printf("%u handovers by %u threads, %d duplicates, %d bad calls\n", count, busy, duplicates, bad_calls);
    printf("%d passed, %d failed\n", 6 - failed, failed);
    return failed ? 1 : 0;
}
