// The HUD restyle: its options, the detection of the target bar's quads in a
// draw, the restyle and fading of them, and the glass-panel records.
#include "patches/hud.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"

// Returns 0 on success and -1 on failure, with *out written only on success. The whole text must
// be a number: an empty string or trailing characters such as "1.0x" are refused.
int hud_parse_float_in_range(const char* text, float* out, float min, float max) {
    if (!text || !*text) return -1;
    char* end;
    double v = strtod(text, &end);
    if (*end || !(v >= min && v <= max)) return -1;   // NaN fails too
    *out = (float)v;
    return 0;
}

// An optional 0x or 0X and exactly eight hexadecimal digits.
static int hud_parse_tint(const char* text, uint32_t* out) {
    if (!text) return -1;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    uint32_t v = 0;
    for (int i = 0; i < 8; i++) {
        char c = text[i];
        // The string's terminator also yields -1 here, so a short text ends the loop before
        // anything past its end is read.
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v << 4 | (uint32_t)d;
    }
    // Eight digits fill the 32 bits exactly; a ninth character of any kind is refused.
    if (text[8]) return -1;
    *out = v;
    return 0;
}

// Returns how many words were used: 0 when the word is not one of these options, 1 for a plain
// switch, 2 when next was taken as its value, and -1 when that value is missing or bad. A failed
// option leaves the settings as they were.
int hud_parse_option(hud_options* o, const char* word, const char* next) {
    float v;
    if (strcmp(word, "--hud-glass") == 0) {
        o->glass_on = 1;
        return 1;
    }
    if (strcmp(word, "--hud-hd") == 0) {
        o->hd_on = 1;
        return 1;
    }
    if (strcmp(word, "--hud-hd-opacity") == 0 || strcmp(word, "--hud-hd-frost") == 0) {
        // The prefix "--hud-hd-" is nine characters long, so word[9] is the first letter that
        // tells the two names apart. A new option in this branch must keep that letter distinct.
        int opacity = word[9] == 'o';
        if (hud_parse_float_in_range(next, &v, 0.0f, opacity ? 1.0f : 32.0f) != 0) return -1;
        *(opacity ? &o->hd_opacity : &o->hd_frost) = v;
        o->hd_on = 1;
        return 2;
    }
    // A preset that overwrites four values, so the order on the command line matters: a frost of 8
    // given before it ends as 4, while one given after it stays 8.
    if (strcmp(word, "--hud-hd-glass") == 0) {
        o->hd_on = 1;
        o->hd_glass_style = 1;
        o->hd_frost = 4.0f;
        o->hd_track_opacity = 0.25f;
        o->hd_fill_opacity = 0.6f;
        o->hd_vivid = 1.0f;
        return 1;
    }
    // Setting one of these also turns the glass style on, but without the preset's values for the
    // other two.
    if (strcmp(word, "--hud-hd-track-opacity") == 0 || strcmp(word, "--hud-hd-fill-opacity") == 0 ||
        strcmp(word, "--hud-hd-vivid") == 0) {
        if (hud_parse_float_in_range(next, &v, 0.0f, 1.0f) != 0) return -1;
        *(word[9] == 't' ? &o->hd_track_opacity : word[9] == 'f' ? &o->hd_fill_opacity : &o->hd_vivid) = v;
        o->hd_on = 1;
        o->hd_glass_style = 1;
        return 2;
    }
    if (strcmp(word, "--hud-hd-height") == 0) {
        if (hud_parse_float_in_range(next, &v, 0.5f, 4.0f) != 0) return -1;
        o->hd_height = v;
        o->hd_on = 1;
        return 2;
    }
    if (strcmp(word, "--hud-glass-blur") == 0 || strcmp(word, "--hud-glass-opacity") == 0) {
        // Here the prefix "--hud-glass-" is twelve characters, so the letter that decides is at
        // index 12. It picks both the range and the field.
        int blur = word[12] == 'b';
        if (hud_parse_float_in_range(next, &v, blur ? 1.0f : 0.0f, blur ? 32.0f : 1.0f) != 0) return -1;
        *(blur ? &o->glass_blur : &o->glass_opacity) = v;
        o->glass_on = 1;
        return 2;
    }
    if (strcmp(word, "--hud-glass-tint") == 0) {
        // Parsed into a local first, so that a bad tint does not disturb the stored one.
        uint32_t tint;
        if (hud_parse_tint(next, &tint) != 0) return -1;
        o->glass_tint = tint;
        o->glass_on = 1;
        return 2;
    }
    return 0;
}

