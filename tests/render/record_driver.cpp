// Renders one guest back buffer through the post passes and writes the
// read-back picture, for test_record_gpu.py to judge against its python
// references:
//
//   render_record_driver sharpen LEVEL W H IN OUT
//   render_record_driver glass X0 Y0 X1 Y1 BLUR CORNER TINT RIM W H IN OUT
//
// IN and OUT hold W x H 32-bit pixels (0x00RRGGBB words, little-endian, top
// row first). sharpen brings the renderer up with that sharpening level (0
// off); glass draws one HUD glass panel over the back buffer (colours as
// hexadecimal ARGB).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "render/renderer.h"

static int fail(const char* what) {
    fprintf(stderr, "record_driver: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    const int sharpen = argc == 7 && !strcmp(argv[1], "sharpen");
    const int glass = argc == 14 && !strcmp(argv[1], "glass");
    if (!sharpen && !glass)
        return fail("usage: sharpen LEVEL W H IN OUT | glass X0 Y0 X1 Y1 BLUR CORNER TINT RIM W H IN OUT");
    const int at = sharpen ? 3 : 10;
    const int32_t w = atoi(argv[at]), h = atoi(argv[at + 1]);
    if (w < 1 || h < 1) return fail("bad size");
    std::vector<uint32_t> in((size_t)w * h), out((size_t)w * h);
    FILE* f = fopen(argv[at + 2], "rb");
    if (!f || fread(in.data(), 4, in.size(), f) != in.size()) return fail("cannot read the back buffer");
    fclose(f);

    renderer_options o = {};
    o.samples = 1;
    o.sharpen = sharpen ? atoi(argv[2]) : 0;
    o.glass = glass;
    renderer_set_options(&o);
    if (renderer_init(w, h)) return fail(renderer_last_error());
    renderer_begin_frame(in.data(), w, h, (uint32_t)w * 4);
    if (glass) {
        renderer_panel p = {(float)atof(argv[2]), (float)atof(argv[3]), (float)atof(argv[4]), (float)atof(argv[5]),
                            (float)atof(argv[6]), (float)atof(argv[7]), (uint32_t)strtoul(argv[8], 0, 16),
                            (uint32_t)strtoul(argv[9], 0, 16)};
        renderer_draw_quad(&p);
    }
    if (renderer_end_frame(out.data(), (uint32_t)w * 4)) return fail(renderer_last_error());
    if (glass && renderer_glass_panel_count() != 1) return fail("the panel was not drawn");
    if (sharpen && renderer_sharpen_level() != o.sharpen) return fail("sharpening is not in effect");
    renderer_shutdown();
    f = fopen(argv[at + 3], "wb");
    if (!f || fwrite(out.data(), 4, out.size(), f) != out.size() || fclose(f)) return fail("cannot write the picture");
    return 0;
}
