// Benchmark: the draw recorder with --stats, as the present step's
// per-phase "[stats]" line reports it: frames of 100 textured, untransformed
// draws of 300 vertices each (FVF 0x142 with a 256 x 256 texture), folded by
// D3DDevice_Swap and handed to a consumer thread. The figure is the
// recording time per draw with its phases and memory checks. Baseline,
// measured in the same run: the same vertices through the CPU path's
// per-vertex steps alone (vp_fixed_vertex, bound once), which is the work
// a draw cannot do without.
//
//   d3d_draw_bench [--quick]     (--quick: 3 frames, to show it works)
#include <stdio.h>
#include <string.h>

#include <vector>

#include "core/host.h"
#include "d3d/vp_fixed.h"
#include "d3d_draw_support.h"
#include "render/texfmt.h"

namespace {

const int DRAWS = 100, VERTICES = 300;

struct vertex {
    float x, y, z;
    uint32_t diffuse;
    float u, v;
};

// The baseline: the vertices of every draw through vp_fixed_vertex, the
// attributes bound once as the recorder binds them. Milliseconds.
double bare_vertices(const std::vector<vertex>& v, int frames) {
    vp_input_layout layout;
    uint32_t pre = 0;
    vp_layout_from_fvf(0x142, &layout, &pre);
    vp_fixed_draw d;
    memset(&d, 0, sizeof d);
    d.path = VP_FIXED_FVF;
    d.input_colours = 1;
    const uint8_t* base = (const uint8_t*)v.data();
    vp_fixed_bind(&d.position, vp_layout_find_register(&layout, 0), base, sizeof(vertex), 0);
    vp_fixed_bind_colour(&d.diffuse, vp_layout_find_register(&layout, 3), base, sizeof(vertex), 0);
    vp_fixed_bind(&d.tex[0], vp_layout_find_register(&layout, 9), base, sizeof(vertex), 0);
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    vp_fixed_matrices(&d, identity, identity, identity);
    for (int i = 0; i < 8; i++) d.texcoord_scale[i] = 1;
    std::vector<frame_vertex> out(VERTICES);
    double start = d3d_test_now_ms();
    for (int f = 0; f < frames; f++)
        for (int k = 0; k < DRAWS; k++)
            for (uint32_t i = 0; i < VERTICES; i++) vp_fixed_vertex(&d, i, &out[i]);
    double ms = d3d_test_now_ms() - start;
    if (out[VERTICES - 1].diffuse != v[VERTICES - 1].diffuse) fprintf(stderr, "baseline: wrong vertices\n");
    return ms;
}

}   // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const int frames = quick ? 3 : 60;
    run_options o;
    options_defaults(&o);
    // The game's Direct3D words in pages the runtime mapped, as in a real
    // run (the game's image), so that checking them asks the host nothing.
    if (!mem_map_region(D3D_TEST_RANGE, D3D_TEST_RANGE_END - D3D_TEST_RANGE) || !d3d_test_fresh_draw_state(640, 480)) {
        fprintf(stderr, "cannot map the game's range and the contiguous window, or make the device\n");
        return 1;
    }
    o.stats = 1;
    options_set(&o);
    d3d_stats_install();

    std::vector<vertex> v(VERTICES);
    for (int i = 0; i < VERTICES; i++) v[i] = {(float)(i % 17) / 17, (float)(i % 13) / 13, 0.5f, 0xFF808080u, 0.5f, 0.25f};
    const uint32_t data = d3d_test_guest(v);
    const uint32_t tex = d3d_test_texture(256, 256, TEXFMT_A8R8G8B8);
    d3d_test_set_fvf(0x142);
    d3d_test_set_texture(0, tex);

    d3d_test_presenter present;
    test_capture_log([&] {
        // One frame to grow the arrays and end the first swap's fold.
        for (int f = 0; f <= frames; f++) {
            for (int k = 0; k < DRAWS; k++) d3d_test_draw_up(5, VERTICES, data, sizeof(vertex));
            d3d_test_call(D3DDevice_Swap, {0});
        }
    });
    present.finish();
    d3d_stats_totals t;
    pthread_mutex_lock(&d3d_lock);
    d3d_stats_take(&t);
    pthread_mutex_unlock(&d3d_lock);
    if (!t.draws || !t.frames) {
        fprintf(stderr, "no draws were timed\n");
        return 1;
    }
    static const char* const phases[D3D_PHASES] = {"setup", "state", "pixel shader", "textures", "vertices",
                                                   "vertex programs", "tail"};
    printf("%u frames of %d draws of %d vertices: recording %.2f us/draw:", t.frames, DRAWS, VERTICES,
           t.draw_time * 1000 / t.draws);
    for (int i = 0; i < D3D_PHASES; i++) printf("%s %s %.2f", i ? "," : "", phases[i], t.phase[i] * 1000 / t.draws);
    printf("; memory checks %.1f/draw, %.2f us/draw\n", (double)t.memory_checks / t.draws,
           t.memory_check_time * 1000 / t.draws);
    const double bare = bare_vertices(v, (int)t.frames) * 1000 / (t.frames * DRAWS);
    printf("baseline, the same vertices through vp_fixed_vertex alone: %.2f us/draw; ratio %.2f\n", bare,
           t.draw_time * 1000 / t.draws / bare);
    return 0;
}