// A negative track or fill opacity means it was not set and follows the general one: with
// hd_opacity 0.7 and a track of -1, the track gets 0.7. An explicit 0 is kept as 0.
void hud_style_from_options(hud_style* out, const hud_options* o) {
    out->height = o->hd_height;
    out->opacity = o->hd_opacity;
    out->track_opacity = o->hd_track_opacity < 0 ? o->hd_opacity : o->hd_track_opacity;
    out->fill_opacity = o->hd_fill_opacity < 0 ? o->hd_opacity : o->hd_fill_opacity;
    out->vivid = o->hd_vivid;
    out->glass_style = o->hd_glass_style;
}

// ---- screen positions ----

static float hud_clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A vertex's w, 1 where it is 0: the same on the way in and on the way back,
// so that a vertex written back lands where it was read.
static float hud_w(const frame_vertex& v) { return v.position[3] == 0 ? 1.0f : v.position[3]; }

// Maps the -1 to 1 range after the division by w onto the viewport, given as x, y, width, height.
// For a viewport 640 wide at 0, a position of 0.5 with w 1 lands at (0.25 + 0.5) * 640 = 480.
static float hud_screen_x(const frame_vertex& v, const float* vp) {
    return (v.position[0] / hud_w(v) * 0.5f + 0.5f) * vp[2] + vp[0];
}

static float hud_screen_y(const frame_vertex& v, const float* vp) {
    return (0.5f - v.position[1] / hud_w(v) * 0.5f) * vp[3] + vp[1];
}

// The inverse of hud_screen_x. It multiplies by the vertex's own w, which must therefore already
// be in place, and it needs a viewport width other than zero.
static void hud_set_screen_x(frame_vertex* v, const float* vp, float x) {
    v->position[0] = ((x - vp[0]) / vp[2] * 2 - 1) * hud_w(*v);
}

static void hud_set_screen_y(frame_vertex* v, const float* vp, float y) {
    v->position[1] = (1 - (y - vp[1]) * 2 / vp[3]) * hud_w(*v);
}

// ---- quads ----

int hud_quad_info(uint32_t vertex_count, const frame_vertex* vertices, const uint32_t* six, const float* vp,
                  hud_bar* out) {
    // The four corners in the order the indices first name them: 0, 1, 2, 2, 0, 3 gives 0, 1, 2,
    // 3.
    uint32_t distinct[4];
    int n = 0;
    for (int i = 0; i < 6; i++) {
        uint32_t index = six[i];
        // The range check comes before any vertex is read, so bad indices end in a refusal.
        if (index >= vertex_count) return 0;
        int seen = 0;
        for (int j = 0; j < n; j++) seen |= distinct[j] == index;
        if (seen) continue;
        if (n == 4) return 0;
        distinct[n++] = index;
    }
    if (n != 4) return 0;
    float x[4], y[4];
    // The boxes start inside out, so the first vertex sets all four sides.
    hud_rect s = {INFINITY, INFINITY, -INFINITY, -INFINITY}, t = s;
    for (int i = 0; i < 4; i++) {
        const frame_vertex& v = vertices[distinct[i]];
        x[i] = hud_screen_x(v, vp);
        y[i] = hud_screen_y(v, vp);
        s = {fminf(s.x0, x[i]), fminf(s.y0, y[i]), fmaxf(s.x1, x[i]), fmaxf(s.y1, y[i])};
        t = {fminf(t.x0, v.tex[0][0]), fminf(t.y0, v.tex[0][1]), fmaxf(t.x1, v.tex[0][0]), fmaxf(t.y1, v.tex[0][1])};
    }
    // Written so that a NaN anywhere fails.
    for (int i = 0; i < 4; i++) {
        // Each corner must lie within 0.05 pixel of a side of the bounding box in both directions,
        // which rules out slanted quads. A quad with no area still passes, so callers check the
        // size themselves. *out is written only after these tests.
        if (!(fabsf(x[i] - s.x0) <= 0.05f || fabsf(x[i] - s.x1) <= 0.05f)) return 0;
        if (!(fabsf(y[i] - s.y0) <= 0.05f || fabsf(y[i] - s.y1) <= 0.05f)) return 0;
    }
    out->screen = s;
    out->texture = t;
    memcpy(out->vertex, distinct, sizeof distinct);
    return 1;
}

