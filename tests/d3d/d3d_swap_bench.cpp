// Benchmark: 120 frames through D3DDevice_Swap on the host clock, a 640 x
// 480 back buffer copied and handed to a consumer thread that takes every
// frame as the present step would (polling about every millisecond): the
// wall time of the 120 swaps, which pacing holds to 60 frames a second
// (ideal 2000 ms). Baseline, measured in the same run: 120 bare sleeps to
// the same 60 Hz deadlines (host_sleep_until), which is what the host's
// sleeps alone give.
//
//   d3d_swap_bench [--quick]     (--quick: 12 frames, to show it works)
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/host.h"
#include "core/memory.h"
#include "core/options.h"
#include "d3d/d3d_frame.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_swap.h"
#include "d3d_test_support.h"
#include "test_support.h"

namespace {

double now_ms(void) {
    struct timespec t;
    host_now(&t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double bare_sleeps(int frames) {
    struct timespec deadline;
    host_now(&deadline);
    double start = now_ms();
    for (int i = 0; i < frames; i++) {
        int64_t ns = (int64_t)deadline.tv_sec * 1000000000 + deadline.tv_nsec + D3D_SWAP_PERIOD_NS;
        deadline = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
        host_sleep_until(&deadline);
    }
    return now_ms() - start;
}

}   // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const int frames = quick ? 12 : 120;
    if (!d3d_test_map_game_range() || mem_map_contiguous_window() != 0) {
        fprintf(stderr, "cannot map the game's range or the contiguous window\n");
        return 1;
    }
    run_options o;
    options_defaults(&o);
    options_set(&o);
    const uint32_t params[11] = {640, 480, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};
    test_capture_log([&] { d3d_test_call(Direct3D_CreateDevice, {0, 1, 0, 0, guest_address_of(params), 0}); });

    std::atomic<bool> stop{false};
    std::thread present([&] {
        frame_taken t = {};
        while (!stop) {
            pthread_mutex_lock(&d3d_lock);
            if (frame_mailbox_take(&t)) frame_mailbox_count_presented();
            pthread_mutex_unlock(&d3d_lock);
            usleep(1000);
        }
        pthread_mutex_lock(&d3d_lock);
        frame_ops_recycle(&t.ops);
        pthread_mutex_unlock(&d3d_lock);
        free(t.pixels);
    });
    double base = bare_sleeps(frames);
    double start = now_ms();
    test_capture_log([&] {
        for (int i = 0; i < frames; i++) d3d_test_call(D3DDevice_Swap, {0});
    });
    double paced = now_ms() - start;
    stop = true;
    present.join();
    uint32_t presented, dropped;
    d3d_frame_mailbox_counts(&presented, &dropped);
    double ideal = frames * D3D_SWAP_PERIOD_NS / 1e6;
    printf("%d swaps of a 640x480 frame: %.1f ms (%.2f ms a frame, ideal %.1f ms); bare 60 Hz sleeps: %.1f ms; "
           "ratio %.3f; %u presented, %u dropped\n",
           frames, paced, paced / frames, ideal, base, paced / base, presented, dropped);
    return presented + dropped == (uint32_t)frames ? 0 : 1;
}
