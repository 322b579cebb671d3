// Benchmark: ns per vertex of the CPU vertex path (vp_fixed_vertex) for an
// FVF draw of position, normal, diffuse and one texture coordinate set,
// unlit and lit with 0, 1 and 8 lights (points, spots and directional
// lights with specular highlights and a local viewer). Baseline, measured
// in the same run: a bare loop that reads each position and transforms it
// by one 4 x 4 matrix into the same frame vertices.
//
//   d3d_fixed_bench [--quick]     (--quick: one short pass, to show it works)
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "d3d/vp_fixed.h"
#include "d3d/vp_layout.h"

namespace {

const uint32_t bench_vertices = 4096;

// Monotonic time, so a change of the wall clock cannot distort a measurement.
double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// The fixed seed gives every run the same vertices, matrices and lights.
uint32_t bench_seed = 12345;
float bench_random(float lo, float hi) {
    bench_seed = bench_seed * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves 24, which a float holds exactly; divided by 2^24 they make a
    // fraction below 1.
    return lo + (hi - lo) * (float)(bench_seed >> 8) / 16777216.0f;
}

// Do not copy one after run() has set d.lighting: the pointer would still lead to the first
// object's lighting. The bindings are likewise made from the address of stream, which must not be
// resized afterwards.
struct bench_draw {
    vp_input_layout layout;
    uint32_t stride;
    std::vector<uint8_t> stream;
    vp_fixed_draw d = {};
    d3d_lighting_state lighting = {};
    std::vector<frame_vertex> out;

    bench_draw() : out(bench_vertices) {
        uint32_t pre;
        stride = (uint32_t)vp_layout_from_fvf(0x152, &layout, &pre);
        stream.resize((size_t)stride * bench_vertices);
        for (uint32_t v = 0; v < bench_vertices; v++) {
            float f[8];
            for (int k = 0; k < 3; k++) f[k] = bench_random(-20, 20), f[3 + k] = bench_random(-1, 1);
            f[6] = bench_random(0, 1), f[7] = bench_random(0, 1);
            // Each vertex is packed as position at 0, normal at 12, colour at 24 and texture
            // coordinates at 28, 36 bytes in all; this must agree with the layout made from the
            // FVF.
            uint8_t* at = &stream[(size_t)stride * v];
            memcpy(at, f, 24);
            // The random part stays within 24 bits, so alpha remains 0xFF.
            uint32_t colour = 0xFF000000u | (uint32_t)(bench_random(0, 16777215));
            memcpy(at + 24, &colour, 4);
            memcpy(at + 28, f + 6, 8);
        }
        d.path = VP_FIXED_FVF;
        d.input_colours = 1;
        // d starts zeroed, so the scales have to be set to 1 explicitly.
        for (float& s : d.texcoord_scale) s = 1;
        float world[16], view[16], proj[16];
        // One near-identity matrix serves as all three: ones at 0, 5, 10 and 15, small random
        // values elsewhere.
        for (int i = 0; i < 16; i++) world[i] = view[i] = proj[i] = i % 5 == 0 ? 1.0f : bench_random(-0.1f, 0.1f);
        vp_fixed_matrices(&d, world, view, proj);
        const uint8_t* base = stream.data();
        vp_fixed_bind(&d.position, vp_layout_find_register(&layout, VP_REG_POSITION), base, stride, 0);
        vp_fixed_bind(&d.normal, vp_layout_find_register(&layout, VP_REG_NORMAL), base, stride, 0);
        vp_fixed_bind_colour(&d.diffuse, vp_layout_find_register(&layout, VP_REG_DIFFUSE), base, stride, 0);
        vp_fixed_bind(&d.tex[0], vp_layout_find_register(&layout, VP_REG_TEXCOORD0), base, stride, 0);

        for (int k = 0; k < 4; k++) {
            lighting.material.diffuse[k] = 0.8f, lighting.material.ambient[k] = 0.3f;
            lighting.material.specular[k] = 0.5f, lighting.ambient[k] = 0.1f;
        }
        lighting.material.power = 20;
        lighting.specular_enable = 1;
        lighting.local_viewer = 1;
        for (int i = 0; i < VP_MAX_LIGHTS; i++) {
            d3d_light& l = lighting.lights[i];
            // Light 0 is a point light; the following ones get types 2, 3, 1, 2 and so on.
            l.type = i == 0 ? D3D_LIGHT_POINT : 1 + i % 3;
            for (int k = 0; k < 3; k++) {
                l.diffuse[k] = 0.6f, l.specular[k] = 0.4f, l.ambient[k] = 0.05f;
                l.position[k] = bench_random(-30, 30), l.direction[k] = bench_random(-1, 1);
            }
            l.range = 1000, l.attenuation0 = 1, l.attenuation1 = 0.01f;
            l.theta = 0.5f, l.phi = 1.0f, l.falloff = 1;
        }
        // Comes after the material and all lights are filled in. run() later changes only
        // light_count and does not prepare again.
        vp_lighting_prepare(&lighting, view);
    }

