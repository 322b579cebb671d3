// Writes a game folder's archive for the button icons: DIR/XBoxWad.idx and
// DIR/paks/global.pak, whose glyph-rect table holds the rects of RECTS (four
// float32 each), at the place in its entry where a reader looks first.
//
//   glyph_archive DIR RECTS
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "glyph_archive.h"
#include "test_files.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: glyph_archive DIR RECTS\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    if (!test_read_bytes(argv[2], &bytes) || bytes.size() % 16) {
        fprintf(stderr, "glyph_archive: cannot read the rects of %s\n", argv[2]);
        return 1;
    }
    std::vector<float> rects(bytes.size() / 4);
    memcpy(rects.data(), bytes.data(), bytes.size());
    uint32_t entry_size = 0;
    const std::vector<uint8_t> pack =
        glyph_archive::pack_bytes(glyph_archive::table_of(rects), glyph_archive::TABLE_AT, &entry_size);
    const std::vector<uint8_t> index = glyph_archive::game_index(entry_size);
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/paks").c_str(), 0755);
    if (!test_write_bytes((dir + "/paks/global.pak").c_str(), pack.data(), pack.size()) ||
        !test_write_bytes((dir + "/XBoxWad.idx").c_str(), index.data(), index.size())) {
        fprintf(stderr, "glyph_archive: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
