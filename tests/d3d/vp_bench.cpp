// Vertex-program benchmarks.
//   one thread: vertices per second of 8-, 20- and 60-instruction programs,
//     32 lanes at a time (vp_run_batch) against one vertex at a time
//     (vp_run_vertex, the baseline), and of the whole job body;
//   the pool: vertices per second of frames of 256 draws through the job
//     queue with 1 (the baseline), 2, 4 and 7 workers, each count in a
//     process of its own (the pool starts once per process).
// Usage: d3d_vp_bench [--quick]; d3d_vp_bench --pool N [--quick] is one count.
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "d3d/vp_jobs.h"
#include "vp_asm.h"
#include "vp_test_support.h"

namespace {

double vpb_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// A program of the usual mix: the position transform first, then mostly
// multiply-adds, dot products, products and sums over temporaries, inputs and
// constants, one ILU operation in eight, and outputs written along the way.
std::vector<uint32_t> vpb_program(uint32_t length, vpt_random& rnd) {
    std::vector<vpa_fields> p;
    for (uint32_t k = 0; k < 4 && p.size() < length; k++) {
        vpa_fields f = vpa_nop();
        f.mac = 7, f.input = 0, f.constant = 96 + k;
        f.a.mux = 2, f.b.mux = 3;
        f.out_kind = 1, f.out_index = 0, f.out_mask = 8 >> k;
        p.push_back(f);
    }
    static const uint32_t macs[] = {4, 4, 4, 4, 2, 2, 3, 5, 7, 7, 1, 10};
    static const uint32_t ilus[] = {4, 2, 5, 6, 7, 1};
    while (p.size() < length) {
        vpa_fields f = vpa_nop();
        f.mac = macs[rnd.below(12)];
        f.input = rnd.below(6), f.constant = rnd.below(96);
        vpa_operand* ops[3] = {&f.a, &f.b, &f.c};
        for (vpa_operand* o : ops) {
            uint32_t s = rnd.below(3);
            o->mux = s == 0 ? 1 : s == 1 ? 2 : 3;
            o->temp = rnd.below(8);
            if (rnd.below(4) == 0)
                for (uint32_t& w : o->swizzle) w = rnd.below(4);
        }
        f.mac_mask = rnd.below(2) ? 15 : 14, f.temp = rnd.below(8);
        if (rnd.below(8) == 0) {
            f.ilu = ilus[rnd.below(6)], f.ilu_mask = 8;
            f.c.mux = 3;
        }
        if (rnd.below(4) == 0) f.out_kind = 1, f.out_index = 3 + rnd.below(10), f.out_mask = 15;
        p.push_back(f);
    }
    return vpa_link(p);
}

void vpb_values(vpt_random& rnd, float* v, size_t n) {
    for (size_t i = 0; i < n; i++) v[i] = rnd.uniform(0.5f, 1.5f);
}

void vpb_one_thread(double seconds) {
    vpt_random rnd(20);
    static float constants[VP_CONSTANTS * 4];
    vpb_values(rnd, constants, VP_CONSTANTS * 4);
    static vp_lane_register in[VP_INPUTS], out[VP_OUTPUTS];
    static float scalar_in[VP_LANES][VP_INPUTS][4];
    for (uint32_t l = 0; l < VP_LANES; l++)
        for (int r = 0; r < VP_INPUTS; r++)
            for (int k = 0; k < 4; k++) in[r].c[k][l] = scalar_in[l][r][k] = rnd.uniform(0.5f, 1.5f);
    float sink = 0;
    for (uint32_t length : {8u, 20u, 60u}) {
        vp_program p = vpt_decode(vpb_program(length, rnd));
        // Both forms in turns, the best turn of each: the machine is shared.
        double rate[2] = {0, 0};
        for (int turn = 0; turn < 10; turn++)
            for (int form = 0; form < 2; form++) {
                uint64_t vertices = 0;
                double start = vpb_now(), end;
                do {
                    for (int i = 0; i < 16; i++) {
                        if (form == 0) {
                            vp_run_batch(&p, VP_LANES, in, constants, out);
                            sink += out[0].c[0][i & 31];
                        } else {
                            float o[VP_OUTPUTS][4];
                            for (uint32_t l = 0; l < VP_LANES; l++) {
                                vp_run_vertex(&p, scalar_in[l], constants, o);
                                sink += o[0][0];
                            }
                        }
                        vertices += VP_LANES;
                    }
                    end = vpb_now();
                } while (end - start < seconds / 10);
                if (vertices / (end - start) > rate[form]) rate[form] = vertices / (end - start);
            }
        printf("[vp-bench] one thread, %u instructions: batch %.2f M vertices/s, one vertex at a time %.2f M vertices/s "
               "(baseline), ratio %.1fx\n",
               length, rate[0] / 1e6, rate[1] / 1e6, rate[0] / rate[1]);
    }
    if (sink == 1234.5f) printf(" ");
}

// Frames of draws of 1024 vertices with a 20-instruction program, position,
// normal, colour and a texture coordinate in one stream.
struct vpb_frame : vpt_draw {
    std::vector<frame_vertex> vertices;
    uint32_t draws, per_draw;

