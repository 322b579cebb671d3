// The button icons' readers and tables: the archive index's rules and
// refusals on game folders written here from the format (sizes and offsets
// that wrap in 32 bits included), pack names resolved below the folder and
// never outside it, the glyph-rect table at its place and by the scan, the
// icons and the key-cap labels, and the painting's unbound icons and shapes.
// The caps' pixels are checked against a reference of their own
// (glyphs_check.py).
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "glyph_archive.h"
#include "input/glyphs.h"
#include "test_files.h"

namespace {

using namespace glyph_archive;

// A game folder of its own, removed afterwards.
struct game_folder {
    std::string dir;
    game_folder() {
        char t[] = "/tmp/glyphs-test-XXXXXX";
        dir = mkdtemp(t);
    }
    ~game_folder() { (void)!system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const std::string& rel) const { return dir + "/" + rel; }
    void mkdir_p(const std::string& rel) const { (void)!system(("mkdir -p '" + path(rel) + "'").c_str()); }
    void write(const std::string& rel, const std::vector<uint8_t>& bytes) const {
        const size_t slash = rel.rfind('/');
        if (slash != std::string::npos) mkdir_p(rel.substr(0, slash));
        ASSERT_TRUE(test_write_bytes(path(rel).c_str(), bytes.data(), bytes.size())) << rel;
    }
    int load(std::vector<glyphs_rect>* out = 0, uint32_t capacity = GLYPHS_TABLE_MAX) const {
        std::vector<glyphs_rect> rects(capacity ? capacity : 1);
        const int n = glyphs_load(dir.c_str(), rects.data(), capacity);
        if (out) *out = rects;
        return n;
    }
};

// The pack of the good index: a table of 300 rects 64 bytes into its entry.
const uint32_t good_entry_size = 64 + 16 + 16 * 300;
std::vector<uint8_t> good_pack() {
    uint32_t size;
    return pack_bytes(table_bytes(300), 64, &size);
}

std::vector<uint8_t> good_index(const std::string& pack_name = "paks\\global.pak") {
    return game_index(good_entry_size, pack_name);
}

uint32_t loc(uint32_t pack, uint32_t kib) { return location(pack, kib); }

// ---- the index ----

TEST(GlyphsIndex, AGoodIndexGivesTheTable) {
    game_folder g;
    g.write("XBoxWad.idx", good_index());
    g.write("paks/global.pak", good_pack());
    std::vector<glyphs_rect> rects;
    ASSERT_EQ(g.load(&rects), 300);
    EXPECT_EQ(rects[0].u0, 0.0f);
    EXPECT_EQ(rects[299].u1, 300.0f / 4096.0f);
    // Fewer kept than the table holds: the count is still the table's.
    ASSERT_EQ(g.load(&rects, 10), 300);
    EXPECT_EQ(rects[9].v0, 9.0f / 4096.0f);
}

TEST(GlyphsIndex, HeaderAndEntryRules) {
    struct rule {
        const char* what;
        std::function<void(std::vector<uint8_t>*)> change;
        int expected;
    };
    const uint32_t e = 20 + 2 * 36;
    const rule rules[] = {
        {"unchanged", [](std::vector<uint8_t>*) {}, 300},
        {"19 bytes", [](std::vector<uint8_t>* b) { b->resize(19); }, -1},
        {"20 bytes (then the entry table is past the end)", [](std::vector<uint8_t>* b) { b->resize(20); }, -1},
        {"4 MiB exactly", [](std::vector<uint8_t>* b) { b->resize(4194304); }, 300},
        {"a byte over 4 MiB", [](std::vector<uint8_t>* b) { b->resize(4194305); }, -1},
        {"no entries", [](std::vector<uint8_t>* b) { put32(b, 4, 0); }, -1},
        {"one entry too many for the file", [](std::vector<uint8_t>* b) { put32(b, 4, 3); }, -1},
        {"entries whose size wraps in 32 bits", [](std::vector<uint8_t>* b) { put32(b, 4, 0x10000001); }, -1},
        {"256 packs with no room for them", [](std::vector<uint8_t>* b) { put32(b, 0, 256); }, -1},
        {"256 packs", [](std::vector<uint8_t>* b) {
             put32(b, 0, 256);
             b->resize(b->size() + 256 * 36);
         }, 300},
        {"257 packs", [](std::vector<uint8_t>* b) {
             put32(b, 0, 257);
             b->resize(b->size() + 257 * 36);
         }, -1},
        {"pack table past the end", [](std::vector<uint8_t>* b) { put32(b, 12, (uint32_t)b->size() + 1); }, -1},
        {"pack table at the end", [](std::vector<uint8_t>* b) { put32(b, 12, (uint32_t)b->size()); }, -1},
        {"pack table far past the end", [](std::vector<uint8_t>* b) { put32(b, 12, 0xFFFFFFF0u); }, -1},
        {"entry table past the end", [](std::vector<uint8_t>* b) { put32(b, 16, (uint32_t)b->size() + 4); }, -1},
        {"entry table far past the end", [](std::vector<uint8_t>* b) { put32(b, 16, 0xFFFFFFF8u); }, -1},
        {"the first entry's key elsewhere", [e](std::vector<uint8_t>* b) { put32(b, e + 12, 0x4CFC9C5D); }, 300},
        {"no entry with the key", [e](std::vector<uint8_t>* b) {
             put32(b, e + 12, 1);
             put32(b, e + 16 + 12, 2);
         }, -1},
        {"a pack index at the pack count is skipped", [e](std::vector<uint8_t>* b) { put32(b, e, loc(2, 3)); }, 300},
        {"a pack index of 255 is skipped", [e](std::vector<uint8_t>* b) { put32(b, e, loc(255, 0)); }, 300},
        {"an entry over 16 MiB is skipped", [e](std::vector<uint8_t>* b) { put32(b, e + 4, 16777217); }, 300},
        {"an entry of 16 MiB is read (and the pack is short)", [e](std::vector<uint8_t>* b) { put32(b, e + 4, 16777216); }, -1},
        {"the first usable entry past the pack's end: no other is tried",
         [e](std::vector<uint8_t>* b) { put32(b, e, loc(1, 4096)); }, -1},
        {"an empty entry", [e](std::vector<uint8_t>* b) { put32(b, e + 4, 0); }, -1},
    };
    for (const rule& r : rules) {
        game_folder g;
        // Two entries with the key: a first one that some rules spoil, and a good one.
        std::vector<uint8_t> idx = index_bytes({"sound.pak", "paks\\global.pak"},
                                               {{loc(1, 0), 16, 0x11111111}, {loc(1, 3), good_entry_size, GLYPHS_TABLE_KEY}});
        // The rules address the first entry: make it the key's.
        put32(&idx, e + 12, GLYPHS_TABLE_KEY);
        put32(&idx, e, loc(1, 3));
        put32(&idx, e + 4, good_entry_size);
        r.change(&idx);
        g.write("XBoxWad.idx", idx);
        g.write("paks/global.pak", good_pack());
        EXPECT_EQ(g.load(), r.expected) << r.what;
    }
}

TEST(GlyphsIndex, AFolderWithoutTheIndexOrThePack) {
    game_folder g;
    EXPECT_EQ(g.load(), -1);
    g.write("paks/global.pak", good_pack());
    EXPECT_EQ(g.load(), -1);
    game_folder h;
    h.write("XBoxWad.idx", good_index());
    EXPECT_EQ(h.load(), -1);   // no pack
    EXPECT_EQ(glyphs_load((h.dir + "/missing").c_str(), 0, 0), -1);
    // The index a folder: no index.
    game_folder d;
    d.mkdir_p("XBoxWad.idx");
    EXPECT_EQ(d.load(), -1);
}

TEST(GlyphsIndex, NamesAreFoundIgnoringCase) {
    game_folder g;
    g.write("xboxwad.IDX", good_index("PAKS\\Global.PAK"));
    g.write("Paks/global.pak", good_pack());
    EXPECT_EQ(g.load(), 300);
}

TEST(GlyphsIndex, PackNames) {
    struct name_case {
        const char* name;
        int expected;
    };
    // The game folder lies in a folder that holds a pack of its own: a name
    // that climbed out would find it.
    game_folder outside;
    outside.write("global.pak", good_pack());
    outside.write("paks/global.pak", good_pack());
    const std::string game = outside.path("game");
    const name_case cases[] = {
        {"paks\\global.pak", 300},
        {"paks/global.pak", 300},            // either separator
        {"paks\\\\global.pak", 300},         // a doubled one
        {".\\paks\\.\\global.pak", 300},     // "." stays here
        // 32 characters, no NUL: the reader ends it.
        {"paks\\global.pak.with-a-long-name", 300},
        {"paks\\global.pak\\", -1},          // a folder's name
        {"paks\\.", -1},
        {"paks", -1},                        // a folder
        {"", -1},
        {"..\\global.pak", -1},
        {"../paks/global.pak", -1},
        {"paks\\..\\..\\global.pak", -1},
        {"paks\\..\\paks\\global.pak", -1},   // ".." even where it would stay inside
        {"\\paks\\global.pak", -1},          // a name from a root
        {"/paks/global.pak", -1},
        {"/tmp/x.pak", -1},
    };
    for (const name_case& c : cases) {
        (void)!system(("rm -rf '" + game + "'").c_str());
        outside.write("game/XBoxWad.idx", good_index(c.name));
        outside.write("game/paks/global.pak", good_pack());
        outside.write("game/paks/global.pak.with-a-long-name", good_pack());
        outside.write("game/tmp/x.pak", good_pack());
        std::vector<glyphs_rect> rects(16);
        EXPECT_EQ(glyphs_load(game.c_str(), rects.data(), 16), c.expected) << "'" << c.name << "'";
    }
}

TEST(GlyphsIndex, NoSymbolicLinkIsFollowed) {
    game_folder outside;
    outside.write("paks/global.pak", good_pack());
    outside.write("XBoxWad.idx", good_index());
    {
        game_folder g;   // the pack a link
        g.write("XBoxWad.idx", good_index());
        g.mkdir_p("paks");
        ASSERT_EQ(symlink(outside.path("paks/global.pak").c_str(), g.path("paks/global.pak").c_str()), 0);
        EXPECT_EQ(g.load(), -1);
    }
    {
        game_folder g;   // a folder on the way a link
        g.write("XBoxWad.idx", good_index());
        ASSERT_EQ(symlink(outside.path("paks").c_str(), g.path("paks").c_str()), 0);
        EXPECT_EQ(g.load(), -1);
    }
    {
        game_folder g;   // the index a link
        g.write("paks/global.pak", good_pack());
        ASSERT_EQ(symlink(outside.path("XBoxWad.idx").c_str(), g.path("XBoxWad.idx").c_str()), 0);
        EXPECT_EQ(g.load(), -1);
    }
    // The game folder itself may be reached through a link.
    game_folder g;
    const std::string link = g.path("game");
    ASSERT_EQ(symlink(outside.dir.c_str(), link.c_str()), 0);
    std::vector<glyphs_rect> rects(16);
    EXPECT_EQ(glyphs_load(link.c_str(), rects.data(), 16), 300);
}

TEST(GlyphsIndex, AFifoIsNoPack) {
    game_folder g;
    g.write("XBoxWad.idx", good_index());
    g.mkdir_p("paks");
    ASSERT_EQ(mkfifo(g.path("paks/global.pak").c_str(), 0600), 0);
    EXPECT_EQ(g.load(), -1);   // and returns at once
}

TEST(GlyphsIndex, ReadRange) {
    game_folder g;
    g.write("paks/global.pak", good_pack());
    uint8_t* got = glyphs_read_range(3072 + 64, g.dir.c_str(), "PAKS/GLOBAL.PAK", 8);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got[0], 300 & 0xFF);
    EXPECT_EQ(got[4], 94);
    free(got);
    EXPECT_EQ(glyphs_read_range(good_pack().size() - 4, g.dir.c_str(), "paks/global.pak", 8), nullptr);
    // An offset past 4 GiB is no wrapped one.
    EXPECT_EQ(glyphs_read_range(0x100000000ull, g.dir.c_str(), "paks/global.pak", 8), nullptr);
    got = glyphs_read_range(good_pack().size(), g.dir.c_str(), "paks/global.pak", 0);
    EXPECT_NE(got, nullptr);
    free(got);
}

