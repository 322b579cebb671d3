// Runs the key-cap painting for an outside evaluation (glyphs_check.py):
//
//   glyphs_paint_driver caps OUT
//       reads lines "w h key top bottom" from standard input and writes each
//       cap's w x h pixels (uint32 little-endian, rows top to bottom) to OUT
//   glyphs_paint_driver atlas W H ATLAS RECTS KEYS OUT
//       paints the W x H atlas of file ATLAS with the rects of file RECTS
//       (four float32 each) and the 24 comma-separated key codes KEYS,
//       writes it to OUT and prints the cells painted
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "input/glyphs.h"
#include "test_files.h"

int main(int argc, char** argv) {
    if (argc == 3 && !strcmp(argv[1], "caps")) {
        FILE* out = fopen(argv[2], "wb");
        if (!out) return 2;
        unsigned w, h;
        int key;
        double top, bottom;
        while (scanf("%u %u %d %lf %lf", &w, &h, &key, &top, &bottom) == 5) {
            std::vector<uint32_t> cell((size_t)w * h, 0x12345678u);
            if (glyphs_render_keycap(cell.data(), w, h, w, key, top, bottom) != 0) return 1;
            fwrite(cell.data(), 4, cell.size(), out);
        }
        return fclose(out) == 0 ? 0 : 2;
    }
    if (argc == 8 && !strcmp(argv[1], "atlas")) {
        const uint32_t w = (uint32_t)atoi(argv[2]), h = (uint32_t)atoi(argv[3]);
        std::vector<uint8_t> atlas, rect_bytes;
        test_read_bytes(argv[4], &atlas);
        test_read_bytes(argv[5], &rect_bytes);
        if (atlas.size() != (size_t)w * h * 4) return 2;
        std::vector<glyphs_rect> rects(rect_bytes.size() / sizeof(glyphs_rect));
        memcpy(rects.data(), rect_bytes.data(), rects.size() * sizeof(glyphs_rect));
        int keys[GLYPHS_CONTROLS];
        const char* p = argv[6];
        for (int i = 0; i < (int)GLYPHS_CONTROLS; i++) {
            char* end;
            keys[i] = (int)strtol(p, &end, 10);
            p = *end == ',' ? end + 1 : end;
        }
        const int painted = glyphs_paint_keycaps((uint32_t*)atlas.data(), w, h, rects.data(), (uint32_t)rects.size(), keys);
        printf("%d\n", painted);
        return test_write_bytes(argv[7], atlas.data(), atlas.size()) ? 0 : 2;
    }
    fprintf(stderr, "usage: glyphs_paint_driver caps OUT | atlas W H ATLAS RECTS KEYS OUT\n");
    return 2;
}