// A positive multiple of 6 indices, every quad a rectangle, a viewport with a size.
static int hud_draw_is_quads(uint32_t vertex_count, const frame_vertex* vertices, const uint32_t* indices,
                             uint32_t index_count, const float* vp) {
    // One quad that fails refuses the whole draw. Callers rely on this when they later ignore the
    // result of hud_quad_info for the same indices.
    if (!vertices || !indices || !vp || index_count < 6 || index_count % 6) return 0;
    if (!(vp[2] > 0 && vp[3] > 0)) return 0;
    hud_bar q;
    for (uint32_t i = 0; i < index_count; i += 6)
        if (!hud_quad_info(vertex_count, vertices, indices + i, vp, &q)) return 0;
    return 1;
}

// The bar's own piece of the HUD atlas.
static int hud_is_bar_texture(const hud_rect& t) {
    return fabsf(t.x0 - 0.6704f) <= 0.002f && fabsf(t.y0 - 0.9087f) <= 0.002f && fabsf(t.x1 - 0.6753f) <= 0.002f &&
           fabsf(t.y1 - 0.9312f) <= 0.002f;
}

static int hud_is_bar(const hud_bar& q, const float* vp, int right_half_only) {
    if (!hud_is_bar_texture(q.texture)) return 0;
    // In a 640x480 viewport a bar may be at most 12 pixels high and must be at least 10 wide and
    // four times as wide as high. The comparisons also refuse an empty quad.
    float h = q.screen.y1 - q.screen.y0, w = q.screen.x1 - q.screen.x0;
    if (!(h > 0 && h <= vp[3] / 40)) return 0;
    if (!(w >= 4 * h && w >= vp[2] / 64)) return 0;
    // The middle of the quad decides the half, so a bar may reach across the viewport's centre
    // line.
    return !right_half_only || (q.screen.x0 + q.screen.x1) / 2 > vp[0] + vp[2] / 2;
}

// Whether quad q lies in the row of bar quad b (t: one 480th of the viewport's height).
static int hud_in_row(const hud_rect& b, const hud_rect& q, float t) {
    // Vertically the quad must fit the bar to within t; horizontally it need only come within m of
    // it. For a bar 5 pixels high in a viewport 480 high, t is 1 and m is 5.
    float m = fmaxf(b.y1 - b.y0, 2 * t);
    return q.y0 >= b.y0 - t && q.y1 <= b.y1 + t && q.x1 >= b.x0 - m && q.x0 <= b.x1 + m;
}

int hud_find_bars_impl(uint32_t vertex_count, const frame_vertex* vertices, const uint32_t* indices,
                       uint32_t index_count, const float* vp, hud_rect* out, int capacity, uint8_t* marks,
                       int right_half_only) {
    // marks needs one byte per vertex. It is cleared before the checks, so a refused draw leaves
    // no stale marks behind.
    if (marks) memset(marks, 0, vertex_count);
    if (!out || !hud_draw_is_quads(vertex_count, vertices, indices, index_count, vp)) return 0;
    const float t = vp[3] / 480;
    int found = 0;
    // At most capacity rows are reported, and rows beyond that are not marked either.
    for (uint32_t i = 0; i < index_count && found < capacity; i += 6) {
        hud_bar bar;
        hud_quad_info(vertex_count, vertices, indices + i, vp, &bar);
        if (!hud_is_bar(bar, vp, right_half_only)) continue;
        hud_rect grown = bar.screen;
        for (uint32_t j = 0; j < index_count; j += 6) {
            hud_bar q;
            hud_quad_info(vertex_count, vertices, indices + j, vp, &q);
            // Tested against the bar itself and not the growing box, so a row cannot creep outward
            // from quad to quad.
            if (!hud_in_row(bar.screen, q.screen, t)) continue;
            grown = {fminf(grown.x0, q.screen.x0), fminf(grown.y0, q.screen.y0), fmaxf(grown.x1, q.screen.x1),
                     fmaxf(grown.y1, q.screen.y1)};
            if (!marks) continue;
            for (int k = 0; k < 4; k++) {
                uint8_t* m = &marks[q.vertex[k]];
                // A vertex of the bar quad gets 2, one of the rest of its row 1. The 2 wins
                // whichever quad comes first, because 1 is stored only over 0.
                if (j == i) *m = 2;
                else if (*m == 0) *m = 1;
            }
        }
        out[found++] = grown;
    }
    return found;
}

