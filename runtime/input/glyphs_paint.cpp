// Key caps painted over the Xbox glyphs of the icon atlas (see glyphs.h).
//
// A cap is drawn from signed-distance shapes (rounded boxes and stroke sets)
// into a float canvas, each shape covering the pixels within half a pixel
// of its edge in proportion, so that caps stay legible down to a few pixels.
// Keys show a light cap with a dark face and the key's label from a 5 x 7
// stroke font (or a symbol for shift, enter, tab, backspace and space); the
// mouse buttons show a mouse with the button in red. All arithmetic is in
// double; only the canvas holds floats.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "input/glyphs.h"
#include "input/keymap.h"

// The stroke font on a grid of x 0-4, y 0-6 (y down): polylines separated
// by spaces, each point two digits, x then y. Characters 1 to 4 are arrows.
static const struct {
    char c;
    const char* strokes;
} glyphs_font[] = {
    {'A', "062046 1333"}, {'B', "0006 0030414233 033344453606"}, {'C', "4130100105163645"},
    {'D', "0006 003041453606"}, {'E', "40000646 0333"}, {'F', "400006 0333"}, {'G', "41301001051636454323"},
    {'H', "0006 4046 0343"}, {'I', "0040 2026 0646"}, {'J', "204045361605"}, {'K', "0006 4004 1346"},
    {'L', "000646"}, {'M', "0600234046"}, {'N', "06004640"}, {'O', "103041453616050110"},
    {'P', "06003041423303"}, {'Q', "103041453616050110 2446"}, {'R', "06003041423303 2346"},
    {'S', "413010010213334445361605"}, {'T', "0040 2026"}, {'U', "000516364540"}, {'V', "002640"},
    {'W', "0016233640"}, {'X', "0046 4006"}, {'Y', "002340 2326"}, {'Z', "00400646"},
    {'0', "103041453616050110 4105"}, {'1', "1120 2026 0646"}, {'2', "01103041420646"},
    {'3', "01103041423313 334445361605"}, {'4', "36300444"}, {'5', "400002324345361605"},
    {'6', "30100105163645443303"}, {'7', "004026"}, {'8', "103041423313020110 133344453616050413"},
    {'9', "16364541301001021343"},
    {'-', "1333"}, {'=', "0242 0444"}, {'[', "30101636"}, {']', "10303616"}, {'\\', "0046"},
    {';', "2222 2516"}, {'\'', "2022"}, {',', "2516"}, {'.', "2626"}, {'/', "0640"}, {'`', "1021"},
    // The down arrow's head mirrors the up arrow's.
    {1, "2026 022042"}, {2, "2026 042644"}, {3, "0343 210325"}, {4, "0343 214325"},
};
static const char glyphs_font_other[] = "0110304142332324 2626";   // a question mark

// Symbols on a grid of 0-8.
static const char glyphs_symbol_shift[] = "4084646828240440";
static const char glyphs_symbol_enter[] = "717515 331537";
static const char glyphs_symbol_tab[] = "0464 426446 8187";
static const char glyphs_symbol_backspace[] = "042181872704 4365 6345";
static const char glyphs_symbol_space[] = "13167673";

static const uint8_t glyphs_light[3] = {245, 245, 245}, glyphs_dark[3] = {24, 24, 24}, glyphs_red[3] = {200, 16, 46};

static double glyphs_min(double a, double b) { return a < b ? a : b; }
static double glyphs_max(double a, double b) { return a > b ? a : b; }

// ---- shapes ----

static double glyphs_segment_distance(const glyphs_segment* s, double x, double y) {
    const double pax = x - s->ax, pay = y - s->ay, bax = s->bx - s->ax, bay = s->by - s->ay;
    const double dd = bax * bax + bay * bay;
    double t = 0;
    if (dd > 0) t = glyphs_min(1.0, glyphs_max(0.0, (pax * bax + pay * bay) / dd));
    const double dx = pax - bax * t, dy = pay - bay * t;
    return sqrt(dx * dx + dy * dy);
}

