// The HUD restyle: finds the game's target health bar (a bar textured from
// one small rectangle of its HUD atlas, right of the screen's centre, with
// its fill and the small quads around it) in a recorded draw by its texture
// coordinates, and rewrites the draw's vertices and indices in the hd style
// or fades them for the glass style. It also makes the glass-panel records
// the draw recorder appends to the frame for the renderer's glass passes.
//
// Everything here works on one draw's plain arrays: frame_vertex records in
// clip space (the renderer's vertex input) and u32 indices relative to the
// draw's first vertex, every 6 indices one quad. Nothing keeps state; the
// options are read-only once the command line has been parsed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/options.h"
#include "patches/patches.h"
#include "render/renderer.h"

enum {
    HUD_MAX_BARS = 8,                 // bars restyled or found per draw
    HUD_GLASS_STYLE_VERTICES = 16,    // added per bar: four frame quads
    HUD_GLASS_STYLE_INDICES = 24,
    HUD_HD_VERTICES = 4,              // added per bar: one backing quad
    HUD_HD_INDICES = 6,
};

// A rectangle in pixels of the viewport (screen) or in texture coordinates.
struct hud_rect {
    float x0, y0, x1, y1;
};

// One quad of a draw: its screen and stage-0 texture rectangles and its
// four distinct vertices in order of first appearance.
struct hud_bar {
    hud_rect screen;
    hud_rect texture;
    uint32_t vertex[4];
};

// The restyle of one draw, made from the options.
struct hud_style {
    float height;           // hd height factor
    float opacity;          // hd opacity
    float track_opacity;    // resolved: the hd opacity when its option is negative
    float fill_opacity;
    float vivid;
    int32_t glass_style;
};

// A HUD glass panel as a frame's glass-panel op carries it and the
// renderer's glass pass reads it (eight words: the rectangle in target
// pixels, blur radius, corner radius, tint and rim colours as ARGB).
typedef renderer_panel hud_panel;

// A panel's rectangle in whole pixels of a target.
struct hud_pixel_box {
    int32_t x, y, width, height;
};

// The viewport is (x, y, width, height) in pixels (the first four words of a
// draw's viewport). A vertex's screen position: x_s = (x / w * 0.5 + 0.5) *
// width + vx, y_s = (0.5 - y / w * 0.5) * height + vy, with w taken as 1 when
// it is 0, on the way in and on the way back.

void hud_style_from_options(hud_style* out, const hud_options* options);

// 1 with the quad when the six indices name exactly four distinct vertices,
// all below vertex_count, that form an axis-aligned rectangle on screen
// (each within 0.05 pixels of a vertical and of a horizontal edge); else 0.
int hud_quad_info(uint32_t vertex_count, const frame_vertex* vertices, const uint32_t* six, const float* viewport,
                  hud_bar* out);

// The bars of a draw, each grown to the quads of its row, up to capacity;
// marks (one byte per vertex, or null) become 2 for a bar quad's vertices, 1
// for the rest of its row, 0 elsewhere. Nothing is found unless the index
// count is a positive multiple of 6, every quad passes hud_quad_info and the
// viewport has a size.
int hud_find_bars_impl(uint32_t vertex_count, const frame_vertex* vertices, const uint32_t* indices,
                       uint32_t index_count, const float* viewport, hud_rect* out, int capacity, uint8_t* marks,
                       int right_half_only);
int hud_find_right_bars(uint32_t vertex_count, const frame_vertex* vertices, const uint32_t* indices,
                        uint32_t index_count, const float* viewport, hud_rect* out, int capacity, uint8_t* marks);
int hud_find_bars(uint32_t vertex_count, const frame_vertex* vertices, const uint32_t* indices, uint32_t index_count,
                  const float* viewport, hud_rect* out, int capacity, uint8_t* marks);

// Marked vertices' diffuse alpha times amount (0-1), half that for mark 2.
void hud_fade_alpha(frame_vertex* vertices, uint32_t vertex_count, const uint8_t* marks, float amount);

// Restyles the right-half bars of a draw (at most HUD_MAX_BARS) and returns
// how many. vertex_room and index_room are the slots the caller reserved at
// vertices and indices, the draw's own included; the new quads take
// HUD_GLASS_STYLE_* or HUD_HD_* per bar: their vertices are appended, their
// indices go in front of the draw's (drawn first), and both counts grow.
// When they would not fit, when the draw is not all quads, when no bar is
// found or when scratch memory runs out, nothing changes and the result is
// 0. out (room for HUD_MAX_BARS, or null) receives each bar's panel
// rectangle.
int hud_restyle_draw(frame_vertex* vertices, uint32_t* vertex_count, uint32_t vertex_room, uint32_t* indices,
                     uint32_t* index_count, uint32_t index_room, const float* viewport, const hud_style* style,
                     hud_rect* out);
// The hd style with one height and one opacity (for opacity, track and fill).
int hud_restyle_quads(frame_vertex* vertices, uint32_t* vertex_count, uint32_t vertex_room, uint32_t* indices,
                      uint32_t* index_count, uint32_t index_room, const float* viewport, float height, float opacity,
                      hud_rect* out);

// An ARGB colour with saturation and brightness raised by amount (alpha kept).
uint32_t hud_vivid_colour(uint32_t colour, float amount);

// The glass panel of a faded bar (--hud-glass): the rectangle grown by the
// glass margin, the glass blur, half the rectangle's height as the corner
// radius, the glass tint and the second glass colour as the rim.
void hud_bar_rect(hud_panel* out, const hud_options* options, float x0, float y0, float x1, float y1);
// The frosted panel of a restyled bar (--hud-hd-frost): the rectangle, value
// as the blur radius, no corner, tint or rim.
void hud_draw_params(hud_panel* out, float x0, float y0, float x1, float y1, float value);
// The rectangle grown by margin, scaled, rounded outwards and clamped to the
// target; all zero when that is empty.
void hud_pixel_rect(hud_pixel_box* out, const hud_rect* rect, float margin, float scale_x, float scale_y,
                    int32_t target_width, int32_t target_height);

// 1 when the renderer should make its glass pass: glass on, or hd on with frost.
int hud_glass_wanted(const hud_options* options);
// The "[hud] options: ..." line (with its newline) into out; its length.
int hud_format_options(char* out, size_t size, const hud_options* options);
// The present step logs it at its first call.
void hud_log_options(const hud_options* options);
// The draw recorder's note of its first restyled draw.
void hud_log_restyled(const hud_rect* first, const float* viewport);