// ---- the table ----

int find(const std::vector<uint8_t>& bytes, std::vector<glyphs_rect>* out = 0) {
    std::vector<glyphs_rect> rects(GLYPHS_TABLE_MAX);
    const int n = glyphs_find_table(bytes.data(), (uint32_t)bytes.size(), rects.data(), GLYPHS_TABLE_MAX);
    if (out) *out = rects;
    return n;
}

TEST(GlyphsTable, CountsRectsAndHeader) {
    struct table_case {
        const char* what;
        std::function<void(std::vector<uint8_t>*)> change;
        int expected;
    };
    const table_case cases[] = {
        {"300 rects", [](std::vector<uint8_t>*) {}, 300},
        {"256 rects", [](std::vector<uint8_t>* b) { put32(b, 8, 256); }, 256},
        {"255 rects", [](std::vector<uint8_t>* b) { put32(b, 8, 255); }, -1},
        {"4096 rects", [](std::vector<uint8_t>* b) { *b = std::vector<uint8_t>(8, 0); place(b, 8, table_bytes(4096)); }, 4096},
        {"4097 rects", [](std::vector<uint8_t>* b) { *b = std::vector<uint8_t>(8, 0); place(b, 8, table_bytes(4097)); }, -1},
        {"one rect past the end", [](std::vector<uint8_t>* b) { put32(b, 8, 301); }, -1},
        {"cut by a byte", [](std::vector<uint8_t>* b) { b->pop_back(); }, -1},
        {"a third word not 0", [](std::vector<uint8_t>* b) { put32(b, 16, 1); }, -1},
        {"a fourth word not 0", [](std::vector<uint8_t>* b) { put32(b, 20, 1); }, -1},
        {"u0 above u1", [](std::vector<uint8_t>* b) { put_float(b, 24 + 16 * 7, 0.5f); }, -1},
        {"v1 above 1", [](std::vector<uint8_t>* b) { put_float(b, 24 + 16 * 7 + 12, 1.0001f); }, -1},
        {"u0 below 0", [](std::vector<uint8_t>* b) { put_float(b, 24, -0.0001f); }, -1},
        {"a NaN", [](std::vector<uint8_t>* b) { put_float(b, 24 + 4, NAN); }, -1},
        {"a whole-atlas rect", [](std::vector<uint8_t>* b) {
             put_float(b, 24, 0), put_float(b, 28, 0), put_float(b, 32, 1), put_float(b, 36, 1);
         }, 300},
        {"not on a word", [](std::vector<uint8_t>* b) { b->insert(b->begin(), 2, 0); }, -1},
        {"at the very start", [](std::vector<uint8_t>* b) { b->erase(b->begin(), b->begin() + 8); }, 300},
    };
    for (const table_case& c : cases) {
        std::vector<uint8_t> bytes(8, 0);
        place(&bytes, 8, table_bytes(300));
        c.change(&bytes);
        EXPECT_EQ(find(bytes), c.expected) << c.what;
    }
    EXPECT_EQ(find(std::vector<uint8_t>(15, 0)), -1);
    EXPECT_EQ(find(std::vector<uint8_t>(16, 0)), -1);
}