double glyphs_shape_distance(const glyphs_shape* s, double x, double y) {
    if (s->kind == GLYPHS_SHAPE_BOX) {
        const double qx = fabs(x - s->cx) - s->half_w + s->radius, qy = fabs(y - s->cy) - s->half_h + s->radius;
        const double ox = glyphs_max(qx, 0.0), oy = glyphs_max(qy, 0.0);
        return glyphs_min(glyphs_max(qx, qy), 0.0) + sqrt(ox * ox + oy * oy) - s->radius;
    }
    double d = 1e9;
    for (uint32_t i = 0; i < s->segment_count; i++) d = glyphs_min(d, glyphs_segment_distance(&s->segments[i], x, y));
    return d - s->half_width;
}

void glyphs_fill_shape(const glyphs_shape* shape, glyphs_canvas* canvas, const glyphs_shape* second, uint8_t r,
                       uint8_t g, uint8_t b) {
    const double colour[4] = {r / 255.0, g / 255.0, b / 255.0, 1.0};
    for (uint32_t y = 0; y < canvas->h; y++)
        for (uint32_t x = 0; x < canvas->w; x++) {
            const double px = x + 0.5, py = y + 0.5;
            double d = glyphs_shape_distance(shape, px, py);
            if (second) d = glyphs_max(d, glyphs_shape_distance(second, px, py));
            const double coverage = glyphs_min(1.0, 0.5 - d);
            if (!(coverage > 0)) continue;
            float* c = canvas->rgba + ((size_t)y * canvas->w + x) * 4;
            for (int k = 0; k < 4; k++) c[k] = (float)(c[k] * (1.0 - coverage) + colour[k] * coverage);
        }
}

static void glyphs_fill(const glyphs_shape* shape, glyphs_canvas* canvas, const glyphs_shape* second,
                        const uint8_t colour[3]) {
    glyphs_fill_shape(shape, canvas, second, colour[0], colour[1], colour[2]);
}

static glyphs_shape glyphs_box(double cx, double cy, double half_w, double half_h, double radius) {
    return glyphs_shape{GLYPHS_SHAPE_BOX, cx, cy, half_w, half_h, radius, 0, 0, 0};
}

