// Records frames of vertex-program draws through the job queue, as the
// rendering thread does, and prints a hash of each frame's vertices.
//
// Usage: vp_jobs_host --vp-threads N MODE [FRAMES]
//   frame  draws of 1 to 5000 vertices with random programs, layouts and
//          constants, the game's constants and streams overwritten after
//          every submission; drained at the end of the frame
//   drd    the same, smaller, for the race detector; in frames 0 and 2 the
//          workers finish every block before the drain, so they run them
//          all, in frame 1 the drain runs blocks beside them
//   racy   as drd, but the vertices are read before the drain: the planted
//          race that the detector must report
// The --vp-threads option goes through the runtime's option parser.
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "d3d/vp_jobs.h"
#include "test_command_line.h"
#include "test_support.h"
#include "vp_test_support.h"

namespace {

uint64_t vph_hash(const void* data, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    const uint8_t* p = (const uint8_t*)data;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// A program of random words that writes outputs often; its results may be
// any value, NaN included (the hash takes them as they are).
void vph_program(vpt_random& rnd, vp_program* p) {
    uint32_t count = 1 + rnd.below(20);
    std::vector<uint32_t> words{0x78u | count << 16};
    for (uint32_t i = 0; i < count; i++) {
        uint32_t w3 = (rnd.word() & ~(0xFFu << 3) & ~1u) | rnd.below(13) << 3 | 1u << 11 | (i + 1 == count);
        words.insert(words.end(), {0, rnd.word(), rnd.word(), w3});
    }
    vp_decode_program(words.data(), (uint32_t)words.size(), p);
}

void vph_fill(vpt_random& rnd, std::vector<uint8_t>* bytes, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t w = rnd.word();
        memcpy(bytes->data() + i, &w, 4);
    }
}

struct vph_frame {
    std::vector<vp_program> programs;
    std::vector<frame_vertex> vertices;
    std::vector<uint8_t> stream0, stream1;
    float constants[VP_CONSTANTS * 4];
    vp_input_layout layout;
    vp_fog_state fog;
    float scales[8];
};

// One frame: draws submitted one after another into one vertex array.
uint64_t vph_record(vpt_random& rnd, vph_frame* f, uint32_t draws, uint32_t max_vertices, const char* mode,
                    int frame_index) {
    std::vector<uint32_t> counts(draws);
    uint32_t total = 0;
    for (uint32_t& n : counts) {
        static const uint32_t fixed[] = {1, 31, 32, 33, 64, 65};
        n = rnd.below(3) ? fixed[rnd.below(6)] : 1 + rnd.below(max_vertices);
        total += n;
    }
    f->vertices.assign(total, frame_vertex{});
    f->programs.resize(draws);
    f->stream0.resize((size_t)(max_vertices + 4) * 48);
    f->stream1.resize((size_t)(max_vertices + 4) * 8);
    uint32_t at = 0;
    for (uint32_t d = 0; d < draws; d++) {
        uint32_t n = counts[d];
        vph_program(rnd, &f->programs[d]);
        // The game's data for this draw, in buffers it reuses for the next.
        for (float& c : f->constants) c = rnd.value();
        vp_output_defaults(f->constants);
        vph_fill(rnd, &f->stream0, (n + 4) * 48);
        vph_fill(rnd, &f->stream1, (n + 4) * 8);
        f->layout = {};
        f->layout.entries[0] = {0, 0, 0x32, 0, 0};
        f->layout.entries[1] = {2, 0, 0x16, 0, 12};
        f->layout.entries[2] = {3, 1, 0x40, 0, 0};
        f->layout.entries[3] = {9, 0, 0x22, 0, 16};
        f->layout.entries[4] = {(uint8_t)(5 + rnd.below(4)), 1, 0x14, 0, 4};
        f->layout.count = 5;
        f->fog = {rnd.below(2), 0, rnd.below(4), 0.5f, 30.0f, 0.05f};
        for (float& s : f->scales) s = rnd.below(2) ? 1.0f : 1.0f / (float)(1 + rnd.below(512));
        vp_job job = {};
        job.program = &f->programs[d];
        job.layout = &f->layout;
        for (uint32_t e = 0; e < f->layout.count; e++) job.register_mask |= 1u << f->layout.entries[e].reg;
        job.first_vertex = rnd.below(4);   // the draw's range starts a few vertices in
        job.vertex_count = n;
        job.stream_base[0] = f->stream0.data();
        job.stream_base[1] = f->stream1.data();
        job.stream_stride[0] = 24 + 8 * rnd.below(4);
        job.stream_stride[1] = 8;
        job.constants = f->constants;
        job.output = f->vertices.data() + at;
        job.colour_from_program = rnd.below(2);
        job.normal_entry = rnd.below(2) ? &f->layout.entries[1] : nullptr;
        job.fog = &f->fog;
        job.texcoord_scale = f->scales;
        vp_jobs_submit(&job);
        at += n;
    }
    if (strcmp(mode, "frame") != 0 && !(strcmp(mode, "drd") == 0 && frame_index % 2)) {
        // Let the workers finish every block first, so that it is they who
        // wrote the vertices.
        for (;;) {
            uint32_t published, finished;
            vp_jobs_progress(&published, &finished);
            if (finished >= published) break;
            sched_yield();
        }
    }
    uint64_t early = 0;
    if (!strcmp(mode, "racy")) early = vph_hash(f->vertices.data(), f->vertices.size() * sizeof(frame_vertex));
    vp_jobs_drain();
    uint64_t h = vph_hash(f->vertices.data(), f->vertices.size() * sizeof(frame_vertex));
    return early ? early : h;
}

}   // namespace

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[1], "--vp-threads") != 0) {
        fprintf(stderr, "usage: vp_jobs_host --vp-threads N frame|drd|racy [FRAMES]\n");
        return 2;
    }
    parsed_command_line options({argv[1], argv[2]});
    if (options.rc != 0) return 2;
    options.use();
    const char* mode = argv[3];
    bool small = strcmp(mode, "frame") != 0;
    int frames = argc > 4 ? atoi(argv[4]) : 3;
    static vph_frame frame;
    vpt_random rnd(109);
    for (int i = 0; i < frames; i++) {
        uint64_t h = vph_record(rnd, &frame, small ? 30 : 300, small ? 100 : 5000, mode, i);
        printf("frame %d: %zu vertices, hash %016llx\n", i, frame.vertices.size(), (unsigned long long)h);
    }
    printf("workers %d\n", vp_jobs_worker_count());
    return 0;
}
