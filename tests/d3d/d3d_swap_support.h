// What the swap's tests and benchmarks share: the Direct3D layer back at its
// start with a device, a consumer thread that takes every frame from the
// mailbox as the present step does, polling about every millisecond, and
// the host clock the swap paces by.
#pragma once
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/host.h"
#include "core/memory.h"
#include "core/options.h"
#include "d3d/d3d_frame.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_swap.h"
#include "d3d_test_support.h"
#include "test_support.h"

// The game's range and the contiguous window mapped (once), the device,
// frames and swap state forgotten, the options at their defaults. False
// when the memory cannot be mapped.
inline bool d3d_test_fresh_swap_state() {
    static const bool window = d3d_test_map_game_range() && mem_map_contiguous_window() == 0;
    if (!window) return false;
    d3d_resource_reset();
    d3d_frame_reset();
    d3d_swap_reset();
    d3d_swap_set_stats_hooks(nullptr);
    run_options o;
    options_defaults(&o);
    options_set(&o);
    return true;
}

// Creates the device with a back buffer of that size and format (its log line kept out).
inline uint32_t d3d_test_create_device(uint32_t width, uint32_t height, uint32_t format) {
    const uint32_t params[11] = {width, height, format, 1, 0, 0, 0, 0, 1, 0, 0};
    uint32_t rc = 0;
    test_capture_log([&] { rc = d3d_test_call(Direct3D_CreateDevice, {0, 1, 0, 0, guest_address_of(params), 0}); });
    return rc;
}

// The host clock (host_now) in milliseconds.
inline double d3d_test_now_ms(void) {
    struct timespec t;
    host_now(&t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct d3d_test_presenter {
    std::atomic<bool> stop{false};
    std::vector<uint32_t> frames;   // the frame numbers taken, in order (read after stop)
    std::thread thread;

    d3d_test_presenter() : thread([this] { run(); }) {}
    ~d3d_test_presenter() { finish(); }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    void run() {
        frame_taken t = {};
        while (!stop) {
            pthread_mutex_lock(&d3d_lock);
            if (frame_mailbox_take(&t)) {
                frames.push_back(t.frame_number);
                frame_mailbox_count_presented();
            }
            pthread_mutex_unlock(&d3d_lock);
            usleep(1000);
        }
        pthread_mutex_lock(&d3d_lock);
        frame_ops_recycle(&t.ops);
        pthread_mutex_unlock(&d3d_lock);
        free(t.pixels);
    }
};