// A box with sharp corners from (x0, y0) to (x1, y1).
static glyphs_shape glyphs_sharp_box(double x0, double y0, double x1, double y1) {
    return glyphs_box((x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2, 0);
}

// A stroke set being built.
struct glyphs_strokes {
    glyphs_segment segment[GLYPHS_STROKES_MAX];
    uint32_t count;
};

static void glyphs_add_segment(glyphs_strokes* s, double ax, double ay, double bx, double by) {
    if (s->count < GLYPHS_STROKES_MAX) s->segment[s->count++] = glyphs_segment{ax, ay, bx, by};
}

static glyphs_shape glyphs_stroke_shape(const glyphs_strokes* s, double half_width) {
    return glyphs_shape{GLYPHS_SHAPE_STROKES, 0, 0, 0, 0, 0, s->segment, s->count, half_width};
}

// Adds the polylines of text, grid point (gx, gy) at (x0 + (kx + gx) sx,
// y0 + gy sy); a polyline of one point is a dot.
static void glyphs_add_polylines(glyphs_strokes* s, const char* text, double x0, double kx, double sx, double y0,
                                 double sy) {
    const char* p = text;
    while (*p) {
        while (*p == ' ') p++;
        double px = 0, py = 0;
        int points = 0;
        for (; p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9'; p += 2, points++) {
            const double x = x0 + (kx + (p[0] - '0')) * sx, y = y0 + (p[1] - '0') * sy;
            if (points) glyphs_add_segment(s, px, py, x, y);
            px = x, py = y;
        }
        if (points == 1) glyphs_add_segment(s, px, py, px, py);
        if (!points && *p) p++;   // a stray character of a malformed table
    }
}

static const char* glyphs_font_strokes(char c) {
    for (const auto& g : glyphs_font)
        if (g.c == c) return g.strokes;
    return glyphs_font_other;
}

static const char* glyphs_symbol(int key) {
    switch (key) {
    case KEYMAP_KEY_LSHIFT: case KEYMAP_KEY_RSHIFT: return glyphs_symbol_shift;
    case KEYMAP_KEY_ENTER: return glyphs_symbol_enter;
    case KEYMAP_KEY_TAB: return glyphs_symbol_tab;
    case KEYMAP_KEY_BACKSPACE: return glyphs_symbol_backspace;
    case KEYMAP_KEY_SPACE: return glyphs_symbol_space;
    default: return 0;
    }
}

// ---- caps ----

// The layout every cap shares: the inner width, the band's height and the
// band's centre.
struct glyphs_layout {
    double iw, bh, cx, cy;
};

// A rounded box on the band's centre filled light, and within it, inset by
// inset on every side, a face filled dark; both corner radii held to their
// box's half sizes. Key caps and the mouse's body share this frame; the
// two shapes go to outer and inner when given.
static void glyphs_fill_framed(glyphs_canvas* cv, const glyphs_layout* l, double half_w, double half_h,
                               double radius, double inset, glyphs_shape* outer, glyphs_shape* inner) {
    const glyphs_shape o = glyphs_box(l->cx, l->cy, half_w, half_h, glyphs_min(radius, glyphs_min(half_w, half_h)));
    glyphs_fill(&o, cv, 0, glyphs_light);
    const double iw = half_w - inset, ih = half_h - inset;
    const glyphs_shape i = glyphs_box(l->cx, l->cy, iw, ih, glyphs_min(radius - inset, glyphs_min(iw, ih)));
    glyphs_fill(&i, cv, 0, glyphs_dark);
    if (outer) *outer = o;
    if (inner) *inner = i;
}

static double glyphs_text_scale(double available, size_t n, double height_bound) {
    return glyphs_min(available / (4.0 * n + 1.6 * (n - 1.0) + 1.1), height_bound);
}

static void glyphs_draw_key(glyphs_canvas* cv, const glyphs_layout* l, int key) {
    const double k = glyphs_min(l->iw, l->bh);
    const char* label = glyphs_keycap_label(key, 0);
    if (!label) label = "?";
    size_t n = strlen(label);
    const double cap_w = key == KEYMAP_KEY_SPACE || n > 2 ? l->iw : k;
    const double b2 = glyphs_max(1.0, 0.075 * k);
    glyphs_fill_framed(cv, l, cap_w / 2, k / 2, 0.22 * k, b2, 0, 0);

    glyphs_strokes strokes;
    strokes.count = 0;
    if (const char* symbol = glyphs_symbol(key)) {
        const double sh = 0.56 * k, sw = key == KEYMAP_KEY_SPACE ? 0.62 * cap_w : 0.56 * k;
        glyphs_add_polylines(&strokes, symbol, l->cx - sw / 2, 0, sw / 8, l->cy - sh / 2, sh / 8);
        glyphs_shape s = glyphs_stroke_shape(&strokes, glyphs_max(0.6, 0.05 * (0.56 * k)));
        glyphs_fill(&s, cv, 0, glyphs_light);
        return;
    }
    const double available = cap_w - 2 * b2 - 0.16 * k;
    const double height_bound = k * (n == 1 ? 0.52 : 0.42) / 7.1;
    double s = glyphs_text_scale(available, n, height_bound);
    if (6 * s < 7) {
        label = glyphs_keycap_label(key, 1);
        if (!label) label = "?";
        n = strlen(label);
        s = glyphs_text_scale(available, n, height_bound);
    }
    const double start = l->cx - (4.0 * n + 1.6 * (n - 1.0)) * s / 2, cy0 = l->cy - 3 * s;
    for (size_t i = 0; i < n; i++) glyphs_add_polylines(&strokes, glyphs_font_strokes(label[i]), start, 5.6 * i, s, cy0, s);
    glyphs_shape text = glyphs_stroke_shape(&strokes, glyphs_max(0.6, 0.55 * s));
    glyphs_fill(&text, cv, 0, glyphs_light);
}

static void glyphs_draw_mouse(glyphs_canvas* cv, const glyphs_layout* l, int key) {
    const double bh = l->bh * 0.98;
    const double d = glyphs_min(l->iw, 0.66 * bh), e = l->iw < 0.66 * bh ? d / 0.66 : bh;
    const double b3 = glyphs_max(1.0, 0.085 * d);
    glyphs_shape body, inner;
    glyphs_fill_framed(cv, l, d / 2, e / 2, 0.48 * d, b3, &body, &inner);

    const double top = l->cy - e / 2, left = l->cx - d / 2, right = l->cx + d / 2, line = top + 0.44 * e;
    if (key == KEYMAP_MOUSE_LEFT || key == KEYMAP_MOUSE_RIGHT) {
        glyphs_shape button = key == KEYMAP_MOUSE_LEFT ? glyphs_sharp_box(left - 2, top - 2, l->cx, line)
                                                       : glyphs_sharp_box(l->cx, top - 2, right + 2, line);
        glyphs_fill(&button, cv, &inner, glyphs_red);
    }
    glyphs_strokes strokes;
    strokes.count = 0;
    glyphs_add_segment(&strokes, l->cx, top, l->cx, line);
    glyphs_add_segment(&strokes, left, line, right, line);
    glyphs_shape divider = glyphs_stroke_shape(&strokes, 0.5 * b3);
    glyphs_fill(&divider, cv, &body, glyphs_light);

    strokes.count = 0;
    glyphs_add_segment(&strokes, l->cx, top + 0.13 * e, l->cx, top + 0.29 * e);
    glyphs_shape wheel = glyphs_stroke_shape(&strokes, 0.6 * b3 + 0.1 * d);
    glyphs_fill(&wheel, cv, 0, glyphs_dark);
    wheel.half_width = 0.1 * d;
    glyphs_fill(&wheel, cv, 0, key == KEYMAP_MOUSE_MIDDLE ? glyphs_red : glyphs_light);

    if (key == KEYMAP_MOUSE_X1 || key == KEYMAP_MOUSE_X2) {
        const double x = left + 1.9 * b3, hw = glyphs_max(0.8, 0.07 * d);
        strokes.count = 0;
        glyphs_add_segment(&strokes, x, line + 0.07 * e, x, line + 0.17 * e);
        glyphs_shape x2 = glyphs_stroke_shape(&strokes, hw);
        glyphs_fill(&x2, cv, 0, key == KEYMAP_MOUSE_X2 ? glyphs_red : glyphs_light);
        strokes.count = 0;
        glyphs_add_segment(&strokes, x, line + 0.24 * e, x, line + 0.34 * e);
        glyphs_shape x1 = glyphs_stroke_shape(&strokes, hw);
        glyphs_fill(&x1, cv, 0, key == KEYMAP_MOUSE_X1 ? glyphs_red : glyphs_light);
    }
}

int glyphs_render_keycap(uint32_t* cell, uint32_t w, uint32_t h, uint32_t stride, int key, double top,
                         double bottom) {
    glyphs_canvas cv = {(float*)calloc((size_t)w * h * 4, sizeof(float)), w, h};
    if (!cv.rgba) return -1;
    const double border = glyphs_max(1.0, 0.04 * w);
    const glyphs_layout l = {w - 2 * border, h * (bottom - top) - border, w / 2.0, h * (top + bottom) / 2};
    if (key >= KEYMAP_MOUSE_LEFT && key <= KEYMAP_MOUSE_X2)
        glyphs_draw_mouse(&cv, &l, key);
    else
        glyphs_draw_key(&cv, &l, key);
    // Back from colour times coverage to straight colour.
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const float* c = cv.rgba + ((size_t)y * w + x) * 4;
            const double a = c[3];
            int alpha = (int)(255.0 * a + 0.5);
            if (alpha > 255) alpha = 255;
            uint32_t v = 0;
            if (alpha > 0) {
                v = (uint32_t)alpha << 24;
                for (int k = 0; k < 3; k++) {
                    int channel = (int)(255.0 * c[k] / a + 0.5);
                    v |= (uint32_t)(channel < 255 ? channel : 255) << (16 - 8 * k);
                }
            }
            cell[(size_t)y * stride + x] = v;
        }
    free(cv.rgba);
    return 0;
}