// Limits the search to bars whose middle lies in the right half of the viewport; hud_find_bars
// takes them anywhere.
int hud_find_right_bars(uint32_t vertex_count, const frame_vertex* vertices, const uint32_t* indices,
                        uint32_t index_count, const float* vp, hud_rect* out, int capacity, uint8_t* marks) {
    return hud_find_bars_impl(vertex_count, vertices, indices, index_count, vp, out, capacity, marks, 1);
}

int hud_find_bars(uint32_t vertex_count, const frame_vertex* vertices, const uint32_t* indices, uint32_t index_count,
                  const float* vp, hud_rect* out, int capacity, uint8_t* marks) {
    return hud_find_bars_impl(vertex_count, vertices, indices, index_count, vp, out, capacity, marks, 0);
}

// ---- colours (ARGB words) ----

// A channel value rounded to the nearest whole number and held to 0-255.
static uint32_t hud_byte(float value) {
    // Adding a half before floorf rounds halves up: 127.5 becomes 128.
    float v = floorf(value + 0.5f);
    return v <= 0 ? 0u : v >= 255 ? 255u : (uint32_t)v;
}

static uint32_t hud_alpha(uint32_t c) { return c >> 24; }
// alpha is on the 0-255 scale, not 0-1: 192 gives a top byte of 0xC0.
static uint32_t hud_with_alpha(uint32_t c, float alpha) { return (c & 0x00FFFFFFu) | hud_byte(alpha) << 24; }
static uint32_t hud_scale_alpha(uint32_t c, float factor) { return hud_with_alpha(c, (float)hud_alpha(c) * factor); }

// Red, green and blue each through fn (rounded, at most 255); alpha kept.
template <class F>
static uint32_t hud_map_rgb(uint32_t c, F fn) {
    uint32_t out = c & 0xFF000000u;
    // fn gets and returns channel values on the 0-255 scale.
    for (int shift = 0; shift < 24; shift += 8) out |= hud_byte(fn((float)(c >> shift & 0xFF))) << shift;
    return out;
}

void hud_fade_alpha(frame_vertex* vertices, uint32_t vertex_count, const uint8_t* marks, float amount) {
    if (!vertices || !marks) return;
    // Vertices marked 2 keep only half as much as the others: with amount 0.5, an alpha of 200
    // becomes 50 there and 100 where the mark is 1. Going by vertex and not by index fades a
    // shared vertex once.
    amount = hud_clamp01(amount);
    for (uint32_t i = 0; i < vertex_count; i++)
        if (marks[i]) vertices[i].diffuse = hud_scale_alpha(vertices[i].diffuse, marks[i] == 2 ? amount / 2 : amount);
}

// Raises brightness and saturation by the factor 1 + a, each capped at 1, and keeps hue and alpha.
// With a = 0.5, 0xFF804040 goes from brightness 128 to 192 and from saturation 0.5 to 0.75, which
// gives 0xFFC03030. An amount of zero, below zero or NaN returns the colour unchanged.
uint32_t hud_vivid_colour(uint32_t colour, float a) {
    if (!(a > 0)) return colour;
    float c[3] = {(float)(colour >> 16 & 0xFF) / 255, (float)(colour >> 8 & 0xFF) / 255, (float)(colour & 0xFF) / 255};
    float v = fmaxf(c[0], fmaxf(c[1], c[2])), m = fminf(c[0], fminf(c[1], c[2]));
    float s = v > 0 ? (v - m) / v : 0;
    float v2 = fminf(1, v * (1 + a)), s2 = fminf(1, s * (1 + a));
    uint32_t out = colour & 0xFF000000u;
    for (int i = 0; i < 3; i++) {
        // Each channel keeps its relative place between the smallest and the largest. For a grey
        // the two are equal, and the branch avoids a division by zero.
        float x = v > m ? (c[i] - m) / (v - m) * s2 * v2 + (1 - s2) * v2 : v2;
        out |= hud_byte(x * 255) << (16 - 8 * i);
    }
    return out;
}

