// Button icons: where the game's controller glyphs lie in its icon atlas,
// read from the game's archive (the index XBoxWad.idx in the game folder and
// the pack it names), the 28 button icons, and key caps of the bound keys
// painted over those glyphs, so that prompts show the keys to press.
//
// Everything read from the game's files is checked before it is used: the
// index's sizes and offsets against the file (in 64-bit sums), the pack
// index and entry size against their limits, and every rect of the table
// found. A missing or malformed index, pack or table gives -1; the caller
// keeps the Xbox glyphs. The readers touch no state; the painting works on
// the caller's pixels (32-bit, blue in the low byte, alpha in the high one,
// rows top to bottom).
#pragma once
#include <stdint.h>

enum : uint32_t {
    GLYPHS_TABLE_MAX = 4096,          // rects kept
    GLYPHS_TABLE_MIN = 256,           // a table holds at least this many
    GLYPHS_TABLE_KEY = 0x4CFC9C5Cu,   // the index entry of the glyph-rect table
    GLYPHS_TABLE_AT = 549348,         // where the table's header lies in that entry
    GLYPHS_INDEX_MIN = 20,
    GLYPHS_INDEX_MAX = 4194304,
    GLYPHS_PACKS_MAX = 256,
    GLYPHS_ENTRY_MAX = 16777216,      // bytes of one entry
    GLYPHS_PATH_MAX = 1023,
    GLYPHS_ICONS = 28,
    GLYPHS_CONTROLS = 24,             // pad controls with a key each
    GLYPHS_STROKES_MAX = 160,         // segments of one stroke set
};

// One glyph's place in the atlas, as fractions of its width and height.
struct glyphs_rect {
    float u0, v0, u1, v1;
};

// Whether the rect lies within the atlas, each edge in order; a NaN fails.
bool glyphs_rect_valid(const glyphs_rect* r);

// A button icon: its glyph (an index into the rect table), the pad control
// whose key it shows, and its name for the log.
struct glyphs_icon_record {
    uint32_t glyph;
    int32_t control;
    const char* label;
};

// The glyph-rect table of the game folder's archive: min(count, capacity)
// rects into out; the count, or -1 (no index, a header rule broken, no
// usable table entry, the pack unreadable, no table in the entry).
int glyphs_load(const char* folder, glyphs_rect* out, uint32_t capacity);
// size bytes at offset of the file that name (a name from the index, split
// on '\' and '/') gives below folder: a heap buffer (free it), or null.
uint8_t* glyphs_read_range(uint64_t offset, const char* folder, const char* name, uint32_t size);
// The table in an entry's bytes: at GLYPHS_TABLE_AT first, else the first
// one a scan finds. The count (rects copied as for glyphs_load), or -1.
int glyphs_find_table(const uint8_t* bytes, uint32_t size, glyphs_rect* out, uint32_t capacity);

uint32_t glyphs_icon_count(void);                 // 28
const glyphs_icon_record* glyphs_icon(uint32_t i);  // null beyond 27
// The text of a key cap: the long form (SPACE) or the short one (SPC); the
// arrows are the characters 1 to 4, which the stroke font draws as arrows.
// Null for a key without a label (the mouse buttons draw a mouse).
const char* glyphs_keycap_label(int key, int short_form);

// Paints a key cap over every icon whose control has a key (keys[control]
// >= 0, 24 controls) and whose glyph has a cell in the atlas; the other
// icons keep their Xbox glyphs. Returns the cells painted.
int glyphs_paint_keycaps(uint32_t* pixels, uint32_t width, uint32_t height, const glyphs_rect* rects,
                         uint32_t count, const int keys[GLYPHS_CONTROLS]);
// Draws the cap of key into the w x h cell whose top-left pixel is cell
// (rows stride pixels apart), in the band from top to bottom (fractions of
// the cell's height), replacing every pixel of the cell. 0, or -1 when its
// canvas cannot be had (the cell is left as it was).
int glyphs_render_keycap(uint32_t* cell, uint32_t w, uint32_t h, uint32_t stride, int key, double top,
                         double bottom);

// ---- the shapes the caps are drawn with ----

enum { GLYPHS_SHAPE_BOX = 0, GLYPHS_SHAPE_STROKES = 1 };
struct glyphs_segment {
    double ax, ay, bx, by;
};
// A rounded box (centre, half sizes, corner radius) or a stroke set (line
// segments of one half width).
struct glyphs_shape {
    int32_t kind;
    double cx, cy, half_w, half_h, radius;
    const glyphs_segment* segments;
    uint32_t segment_count;
    double half_width;
};
// A canvas of w x h RGBA floats (straight colour times coverage, then alpha).
struct glyphs_canvas {
    float* rgba;
    uint32_t w, h;
};
// Signed distance of (x, y) to the shape (negative inside).
double glyphs_shape_distance(const glyphs_shape* shape, double x, double y);
// Covers the shape (its intersection with second, when given) with the
// colour, anti-aliased over one pixel.
void glyphs_fill_shape(const glyphs_shape* shape, glyphs_canvas* canvas, const glyphs_shape* second,
                       uint8_t r, uint8_t g, uint8_t b);
