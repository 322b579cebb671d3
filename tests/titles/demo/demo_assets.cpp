// Writes the demo title's vertex program (NV2A microcode, little-endian
// words) for its assembly file to include:
//
//   demo_assets DIR      -> DIR/vertex_program.bin
//
// The program transforms the position by the matrix whose columns are
// constants 0 to 3, ends as the game's programs do (viewport scale and
// offset in constants 58 and 59, the reciprocal of w in the position's w),
// and tints the vertex colour (register 2) by constant 4.
#include <stdio.h>

#include <string>
#include <vector>

#include "vp_asm.h"

static const char program[] =
    "DP4 r0.x, v0, c[0]\n"
    "DP4 r0.y, v0, c[1]\n"
    "DP4 r0.z, v0, c[2]\n"
    "DP4 r0.w, v0, c[3]\n"
    "MUL r0.xyz, r0, c[58]\n"
    "RCC r1.x, r0.w\n"
    "MAD o0.xyz, r0, r1.x, c[59]\n"
    "MOV o0.w, r1.x\n"
    "MUL o3, v2, c[4]\n";

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: demo_assets DIR\n");
        return 2;
    }
    std::vector<vpa_fields> fields;
    std::string error;
    if (!vpa_assemble(program, &fields, &error)) {
        fprintf(stderr, "demo_assets: %s\n", error.c_str());
        return 1;
    }
    const std::vector<uint32_t> words = vpa_link(fields);
    const std::string path = std::string(argv[1]) + "/vertex_program.bin";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        return 1;
    }
    for (uint32_t w : words) {
        const unsigned char b[4] = {(unsigned char)w, (unsigned char)(w >> 8), (unsigned char)(w >> 16),
                                    (unsigned char)(w >> 24)};
        fwrite(b, 1, 4, f);
    }
    if (fclose(f) != 0) {
        perror(path.c_str());
        return 1;
    }
    return 0;
}