TEST(GlyphsTable, ItsPlaceFirstThenTheScan) {
    // A table of 256 early in the entry and one of 300 at its place: the
    // one at its place is taken without a scan.
    std::vector<uint8_t> bytes(GLYPHS_TABLE_AT, 0);
    place(&bytes, 1000, table_bytes(256));
    place(&bytes, GLYPHS_TABLE_AT, table_bytes(300));
    EXPECT_EQ(find(bytes), 300);
    // At its place but spoilt: the scan finds the early one.
    put_float(&bytes, GLYPHS_TABLE_AT + 16, 2.0f);
    EXPECT_EQ(find(bytes), 256);
    // Only a copy moved elsewhere: found by the scan.
    std::vector<uint8_t> moved(GLYPHS_TABLE_AT + 20000, 0);
    place(&moved, GLYPHS_TABLE_AT + 4004, table_bytes(300));
    std::vector<glyphs_rect> rects;
    EXPECT_EQ(find(moved, &rects), 300);
    EXPECT_EQ(rects[299].v1, 300.0f / 4096.0f);
    // A header that lies at its place but whose rects run past the end.
    std::vector<uint8_t> cut(GLYPHS_TABLE_AT, 0);
    place(&cut, GLYPHS_TABLE_AT, table_bytes(300));
    cut.resize(cut.size() - 16);
    EXPECT_EQ(find(cut), -1);
    // A false start (a tag with a bad count) before the table.
    std::vector<uint8_t> decoy(64, 0);
    put32(&decoy, 4, 7);
    put32(&decoy, 8, 94);
    place(&decoy, 64, table_bytes(256));
    EXPECT_EQ(find(decoy), 256);
}