// ---- restyle ----

// What a vertex of a bar's row becomes (the per-vertex work byte).
enum {
    // Zero stays free for vertices outside the rows. The kinds use the low four bits and the flags
    // the bits above, so a mask of 0x0F gives the kind.
    HUD_ROW_OTHER = 1,
    HUD_ROW_FILL = 2,
    HUD_ROW_BAR = 3,
    HUD_ROW_LEFT = 0x10,   // a bar-quad vertex on its quad's left edge
    HUD_ROW_DONE = 0x80,   // restyled: never a second time, though quads share it
};

// Whether q is the bar quad itself (or drawn exactly over it).
static int hud_is_bar_quad(const hud_bar& bar, const hud_bar& q) {
    // Top and bottom are not compared; callers have already tested that q lies in the bar's row.
    return fabsf(q.screen.x0 - bar.screen.x0) <= 0.05f && fabsf(q.screen.x1 - bar.screen.x1) <= 0.05f &&
           fabsf(q.texture.x0 - bar.texture.x0) <= 0.002f;
}

// A quad of the new geometry, corners (left, top), (right, top), (right,
// bottom), (left, bottom), from a copy of the bar quad's first vertex.
static void hud_add_quad(frame_vertex* at, uint32_t* index_at, uint32_t first, const frame_vertex& copy,
                         const hud_rect& tex, const float* vp, float x0, float y0, float x1, float y1,
                         uint32_t colour) {
    const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    const float us[4] = {tex.x0, tex.x1, tex.x1, tex.x0}, vs[4] = {tex.y0, tex.y0, tex.y1, tex.y1};
    for (int k = 0; k < 4; k++) {
        // The copy supplies what is not set below, above all depth and w, so the new quad lies at
        // the bar's depth.
        frame_vertex v = copy;
        v.diffuse = colour;
        v.specular = 0;
        v.tex[0][0] = us[k];
        v.tex[0][1] = vs[k];
        hud_set_screen_x(&v, vp, xs[k]);
        hud_set_screen_y(&v, vp, ys[k]);
        at[k] = v;
    }
    const uint32_t order[6] = {0, 1, 2, 2, 0, 3};
    // first is the number of at[0] within the draw's vertex array, so at and first must be
    // advanced together.
    for (int k = 0; k < 6; k++) index_at[k] = first + order[k];
}

