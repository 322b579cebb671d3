// Runs the attribute fetches and the CPU vertex operations on the numbers a
// checking script sends, one command a line on standard input, and answers
// each with one line of results in C's %a form (exact, and what Python's
// float.fromhex reads). Floats arrive in any form strtof reads (the script
// sends hexadecimal).
//
//   fetch TYPE HEXBYTES                     -> 4 floats
//   transform P[4] M[16]                    -> p x M
//   transposed P[4] M[16]                   -> dot(p, row k of M)
//   multiply A[16] B[16]                    -> A x B
//   screen P[4] X Y W H                     -> vp_screen_to_clip
//   bank C[768]                             -> "ok": the constants that follow use
//   skin P[4] W[4] I[4] BASE                -> vp_skin with the bank
//   vertex PATH SKINNED RANGE END WORLD[16] VIEW[16] PROJ[16] P[4] W[4] I[4]
//                                           -> clip position[4] and fog of one
//                                              vertex (linear fog from 0 to END)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "d3d/vp_fixed.h"
#include "d3d/vp_layout.h"

static float constants[192 * 4];

static bool read_floats(char** at, float* out, int n) {
    for (int i = 0; i < n; i++) {
        char* end;
        out[i] = strtof(*at, &end);
        if (end == *at) return false;
        *at = end;
    }
    return true;
}

static void print_floats(const float* v, int n) {
    for (int i = 0; i < n; i++) printf(i ? " %a" : "%a", (double)v[i]);
    printf("\n");
}

static bool fetch(char* at) {
    char* end;
    uint32_t type = (uint32_t)strtoul(at, &end, 16);
    if (end == at) return false;
    while (*end == ' ') end++;
    uint8_t bytes[64] = {};
    size_t n = 0;
    for (; end[0] && end[1] && end[0] != '\n' && n < sizeof bytes; end += 2) {
        char pair[3] = {end[0], end[1], 0};
        bytes[n++] = (uint8_t)strtoul(pair, 0, 16);
    }
    float out[4];
    vp_fetch_attribute(type, bytes, out);
    print_floats(out, 4);
    return true;
}

static bool vertex(char* at) {
    float head[4], world[16], view[16], projection[16], p[4], w[4], i[4];
    if (!read_floats(&at, head, 4) || !read_floats(&at, world, 16) || !read_floats(&at, view, 16) ||
        !read_floats(&at, projection, 16) || !read_floats(&at, p, 4) || !read_floats(&at, w, 4) || !read_floats(&at, i, 4))
        return false;
    vp_fixed_draw d = {};
    d.path = (uint32_t)head[0];
    d.skinned = head[1] != 0;
    d.fog = {1, head[2] != 0, 3, 0.0f, head[3], 0.0f};
    d.constants = constants;
    d.input_colours = 1;
    for (float& s : d.texcoord_scale) s = 1;
    vp_fixed_matrices(&d, world, view, projection);
    // Every attribute as four floats in one vertex.
    float stream[12];
    memcpy(stream, p, 16), memcpy(stream + 4, w, 16), memcpy(stream + 8, i, 16);
    vp_layout_entry position = {0, 0, 0x42, 0, 0}, weights = {4, 0, 0x42, 0, 16}, indices = {5, 0, 0x42, 0, 32};
    vp_fixed_bind(&d.position, &position, (const uint8_t*)stream, sizeof stream, 0);
    vp_fixed_bind(&d.weights, &weights, (const uint8_t*)stream, sizeof stream, 0);
    vp_fixed_bind(&d.indices, &indices, (const uint8_t*)stream, sizeof stream, 0);
    frame_vertex v;
    vp_fixed_vertex(&d, 0, &v);
    float out[5] = {v.position[0], v.position[1], v.position[2], v.position[3], v.fog};
    print_floats(out, 5);
    return true;
}

int main() {
    char line[65536];
    while (fgets(line, sizeof line, stdin)) {
        char* at = line;
        char word[16] = {};
        int used = 0;
        if (sscanf(at, "%15s%n", word, &used) != 1) continue;
        at += used;
        float a[16], b[16], c[16], out[16];
        bool ok = true;
        if (!strcmp(word, "fetch")) {
            ok = fetch(at);
        } else if (!strcmp(word, "transform") || !strcmp(word, "transposed")) {
            ok = read_floats(&at, a, 4) && read_floats(&at, b, 16);
            if (ok) (strcmp(word, "transform") ? vp_transform_transposed : vp_transform)(a, b, out), print_floats(out, 4);
        } else if (!strcmp(word, "multiply")) {
            ok = read_floats(&at, a, 16) && read_floats(&at, b, 16);
            if (ok) vp_matrix_multiply(a, b, out), print_floats(out, 16);
        } else if (!strcmp(word, "screen")) {
            ok = read_floats(&at, a, 4) && read_floats(&at, b, 4);
            if (ok) vp_screen_to_clip(a, b[0], b[1], b[2], b[3], out), print_floats(out, 4);
        } else if (!strcmp(word, "bank")) {
            ok = read_floats(&at, constants, 192 * 4);
            if (ok) printf("ok\n");
        } else if (!strcmp(word, "skin")) {
            ok = read_floats(&at, a, 4) && read_floats(&at, b, 4) && read_floats(&at, c, 5);
            if (ok) vp_skin(a, b, c, constants, (uint32_t)c[4], out), print_floats(out, 4);
        } else if (!strcmp(word, "vertex")) {
            ok = vertex(at);
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "bad command: %s", line);
            return 2;
        }
    }
    return 0;
}
