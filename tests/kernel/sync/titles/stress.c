// Eight threads hand one semaphore token over HANDOVERS times in all. Inside
// the token's region nobody else may be; every release must find the count
// at 0; at the end the count is exactly HANDOVERS and the token is back.
#include "ksync.h"

#ifndef HANDOVERS
#define HANDOVERS 1000000
#endif
enum { THREADS = 8 };

static HANDLE token;
static volatile uint32_t count, inside, duplicates, bad_releases, per_thread[THREADS];
static volatile uint32_t last_holder = ~0u, switches;

static void GUEST_STDCALL worker(void* context) {
    uint32_t me = (uint32_t)context;
    for (;;) {
        if (kthunk_NtWaitForSingleObject(token, 0, 0) != 0) bad_releases++;
        if (inside) duplicates++;
        inside = 1;
        int done = count >= HANDOVERS;
        if (!done) {
            count = count + 1;
            per_thread[me]++;
            if (last_holder != me) switches++;
            last_holder = me;
        }
        inside = 0;
        int32_t prev = -1;
        if (kthunk_NtReleaseSemaphore(token, 1, &prev) != 0 || prev != 0) bad_releases++;
        if (done) return;
    }
}

void title_main(void) {
    CHECK_EQ(kthunk_NtCreateSemaphore(&token, 0, 1, 1), 0);
    HANDLE t[THREADS];
    uint32_t t0 = now_us();
    for (uint32_t i = 0; i < THREADS; i++) t[i] = start_thread(worker, (void*)i);
    CHECK_EQ(kthunk_NtWaitForMultipleObjectsEx(THREADS, t, 0, 0, 0, 0), 0);
    uint32_t spent = now_us() - t0;
    CHECK_EQ(count, HANDOVERS);
    CHECK_EQ(duplicates, 0);
    CHECK_EQ(bad_releases, 0);
    uint32_t sum = 0, busy = 0;
    for (int i = 0; i < THREADS; i++) sum += per_thread[i], busy += per_thread[i] != 0;
    CHECK_EQ(sum, HANDOVERS);
    int64_t zero = 0;
    CHECK_EQ(kthunk_NtWaitForSingleObject(token, 0, &zero), 0);          // the token is back
    CHECK_EQ(kthunk_NtWaitForSingleObject(token, 0, &zero), STATUS_TIMEOUT);   // and only one
    t_print("%u handovers by %u threads in %u ms, %u between threads\n", count, busy, spent / 1000, switches);
}
