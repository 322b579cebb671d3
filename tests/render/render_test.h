// Helpers of the renderer's GPU tests: bring-up for one test, full-target
// quads and the read-back of a frame. With RENDER_TEST_DUMP=DIR every frame
// read back is also written as DIR/<suite>.<test>-<n>.ppm, to be looked at.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "render/renderer_internal.h"

inline renderer_options options_with(int samples) {
    renderer_options o = {};
    o.samples = samples;
    return o;
}

// Brings the renderer up with the given options; shuts it down at the end.
struct renderer_up {
    int rc;
    explicit renderer_up(const renderer_options& o, int32_t w = 640, int32_t h = 480) {
        renderer_set_options(&o);
        rc = renderer_init(w, h);
    }
    ~renderer_up() { renderer_shutdown(); }
};

inline void frame_dump(const std::vector<uint32_t>& px, int32_t w, int32_t h) {
    const char* dir = getenv("RENDER_TEST_DUMP");
    if (!dir) return;
    static int n;
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string path = std::string(dir) + "/" + t->test_suite_name() + "." + t->name() + "-" + std::to_string(n++);
    path += ".ppm";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fprintf(f, "P6\n%d %d\n255\n", w, h);
        for (uint32_t p : px) {
            const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
            fwrite(rgb, 1, 3, f);
        }
        fclose(f);
    }
}

inline std::vector<uint32_t> frame_read(int32_t w, int32_t h, int* rc) {
    std::vector<uint32_t> px((size_t)w * h, 0xDEADBEEFu);
    *rc = renderer_end_frame(px.data(), (uint32_t)w * 4);
    frame_dump(px, w, h);
    return px;
}

inline int count_not(const std::vector<uint32_t>& px, uint32_t want) {
    int n = 0;
    for (uint32_t p : px) n += p != want;
    return n;
}

// A quad over the whole clip square (so over the whole viewport), texture
// coordinates (0, 0) at the top-left corner to (1, 1) at the bottom-right,
// the same in all four stages, at depth z.
struct test_quad {
    frame_vertex v[4];
    uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    explicit test_quad(uint32_t diffuse = 0xFFFFFFFFu, float z = 0.0f, float u0 = 0, float v0 = 0, float u1 = 1,
                       float v1 = 1) {
        memset(v, 0, sizeof v);
        const float corner[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
        for (int k = 0; k < 4; k++) {
            v[k].position[0] = corner[k][0];
            v[k].position[1] = corner[k][1];
            v[k].position[2] = z;
            v[k].position[3] = 1.0f;
            v[k].diffuse = diffuse;
            for (int s = 0; s < 4; s++) {
                v[k].tex[s][0] = uv[k][0];
                v[k].tex[s][1] = uv[k][1];
                v[k].tex[s][3] = 1.0f;
            }
        }
    }
    // Drawn into the rectangle (x, y, w, h) of the current target.
    void draw(float x, float y, float w, float h, int uses_depth = 0) const {
        const float viewport[6] = {x, y, w, h, 0.0f, 1.0f};
        renderer_draw(viewport, uses_depth, v, 4, idx, 6);
    }
};

inline int channel_distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int s = 0; s < 24; s += 8) {
        int d = (int)((a >> s) & 255) - (int)((b >> s) & 255);
        if (d < 0) d = -d;
        if (d > most) most = d;
    }
    return most;
}