// ---- the atlas ----

struct glyphs_cell {
    uint32_t x0, y0, x1, y1;
};

// The pixels of glyph g; false when it has none.
static bool glyphs_cell_of(const glyphs_rect* rects, uint32_t count, uint32_t g, uint32_t width, uint32_t height,
                           glyphs_cell* out) {
    if (g >= count) return false;
    const glyphs_rect& r = rects[g];
    if (!glyphs_rect_valid(&r)) return false;
    out->x0 = (uint32_t)floor(r.u0 * (double)width + 0.0001);
    out->y0 = (uint32_t)floor(r.v0 * (double)height + 0.0001);
    out->x1 = (uint32_t)glyphs_min(ceil(r.u1 * (double)width - 0.0001), width);
    out->y1 = (uint32_t)glyphs_min(ceil(r.v1 * (double)height - 0.0001), height);
    return out->x1 > out->x0 && out->y1 > out->y0;
}

// The rows of the cell that hold ink (alpha above 0x80), as fractions of its
// height; false when none does.
static bool glyphs_ink_band(const uint32_t* pixels, uint32_t width, const glyphs_cell* c, double* top,
                            double* bottom) {
    int64_t first = -1, last = -1;
    for (uint32_t y = c->y0; y < c->y1; y++)
        for (uint32_t x = c->x0; x < c->x1; x++)
            if ((pixels[(size_t)y * width + x] >> 24) > 0x80) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    if (first < 0) return false;
    const double rows = c->y1 - c->y0;
    *top = (double)(first - c->y0) / rows;
    *bottom = (double)(last + 1 - c->y0) / rows;
    return true;
}

