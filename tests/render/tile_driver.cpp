// Draws combiner-program cases as tiles through the renderer's interface and
// writes the read-back frames, for a reference evaluation to judge.
//
//   tile_driver CASES OUT
//
// CASES: words (little-endian) "TILE", count, tile width, tile height, frame
// width, frame height, clear colour; then per case 77 words: the program (56),
// diffuse, specular, 16 floats of texture coordinates (stage-major), fog,
// alpha function, alpha reference. Tiles fill each frame row by row; OUT gets
// the frames' 0x00RRGGBB pixels one after the other.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "render/renderer.h"

enum { CASE_WORDS = 77 };

static int fail(const char* what) {
    fprintf(stderr, "tile_driver: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: tile_driver CASES OUT");
    FILE* f = fopen(argv[1], "rb");
    if (!f) return fail("cannot open the cases");
    uint32_t head[7];
    if (fread(head, 4, 7, f) != 7 || head[0] != 0x454C4954u) return fail("bad header");
    const uint32_t count = head[1], tw = head[2], th = head[3], fw = head[4], fh = head[5], clear = head[6];
    std::vector<uint32_t> cases((size_t)count * CASE_WORDS);
    if (fread(cases.data(), 4, cases.size(), f) != cases.size()) return fail("short cases");
    fclose(f);
    const uint32_t per_row = fw / tw, per_frame = per_row * (fh / th);
    if (!per_frame) return fail("tiles larger than the frame");

    renderer_options o = {};
    o.samples = 1;
    renderer_set_options(&o);
    if (renderer_init((int32_t)fw, (int32_t)fh)) {
        fprintf(stderr, "tile_driver: %s\n", renderer_last_error());
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) return fail("cannot write the frames");
    std::vector<uint32_t> pixels((size_t)fw * fh);
    static const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    static const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    for (uint32_t first = 0; first < count; first += per_frame) {
        renderer_begin_frame(0, 0, 0, 0);
        renderer_clear(1, clear, 1.0f);
        for (uint32_t i = first; i < count && i < first + per_frame; i++) {
            const uint32_t* c = &cases[(size_t)i * CASE_WORDS];
            combiner_program program;
            memcpy(&program, c, sizeof program);
            frame_vertex v[4];
            memset(v, 0, sizeof v);
            for (int k = 0; k < 4; k++) {
                v[k].position[0] = corner[k][0];
                v[k].position[1] = corner[k][1];
                v[k].position[3] = 1.0f;
                v[k].diffuse = c[56];
                v[k].specular = c[57];
                memcpy(v[k].tex, &c[58], sizeof v[k].tex);
                memcpy(&v[k].fog, &c[74], 4);
            }
            renderer_set_program(&program);
            renderer_set_alpha_test(c[75], c[76]);
            const uint32_t slot = i - first;
            const float viewport[6] = {(float)(slot % per_row * tw), (float)(slot / per_row * th), (float)tw,
                                       (float)th, 0.0f, 1.0f};
            renderer_draw(viewport, 0, v, 4, indices, 6);
        }
        if (renderer_end_frame(pixels.data(), fw * 4)) {
            fprintf(stderr, "tile_driver: %s\n", renderer_last_error());
            return 1;
        }
        float t[4];
        renderer_frame_timings(t);
        fprintf(stderr, "tile_driver: frame of %u tiles: recording %.0f ms, GPU wait %.0f ms\n",
                (count - first < per_frame ? count - first : per_frame), t[0], t[1]);
        fwrite(pixels.data(), 4, pixels.size(), out);
    }
    fclose(out);
    renderer_shutdown();
    return 0;
}
