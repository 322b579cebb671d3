// The game's archive index, the glyph-rect table, the button icons and the
// key-cap labels (see glyphs.h; the painting is in glyphs_paint.cpp).
//
// XBoxWad.idx, little-endian words, read whole (20 bytes to 4 MiB):
//   0 pack count P (at most 256)     4 entry count N (at least 1)
//   12 pack table offset T           16 entry table offset E
// P pack records of 36 bytes at T (a name of up to 32 characters relative to
// the game folder, NUL-padded), N entry records of 16 bytes at E: location
// (pack index in bits 24-31, offset in KiB in bits 0-23), size, -, key.
#include "input/glyphs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/guest.h"
#include "core/host.h"
#include "kernel/file_path.h"

enum : uint32_t {
    GLYPHS_PACK_RECORD = 36,
    GLYPHS_PACK_NAME = 32,
    GLYPHS_ENTRY_RECORD = 16,
    GLYPHS_TABLE_TAG = 94,   // the table header's second word
};

uint8_t* glyphs_read_range(uint64_t offset, const char* folder, const char* name, uint32_t size) {
    if (strlen(folder) + 1 + strlen(name) > GLYPHS_PATH_MAX) return 0;
    int fd = file_open_game_data(folder, name);
    if (fd < 0) return 0;
    uint8_t* out = (uint8_t*)malloc(size ? size : 1);
    // An error or a short file is no range.
    if (out && host_fd_read_at(fd, out, size, (int64_t)offset) != (int64_t)size) {
        free(out);
        out = 0;
    }
    close(fd);
    return out;
}

// ---- the table ----

bool glyphs_rect_valid(const glyphs_rect* r) {
    // Written so that a NaN fails.
    return r->u0 >= 0 && r->u0 <= r->u1 && r->u1 <= 1 && r->v0 >= 0 && r->v0 <= r->v1 && r->v1 <= 1;
}

static bool glyphs_rects_valid(const uint8_t* p, uint32_t count) {
    for (uint32_t i = 0; i < count; i++, p += sizeof(glyphs_rect)) {
        glyphs_rect r;
        memcpy(&r, p, sizeof r);
        if (!glyphs_rect_valid(&r)) return false;
    }
    return true;
}

// A table whose header lies at byte at: its count, or 0.
static uint32_t glyphs_table_at(const uint8_t* bytes, uint32_t size, uint64_t at) {
    if (at + 16 > size) return 0;
    const uint8_t* h = bytes + at;
    const uint32_t count = bytes_get32(h);
    if (bytes_get32(h + 4) != GLYPHS_TABLE_TAG || bytes_get32(h + 8) != 0 || bytes_get32(h + 12) != 0) return 0;
    if (count < GLYPHS_TABLE_MIN || count > GLYPHS_TABLE_MAX) return 0;
    if (at + 16 + (uint64_t)count * sizeof(glyphs_rect) > size) return 0;
    return glyphs_rects_valid(h + 16, count) ? count : 0;
}

int glyphs_find_table(const uint8_t* bytes, uint32_t size, glyphs_rect* out, uint32_t capacity) {
    if (size < 16) return -1;
    uint64_t at = GLYPHS_TABLE_AT;
    uint32_t count = size >= GLYPHS_TABLE_AT + 16 ? glyphs_table_at(bytes, size, at) : 0;
    // The scan: the tag at word i, the count at word i - 1.
    for (uint64_t i = 1; !count && (i + 1) * 4 + 12 <= size; i++) {
        if (bytes_get32(bytes + i * 4) != GLYPHS_TABLE_TAG) continue;
        at = (i - 1) * 4;
        count = glyphs_table_at(bytes, size, at);
    }
    if (!count) return -1;
    memcpy(out, bytes + at + 16, (size_t)(count < capacity ? count : capacity) * sizeof(glyphs_rect));
    return (int)count;
}

// ---- the index ----

static int glyphs_read_index(const char* folder, uint8_t** out, uint32_t* size_out) {
    if (strlen(folder) + strlen("/XBoxWad.idx") > GLYPHS_PATH_MAX) return -1;
    int fd = file_open_game_data(folder, "XBoxWad.idx");
    if (fd < 0) return -1;
    struct stat st;
    uint8_t* data = 0;
    if (fstat(fd, &st) == 0 && st.st_size >= GLYPHS_INDEX_MIN && st.st_size <= GLYPHS_INDEX_MAX) {
        data = (uint8_t*)malloc((size_t)st.st_size);
        if (data && host_fd_read_at(fd, data, (size_t)st.st_size, 0) != st.st_size) {
            free(data);
            data = 0;
        }
    }
    close(fd);
    if (!data) return -1;
    *out = data;
    *size_out = (uint32_t)st.st_size;
    return 0;
}