// Makes the bars on the right taller, recolours their rows and adds a backing or a frame, in the
// caller's arrays. Returns the number of bars restyled. The checks and the allocation come before
// the first change, so a return of 0 leaves the draw as it was.
int hud_restyle_draw(frame_vertex* vertices, uint32_t* vertex_count, uint32_t vertex_room, uint32_t* indices,
                     uint32_t* index_count, uint32_t index_room, const float* vp, const hud_style* s,
                     hud_rect* out) {
    if (!vertex_count || !index_count || !s) return 0;
    const uint32_t vc = *vertex_count, ic = *index_count;
    if (!hud_draw_is_quads(vc, vertices, indices, ic, vp)) return 0;

    hud_bar bars[HUD_MAX_BARS];
    int n = 0;
    // A quad that is no bar leaves n alone, and the next one overwrites its slot. All bars are
    // recorded before any vertex moves, so later rows are still measured from their original
    // position.
    for (uint32_t i = 0; i < ic && n < HUD_MAX_BARS; i += 6) {
        hud_quad_info(vc, vertices, indices + i, vp, &bars[n]);
        if (hud_is_bar(bars[n], vp, 1)) n++;
    }
    if (n == 0) return 0;

    const int glass = s->glass_style != 0;
    const uint32_t add_v = (uint32_t)n * (glass ? HUD_GLASS_STYLE_VERTICES : HUD_HD_VERTICES);
    const uint32_t add_i = (uint32_t)n * (glass ? HUD_GLASS_STYLE_INDICES : HUD_HD_INDICES);
    // Room is compared by subtraction after the first test, so the sums cannot wrap around.
    if (vertex_room < vc || vertex_room - vc < add_v || index_room < ic || index_room - ic < add_i) return 0;
    uint8_t* work = (uint8_t*)calloc(vc, 1);
    if (!work) return 0;

    const float t = vp[3] / 480;
    const float track = hud_clamp01(s->track_opacity);
    // With a track opacity of 0.25 the alpha is 48, which gives 0x30D0D8E0.
    const uint32_t track_colour = hud_with_alpha(0xD0D8E0u, 192 * track);
    const float f = hud_clamp01(s->fill_opacity);
    // Makes up for the light a see-through fill loses: at opacity 0.6 and full vivid the boost is
    // 1 / 0.6 - 1, about 0.67. The test for f > 0 also prevents a division by zero.
    const float fill_boost = glass && f > 0 && f < 1 ? (1 / f - 1) * hud_clamp01(s->vivid) : 0;
    const float height_factor = s->height > 0 ? s->height : 1;
    const float opacity = hud_clamp01(s->opacity);
    uint32_t* new_indices = indices + ic;   // built past the draw's, moved to the front at the end
    uint32_t next_vertex = vc;

    for (int b = 0; b < n; b++) {
        const hud_bar& bar = bars[b];
        const float x0 = bar.screen.x0, y0 = bar.screen.y0, x1 = bar.screen.x1, y1 = bar.screen.y1;
        // The height follows the width, so a bar 200 wide becomes 8.6 high at factor 1 and 17.2 at
        // factor 2. A row is never made lower than its bar was.
        const float big = fmaxf(y1 - y0, (x1 - x0) * 0.043f * height_factor);
        const float centre = (y0 + y1) / 2;

        // The row from the geometry as it is before this bar changes it:
        // its extent, its fill (the widest opaque quad starting at the bar's
        // left edge) and what each of its vertices becomes.
        float left = x0, right = x1, fill_width = -1, fill_end = x1;
        // ic is no quad's first index, so it stands for a row without a fill.
        uint32_t fill_first = ic;
        for (uint32_t j = 0; j < ic; j += 6) {
            // A quad an earlier row changed is skipped when it is no longer a
            // rectangle (it shared vertices with that row).
            hud_bar q;
            if (!hud_quad_info(vc, vertices, indices + j, vp, &q) || !hud_in_row(bar.screen, q.screen, t)) continue;
            left = fminf(left, q.screen.x0);
            right = fmaxf(right, q.screen.x1);
            float w = q.screen.x1 - q.screen.x0;
            if (!hud_is_bar_quad(bar, q) && q.screen.x0 > x0 - 2 * t && q.screen.x0 < x0 + t / 2 &&
                hud_alpha(vertices[q.vertex[0]].diffuse) >= 128 && w > fill_width) {
                fill_width = w;
                fill_first = j;
                // Held inside the bar, since the bar's left edge may be moved here further down.
                fill_end = fminf(fmaxf(q.screen.x1, x0), x1);
            }
        }
        // A second pass is needed because the widest fill is known only once the whole row has
        // been seen.
        for (uint32_t j = 0; j < ic; j += 6) {
            hud_bar q;
            if (!hud_quad_info(vc, vertices, indices + j, vp, &q) || !hud_in_row(bar.screen, q.screen, t)) continue;
            uint8_t kind = hud_is_bar_quad(bar, q) ? HUD_ROW_BAR : j == fill_first ? HUD_ROW_FILL : HUD_ROW_OTHER;
            for (int k = 0; k < 4; k++) {
                uint8_t* w = &work[q.vertex[k]];
                // The first quad to reach a shared vertex decides its kind, and a vertex finished
                // with an earlier row is left alone.
                if (*w) continue;
                const float xs = hud_screen_x(vertices[q.vertex[k]], vp);
                const int on_left = fabsf(xs - q.screen.x0) <= fabsf(xs - q.screen.x1);
                *w = kind | (kind == HUD_ROW_BAR && on_left ? HUD_ROW_LEFT : 0);
            }
        }

        for (uint32_t i = 0; i < vc; i++) {
            if (!work[i] || work[i] & HUD_ROW_DONE) continue;
            frame_vertex* v = &vertices[i];
            // below must be taken before the vertex is moved, as it depends on the old position.
            const int kind = work[i] & 0x0F, below = hud_screen_y(*v, vp) >= centre;
            work[i] |= HUD_ROW_DONE;
            // The top edge stays at the bar's top and the row grows downward.
            hud_set_screen_y(v, vp, below ? y0 + big : y0);
            uint32_t c = v->diffuse;
            if (glass) {
                if (kind == HUD_ROW_BAR) {
                    // Starts the track where the fill ends, so that the two translucent areas do
                    // not lie over each other.
                    if (fill_width >= 0 && work[i] & HUD_ROW_LEFT) hud_set_screen_x(v, vp, fill_end);
                    c = track_colour;
                } else if (kind == HUD_ROW_FILL) {
                    // The boost comes first and the lower edge is then darkened to four fifths,
                    // which shades the fill from top to bottom; a channel of 200 ends at 160
                    // there.
                    c = hud_vivid_colour(c, fill_boost);
                    if (below) c = hud_map_rgb(c, [](float x) { return x * 0.8f; });
                    c = hud_scale_alpha(c, f);
                } else {
                    c = hud_scale_alpha(c, track);
                }
            } else {
                // The plain style gives the bar one fixed colour and shades the fill: a channel of
                // 100 becomes 154 at the top, 35% of the way to white, and 85 at the bottom.
                if (kind == HUD_ROW_BAR) c = 0xC0484C50u;
                else if (kind == HUD_ROW_FILL && below) c = hud_map_rgb(c, [](float x) { return x * 0.85f; });
                else if (kind == HUD_ROW_FILL) c = hud_map_rgb(c, [](float x) { return x + (255 - x) * 0.35f; });
                if (opacity < 1) c = hud_scale_alpha(c, opacity);
            }
            v->diffuse = c;
        }

        const hud_rect panel = {left - t, y0 - t, right + t, y0 + big + t};
        // out, when given, needs room for as many rectangles as bars are found, up to
        // HUD_MAX_BARS.
        if (out) out[b] = panel;
        const frame_vertex copy = vertices[bar.vertex[0]];
        if (glass) {
            // Four strips that meet without overlapping: top and bottom span the full width and
            // the sides fit between them. An overlap would show as a darker corner, and the middle
            // stays open behind the glass.
            const hud_rect frame[4] = {
                {panel.x0, y0 - t, panel.x1, y0},
                {panel.x0, y0 + big, panel.x1, y0 + big + t},
                {panel.x0, y0, left, y0 + big},
                {right, y0, panel.x1, y0 + big},
            };
            for (const hud_rect& r : frame) {
                hud_add_quad(vertices + next_vertex, new_indices, next_vertex, copy, bar.texture, vp, r.x0, r.y0, r.x1,
                             r.y1, 0x90101010u);
                next_vertex += 4;
                new_indices += 6;
            }
        } else {
            // The square root lets the backing fade more slowly than the bar: at opacity 0.25 its
            // alpha is 112, half of the full 224.
            uint32_t colour = opacity < 1 ? hud_with_alpha(0x101010u, 224 * sqrtf(opacity)) : 0xE0101010u;
            hud_add_quad(vertices + next_vertex, new_indices, next_vertex, copy, bar.texture, vp, panel.x0, panel.y0,
                         panel.x1, panel.y1, colour);
            next_vertex += 4;
            new_indices += 6;
        }
    }
    free(work);

    // The new quads are drawn first: their indices, built past the draw's,
    // go in front of them (a rotation by three reversals, in place).
    auto reverse = [](uint32_t* a, uint32_t count) {
        // j is one past the last item, so a count of 0 or 1 swaps nothing.
        for (uint32_t i = 0, j = count; i + 1 < j; i++, j--) {
            uint32_t x = a[i];
            a[i] = a[j - 1];
            a[j - 1] = x;
        }
    };
    // With old indices A B and new ones C, the first reversal gives C B A with each part
    // backwards. The next two turn each part round again, which leaves C A B with the order inside
    // each triangle intact.
    reverse(indices, ic + add_i);
    reverse(indices, add_i);
    reverse(indices + add_i, ic);
    *vertex_count = vc + add_v;
    *index_count = ic + add_i;
    return n;
}