// ---- icons and labels ----

TEST(GlyphsIcons, TheTable) {
    EXPECT_EQ(glyphs_icon_count(), 28u);
    ASSERT_NE(glyphs_icon(27), nullptr);
    EXPECT_EQ(glyphs_icon(28), nullptr);
    const struct {
        uint32_t i, glyph;
        int control;
        const char* label;
    } spots[] = {{0, 253, 10, "X"}, {4, 250, 12, "Black"}, {5, 239, 13, "White"}, {9, 254, 15, "right trigger"},
                 {15, 249, 1, "D-pad down"}, {22, 273, 6, "left stick click S (it)"}, {27, 6, 9, "large B"}};
    for (const auto& s : spots) {
        EXPECT_EQ(glyphs_icon(s.i)->glyph, s.glyph) << s.i;
        EXPECT_EQ(glyphs_icon(s.i)->control, s.control) << s.i;
        EXPECT_STREQ(glyphs_icon(s.i)->label, s.label) << s.i;
    }
}

TEST(GlyphsIcons, KeycapLabels) {
    const struct {
        int key;
        const char *long_form, *short_form;
    } cases[] = {
        {32, "SPACE", "SPC"}, {13, "ENTER", "ENT"}, {8, "BKSP", "BS"}, {9, "TAB", "TAB"},
        {260, "SHIFT", "SHF"}, {261, "SHIFT", "SHF"}, {262, "CTRL", "CTL"}, {263, "CTRL", "CTL"},
        {264, "ALT", "ALT"}, {265, "ALT", "ALT"}, {256, "\x01", "\x01"}, {257, "\x02", "\x02"},
        {258, "\x03", "\x03"}, {259, "\x04", "\x04"}, {272, "F1", "F1"}, {281, "F10", "F10"}, {283, "F12", "F12"},
        {'a', "A", "A"}, {'z', "Z", "Z"}, {'0', "0", "0"}, {'9', "9", "9"}, {'-', "-", "-"}, {'=', "=", "="},
        {'[', "[", "["}, {']', "]", "]"}, {'\\', "\\", "\\"}, {';', ";", ";"}, {'\'', "'", "'"},
        {',', ",", ","}, {'.', ".", "."}, {'/', "/", "/"}, {'`', "`", "`"},
        {0, 0, 0}, {27, 0, 0}, {'A', 0, 0}, {'!', 0, 0}, {127, 0, 0}, {266, 0, 0}, {284, 0, 0},
        {288, 0, 0}, {292, 0, 0}, {300 /* ',' + 256 */, 0, 0}, {303, 0, 0}, {-1, 0, 0}, {1000, 0, 0},
    };
    for (const auto& c : cases) {
        const char* l = glyphs_keycap_label(c.key, 0);
        const char* s = glyphs_keycap_label(c.key, 1);
        if (c.long_form) {
            ASSERT_NE(l, nullptr) << c.key;
            EXPECT_STREQ(l, c.long_form) << c.key;
            EXPECT_STREQ(s, c.short_form) << c.key;
        } else {
            EXPECT_EQ(l, nullptr) << c.key;
            EXPECT_EQ(s, nullptr) << c.key;
        }
    }
}

