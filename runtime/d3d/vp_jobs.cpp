// The vertex-program job queue.
//
// A generation of the queue starts empty at a drain, fills through
// submissions and ends at the next drain. The submitter appends table entries
// {record, block} and then publishes end = (generation, entries) with one
// 64-bit store and a full barrier. Workers and the draining thread claim
// entries by moving cursor = (generation, next entry) forward with a 64-bit
// compare-exchange; a cursor of another generation than the end never
// claims, so a claimer that read the cursor before a reset cannot take an
// entry of the new generation. Each finished entry increments done; the
// drain waits for done to reach the end and only then resets records, arena,
// table, cursor and end, so nothing a running job reads is overwritten.
//
// Idle workers spin, then sleep on the job condition: a worker counts itself
// in sleepers before it rechecks the queue under the job mutex, and the
// submitter reads sleepers only after its barrier, so either the worker sees
// the new entries or the submitter sees the sleeper and broadcasts under the
// mutex.
//
// The race detector (DRD) sees no ordering in atomic instructions; the
// annotations state the two edges the atomics make: publish -> claim, and
// finish -> drain.
#include "d3d/vp_jobs.h"

#include <emmintrin.h>
#include <pthread.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/guest.h"
#include "core/log.h"
#include "core/options.h"

#if __has_include(<valgrind/drd.h>)
#include <valgrind/drd.h>
#else
#define ANNOTATE_HAPPENS_BEFORE(addr) ((void)(addr))
#define ANNOTATE_HAPPENS_AFTER(addr) ((void)(addr))
#define DRD_IGNORE_VAR(x) ((void)&(x))
#endif

enum : uint32_t {
    VP_JOB_TABLE = 65536,
    VP_JOB_RECORDS = 8192,
    VP_JOB_ARENA = 0x1800000,     // 24 MB
    VP_IDLE_ATTEMPTS = 3999,      // claims that found nothing before a worker sleeps
    VP_WORKER_STACK = 256 * 1024,
    VP_MAX_AUTO_THREADS = 8,
};

struct vp_job_entry {
    uint16_t record;
    uint16_t block;   // the block's first vertex is 32 x block
};

static vp_job_entry vp_table[VP_JOB_TABLE];
static vp_job vp_records[VP_JOB_RECORDS];
static uint8_t* vp_arena;

// Each shared word on a cache line of its own; the 64-bit ones 8-byte
// aligned for the compare-exchange and the single-copy atomic store.
alignas(64) static uint64_t vp_cursor;   // low: next entry to claim, high: generation
alignas(64) static uint64_t vp_end;      // low: entries published, high: generation
alignas(64) static uint32_t vp_done;     // entries finished in this generation
alignas(64) static uint32_t vp_sleepers;

// The submitting thread's own.
static uint32_t vp_generation;
static uint32_t vp_end_index;
static uint32_t vp_records_used;
static uint32_t vp_arena_used;

// Only the sleep and wake-up of idle workers; nothing is taken under it
// (core/locks.h).
static pthread_mutex_t vp_job_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t vp_job_cond = PTHREAD_COND_INITIALIZER;

static int vp_workers = -1;

int vp_jobs_worker_count(void) { return vp_workers; }

void vp_jobs_progress(uint32_t* published, uint32_t* finished) {
    *published = (uint32_t)__atomic_load_n(&vp_end, __ATOMIC_ACQUIRE);
    *finished = __atomic_load_n(&vp_done, __ATOMIC_ACQUIRE);
}

