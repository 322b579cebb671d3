// Runs the texture-format functions on files that texfmt_check.py prepares, so
// that the results can be compared with Pillow, ImageMagick and Python.
//   texfmt_vectors decode FORMAT_WORD SIZE_WORD IN OUT   level 0 as 32-bit ARGB words
//   texfmt_vectors texels CODE IN OUT LEVEL_OUT          IN converted texel by texel and as a level
//   texfmt_vectors hash ADDRESS FORMAT_WORD SIZE_WORD IN prints the texture key
//   texfmt_vectors movie JOB OUT                         prints the matrix, draws the quad
// Numbers are C literals (0x... for hexadecimal); the movie job has hexadecimal
// definition words and %a floats.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "render/texfmt.h"
#include "test_files.h"

namespace {

uint32_t number(const char* s) { return (uint32_t)strtoul(s, nullptr, 0); }

int decode(char** a) {
    texture_desc d;
    if (texfmt_describe(number(a[0]), number(a[1]), &d) != 0) {
        fprintf(stderr, "describe refused %s %s\n", a[0], a[1]);
        return 1;
    }
    std::vector<uint8_t> in;
    if (!test_read_bytes(a[2], &in) || in.size() < texfmt_texture_bytes(&d)) {
        fprintf(stderr, "%s: missing or short\n", a[2]);
        return 1;
    }
    std::vector<uint32_t> out((size_t)d.width * d.height);
    if (texfmt_decode_level(&d, 0, in.data(), out.data()) != 0) return 1;
    return test_write_bytes(a[3], out.data(), out.size() * 4) ? 0 : 1;
}

// Each texel alone, and the same texels as one linear square level (rows
// padded to 64 bytes) through the level decoder.
int texels(char** a) {
    uint32_t code = number(a[0]), b = texfmt_bytes_per_pixel(code);
    std::vector<uint8_t> in;
    if (b == 0 || !test_read_bytes(a[1], &in)) return 1;
    size_t count = in.size() / b;
    std::vector<uint32_t> one(count);
    for (size_t i = 0; i < count; i++)
        if (texfmt_decode_texel(code, &in[i * b], &one[i]) != 0) return 1;
    uint32_t side = 1;
    while ((size_t)side * side < count) side++;
    uint32_t pitch = (side * b + 63) / 64 * 64;
    if ((size_t)side * side != count || side > TEXFMT_MAX_SIDE) return 1;
    texture_desc d;
    uint32_t size_word = (side - 1) | (side - 1) << 12 | (pitch / 64 - 1) << 24;
    if (texfmt_describe(code << 8 | 0x20, size_word, &d) != 0) return 1;
    std::vector<uint8_t> rows((size_t)pitch * side, 0xEE);
    for (uint32_t y = 0; y < side; y++) memcpy(&rows[(size_t)y * pitch], &in[(size_t)y * side * b], side * b);
    std::vector<uint32_t> level(count);
    if (texfmt_decode_level(&d, 0, rows.data(), level.data()) != 0) return 1;
    return test_write_bytes(a[2], one.data(), count * 4) && test_write_bytes(a[3], level.data(), count * 4) ? 0 : 1;
}

int hash(char** a) {
    std::vector<uint8_t> in;
    if (!test_read_bytes(a[3], &in)) return 1;
    printf("%016llx\n", (unsigned long long)texfmt_hash_texture(number(a[0]), number(a[1]), number(a[2]),
                                                                in.data(), in.size()));
    return 0;
}

// The job: "def W0 .. W59", three "plane FILE WIDTH HEIGHT PITCH U0 V0 U1 V1",
// then "draw WIDTH HEIGHT PITCH X0 Y0 X1 Y1"; the target starts as 0xDEADBEEF.
int movie(char** a) {
    FILE* f = fopen(a[0], "r");
    if (!f) return 1;
    uint32_t def[60];
    std::vector<uint8_t> data[3];
    texfmt_movie_plane planes[3];
    int planes_read = 0;
    uint32_t w = 0, h = 0, pitch = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool have_def = false, have_draw = false;
    char word[64];
    while (fscanf(f, "%63s", word) == 1) {
        if (!strcmp(word, "def")) {
            for (int i = 0; i < 60; i++)
                if (fscanf(f, "%x", &def[i]) != 1) return 1;
            have_def = true;
        } else if (!strcmp(word, "plane") && planes_read < 3) {
            char path[4096];
            texfmt_movie_plane* p = &planes[planes_read];
            if (fscanf(f, "%4095s %u %u %u %a %a %a %a", path, &p->width, &p->height, &p->pitch, &p->u0, &p->v0,
                       &p->u1, &p->v1) != 8 ||
                !test_read_bytes(path, &data[planes_read]) || data[planes_read].size() < (size_t)p->pitch * p->height)
                return 1;
            p->data = data[planes_read++].data();
        } else if (!strcmp(word, "draw")) {
            if (fscanf(f, "%u %u %u %d %d %d %d", &w, &h, &pitch, &x0, &y0, &x1, &y1) != 7) return 1;
            have_draw = true;
        } else {
            return 1;
        }
    }
    fclose(f);
    if (!have_def || !have_draw || planes_read != 3 || pitch < w * 4) return 1;
    float m[12];
    if (!texfmt_movie_match(def, m)) {
        printf("nomatch\n");
        return 0;
    }
    printf("match");
    for (float v : m) printf(" %a", v);
    printf("\n");
    std::vector<uint8_t> target((size_t)pitch * h);
    for (size_t i = 0; i + 4 <= target.size(); i += 4) {
        uint32_t fill = 0xDEADBEEF;
        memcpy(&target[i], &fill, 4);
    }
    texfmt_movie_draw_cpu(target.data(), pitch, (int)w, (int)h, x0, y0, x1, y1, planes, m);
    return test_write_bytes(a[1], target.data(), target.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "decode" && argc == 6) return decode(argv + 2);
    if (cmd == "texels" && argc == 6) return texels(argv + 2);
    if (cmd == "hash" && argc == 6) return hash(argv + 2);
    if (cmd == "movie" && argc == 4) return movie(argv + 2);
    fprintf(stderr, "usage: texfmt_vectors decode|texels|hash|movie ...\n");
    return 2;
}
