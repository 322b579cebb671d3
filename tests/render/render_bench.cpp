// Renderer costs on the device the environment selects (lavapipe in the
// suite), each beside a baseline measured in the same run:
//
// - ms per new draw pipeline: the default program over distinct render
//   states, and random 8-stage combiner programs (each its own
//   specialisation block); baseline: a full-screen post pipeline (the
//   three-vertex shader and the sharpening shader), the smallest pipeline the
//   renderer makes. A cache hit is shown too. Then what a new pipeline adds
//   to a frame (creation and first draw), against a draw whose pipeline is
//   cached.
// - texture upload MB/s through renderer_texture_create (image, staging
//   buffer, copy, one-shot submission and wait) for B8G8R8A8 with and without
//   levels and for BC3; baseline: memcpy of the same bytes.
//
//   render_bench [--quick]
// --quick runs a few of each (the suite's check that it works). Mesa's shader
// cache is turned off so that every pipeline is compiled.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "render/renderer_internal.h"

namespace {

double now() { return renderer_time_ms(); }

struct figure {
    const char* what;
    double value, baseline;
    const char* unit;
    const char* baseline_name;
};
std::vector<figure> figures;

combiner_program random_program(std::mt19937& rng) {
    combiner_program p;
    renderer_program_default(&p);
    p.combiners = 8;
    for (int s = 0; s < 8; s++) {
        p.rgb_in[s] = rng();
        p.alpha_in[s] = rng();
        p.rgb_out[s] = (rng() & 0x3FFFF) | 0xC0;
        p.alpha_out[s] = (rng() & 0x3C0FF) | 0xC0;
    }
    p.final_abcd = rng();
    p.final_efg = rng() & 0xFFFFFFE0u;
    p.tex_modes = 1 | 1 << 5 | 4 << 10 | 3 << 15;
    return p;
}

double ms_per_fullscreen(int n) {
    double total = 0;
    for (int i = 0; i < n; i++) {
        double t0 = now();
        VkPipeline p = renderer_create_fullscreen_pipeline(renderer_shader_module(2), renderer_shader_module(3),
                                                           renderer.sharpen_layout, renderer.sharpen_pass, 1, 0);
        total += now() - t0;
        if (p) renderer.vk.vkDestroyPipeline(renderer.device, p, 0);
    }
    return total / n;
}

void bench_pipelines(int n) {
    const double baseline = ms_per_fullscreen(n);
    // The default program over distinct states: cull and depth function
    // combinations, blending factors.
    render_state s;
    combiner_program program;
    renderer_program_default(&program);
    const uint32_t variant = renderer_program_variant(&program, 0);
    // Game values of twelve distinct Vulkan factors.
    static const uint32_t factors[12] = {0,     1,     0x300,  0x301,  0x302,  0x303,
                                         0x306, 0x307, 0x8001, 0x8002, 0x8003, 0x8004};
    const uint32_t before = renderer_pipeline_count();
    double t0 = now();
    for (int i = 0; i < n; i++) {
        render_state_defaults(&s);
        s.blend_enable = 1;
        s.src_factor = factors[i % 12];
        s.dst_factor = factors[i / 12 % 12];
        s.depth_func = 0x200 + (uint32_t)(i / 144 % 8);
        if (!renderer_create_pipeline(renderer_state_to_vulkan(&s, 1), variant))
            fprintf(stderr, "%s\n", renderer_last_error());
    }
    const double per_state = (now() - t0) / n;
    std::mt19937 rng(22);
    render_state_defaults(&s);
    const uint32_t key = renderer_state_to_vulkan(&s, 1);
    t0 = now();
    for (int i = 0; i < n; i++) {
        combiner_program p = random_program(rng);
        if (!renderer_create_pipeline(key, renderer_program_variant(&p, 0)))
            fprintf(stderr, "%s\n", renderer_last_error());
    }
    const double per_program = (now() - t0) / n;
    if (renderer_pipeline_count() - before != 2u * (uint32_t)n)
        fprintf(stderr, "render_bench: pipelines were reused\n");
    t0 = now();
    const int hits = 10000;
    for (int i = 0; i < hits; i++) renderer_create_pipeline(key, variant);
    const double per_hit = (now() - t0) / hits;
    // Drivers may compile part of a pipeline at its first draw: frames of n
    // draws with new programs, against the same frame again (all cached).
    std::vector<combiner_program> programs;
    for (int i = 0; i < n; i++) programs.push_back(random_program(rng));
    double frame_ms[2];
    for (int pass = 0; pass < 2; pass++) {
        renderer_begin_frame(0, 0, 0, 0);
        frame_vertex v[3];
        memset(v, 0, sizeof v);
        const float corner[3][2] = {{-1, -1}, {1, -1}, {0, 1}};
        for (int k = 0; k < 3; k++) {
            v[k].position[0] = corner[k][0];
            v[k].position[1] = corner[k][1];
            v[k].position[3] = 1.0f;
            v[k].diffuse = 0xFF808080u;
        }
        const uint32_t idx[3] = {0, 1, 2};
        const float viewport[6] = {0, 0, 64, 64, 0, 1};
        t0 = now();
        for (int i = 0; i < n; i++) {
            renderer_set_program(&programs[(size_t)i]);
            renderer_draw(viewport, 0, v, 3, idx, 3);
        }
        if (renderer_end_frame(0, 0)) fprintf(stderr, "render_bench: %s\n", renderer_last_error());
        frame_ms[pass] = now() - t0;
    }
    figures.push_back({"new pipeline, default program", per_state, baseline, "ms", "full-screen"});
    figures.push_back({"new pipeline, 8-stage program", per_program, baseline, "ms", "full-screen"});
    figures.push_back({"new pipeline drawn, 8-stage program", (frame_ms[0] - frame_ms[1]) / n, frame_ms[1] / n, "ms",
                       "cached draw"});
    figures.push_back({"pipeline cache hit", per_hit * 1000.0, baseline * 1000.0, "us", "full-screen"});
}

void bench_upload(const char* what, uint32_t format, uint32_t side, uint32_t levels, int n) {
    const uint64_t bytes = renderer_texture_data_bytes(format, side, side, levels);
    std::vector<uint8_t> data(bytes), copy(bytes);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 2654435761u >> 24);
    double upload = 0, copied = 0;
    for (int i = 0; i < n; i++) {
        renderer_begin_frame(0, 0, 0, 0);
        renderer_texture_cache_clear();
        double t0 = now();
        if (!renderer_texture_create(0x9000 + (uint64_t)i, format, side, side, levels, data.data(), what)) {
            fprintf(stderr, "upload failed: %s\n", renderer_last_error());
            return;
        }
        upload += now() - t0;
        t0 = now();
        memcpy(copy.data(), data.data(), bytes);
        __asm__ volatile("" : : "r"(copy.data()) : "memory");
        copied += now() - t0;
    }
    const double mb = (double)bytes * n / 1e6;
    figures.push_back({what, mb / (upload / 1000.0), mb / (copied / 1000.0), "MB/s", "memcpy"});
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    renderer_options o = {};
    o.samples = 1;
    o.sharpen = 50;   // the full-screen baseline uses the sharpening layout and pass
    renderer_set_options(&o);
    if (renderer_init(640, 480)) {
        fprintf(stderr, "render_bench: %s\n", renderer_last_error());
        return 1;
    }
    printf("device: %s\n", renderer_device_name());
    const int n = quick ? 3 : 40, uploads = quick ? 2 : 30;
    bench_pipelines(n);
    bench_upload("upload B8G8R8A8 256x256, 9 levels", 0, 256, 9, uploads * 4);
    bench_upload("upload B8G8R8A8 1024x1024", 0, 1024, 1, uploads);
    bench_upload("upload BC3 1024x1024, 11 levels", 3, 1024, 11, uploads);
    renderer_shutdown();

    printf("\n%-36s %12s %12s %-12s %8s\n", "figure", "value", "baseline", "baseline of", "ratio");
    for (const figure& f : figures)
        printf("%-36s %9.3f %-2s %9.3f %-2s %-12s %8.2f\n", f.what, f.value, f.unit, f.baseline, f.unit,
               f.baseline_name, f.value / f.baseline);
    if (quick) printf("(quick mode: figures are not meaningful)\n");
    return 0;
}