// Claims one entry and runs it; false when the generation has none left.
static bool vp_jobs_claim(void) {
    uint64_t cursor = __atomic_load_n(&vp_cursor, __ATOMIC_ACQUIRE);
    for (;;) {
        uint64_t end = __atomic_load_n(&vp_end, __ATOMIC_ACQUIRE);
        if ((uint32_t)cursor >= (uint32_t)end || cursor >> 32 != end >> 32) return false;
        if (__atomic_compare_exchange_n(&vp_cursor, &cursor, cursor + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            break;
    }
    ANNOTATE_HAPPENS_AFTER(&vp_end);
    vp_job_entry e = vp_table[(uint32_t)cursor];
    vp_job_run(&vp_records[e.record], 32u * e.block);
    ANNOTATE_HAPPENS_BEFORE(&vp_done);
    __atomic_add_fetch(&vp_done, 1, __ATOMIC_ACQ_REL);
    return true;
}

static bool vp_jobs_waiting(void) {
    uint64_t cursor = __atomic_load_n(&vp_cursor, __ATOMIC_SEQ_CST);
    uint64_t end = __atomic_load_n(&vp_end, __ATOMIC_SEQ_CST);
    return (uint32_t)cursor < (uint32_t)end && cursor >> 32 == end >> 32;
}

void* vp_worker_thread(void*) {
    for (;;) {
        for (uint32_t idle = 0; idle < VP_IDLE_ATTEMPTS;) {
            if (vp_jobs_claim()) {
                idle = 0;
            } else {
                idle++;
                _mm_pause();
            }
        }
        pthread_mutex_lock(&vp_job_mutex);
        __atomic_add_fetch(&vp_sleepers, 1, __ATOMIC_SEQ_CST);
        if (!vp_jobs_waiting()) pthread_cond_wait(&vp_job_cond, &vp_job_mutex);
        __atomic_sub_fetch(&vp_sleepers, 1, __ATOMIC_SEQ_CST);
        pthread_mutex_unlock(&vp_job_mutex);
    }
    return 0;
}

static int vp_processor_count(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

static void vp_jobs_start_pool(void) {
    int n = options_get()->vp_threads;
    if (n < 0) {
        int p = vp_processor_count();
        n = (p < (int)VP_MAX_AUTO_THREADS ? p : (int)VP_MAX_AUTO_THREADS) - 1;
    }
    vp_workers = 0;
    DRD_IGNORE_VAR(vp_cursor);
    DRD_IGNORE_VAR(vp_end);
    DRD_IGNORE_VAR(vp_done);
    DRD_IGNORE_VAR(vp_sleepers);
    if (n > 0) vp_arena = (uint8_t*)aligned_alloc(64, VP_JOB_ARENA);
    if (n > 0 && vp_arena) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, VP_WORKER_STACK);
        for (int i = 0; i < n; i++) {
            pthread_t thread;
            if (pthread_create(&thread, &attr, vp_worker_thread, 0) != 0) continue;
            char name[24];
            snprintf(name, sizeof name, "vp-worker-%d", vp_workers + 1);
            pthread_setname_np(thread, name);
            vp_workers++;
        }
        pthread_attr_destroy(&attr);
    }
    log_printf("[d3d] vertex programs: %d worker thread%s\n", vp_workers, vp_workers == 1 ? "" : "s");
}

static void vp_jobs_run_here(const vp_job* job) {
    for (uint64_t f = 0; f < job->vertex_count; f += 32) vp_job_run(job, (uint32_t)f);
}

// What every queued job copies besides its stream data.
static const uint64_t vp_job_fixed_bytes = guest_round_up(sizeof(vp_input_layout), 16) +
                                           guest_round_up(sizeof(vp_fog_state), 16) +
                                           guest_round_up(8 * sizeof(float), 16) + guest_round_up(VP_CONSTANTS * 16, 16);

// Copies bytes into the arena; the copy.
static void* vp_arena_copy(const void* source, uint64_t bytes) {
    uint8_t* p = vp_arena + vp_arena_used;
    memcpy(p, source, (size_t)bytes);
    vp_arena_used += (uint32_t)guest_round_up(bytes, 16);
    return p;
}

void vp_jobs_drain(void) {
    if (vp_workers <= 0 || vp_end_index == 0) return;
    while (vp_jobs_claim()) {
    }
    while (__atomic_load_n(&vp_done, __ATOMIC_ACQUIRE) < vp_end_index) _mm_pause();
    ANNOTATE_HAPPENS_AFTER(&vp_done);
    vp_generation++;
    __atomic_store_n(&vp_done, 0, __ATOMIC_RELAXED);
    uint64_t fresh = (uint64_t)vp_generation << 32;
    __atomic_store_n(&vp_cursor, fresh, __ATOMIC_SEQ_CST);
    __atomic_store_n(&vp_end, fresh, __ATOMIC_SEQ_CST);
    vp_end_index = 0;
    vp_records_used = 0;
    vp_arena_used = 0;
}

void vp_jobs_submit(const vp_job* job) {
    if (vp_workers < 0) vp_jobs_start_pool();
    uint32_t n = job->vertex_count;
    if (n == 0 || !job->program || !job->layout || !job->constants) return;
    uint64_t blocks = (n + 31ull) / 32;
    if (vp_workers == 0 || blocks > VP_JOB_TABLE) {
        vp_jobs_run_here(job);
        return;
    }
    uint64_t extent[VP_STREAMS], bytes = vp_job_fixed_bytes;
    for (uint32_t s = 0; s < VP_STREAMS; s++) {
        extent[s] = job->stream_base[s] ? vp_layout_stream_extent(job->layout, s, job->stream_stride[s], n) : 0;
        bytes += guest_round_up(extent[s], 16);
    }
    if (bytes > VP_JOB_ARENA) {
        vp_jobs_run_here(job);
        return;
    }
    if (vp_records_used == VP_JOB_RECORDS || vp_end_index + blocks > VP_JOB_TABLE ||
        vp_arena_used + bytes > VP_JOB_ARENA)
        vp_jobs_drain();

    // The record and its copies: later changes of constants, streams or
    // vertex buffers by the game do not reach queued jobs.
    uint32_t index = vp_records_used++;
    vp_job* r = &vp_records[index];
    *r = *job;
    vp_input_layout* layout = (vp_input_layout*)vp_arena_copy(job->layout, sizeof *job->layout);
    r->layout = layout;
    if (job->normal_entry) {
        ptrdiff_t at = job->normal_entry - job->layout->entries;
        r->normal_entry = at >= 0 && at < VP_LAYOUT_ENTRIES ? &layout->entries[at]
                                                           : (const vp_layout_entry*)vp_arena_copy(job->normal_entry, sizeof *job->normal_entry);
    }
    if (job->fog) r->fog = (const vp_fog_state*)vp_arena_copy(job->fog, sizeof *job->fog);
    if (job->texcoord_scale) r->texcoord_scale = (const float*)vp_arena_copy(job->texcoord_scale, 8 * sizeof(float));
    r->constants = (const float*)vp_arena_copy(job->constants, VP_CONSTANTS * 16);
    for (uint32_t s = 0; s < VP_STREAMS; s++) {
        r->stream_base[s] = 0;
        if (extent[s])
            r->stream_base[s] =
                (const uint8_t*)vp_arena_copy(job->stream_base[s] + (size_t)((uint64_t)job->stream_stride[s] * job->first_vertex), extent[s]);
    }
    r->first_vertex = 0;

    for (uint32_t b = 0; b < blocks; b++) vp_table[vp_end_index + b] = {(uint16_t)index, (uint16_t)b};
    vp_end_index += (uint32_t)blocks;
    ANNOTATE_HAPPENS_BEFORE(&vp_end);
    __atomic_store_n(&vp_end, (uint64_t)vp_generation << 32 | vp_end_index, __ATOMIC_RELEASE);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (__atomic_load_n(&vp_sleepers, __ATOMIC_SEQ_CST)) {
        pthread_mutex_lock(&vp_job_mutex);
        pthread_cond_broadcast(&vp_job_cond);
        pthread_mutex_unlock(&vp_job_mutex);
    }
}