    // The path with lights (-1: unlit); ns per vertex.
    double run(int lights, int passes) {
        lighting.light_count = lights < 0 ? 0 : (uint32_t)lights;
        // A null pointer selects the unlit case. With 0 lights the pointer stays set and only the
        // count is 0, so the cost of lighting without any light can be seen separately.
        d.lighting = lights < 0 ? 0 : &lighting;
        double t0 = now_ns();
        for (int p = 0; p < passes; p++)
            for (uint32_t v = 0; v < bench_vertices; v++) vp_fixed_vertex(&d, v, &out[v]);
        return (now_ns() - t0) / ((double)passes * bench_vertices);
    }

    // The baseline: position read and transformed, nothing else.
    double baseline(int passes) {
        const float* m = d.world_view_projection;
        double t0 = now_ns();
        for (int p = 0; p < passes; p++)
            for (uint32_t v = 0; v < bench_vertices; v++) {
                float q[3];
                memcpy(q, &stream[(size_t)stride * v], 12);
                float* o = out[v].position;
                // The position is a row vector with w taken as 1, so m[12] to m[15] are added
                // unscaled.
                for (int j = 0; j < 4; j++) o[j] = q[0] * m[j] + q[1] * m[4 + j] + q[2] * m[8 + j] + m[12 + j];
            }
        return (now_ns() - t0) / ((double)passes * bench_vertices);
    }

    // Checks the positions left by the last pass, outside the timed loops.
    bool finite() const {
        for (const frame_vertex& v : out)
            for (float x : v.position)
                if (!isfinite(x)) return false;
        return true;
    }
};

}   // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const int passes = quick ? 1 : 200;
    bench_draw b;
    // Touches the stream and the output before the baseline, which is timed first and would
    // otherwise bear the cost of cold caches.
    b.run(8, quick ? 1 : 20);   // warm-up
    // Measured once; every ratio printed below divides by it.
    double base = b.baseline(passes);
    printf("[fixed-bench] %u vertices of FVF 0x152, %d passes\n", bench_vertices, passes);
    printf("[fixed-bench] baseline, a bare 4x4 transform of each position: %.1f ns/vertex\n", base);
    static const struct {
        int lights;
        const char* what;
    } cases[] = {{-1, "unlit"}, {0, "lit, 0 lights"}, {1, "lit, 1 light"}, {8, "lit, 8 lights"}};
    for (auto& c : cases) {
        double ns = b.run(c.lights, passes);
        // Tested before the result is printed, so a case with a broken position reports no time
        // and the program exits with 1.
        if (!b.finite()) {
            printf("[fixed-bench] %s: a position is not finite\n", c.what);
            return 1;
        }
        printf("[fixed-bench] %-14s %7.1f ns/vertex, %5.1f x the baseline\n", c.what, ns, ns / base);
    }
    return 0;
}