// ---- the painting ----

TEST(GlyphsPaint, UnboundIconsKeepTheirGlyphs) {
    // A 16 x 512 atlas: the cell of glyph g is row g (16 x 1 pixels, 2
    // rows for the four large icons' glyphs below 80).
    const uint32_t w = 16, h = 600;
    std::vector<glyphs_rect> rects(300, glyphs_rect{0, 0, 0, 0});
    for (uint32_t g = 0; g < 300; g++) rects[g] = {0, (float)(2 * g) / h, 1, (float)(2 * g + 2) / h};
    std::vector<uint32_t> atlas(w * h, 0xFF00FF00u), painted;
    int keys[GLYPHS_CONTROLS];
    for (int& k : keys) k = 'q';
    keys[12] = keys[13] = -1;   // black and white
    painted = atlas;
    EXPECT_EQ(glyphs_paint_keycaps(painted.data(), w, h, rects.data(), 300, keys), 26);
    for (uint32_t i = 0; i < 28; i++) {
        const uint32_t row = 2 * glyphs_icon(i)->glyph;
        const bool same = memcmp(&painted[row * w], &atlas[row * w], 2 * w * 4) == 0;
        EXPECT_EQ(same, i == 4 || i == 5) << "icon " << i;
    }
    // Glyphs beyond the table's count have no cell.
    painted = atlas;
    EXPECT_EQ(glyphs_paint_keycaps(painted.data(), w, h, rects.data(), 256, keys), 26 - 8);
    // No key at all: nothing painted, nothing changed.
    for (int& k : keys) k = -1;
    painted = atlas;
    EXPECT_EQ(glyphs_paint_keycaps(painted.data(), w, h, rects.data(), 300, keys), 0);
    EXPECT_EQ(painted, atlas);
}

