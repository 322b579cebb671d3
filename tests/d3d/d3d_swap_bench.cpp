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

#include "core/host.h"
#include "d3d_swap_support.h"

namespace {

double bare_sleeps(int frames) {
    struct timespec deadline;
    host_now(&deadline);
    double start = d3d_test_now_ms();
    for (int i = 0; i < frames; i++) {
        int64_t ns = (int64_t)deadline.tv_sec * 1000000000 + deadline.tv_nsec + D3D_SWAP_PERIOD_NS;
        deadline = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
        host_sleep_until(&deadline);
    }
    return d3d_test_now_ms() - start;
}

}   // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const int frames = quick ? 12 : 120;
    if (!d3d_test_fresh_swap_state() || d3d_test_create_device(640, 480, 0x07) != 0) {
        fprintf(stderr, "cannot map the game's range and the contiguous window, or make the device\n");
        return 1;
    }
    d3d_test_presenter present;
    double base = bare_sleeps(frames);
    double start = d3d_test_now_ms();
    test_capture_log([&] {
        for (int i = 0; i < frames; i++) d3d_test_call(D3DDevice_Swap, {0});
    });
    double paced = d3d_test_now_ms() - start;
    present.finish();
    uint32_t presented, dropped;
    d3d_frame_mailbox_counts(&presented, &dropped);
    double ideal = frames * D3D_SWAP_PERIOD_NS / 1e6;
    printf("%d swaps of a 640x480 frame: %.1f ms (%.2f ms a frame, ideal %.1f ms); bare 60 Hz sleeps: %.1f ms; "
           "ratio %.3f; %u presented, %u dropped\n",
           frames, paced, paced / frames, ideal, base, paced / base, presented, dropped);
    return presented + dropped == (uint32_t)frames ? 0 : 1;
}