    vpb_frame(uint32_t d, uint32_t n) : vertices((size_t)d * n), draws(d), per_draw(n) {
        vpt_random rnd(7);
        program = vpt_decode(vpb_program(20, rnd));
        vpb_values(rnd, constants.data(), constants.size());
        streams[0].resize((size_t)36 * n);
        for (uint32_t v = 0; v < n; v++) vpb_values(rnd, (float*)&streams[0][36 * v], 9);
        layout.entries[0] = {0, 0, 0x32, 0, 0};
        layout.entries[1] = {1, 0, 0x32, 0, 12};
        layout.entries[2] = {2, 0, 0x12, 0, 24};
        layout.entries[3] = {3, 0, 0x40, 0, 28};
        layout.entries[4] = {4, 0, 0x12, 0, 32};
        layout.count = 5;
        fog = {1, 0, 3, 1.0f, 50.0f, 0.0f};
    }
    vp_job job(uint32_t d) { return job_of(per_draw, 36, 0, vertices.data() + (size_t)d * per_draw); }
};

void vpb_job_body(double seconds) {
    vpb_frame f(1, 1024);
    vp_job j = f.job(0);
    uint64_t vertices = 0;
    double start = vpb_now(), end;
    do {
        for (uint32_t first = 0; first < 1024; first += 32) vp_job_run(&j, first);
        vertices += 1024;
        end = vpb_now();
    } while (end - start < seconds);
    printf("[vp-bench] one thread, job body (stream fetch, 20 instructions, frame vertices): %.2f M vertices/s\n",
           vertices / (end - start) / 1e6);
}

// One worker count: vertices per second of the pool, and of whole frames
// when the drain helps the workers.
void vpb_pool(int workers, double seconds) {
    vpt_set_worker_option(workers);
    vpb_frame f(256, 1024);
    // Each form in three turns, the best of them: the machine is shared.
    double rate[2] = {0, 0};
    for (int turn = 0; turn < 6; turn++) {
        int form = turn % 2;
        uint64_t vertices = 0;
        double start = 0, end;
        for (int frame = -1;; frame++) {
            if (frame == 0) start = vpb_now();
            for (uint32_t d = 0; d < f.draws; d++) {
                vp_job j = f.job(d);
                vp_jobs_submit(&j);
            }
            if (form == 0) {
                // The workers alone: the submitting thread only looks in
                // now and then, leaving the processors to them.
                for (;;) {
                    uint32_t published, finished;
                    vp_jobs_progress(&published, &finished);
                    if (finished >= published) break;
                    usleep(100);
                }
            }
            vp_jobs_drain();
            if (frame >= 0) vertices += f.vertices.size();
            end = vpb_now();
            if (frame >= 0 && end - start >= seconds / 3) break;
        }
        if (vertices / (end - start) > rate[form]) rate[form] = vertices / (end - start);
    }
    printf("pool %d %.0f %.0f\n", vp_jobs_worker_count(), rate[0], rate[1]);
}

void vpb_scaling(const char* self, bool quick) {
    const int counts[] = {1, 2, 4, 7};
    double pool[4] = {}, frame[4] = {};
    for (int i = 0; i < 4; i++) {
        char command[4200];
        snprintf(command, sizeof command, "'%s' --pool %d%s", self, counts[i], quick ? " --quick" : "");
        FILE* p = popen(command, "r");
        char line[256];
        int got = 0;
        while (p && fgets(line, sizeof line, p)) {
            int w;
            if (sscanf(line, "pool %d %lf %lf", &w, &pool[i], &frame[i]) == 3 && w == counts[i]) got = 1;
        }
        if (p) pclose(p);
        if (!got) {
            fprintf(stderr, "[vp-bench] the run with %d workers failed\n", counts[i]);
            exit(1);
        }
    }
    cpu_set_t set;
    int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    printf("[vp-bench] pool, 256 draws of 1024 vertices, 20 instructions, %d processors:\n", processors);
    for (int i = 0; i < 4; i++)
        printf("[vp-bench]   %d worker%s: workers alone %.2f M vertices/s (%.2fx), with the drain helping %.2f M vertices/s "
               "(%.2fx)%s\n",
               counts[i], counts[i] == 1 ? " " : "s", pool[i] / 1e6, pool[i] / pool[0], frame[i] / 1e6, frame[i] / frame[0],
               i == 0 ? "  (baseline)" : "");
}

}   // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int pool = -1;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--quick")) quick = true;
        else if (!strcmp(argv[i], "--pool") && i + 1 < argc) pool = atoi(argv[++i]);
    }
    double seconds = quick ? 0.01 : 0.5;
    if (pool >= 0) {
        vpb_pool(pool, quick ? 0.01 : 1.0);
        return 0;
    }
    vpb_one_thread(seconds);
    vpb_job_body(seconds);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    vpb_scaling(self, quick);
    return 0;
}