TEST(GlyphsPaint, ShapeDistances) {
    const glyphs_shape box = {GLYPHS_SHAPE_BOX, 10, 10, 4, 2, 1, 0, 0, 0};
    EXPECT_DOUBLE_EQ(glyphs_shape_distance(&box, 10, 10), -2);    // the centre: the nearer side
    EXPECT_DOUBLE_EQ(glyphs_shape_distance(&box, 16, 10), 2);     // beside a long side
    // Off a corner: from the centre of its rounding, (13, 11), less the radius.
    EXPECT_DOUBLE_EQ(glyphs_shape_distance(&box, 13 + 3, 11 + 4), 5 - 1);
    const glyphs_segment segs[2] = {{0, 0, 10, 0}, {5, 5, 5, 5}};
    const glyphs_shape strokes = {GLYPHS_SHAPE_STROKES, 0, 0, 0, 0, 0, segs, 2, 0.5};
    EXPECT_DOUBLE_EQ(glyphs_shape_distance(&strokes, 3, -2), 1.5);
    EXPECT_DOUBLE_EQ(glyphs_shape_distance(&strokes, 13, 4), 5 - 0.5);    // the end, not the line
    EXPECT_DOUBLE_EQ(glyphs_shape_distance(&strokes, 5, 4), 1 - 0.5);   // the dot is nearer
    const glyphs_shape none = {GLYPHS_SHAPE_STROKES, 0, 0, 0, 0, 0, segs, 0, 0.5};
    EXPECT_DOUBLE_EQ(glyphs_shape_distance(&none, 1, 1), 1e9 - 0.5);
}

TEST(GlyphsPaint, FillCoversByHalfAPixel) {
    std::vector<float> px(4 * 4 * 4, 0.0f);
    glyphs_canvas c = {px.data(), 4, 4};
    // The box's edge at x = 2: pixel 1 (centre 1.5) fully in, pixel 2 (2.5) out.
    const glyphs_shape box = {GLYPHS_SHAPE_BOX, 0, 2, 2, 100, 0, 0, 0, 0};
    glyphs_fill_shape(&box, &c, 0, 255, 0, 51);
    EXPECT_FLOAT_EQ(px[(0 * 4 + 1) * 4 + 0], 1.0f);
    EXPECT_FLOAT_EQ(px[(0 * 4 + 1) * 4 + 2], 0.2f);
    EXPECT_FLOAT_EQ(px[(0 * 4 + 1) * 4 + 3], 1.0f);
    EXPECT_FLOAT_EQ(px[(0 * 4 + 2) * 4 + 3], 0.0f);
    // An edge through a pixel's centre covers half of it; the intersection
    // with a second shape keeps only what both cover.
    const glyphs_shape half = {GLYPHS_SHAPE_BOX, 0, 2, 3.5, 100, 0, 0, 0, 0};
    const glyphs_shape top = {GLYPHS_SHAPE_BOX, 2, 0, 100, 1, 0, 0, 0, 0};
    std::fill(px.begin(), px.end(), 0.0f);
    glyphs_fill_shape(&half, &c, &top, 0, 0, 0);
    EXPECT_FLOAT_EQ(px[(0 * 4 + 3) * 4 + 3], 0.5f);
    EXPECT_FLOAT_EQ(px[(1 * 4 + 0) * 4 + 3], 0.0f);
}

}  // namespace