int glyphs_paint_keycaps(uint32_t* pixels, uint32_t width, uint32_t height, const glyphs_rect* rects,
                         uint32_t count, const int keys[GLYPHS_CONTROLS]) {
    // Every band is measured on the atlas as it came, before a cap is drawn.
    // The small icons share the band of the four face buttons; each large
    // one has its own.
    glyphs_cell cells[GLYPHS_ICONS];
    bool has_cell[GLYPHS_ICONS];
    double top[GLYPHS_ICONS], bottom[GLYPHS_ICONS];
    double shared_top = 1, shared_bottom = 0;
    for (uint32_t i = 0; i < GLYPHS_ICONS; i++) {
        has_cell[i] = glyphs_cell_of(rects, count, glyphs_icon(i)->glyph, width, height, &cells[i]);
        top[i] = 0, bottom[i] = 1;
        double t, b;
        if (i < 4 && has_cell[i] && glyphs_ink_band(pixels, width, &cells[i], &t, &b)) {
            shared_top = glyphs_min(shared_top, t);
            shared_bottom = glyphs_max(shared_bottom, b);
        }
        if (i >= 24 && has_cell[i] && glyphs_ink_band(pixels, width, &cells[i], &t, &b)) top[i] = t, bottom[i] = b;
    }
    if (!(shared_top < shared_bottom)) shared_top = 0, shared_bottom = 1;
    for (uint32_t i = 0; i < 24; i++) top[i] = shared_top, bottom[i] = shared_bottom;

    int painted = 0;
    for (uint32_t i = 0; i < GLYPHS_ICONS; i++) {
        const int key = keys[glyphs_icon(i)->control];
        const glyphs_cell& c = cells[i];
        if (key < 0 || !has_cell[i]) continue;
        if (glyphs_render_keycap(pixels + (size_t)c.y0 * width + c.x0, c.x1 - c.x0, c.y1 - c.y0, width, key, top[i],
                                 bottom[i]) == 0)
            painted++;
    }
    return painted;
}
