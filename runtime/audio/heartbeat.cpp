// The audio processor's heartbeat (--fake-mmio): the game polls two status
// words of the audio hardware; with RAM mapped over the device ranges this
// thread keeps them saying "alive". It writes without a lock, as the
// hardware would.
#include <pthread.h>
#include <string.h>
#include <time.h>

#include "audio/audio.h"
#include "core/log.h"
#include "core/memory.h"

enum : uint32_t { AUDIO_APU_STATUS = 0xFE820010u, AUDIO_APU_INTERRUPTS = 0xFEC00130u };

static void* audio_apu_heartbeat_thread(void*) {
    volatile uint32_t* status = (volatile uint32_t*)(uintptr_t)AUDIO_APU_STATUS;
    volatile uint32_t* interrupts = (volatile uint32_t*)(uintptr_t)AUDIO_APU_INTERRUPTS;
    for (;;) {
        *status = 0x80;
        *interrupts = *interrupts | 0x100;
        const struct timespec period = {0, 100000000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &period, 0);
    }
    return 0;
}

int audio_start_apu_heartbeat(void) {
    static const uint32_t words[] = {AUDIO_APU_STATUS, AUDIO_APU_INTERRUPTS};
    for (uint32_t word : words)
        if (!mem_region_find(word, 0)) {
            log_printf("[audio] no APU heartbeat: no device memory at %08x\n", word);
            return -1;
        }
    pthread_t t;
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    int err = pthread_create(&t, &a, audio_apu_heartbeat_thread, 0);
    pthread_attr_destroy(&a);
    if (err != 0) {
        log_printf("[audio] cannot start the APU heartbeat thread: %s\n", strerror(err));
        return -1;
    }
    return 0;
}
