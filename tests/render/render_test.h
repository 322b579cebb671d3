// Helpers of the renderer's GPU tests: bring-up for one test and the
// read-back of a frame (the draws are in test_draw.h). With
// RENDER_TEST_DUMP=DIR every frame read back is also written as
// DIR/<suite>.<test>-<n>.ppm, to be looked at.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "render/renderer_internal.h"
#include "test_draw.h"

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

// Pixel (x, y) of a frame w pixels wide.
inline uint32_t pixel(const std::vector<uint32_t>& px, int w, int x, int y) { return px[(size_t)y * w + x]; }

inline int count_not(const std::vector<uint32_t>& px, uint32_t want) {
    int n = 0;
    for (uint32_t p : px) n += p != want;
    return n;
}

inline int channel_distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int s = 0; s < 24; s += 8) {
        int d = (int)((a >> s) & 255) - (int)((b >> s) & 255);
        if (d < 0) d = -d;
        if (d > most) most = d;
    }
    return most;
}
