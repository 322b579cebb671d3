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
// - command recording ms of a frame of 2000 draws (quads, four textures
//   each, 40 texture combinations) with 1, 50 and 200 combiner programs
//   (each its own pipeline, the draws grouped by program), their pipelines
//   made by earlier frames;
//   baseline: copying the frame's vertices and indices (memcpy), the least a
//   recording does with them.
// - GPU wait ms of a 640 x 480 frame (the guest back buffer and 200
//   alpha-blended, depth-tested textured quads of 160 x 120) with
//   supersample 1, 2 and 4 and with MSAA 4; baseline: the same frame with
//   supersample 1 (for supersample 1 itself: a frame of one clear).
//
//   render_bench [--quick]
// --quick runs a few of each (the suite's check that it works). Mesa's shader
// cache is turned off so that every pipeline is compiled.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "render/renderer_internal.h"
#include "test_draw.h"

namespace {

double now() { return renderer_time_ms(); }

struct figure {
    std::string what;
    double value, baseline;
    const char* unit;
    const char* baseline_name;
};
std::vector<figure> figures;

combiner_program random_program(std::mt19937& rng, uint32_t stages = 8) {
    combiner_program p;
    renderer_program_default(&p);
    p.combiners = stages;
    for (uint32_t s = 0; s < stages; s++) {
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
    // Drivers may compile part of a pipeline at its first draw: frames of
    // draws with new programs, against the same frames again (all cached).
    // A CPU device compiles as it draws: at most 8 new ones a frame keep a
    // frame within the frame wait's time-out.
    std::vector<combiner_program> programs;
    for (int i = 0; i < n; i++) programs.push_back(random_program(rng));
    double frame_ms[2] = {0, 0};
    for (int pass = 0; pass < 2; pass++) {
        for (int first = 0; first < n; first += 8) {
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
            for (int i = first; i < n && i < first + 8; i++) {
                renderer_set_program(&programs[(size_t)i]);
                renderer_draw(viewport, 0, v, 3, idx, 3);
            }
            if (renderer_end_frame(0, 0)) fprintf(stderr, "render_bench: pipelines drawn: %s\n", renderer_last_error());
            frame_ms[pass] += now() - t0;
        }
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

// Textures of the bench frames (made again after each drop).
std::vector<uint32_t> bench_textures(int n, uint32_t side) {
    std::vector<uint32_t> texels((size_t)side * side), handles;
    for (int t = 0; t < n; t++) {
        for (size_t i = 0; i < texels.size(); i++) texels[i] = 0x80000000u | (uint32_t)(i * 2654435761u + t) >> 8;
        handles.push_back(renderer_texture_create(0x7000 + (uint64_t)t, 0, side, side, 1, texels.data(), "bench"));
    }
    return handles;
}

int bench_up(int samples, int supersample) {
    renderer_options o = {};
    o.samples = samples;
    o.supersample = supersample;
    renderer_set_options(&o);
    if (renderer_init(640, 480)) {
        fprintf(stderr, "render_bench: %s\n", renderer_last_error());
        return -1;
    }
    return 0;
}

// Command recording of 2000 draws with `programs` two-stage programs, after
// frames that made their pipelines (a few at a time: a CPU device compiles
// them as it draws, within the frame wait's time-out).
void bench_recording(int programs, int frames) {
    if (bench_up(1, 1)) return;
    std::mt19937 rng(7);
    std::vector<combiner_program> table;
    for (int i = 0; i < programs; i++) table.push_back(random_program(rng, 2));
    const test_quad q(0xFFFFFFFFu, 0.5f);
    for (int first = 0; first < programs; first += 8) {
        renderer_begin_frame(0, 0, 0, 0);
        for (int i = first; i < programs && i < first + 8; i++) {
            renderer_set_program(&table[(size_t)i]);
            const float viewport[6] = {0, 0, 16, 16, 0, 1};
            renderer_draw(viewport, 1, q.v, 4, q.idx, 6);
        }
        if (renderer_end_frame(0, 0)) fprintf(stderr, "render_bench: recording warm-up: %s\n", renderer_last_error());
    }
    const int draws = 2000;
    double recording = 0, copying = 0;
    for (int frame = 0; frame < frames; frame++) {
        renderer_begin_frame(0, 0, 0, 0);
        std::vector<uint32_t> textures = bench_textures(8, 4);
        renderer_clear(3, 0xFF000000u, 1.0f);
        for (int i = 0; i < draws; i++) {
            for (int s = 0; s < 4; s++) renderer_bind_texture(s, textures[(size_t)((i / 50 + s) % 8)]);
            renderer_set_program(&table[(size_t)(i * programs / draws)]);   // grouped, as a game draws
            const float viewport[6] = {(float)(i % 40 * 16), (float)(i / 40 % 30 * 16), 16, 16, 0, 1};
            renderer_draw(viewport, 1, q.v, 4, q.idx, 6);
        }
        if (renderer_end_frame(0, 0)) fprintf(stderr, "render_bench: recording: %s\n", renderer_last_error());
        float t[4];
        renderer_frame_timings(t);
        // The same bytes the frame's arrays hold, copied once.
        std::vector<frame_vertex> vertices((size_t)draws * 4), copy_v(vertices.size());
        std::vector<uint32_t> indices((size_t)draws * 6), copy_i(indices.size());
        const double t0 = now();
        memcpy(copy_v.data(), vertices.data(), vertices.size() * sizeof(frame_vertex));
        memcpy(copy_i.data(), indices.data(), indices.size() * 4);
        __asm__ volatile("" : : "r"(copy_v.data()), "r"(copy_i.data()) : "memory");
        recording += t[0];
        copying += now() - t0;
    }
    renderer_shutdown();
    figures.push_back({"recording 2000 draws, " + std::to_string(programs) + (programs > 1 ? " programs" : " program"),
                       recording / frames, copying / frames, "ms", "memcpy"});
}

// GPU wait of the bench frame; clear_only: a frame of one clear instead.
double gpu_wait(int samples, int supersample, int frames, int clear_only) {
    if (bench_up(samples, supersample)) return 0;
    std::vector<uint32_t> guest(640 * 480);
    for (size_t i = 0; i < guest.size(); i++) guest[i] = (uint32_t)(i * 2654435761u) >> 8;
    double total = 0;
    for (int frame = 0; frame <= frames; frame++) {
        renderer_begin_frame(clear_only ? 0 : guest.data(), 640, 480, 640 * 4);
        renderer_clear(clear_only ? 3 : 2, 0xFF000000u, 1.0f);
        if (!clear_only) {
            std::vector<uint32_t> textures = bench_textures(4, 256);
            set_alpha_blending();
            for (int i = 0; i < 200; i++) {
                renderer_bind_texture(0, textures[(size_t)(i % 4)]);
                const test_quad q(0xC0FFFFFFu, 1.0f - (float)i / 256.0f);
                const float viewport[6] = {(float)(i * 37 % 480), (float)(i * 53 % 360), 160, 120, 0, 1};
                renderer_draw(viewport, 1, q.v, 4, q.idx, 6);
            }
        }
        if (renderer_end_frame(0, 0)) fprintf(stderr, "render_bench: GPU wait: %s\n", renderer_last_error());
        float t[4];
        renderer_frame_timings(t);
        if (frame) total += t[1];   // frame 0 makes the pipelines and uploads
    }
    const int factor = renderer_supersample();
    renderer_shutdown();
    if (factor != (supersample ? supersample : 1)) fprintf(stderr, "render_bench: supersample %d in effect\n", factor);
    return total / frames;
}

void bench_gpu_wait(int frames) {
    const double plain = gpu_wait(1, 1, frames, 0);
    figures.push_back({"GPU wait 640x480, supersample 1", plain, gpu_wait(1, 1, frames, 1), "ms", "one clear"});
    figures.push_back({"GPU wait 640x480, supersample 2", gpu_wait(1, 2, frames, 0), plain, "ms", "supersample 1"});
    figures.push_back({"GPU wait 640x480, supersample 4", gpu_wait(1, 4, frames, 0), plain, "ms", "supersample 1"});
    figures.push_back({"GPU wait 640x480, MSAA 4", gpu_wait(4, 1, frames, 0), plain, "ms", "supersample 1"});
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
    for (int programs : {1, 50, 200}) bench_recording(quick ? programs / 50 + 1 : programs, quick ? 1 : 10);
    bench_gpu_wait(quick ? 1 : 5);

    printf("\n%-38s %12s %12s %-14s %8s\n", "figure", "value", "baseline", "baseline of", "ratio");
    for (const figure& f : figures)
        printf("%-38s %9.3f %-2s %9.3f %-2s %-14s %8.2f\n", f.what.c_str(), f.value, f.unit, f.baseline, f.unit,
               f.baseline_name, f.value / f.baseline);
    if (quick) printf("(quick mode: figures are not meaningful)\n");
    return 0;
}
