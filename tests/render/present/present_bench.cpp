// Benchmark: the interval between presented frames over 600 frames (p50,
// p99, max) of the real present step on the renderer (lavapipe): a game
// thread swaps 640x480 frames through D3DDevice_Swap at its 60 Hz pacing;
// the main thread runs present_step every millisecond, as the main loop
// does, with --render-scale 2, so that every frame is replayed through the
// renderer and read back at 1280x960 before the null backend shows it.
// Baseline, measured in the same run: the intervals between the game
// thread's swaps, the pacing that the present step follows.
//
//   present_bench [--quick]     (--quick: 30 frames, to show it works)
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/host.h"
#include "d3d_swap_support.h"
#include "render/present/present.h"

namespace {

struct spread {
    double p50, p99, max;
};

spread intervals(const std::vector<double>& times) {
    std::vector<double> d;
    for (size_t i = 1; i < times.size(); i++) d.push_back(times[i] - times[i - 1]);
    if (d.empty()) return {0, 0, 0};
    std::sort(d.begin(), d.end());
    auto at = [&](double q) { return d[std::min(d.size() - 1, (size_t)(q * (double)(d.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.99), d.back()};
}

}   // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const int frames = quick ? 30 : 600;
    if (!d3d_test_fresh_swap_state() || d3d_test_create_device(640, 480, 0x07) != 0) {
        fprintf(stderr, "cannot map the game's range and the contiguous window, or make the device\n");
        return 1;
    }
    run_options o;
    options_defaults(&o);
    o.video = "null";
    o.render_scale = 2;
    options_set(&o);

    // One frame first: the bring-up (window, renderer) is not part of the figures.
    std::vector<double> swaps, shown;
    std::atomic<int> swapped{0};
    std::atomic<bool> go{false};
    std::thread game([&] {
        for (int i = 0; i < frames + 1; i++) {
            if (i == 1)
                while (!go) usleep(1000);
            d3d_test_call(D3DDevice_Swap, {0});
            if (i) swaps.push_back(d3d_test_now_ms());
            swapped = i + 1;
        }
    });
    uint32_t last = 0, dropped = 0;
    test_capture_log([&] {
        struct timespec tick;
        host_now(&tick);
        while (true) {
            present_step();
            uint32_t presented;
            d3d_frame_mailbox_counts(&presented, &dropped);
            if (presented != last) {
                last = presented;
                if (presented == 1)
                    go = true;
                else
                    shown.push_back(d3d_test_now_ms());
            }
            if (swapped == frames + 1 && presented + dropped >= (uint32_t)frames + 1) break;
            tick.tv_nsec += 1000000;
            if (tick.tv_nsec >= 1000000000) {
                tick.tv_nsec -= 1000000000;
                tick.tv_sec++;
            }
            host_sleep_until(&tick);
        }
    });
    game.join();
    const spread p = intervals(shown), s = intervals(swaps);
    printf("%d frames presented through the renderer (640x480 read back at 1280x960, null backend): interval p50 "
           "%.2f ms, p99 %.2f ms, max %.2f ms; the game's swaps: p50 %.2f ms, p99 %.2f ms, max %.2f ms; ratio "
           "(p99) %.3f; %zu shown, %u dropped\n",
           frames, p.p50, p.p99, p.max, s.p50, s.p99, s.max, s.p99 > 0 ? p.p99 / s.p99 : 0.0, shown.size(), dropped);
    fflush(stdout);
    // The present step owns the renderer to the process's end.
    _exit(shown.size() + dropped >= (size_t)frames ? 0 : 1);
}