int glyphs_load(const char* folder, glyphs_rect* out, uint32_t capacity) {
    uint8_t* idx = 0;
    uint32_t size = 0;
    if (glyphs_read_index(folder, &idx, &size) != 0) return -1;
    const uint32_t packs = bytes_get32(idx), entries = bytes_get32(idx + 4);
    const uint64_t pack_table = bytes_get32(idx + 12), entry_table = bytes_get32(idx + 16);
    int result = -1;
    const bool header_ok = packs <= GLYPHS_PACKS_MAX && entries >= 1 && entry_table <= size &&
                           entry_table + (uint64_t)entries * GLYPHS_ENTRY_RECORD <= size && pack_table <= size &&
                           pack_table + (uint64_t)packs * GLYPHS_PACK_RECORD <= size;
    for (uint32_t i = 0; header_ok && i < entries; i++) {
        const uint8_t* e = idx + entry_table + (uint64_t)i * GLYPHS_ENTRY_RECORD;
        const uint32_t location = bytes_get32(e), bytes = bytes_get32(e + 4);
        const uint32_t pack = location >> 24;
        if (bytes_get32(e + 12) != GLYPHS_TABLE_KEY || pack >= packs || bytes > GLYPHS_ENTRY_MAX) continue;
        char name[GLYPHS_PACK_NAME + 1];
        memcpy(name, idx + pack_table + (uint64_t)pack * GLYPHS_PACK_RECORD, GLYPHS_PACK_NAME);
        name[GLYPHS_PACK_NAME] = 0;
        uint8_t* data = glyphs_read_range((uint64_t)(location & 0xFFFFFF) * 1024, folder, name, bytes);
        if (data) result = glyphs_find_table(data, bytes, out, capacity);
        free(data);
        break;
    }
    free(idx);
    return result;
}

// ---- icons and labels ----

static const glyphs_icon_record glyphs_icons[GLYPHS_ICONS] = {
    {253, 10, "X"}, {252, 8, "A"}, {251, 9, "B"}, {244, 11, "Y"},
    {250, 12, "Black"}, {239, 13, "White"}, {245, 4, "Start"}, {241, 5, "Back"},
    {243, 14, "left trigger"}, {254, 15, "right trigger"}, {242, 6, "left stick click"}, {240, 7, "right stick click"},
    {246, 2, "D-pad left"}, {247, 0, "D-pad up"}, {248, 3, "D-pad right"}, {249, 1, "D-pad down"},
    // The glyphs the Spanish, French and Italian texts use for triggers and stick clicks.
    {256, 15, "right trigger D (es/fr/it)"}, {257, 14, "left trigger I (es)"}, {259, 14, "left trigger G (fr)"},
    {258, 14, "left trigger S (it)"}, {260, 6, "left stick click I (es)"}, {261, 6, "left stick click G (fr)"},
    {273, 6, "left stick click S (it)"}, {272, 7, "right stick click D (es/fr/it)"},
    // Large face buttons.
    {79, 8, "large A"}, {73, 11, "large Y"}, {65, 10, "large X"}, {6, 9, "large B"},
};

uint32_t glyphs_icon_count(void) { return GLYPHS_ICONS; }

const glyphs_icon_record* glyphs_icon(uint32_t i) { return i < GLYPHS_ICONS ? &glyphs_icons[i] : 0; }

// One-character texts: the arrows 1 to 4, then the ASCII characters.
struct glyphs_single_texts {
    char text[128][2];
    constexpr glyphs_single_texts() : text{} {
        for (int c = 1; c < 128; c++) text[c][0] = (char)c;
    }
};
static constexpr glyphs_single_texts glyphs_singles;

const char* glyphs_keycap_label(int key, int short_form) {
    static const char* const function_keys[12] = {"F1", "F2", "F3", "F4", "F5", "F6",
                                                  "F7", "F8", "F9", "F10", "F11", "F12"};
    switch (key) {
    case 32: return short_form ? "SPC" : "SPACE";
    case 13: return short_form ? "ENT" : "ENTER";
    case 8: return short_form ? "BS" : "BKSP";
    case 9: return "TAB";
    case 260: case 261: return short_form ? "SHF" : "SHIFT";
    case 262: case 263: return short_form ? "CTL" : "CTRL";
    case 264: case 265: return "ALT";
    case 256: case 257: case 258: case 259: return glyphs_singles.text[key - 255];
    default: break;
    }
    if (key >= 272 && key <= 283) return function_keys[key - 272];
    if (key >= 'a' && key <= 'z') return glyphs_singles.text[key - 32];
    if ((key >= '0' && key <= '9') || (key > 0 && key < 128 && strchr("-=[]\\;',./`", key)))
        return glyphs_singles.text[key];
    return 0;
}
