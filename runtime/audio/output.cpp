// The output's start and stop, and the mixer thread.
//
// States: not started; started (by the first audio_output_start, whether the
// output it asked for opened or not); stopped (by the first
// audio_output_stop). The mixer runs between the two when its thread could
// be made. The stop waits for the mixer a bounded time: it may run on a
// thread that holds the audio lock (a fatal stop inside an audio handler),
// and then the mixer cannot finish its block. Whatever the mixer does after
// that, it does under the output mutex and finds the dump and the device
// gone.
#include "audio/output.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "audio/mixer.h"
#include "audio/wav_dump.h"
#include "core/host.h"
#include "core/log.h"
#include "kernel/clock.h"

constexpr uint32_t AUDIO_BLOCK_BYTES = AUDIO_BLOCK_FRAMES * 4;
constexpr uint64_t AUDIO_STOP_WAIT = 1000 * 10000;   // 1 s, in the kernel clock's 100 ns units

static int audio_started;
static int audio_mixer_running;
static pthread_t audio_mixer;
static uint64_t audio_frames_count;

// Guarded by the output mutex, which takes only the log lock after it (core/locks.h).
static pthread_mutex_t audio_out_mutex = PTHREAD_MUTEX_INITIALIZER;
static const audio_output* audio_out;       // the output in use, null once stopped
static audio_dump audio_dump_state = {-1, 0, 0, 0};

uint64_t audio_frames_due(uint64_t ns) {
    // Whole seconds and the rest apart: ns * 48000 would pass 2^64 after 106 hours.
    return ns / 1000000000u * AUDIO_RATE + ns % 1000000000u * AUDIO_RATE / 1000000000u;
}

uint64_t audio_frames_mixed(void) { return __atomic_load_n(&audio_frames_count, __ATOMIC_RELAXED); }

int audio_is_started(void) { return __atomic_load_n(&audio_started, __ATOMIC_ACQUIRE); }

static uint64_t audio_elapsed_ns(const struct timespec* t0) {
    struct timespec now;
    host_now(&now);
    return (uint64_t)(host_timespec_ns(&now) - host_timespec_ns(t0));
}

static void* audio_mixer_thread(void*) {
    struct timespec t0;
    host_now(&t0);
    uint64_t mixed = 0;   // frames accounted for since t0, skipped ones included
    int16_t block[AUDIO_BLOCK_FRAMES * 2];
    while (__atomic_load_n(&audio_mixer_running, __ATOMIC_ACQUIRE)) {
        uint64_t target = audio_frames_due(audio_elapsed_ns(&t0));
        if (target > mixed + AUDIO_RATE) mixed = target - AUDIO_RATE;   // more than a second behind
        while (mixed + AUDIO_BLOCK_FRAMES <= target && __atomic_load_n(&audio_mixer_running, __ATOMIC_ACQUIRE)) {
            audio_lock();
            audio_mix(block, AUDIO_BLOCK_FRAMES);
            audio_unlock();
            mixed += AUDIO_BLOCK_FRAMES;
            __atomic_add_fetch(&audio_frames_count, AUDIO_BLOCK_FRAMES, __ATOMIC_RELAXED);
            pthread_mutex_lock(&audio_out_mutex);
            if (audio_out) audio_out->queue(block, AUDIO_BLOCK_BYTES);
            audio_dump_write(&audio_dump_state, block, AUDIO_BLOCK_BYTES);
            pthread_mutex_unlock(&audio_out_mutex);
        }
        // A plain sleep: the tick need not be exact, the clock above keeps time.
        const struct timespec tick = {0, 2000000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &tick, 0);
    }
    return 0;
}

const char* audio_output_start(const char* backend, const char* dump_path) {
    if (audio_is_started()) return audio_out ? audio_out->name : audio_output_null.name;
    if (dump_path) audio_dump_open(&audio_dump_state, dump_path);

    const audio_output* out = &audio_output_null;
    if (backend && strcmp(backend, audio_output_sdl.name) == 0) {
        if (audio_output_sdl.open() == 0) out = &audio_output_sdl;
        else log_printf("[audio] falling back to the null backend (no sound output)\n");
    }
    audio_out = out;

    __atomic_store_n(&audio_mixer_running, 1, __ATOMIC_RELEASE);
    int err = pthread_create(&audio_mixer, 0, audio_mixer_thread, 0);
    if (err != 0) {
        __atomic_store_n(&audio_mixer_running, 0, __ATOMIC_RELEASE);
        log_printf("[audio] cannot start the mixer thread: %s\n", strerror(err));
        host_memory_report("mixer thread creation failed");
    }
    __atomic_store_n(&audio_started, 1, __ATOMIC_RELEASE);
    log_at_exit(audio_output_stop);
    return out->name;
}

void audio_output_stop(void) {
    if (!__atomic_exchange_n(&audio_started, 0, __ATOMIC_ACQ_REL)) return;
    struct timespec deadline;
    if (__atomic_exchange_n(&audio_mixer_running, 0, __ATOMIC_ACQ_REL)) {
        krnl_deadline_after(AUDIO_STOP_WAIT, &deadline);
        if (pthread_clockjoin_np(audio_mixer, 0, CLOCK_MONOTONIC, &deadline) != 0) pthread_detach(audio_mixer);
    }
    krnl_deadline_after(AUDIO_STOP_WAIT, &deadline);
    if (pthread_mutex_clocklock(&audio_out_mutex, CLOCK_MONOTONIC, &deadline) != 0) return;
    audio_dump_close(&audio_dump_state);
    if (audio_out) audio_out->close();
    audio_out = 0;
    pthread_mutex_unlock(&audio_out_mutex);
}
