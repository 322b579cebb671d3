// What the vertex-program tests share: a seeded generator, values with the
// edges in them, moving one vertex's registers into and out of lanes, and
// the tokens of vertex-shader declarations.
#pragma once
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/options.h"
#include "d3d/vp_jobs.h"
#include "d3d/vp_program.h"

struct vpt_random {
    uint64_t s;
    explicit vpt_random(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {   // splitmix64
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t word() { return (uint32_t)next(); }
    uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
    float uniform(float lo, float hi) { return lo + (hi - lo) * (float)((next() >> 40) * 0x1p-24); }
    // Mostly ordinary numbers, sometimes the edges: zeros of both signs,
    // infinities, NaN, denormals, huge and tiny values, integers and values
    // just off them.
    float value() {
        switch (below(16)) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        case 2: return below(2) ? INFINITY : -INFINITY;
        case 3: return NAN;
        case 4: return (below(2) ? 1 : -1) * 1e-40f;
        case 5: return (below(2) ? 1 : -1) * 3e38f * uniform(0.5f, 1.0f);
        case 6: return (float)((int)below(400) - 200);
        case 7: return (float)((int)below(8) - 4) - 0.001f + 0.0005f * (float)below(3);
        default: return uniform(-8.0f, 8.0f);
        }
    }
};

// Declaration tokens: a stream, a register of a type, skips of words or
// bytes, a run of constants' data, the end.
constexpr uint32_t decl_stream(uint32_t s) { return 1u << 29 | s; }
constexpr uint32_t decl_reg(uint32_t r, uint32_t type) { return 2u << 29 | type << 16 | r; }
constexpr uint32_t decl_skip(uint32_t words) { return 2u << 29 | 1u << 28 | words << 16; }
constexpr uint32_t decl_skip_bytes(uint32_t bytes) { return 2u << 29 | 1u << 28 | 1u << 27 | bytes << 16; }
constexpr uint32_t decl_constants(uint32_t count, uint32_t address) { return 4u << 29 | count << 25 | address; }
constexpr uint32_t DECL_END = 0xFFFFFFFFu;

inline uint32_t vpt_bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// The same bits, except that any NaN matches any NaN: which NaN an x86
// operation returns when both operands are NaN depends on their order, and
// the compiler may swap the operands of a commutative operation. No result
// other than a NaN depends on a NaN's sign or payload.
inline bool vpt_same(float a, float b) { return vpt_bits(a) == vpt_bits(b) || (a != a && b != b); }

inline vp_program vpt_decode(const std::vector<uint32_t>& words) {
    vp_program p;
    if (vp_decode_program(words.data(), (uint32_t)words.size(), &p) != 0) p.count = 0;
    return p;
}

inline void vpt_to_lane(const float regs[][4], int count, vp_lane_register* lanes, uint32_t lane) {
    for (int r = 0; r < count; r++)
        for (int k = 0; k < 4; k++) lanes[r].c[k][lane] = regs[r][k];
}

inline void vpt_from_lane(const vp_lane_register* lanes, int count, uint32_t lane, float regs[][4]) {
    for (int r = 0; r < count; r++)
        for (int k = 0; k < 4; k++) regs[r][k] = lanes[r].c[k][lane];
}

// The worker count the pool will start with, as --vp-threads gives it.
inline void vpt_set_worker_option(int threads) {
    run_options o;
    options_defaults(&o);
    o.vp_threads = threads;
    options_set(&o);
}

// One draw's data as the recorder hands it to the job queue; each test fills
// the program, the layout and the streams.
struct vpt_draw {
    vp_program program;
    vp_input_layout layout = {};
    std::vector<float> constants = std::vector<float>(VP_CONSTANTS * 4);
    std::vector<uint8_t> streams[2];
    vp_fog_state fog = {};
    float scales[8] = {1, 1, 1, 1, 1, 1, 1, 1};

    // A job of n vertices into out, from streams 0 and 1 (those not empty),
    // with every register of the layout provided and the colour from o3.
    vp_job job_of(uint32_t n, uint32_t stride0, uint32_t stride1, frame_vertex* out) const {
        vp_job j = {};
        j.program = &program;
        j.layout = &layout;
        for (uint32_t e = 0; e < layout.count; e++) j.register_mask |= 1u << layout.entries[e].reg;
        j.vertex_count = n;
        j.stream_base[0] = streams[0].empty() ? nullptr : streams[0].data();
        j.stream_base[1] = streams[1].empty() ? nullptr : streams[1].data();
        j.stream_stride[0] = stride0;
        j.stream_stride[1] = stride1;
        j.constants = constants.data();
        j.output = out;
        j.colour_from_program = 1;
        j.fog = &fog;
        j.texcoord_scale = scales;
        return j;
    }
};