int hud_restyle_quads(frame_vertex* vertices, uint32_t* vertex_count, uint32_t vertex_room, uint32_t* indices,
                      uint32_t* index_count, uint32_t index_room, const float* viewport, float height, float opacity,
                      hud_rect* out) {
    // One opacity serves for all three opacity values, and the glass style stays off.
    const hud_style style = {height, opacity, opacity, opacity, 0, 0};
    return hud_restyle_draw(vertices, vertex_count, vertex_room, indices, index_count, index_room, viewport, &style,
                            out);
}

// ---- glass panels ----

void hud_bar_rect(hud_panel* out, const hud_options* o, float x0, float y0, float x1, float y1) {
    // The sixth value is half the bar's own height, without the margin. With a margin of 4, a bar
    // from 100,20 to 300,30 gives the box 96,16 to 304,34 and the value 5.
    const float e = o->glass_margin;
    *out = {x0 - e, y0 - e, x1 + e, y1 + e, o->glass_blur, (y1 - y0) / 2, o->glass_tint, o->glass_tint2};
}

void hud_draw_params(hud_panel* out, float x0, float y0, float x1, float y1, float value) {
    *out = {x0, y0, x1, y1, value, 0, 0, 0};
}

void hud_pixel_rect(hud_pixel_box* out, const hud_rect* r, float margin, float scale_x, float scale_y,
                    int32_t target_width, int32_t target_height) {
    *out = {0, 0, 0, 0};
    // Rounds outward so that partly covered pixels are included: 10.2 to 20.4 with margin 1 and
    // scale 2 gives 18 to 43, a width of 25.
    double x0 = floor(((double)r->x0 - margin) * scale_x), y0 = floor(((double)r->y0 - margin) * scale_y);
    double x1 = ceil(((double)r->x1 + margin) * scale_x), y1 = ceil(((double)r->y1 + margin) * scale_y);
    // This must come before the clamping, because fmax and fmin drop a NaN and would turn it into
    // a valid edge.
    if (isnan(x0) || isnan(y0) || isnan(x1) || isnan(y1)) return;
    x0 = fmax(x0, 0), y0 = fmax(y0, 0);
    x1 = fmin(x1, target_width), y1 = fmin(y1, target_height);
    // A box wholly outside the target ends up empty, and the zeros written at the start stand.
    if (!(x1 > x0 && y1 > y0)) return;
    *out = {(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
}

// ---- the "[hud]" lines ----

int hud_glass_wanted(const hud_options* o) { return o->glass_on || (o->hd_on && o->hd_frost > 0); }

int hud_format_options(char* out, size_t size, const hud_options* o) {
    size_t n = 0;
    auto add = [&](int written) {
        // snprintf returns the length it wanted, which can exceed the room left. Holding n to size
        // makes the room zero for later calls, so they write nothing.
        if (written > 0) n += (size_t)written;
        if (n > size) n = size;
    };
    if (!size) return 0;
    out[0] = 0;
    if (o->hd_on) {
        add(snprintf(out + n, size - n, "[hud] options: hd on (height %.2f, opacity %.2f, frost %.1f", o->hd_height,
                     o->hd_opacity, o->hd_frost));
        if (o->hd_glass_style) {
            hud_style s;
            // Prints the opacities as resolved, so an unset one shows the general value and not a
            // negative number.
            hud_style_from_options(&s, o);
            add(snprintf(out + n, size - n, ", glass style: track %.2f, fill %.2f, vivid %.2f", s.track_opacity,
                         s.fill_opacity, s.vivid));
        }
        add(snprintf(out + n, size - n, "), "));
    } else {
        add(snprintf(out + n, size - n, "[hud] options: hd off, "));
    }
    if (o->glass_on)
        add(snprintf(out + n, size - n, "glass on (blur %.1f, opacity %.2f, tint %08x)\n", o->glass_blur,
                     o->glass_opacity, o->glass_tint));
    else
        add(snprintf(out + n, size - n, "glass off\n"));
    // The length without the terminator; a text that was cut reports size - 1.
    return (int)(n < size ? n : size - 1);
}

void hud_log_options(const hud_options* o) {
    // A line longer than 255 characters would lose its end, including the line break.
    char line[256];
    hud_format_options(line, sizeof line, o);
    log_printf("%s", line);
}

void hud_log_restyled(const hud_rect* r, const float* vp) {
    log_printf("[hud] target bar restyled at %.0f,%.0f %.0fx%.0f (viewport %.0fx%.0f)\n", r->x0, r->y0,
               r->x1 - r->x0, r->y1 - r->y0, vp[2], vp[3]);
}
