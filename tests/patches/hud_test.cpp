// The HUD restyle on synthetic draws: quads laid out in screen pixels,
// written as clip-space frame vertices the way the vertex processing leaves
// them, and read back with the viewport transform written out here.
#include <gtest/gtest.h>
#include <math.h>
#include <random>
#include <string.h>
#include <string>
#include <vector>

#include "../render/render_test.h"
#include "patches/hud.h"
#include "test_support.h"

namespace {

// Lays out HUD quads in screen pixels, turns them into clip-space vertices, runs the bar detection
// and the restyle on them, and converts the result back to pixels for comparison. draw holds the
// geometry and, in restyle(), copies it into larger buffers filled with a guard pattern, so that
// the tests can check growth, refusal and stray writes together. target_bar fills a draw with a
// typical row: cap, track, fill and one unrelated quad. Most tests need no renderer; the last one
// draws the restyled bars and checks pixels against a blend computed here.
const hud_rect BAR_TEX = {0.6704f, 0.9087f, 0.6753f, 0.9312f};
// Far enough from BAR_TEX that a quad with it is not taken for a bar. Such a quad can still belong
// to a bar's row by its position.
const hud_rect OTHER_TEX = {0.1f, 0.1f, 0.2f, 0.2f};

// One draw: vertices and indices with room behind them, the viewport, and
// a guard pattern in the room so that a test sees every slot written.
struct draw {
    std::vector<frame_vertex> v;
    std::vector<uint32_t> idx;
    // Left, top, width and height. At this size one 480th of the height, the unit of the panel's
    // margin, is exactly 1 px. quad(), sx() and sy() all use the current values, so a test changes
    // them before adding quads.
    float vp[4] = {0, 0, 640, 480};

    // A quad list quad: corners (left, top), (right, top), (right, bottom),
    // (left, bottom), triangles (0, 1, 2), (0, 2, 3); w scales the clip position.
    uint32_t quad(hud_rect r, hud_rect tex = OTHER_TEX, uint32_t colour = 0xFFFFFFFF, float w = 1) {
        const float xs[4] = {r.x0, r.x1, r.x1, r.x0}, ys[4] = {r.y0, r.y0, r.y1, r.y1};
        const float us[4] = {tex.x0, tex.x1, tex.x1, tex.x0}, ts[4] = {tex.y0, tex.y0, tex.y1, tex.y1};
        uint32_t first = (uint32_t)v.size();
        for (int k = 0; k < 4; k++) {
            frame_vertex f = {};
            // A w of 0 is stored in the vertex as it is, but the position is computed as if it
            // were 1, since a product with 0 would lose the corner.
            float cw = w == 0 ? 1 : w;
            // Pixel 400 of 640 becomes 400 / 640 x 2 - 1 = 0.25. The next line runs the other way,
            // because y points down on the screen and up in clip space: pixel 20 of 480 becomes
            // about 0.917.
            f.position[0] = ((xs[k] - vp[0]) / vp[2] * 2 - 1) * cw;
            f.position[1] = (1 - (ys[k] - vp[1]) * 2 / vp[3]) * cw;
            f.position[2] = 0.25f;
            f.position[3] = w;
            f.diffuse = colour;
            // This colour, the second texture coordinate, the depth and the fog are arbitrary but
            // recognisable, so a test can tell which of them a new quad copied from the bar.
            f.specular = 0x11223344;
            f.tex[0][0] = us[k];
            f.tex[0][1] = ts[k];
            f.tex[0][3] = 1;
            f.tex[1][0] = 0.5f;
            f.fog = 0.125f;
            v.push_back(f);
        }
        for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(first + k);
        return first;
    }

    // The inverse of the conversion in quad(), with the same rule for w = 0. A corner that was not
    // moved therefore reads back as the pixel it was made from, within float precision.
    float sx(uint32_t i) const {
        float w = v[i].position[3] == 0 ? 1 : v[i].position[3];
        return (v[i].position[0] / w * 0.5f + 0.5f) * vp[2] + vp[0];
    }
    float sy(uint32_t i) const {
        float w = v[i].position[3] == 0 ? 1 : v[i].position[3];
        return (0.5f - v[i].position[1] / w * 0.5f) * vp[3] + vp[1];
    }

    // The arrays grown by room slots of guard bytes.
    std::vector<frame_vertex> vbuf;
    std::vector<uint32_t> ibuf;
    // The counts go into the restyle as the used part of the buffers and come back with the added
    // vertices and indices included.
    uint32_t vc = 0, ic = 0;
    void reserve(uint32_t vroom, uint32_t iroom) {
        vbuf.assign(v.size() + vroom, frame_vertex{});
        // The guard covers the whole buffer before the real vertices are copied over its front. A
        // byte pattern is used so that a write to any part of a spare vertex is noticed.
        memset(vbuf.data(), 0xA5, vbuf.size() * sizeof(frame_vertex));
        memcpy(vbuf.data(), v.data(), v.size() * sizeof(frame_vertex));
        ibuf.assign(idx.size() + iroom, 0xA5A5A5A5u);
        memcpy(ibuf.data(), idx.data(), idx.size() * 4);
        vc = (uint32_t)v.size();
        ic = (uint32_t)idx.size();
    }
    // Returns the number of bars restyled; out may be null. The default room is what eight bars
    // need in the glass style: 8 x 16 = 128 vertices and 8 x 24 = 192 indices.
    int restyle(const hud_style& s, hud_rect* out, uint32_t vroom = 128, uint32_t iroom = 192) {
        reserve(vroom, iroom);
        // Each count is passed with the full size of its buffer as the capacity, so the function
        // may use the spare slots but nothing behind them.
        int n = hud_restyle_draw(vbuf.data(), &vc, (uint32_t)vbuf.size(), ibuf.data(), &ic, (uint32_t)ibuf.size(), vp,
                                 &s, out);
        // Taken back even when nothing was restyled, so that v and idx show what the call really
        // left in the buffers.
        v.assign(vbuf.begin(), vbuf.begin() + vc);
        idx.assign(ibuf.begin(), ibuf.begin() + ic);
        return n;
    }
    // The guard bytes beyond the counts are untouched.
    bool room_untouched() const {
        // Starts at the count after the call, so the vertices that were legitimately added are
        // left out. It says something only after reserve() or restyle() has filled the buffers.
        for (size_t i = vc * sizeof(frame_vertex); i < vbuf.size() * sizeof(frame_vertex); i++)
            if (((const uint8_t*)vbuf.data())[i] != 0xA5) return false;
        for (size_t i = ic; i < ibuf.size(); i++)
            if (ibuf[i] != 0xA5A5A5A5u) return false;
        return true;
    }
};

// The members are height, opacity, track opacity, fill opacity, vivid and the glass style flag.
// GLASS below has the values that --hud-hd-glass sets.
const hud_style HD = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0};
const hud_style GLASS = {1.0f, 1.0f, 0.25f, 0.6f, 1.0f, 1};

// The target bar as the game draws it: a 200 x 6 track in the top right, its
// fill over the left half and a small cap left of it; and a quad elsewhere.
struct target_bar : draw {
    // Each holds the index of the quad's first vertex. The constructor adds them in the order cap,
    // track, fill, other, so they are 0, 4, 8 and 12, and vertices added by a restyle start at 16.
    uint32_t track, fill, cap, other;
    explicit target_bar(uint32_t fill_colour = 0xFFC03030, float w = 1) {
        // The cap is half a pixel taller than the track at both ends and comes first in the draw.
        // The row is thus larger than its bar, and the bar is not simply the first quad.
        cap = quad({395, 19.5f, 399, 26.5f}, OTHER_TEX, 0xFF808080, w);
        track = quad({400, 20, 600, 26}, BAR_TEX, 0xFF202020, w);
        fill = quad({400, 20, 500, 26}, OTHER_TEX, fill_colour, w);
        other = quad({420, 100, 430, 110}, OTHER_TEX, 0xFF00FF00, w);
    }
};

#define EXPECT_NEAR_PX(a, b) EXPECT_NEAR((a), (b), 1e-3)

}   // namespace

TEST(HudQuad, RectanglesAndWhatIsNotOne) {
    // Each case picks six of the eight vertices built below. Vertices 0 to 3 are a true rectangle
    // and the others are off by a known amount, which puts the allowed deviation between 0.04 and
    // 0.06 px.
    struct {
        const char* name;
        std::vector<uint32_t> six;
        int ok;
    } cases[] = {
        {"quad list pair", {0, 1, 2, 0, 2, 3}, 1},
        {"other triangulation", {3, 0, 1, 1, 2, 3}, 1},
        {"five distinct vertices", {0, 1, 2, 4, 2, 3}, 0},
        {"three distinct vertices", {0, 1, 2, 0, 2, 1}, 0},
        {"an index past the vertices", {0, 1, 2, 0, 2, 8}, 0},
        {"not a rectangle", {0, 1, 2, 0, 2, 5}, 0},
        {"a corner 0.04 px off", {0, 1, 2, 0, 2, 6}, 1},
        {"a corner 0.06 px off", {0, 1, 2, 0, 2, 7}, 0},
    };
    draw d;
    d.quad({400, 20, 600, 26}, BAR_TEX);
    d.quad({0, 0, 1, 1});                // vertex 4
    frame_vertex skew = d.v[3];          // vertex 5: (left, bottom) moved right by 3 px
    // The whole viewport is 2 units wide in clip space, so 3 px are 3 x 2 / 640. This holds
    // because w is 1 here.
    skew.position[0] += 3.0f * 2 / 640;
    frame_vertex near = d.v[3];          // vertex 6: moved by 0.04 px
    near.position[0] += 0.04f * 2 / 640;
    frame_vertex off = d.v[3];           // vertex 7: moved by 0.06 px
    off.position[1] -= 0.06f * 2 / 480;
    // Keeps only the first vertex of the second quad, so that the three altered copies get the
    // numbers 5, 6 and 7 used in the cases.
    d.v.resize(5);
    d.v.push_back(skew);
    d.v.push_back(near);
    d.v.push_back(off);
    for (auto& c : cases) {
        hud_bar q;
        ASSERT_EQ(hud_quad_info(8, d.v.data(), c.six.data(), d.vp, &q), c.ok) << c.name;
        // The case that starts with vertex 3 is a valid quad, but its vertices come in another
        // order. It is checked on its own after the loop.
        if (!c.ok || c.six[0] == 3) continue;
        EXPECT_EQ(q.vertex[0], 0u) << c.name;
        EXPECT_EQ(q.vertex[3], c.six[5]) << c.name;
        // Also holds for the case with a corner at 400.04: the edge is taken from the exact
        // corner, since an average of 400.02 would miss the tolerance.
        EXPECT_NEAR_PX(q.screen.x0, 400);
        EXPECT_NEAR_PX(q.screen.y0, 20);
        EXPECT_NEAR(q.screen.x1, 600, 0.05);
        EXPECT_NEAR_PX(q.screen.y1, 26);
        EXPECT_FLOAT_EQ(q.texture.x0, BAR_TEX.x0);
        EXPECT_FLOAT_EQ(q.texture.y1, BAR_TEX.y1);
    }
    hud_bar q;
    const uint32_t other[6] = {3, 0, 1, 1, 2, 3};
    ASSERT_EQ(hud_quad_info(8, d.v.data(), other, d.vp, &q), 1);
    EXPECT_EQ(q.vertex[0], 3u) << "distinct vertices in order of first appearance";
    EXPECT_EQ(q.vertex[1], 0u);
}

TEST(HudQuad, ClipSpaceWAndOffsetViewports) {
    for (float w : {1.0f, 2.5f, 0.0f}) {
        draw d;
        // The viewport must be moved before the quad is added, because quad() computes the clip
        // positions from it. With an offset of 100 and a width of 640 the screen x runs from 100
        // to 740.
        d.vp[0] = 100;
        d.vp[1] = 50;
        d.quad({500, 70, 700, 76}, BAR_TEX, 0xFFFFFFFF, w);
        hud_bar q;
        ASSERT_EQ(hud_quad_info(4, d.v.data(), d.idx.data(), d.vp, &q), 1) << w;
        EXPECT_NEAR_PX(q.screen.x0, 500);
        EXPECT_NEAR_PX(q.screen.y0, 70);
        EXPECT_NEAR_PX(q.screen.x1, 700);
        EXPECT_NEAR_PX(q.screen.y1, 76);
    }
}

TEST(HudBars, WhatIsABar) {
    // A bar needs the bar's texture rectangle, within a tolerance between 0.0015 and 0.003. It may
    // be at most a 40th of the viewport high (12 px), and must be at least four times as wide as
    // high and a 64th of the viewport wide (10 px). The stricter search also wants the centre
    // right of the middle: 220 to 420 is centred on 320 and fails, half a pixel further passes.
    struct {
        const char* name;
        hud_rect screen;
        hud_rect tex;
        int right, any;   // found by hud_find_right_bars, by hud_find_bars
    } cases[] = {
        {"the target bar", {400, 20, 600, 26}, BAR_TEX, 1, 1},
        {"texture 0.0015 off", {400, 20, 600, 26}, {0.6719f, 0.9072f, 0.6768f, 0.9327f}, 1, 1},
        {"texture 0.003 off", {400, 20, 600, 26}, {0.6734f, 0.9087f, 0.6753f, 0.9312f}, 0, 0},
        {"another texture", {400, 20, 600, 26}, OTHER_TEX, 0, 0},
        {"left half", {40, 20, 240, 26}, BAR_TEX, 0, 1},
        {"centred on the middle", {220, 20, 420, 26}, BAR_TEX, 0, 1},
        {"just right of the middle", {220.5f, 20, 420.5f, 26}, BAR_TEX, 1, 1},
        {"11.9 px high (a 40th: 12)", {400, 20, 600, 31.9f}, BAR_TEX, 1, 1},
        {"12.1 px high", {400, 20, 600, 32.1f}, BAR_TEX, 0, 0},
        {"narrower than 4 heights", {400, 20, 423, 26}, BAR_TEX, 0, 0},
        {"10 px wide (a 64th), over 4 heights", {400, 20, 410, 22.4f}, BAR_TEX, 1, 1},
        {"narrower than a 64th", {400, 20, 409.9f, 22}, BAR_TEX, 0, 0},
    };
    for (auto& c : cases) {
        draw d;
        d.quad(c.screen, c.tex);
        hud_rect r[8];
        EXPECT_EQ(hud_find_right_bars(4, d.v.data(), d.idx.data(), 6, d.vp, r, 8, nullptr), c.right) << c.name;
        EXPECT_EQ(hud_find_bars(4, d.v.data(), d.idx.data(), 6, d.vp, r, 8, nullptr), c.any) << c.name;
    }
}

TEST(HudBars, RowsGrowAndMarkTheirVertices) {
    target_bar d;
    d.quad({605.5f, 21, 610, 25});   // within max(h, 2t) = 6 px right of the bar: in its row
    d.quad({400, 30, 600, 31});      // below the row
    // The distance is measured from the bar and not from the row as it has grown so far. From the
    // cap's left edge at 395 this quad would be just 2 px away and would be taken in.
    d.quad({300, 20, 393, 26});      // 7 px left of the bar: not in its row
    // The marks start as 9, a value the search does not use, so an entry it forgot to write is
    // seen.
    std::vector<uint8_t> marks(d.v.size(), 9);
    hud_rect r[8];
    ASSERT_EQ(hud_find_right_bars((uint32_t)d.v.size(), d.v.data(), d.idx.data(), (uint32_t)d.idx.size(), d.vp, r, 8,
                                  marks.data()),
              1);
    // The rectangle is the union of the row's quads: the left edge and both heights come from the
    // cap, the right edge from the quad that ends at 610.
    EXPECT_NEAR_PX(r[0].x0, 395);
    EXPECT_NEAR_PX(r[0].y0, 19.5);
    EXPECT_NEAR_PX(r[0].x1, 610);
    EXPECT_NEAR_PX(r[0].y1, 26.5);
    // 2 marks the bar itself, 1 the other quads of its row and 0 everything else. The quads share
    // no vertices here, so i / 4 is the quad's number.
    const uint8_t want[7] = {1, 2, 1, 0, 1, 0, 0};   // cap, track, fill, other, right, below, far left
    for (size_t i = 0; i < marks.size(); i++) EXPECT_EQ(marks[i], want[i / 4]) << "vertex " << i;

    // The marks are cleared even when nothing is found.
    marks.assign(d.v.size(), 9);
    // One index less is no multiple of 6, so the whole draw is refused. The old marks must not
    // survive that, or a following fade would act on vertices of an earlier draw.
    EXPECT_EQ(hud_find_right_bars((uint32_t)d.v.size(), d.v.data(), d.idx.data(), (uint32_t)d.idx.size() - 1, d.vp, r,
                                  8, marks.data()),
              0);
    EXPECT_EQ(std::vector<uint8_t>(d.v.size(), 0), marks);

    // Fading: the row at the amount, the bar quad at half of it.
    hud_fade_alpha(d.v.data(), (uint32_t)d.v.size(), marks.data(), 0.5f);   // all marks 0: nothing
    EXPECT_EQ(d.v[d.track].diffuse, 0xFF202020u);
    // The marks were cleared by the refused search and have to be made again before the fade can
    // change anything.
    hud_find_right_bars((uint32_t)d.v.size(), d.v.data(), d.idx.data(), (uint32_t)d.idx.size(), d.vp, r, 8,
                        marks.data());
    hud_fade_alpha(d.v.data(), (uint32_t)d.v.size(), marks.data(), 0.45f);
    EXPECT_EQ(d.v[d.cap].diffuse, 0x73808080u);     // round(255 x 0.45) = 115
    EXPECT_EQ(d.v[d.track].diffuse, 0x39202020u);   // round(255 x 0.225) = 57
    EXPECT_EQ(d.v[d.other].diffuse, 0xFF00FF00u);
    // The fade multiplies the alpha that is there now, so calls add up. At an amount of 1 the cap
    // stays as it is, but the track is halved once more, from 57 to 29.
    hud_fade_alpha(d.v.data(), (uint32_t)d.v.size(), marks.data(), 7.0f);   // clamped to 1
    EXPECT_EQ(d.v[d.cap].diffuse, 0x73808080u);
    EXPECT_EQ(d.v[d.track].diffuse, 0x1D202020u);   // round(57 / 2)
    // A negative amount is clamped to 0 and gives a fully transparent cap. Without the clamp the
    // alpha would be negative and could not be stored in a byte.
    hud_fade_alpha(d.v.data(), (uint32_t)d.v.size(), marks.data(), -1.0f);
    EXPECT_EQ(d.v[d.cap].diffuse, 0x00808080u);
}

TEST(HudBars, CapacityAndEveryBarInOrder) {
    draw d;
    for (int k = 0; k < 9; k++) d.quad({400, 20.0f + 30 * k, 600, 26.0f + 30 * k}, BAR_TEX);
    hud_rect r[9];
    // With room for three rectangles the search stops at three and keeps them in draw order: the
    // third bar starts at 20 + 2 x 30 = 80.
    ASSERT_EQ(hud_find_right_bars((uint32_t)d.v.size(), d.v.data(), d.idx.data(), (uint32_t)d.idx.size(), d.vp, r, 3,
                                  nullptr),
              3);
    EXPECT_NEAR_PX(r[2].y0, 80);
    hud_rect out[HUD_MAX_BARS];
    // Nine bars are in the draw, but a call handles eight at most. The rest of the draw is still
    // kept.
    EXPECT_EQ(d.restyle(HD, out), 8);
    EXPECT_NEAR_PX(out[7].y0, 20 + 30 * 7 - 1);
    EXPECT_NEAR_PX(d.sy(8 * 4 + 2), 26 + 30 * 8) << "the ninth bar is left alone";
}

// A 200 x 6 bar with hd height 1 becomes 200 x 0.043 = 8.6 px high, growing downwards.
TEST(HudRestyle, HdStyle) {
    target_bar d;
    // Taken before the call because restyle() replaces v. It is also the number of the first
    // vertex that is added.
    const uint32_t vc = (uint32_t)d.v.size();
    const std::vector<uint32_t> old_idx = d.idx;
    hud_rect out[HUD_MAX_BARS];
    ASSERT_EQ(d.restyle(HD, out), 1);
    ASSERT_EQ(d.v.size(), vc + 4u);
    ASSERT_EQ(d.idx.size(), old_idx.size() + 6u);
    EXPECT_TRUE(d.room_untouched());
    // All quads of the row get the bar's top and bottom, so the cap, which reached from 19.5 to
    // 26.5, is lined up with the track and the fill.
    for (uint32_t q : {d.cap, d.track, d.fill}) {
        EXPECT_NEAR_PX(d.sy(q + 0), 20);
        EXPECT_NEAR_PX(d.sy(q + 1), 20);
        EXPECT_NEAR_PX(d.sy(q + 2), 28.6);
        EXPECT_NEAR_PX(d.sy(q + 3), 28.6);
    }
    EXPECT_NEAR_PX(d.sx(d.track), 400);
    EXPECT_NEAR_PX(d.sx(d.fill + 1), 500);
    EXPECT_NEAR_PX(d.sy(d.other), 100);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(d.v[d.track + k].diffuse, 0xC0484C50u);
        EXPECT_EQ(d.v[d.cap + k].diffuse, 0xFF808080u);
        EXPECT_EQ(d.v[d.other + k].diffuse, 0xFF00FF00u);
        // The first two vertices are the top corners. The top goes 35% of the way to white (192
        // becomes 214, 48 becomes 120) and the bottom is scaled by 0.85 (163 and 41); the renderer
        // interpolates between them.
        EXPECT_EQ(d.v[d.fill + k].diffuse, k < 2 ? 0xFFD67878u : 0xFFA32929u) << k;   // lightened top, darkened bottom
    }
    // The panel: the row's extent and the new height, one 480th around.
    EXPECT_NEAR_PX(out[0].x0, 394);
    EXPECT_NEAR_PX(out[0].y0, 19);
    EXPECT_NEAR_PX(out[0].x1, 601);
    EXPECT_NEAR_PX(out[0].y1, 29.6);
    // The backing quad: appended, drawn first, from the bar's first vertex.
    const float xs[4] = {394, 601, 601, 394}, ys[4] = {19, 19, 29.6f, 29.6f};
    for (uint32_t k = 0; k < 4; k++) {
        const frame_vertex& b = d.v[vc + k];
        EXPECT_NEAR_PX(d.sx(vc + k), xs[k]);
        EXPECT_NEAR_PX(d.sy(vc + k), ys[k]);
        EXPECT_EQ(b.diffuse, 0xE0101010u);
        // The copied highlight colour is cleared, while depth, fog and the second texture
        // coordinate are kept, so that the backing goes through the same drawing state as the bar.
        EXPECT_EQ(b.specular, 0u);
        EXPECT_FLOAT_EQ(b.tex[0][0], k == 0 || k == 3 ? BAR_TEX.x0 : BAR_TEX.x1);
        EXPECT_FLOAT_EQ(b.tex[0][1], k < 2 ? BAR_TEX.y0 : BAR_TEX.y1);
        EXPECT_FLOAT_EQ(b.tex[1][0], 0.5f);
        EXPECT_FLOAT_EQ(b.position[2], 0.25f);
        EXPECT_FLOAT_EQ(b.fog, 0.125f);
    }
    // The backing must come first in the index list, as it would otherwise be blended over the
    // bar. Its vertices are at the end of the vertex array, so the old indices remain valid and
    // follow unchanged.
    const std::vector<uint32_t> front = {vc, vc + 1, vc + 2, vc + 2, vc, vc + 3};
    EXPECT_EQ(std::vector<uint32_t>(d.idx.begin(), d.idx.begin() + 6), front);
    EXPECT_EQ(std::vector<uint32_t>(d.idx.begin() + 6, d.idx.end()), old_idx);
}

TEST(HudRestyle, HdHeightAndOpacity) {
    {
        target_bar d;
        hud_style s = HD;
        s.height = 2;
        hud_rect out[HUD_MAX_BARS];
        ASSERT_EQ(d.restyle(s, out), 1);
        // 200 x 0.043 x 2 = 17.2 px, added to the top at 20. The top edge does not move.
        EXPECT_NEAR_PX(d.sy(d.track + 2), 37.2);
        EXPECT_NEAR_PX(out[0].y1, 38.2);
    }
    {
        // 100 x 0.043 = 4.3 px would be lower than the bar's own 6 px, and a restyle does not make
        // a bar thinner.
        draw d;   // 0.043 x width below the height: the height stays
        d.quad({400, 20, 500, 26}, BAR_TEX);
        ASSERT_EQ(d.restyle(HD, nullptr), 1);
        EXPECT_NEAR_PX(d.sy(2), 26);
    }
    {
        target_bar d;
        hud_style s = HD;
        s.opacity = 0.5f;
        const uint32_t vc = (uint32_t)d.v.size();
        ASSERT_EQ(d.restyle(s, nullptr), 1);
        // The track's own alpha of 0xC0 is multiplied by the opacity: 192 x 0.5 = 96. The backing
        // below uses the square root instead and so fades more slowly than the bar in front of it.
        EXPECT_EQ(d.v[d.track].diffuse, 0x60484C50u);
        EXPECT_EQ(d.v[d.fill].diffuse, 0x80D67878u);   // round(127.5)
        EXPECT_EQ(d.v[d.cap].diffuse, 0x80808080u);
        EXPECT_EQ(d.v[d.other].diffuse, 0xFF00FF00u);
        EXPECT_EQ(d.v[vc].diffuse, 0x9E101010u);       // round(224 x sqrt(0.5)) = 158
    }
    {
        target_bar d;   // hud_restyle_quads: one height, one opacity
        const uint32_t vc = (uint32_t)d.v.size();
        // This call goes past restyle(), so the buffers have to be prepared here. Four vertices
        // and six indices are exactly one backing quad, and the result is read from vbuf because v
        // is not updated.
        d.reserve(4, 6);
        ASSERT_EQ(hud_restyle_quads(d.vbuf.data(), &d.vc, (uint32_t)d.vbuf.size(), d.ibuf.data(), &d.ic,
                                    (uint32_t)d.ibuf.size(), d.vp, 1.0f, 0.5f, nullptr),
                  1);
        EXPECT_EQ(d.vc, vc + 4);
        EXPECT_EQ(d.vbuf[vc].diffuse, 0x9E101010u);
    }
}

TEST(HudRestyle, GlassStyle) {
    target_bar d;
    const uint32_t vc = (uint32_t)d.v.size();
    const size_t ic = d.idx.size();
    hud_rect out[HUD_MAX_BARS];
    ASSERT_EQ(d.restyle(GLASS, out), 1);
    // Four thin frame quads replace the single backing quad, which makes 4 x 4 vertices and 4 x 6
    // indices for the bar.
    ASSERT_EQ(d.v.size(), vc + 16u);
    ASSERT_EQ(d.idx.size(), ic + 24u);
    EXPECT_TRUE(d.room_untouched());
    // The track starts where the fill ends and gets the track colour.
    EXPECT_NEAR_PX(d.sx(d.track + 0), 500);
    EXPECT_NEAR_PX(d.sx(d.track + 1), 600);
    EXPECT_NEAR_PX(d.sx(d.track + 2), 600);
    EXPECT_NEAR_PX(d.sx(d.track + 3), 500);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(d.v[d.track + k].diffuse, 0x30D0D8E0u);   // alpha round(192 x 0.25)
        // vivid by (1 / 0.6 - 1) x 1: 0xC03030 -> 0xFF0000; bottom x 0.8; alpha x 0.6
        EXPECT_EQ(d.v[d.fill + k].diffuse, k < 2 ? 0x99FF0000u : 0x99CC0000u) << k;
        EXPECT_EQ(d.v[d.cap + k].diffuse, 0x40808080u);     // alpha x 0.25
        EXPECT_NEAR_PX(d.sy(d.fill + k), k < 2 ? 20 : 28.6);
    }
    // A frame one 480th thick around the row.
    const hud_rect frame[4] = {
        {394, 19, 601, 20}, {394, 28.6f, 601, 29.6f}, {394, 20, 395, 28.6f}, {600, 20, 601, 28.6f}};
    // The order is top, bottom, left, right. The side strips run only from 20 to 28.6, between the
    // other two, because overlapping corners would be blended twice and come out darker.
    for (uint32_t f = 0; f < 4; f++) {
        const uint32_t b = vc + 4 * f;
        EXPECT_NEAR_PX(d.sx(b), frame[f].x0);
        EXPECT_NEAR_PX(d.sy(b), frame[f].y0);
        EXPECT_NEAR_PX(d.sx(b + 2), frame[f].x1);
        EXPECT_NEAR_PX(d.sy(b + 2), frame[f].y1);
        EXPECT_EQ(d.v[b].diffuse, 0x90101010u);
        const std::vector<uint32_t> six = {b, b + 1, b + 2, b + 2, b, b + 3};
        EXPECT_EQ(std::vector<uint32_t>(d.idx.begin() + 6 * f, d.idx.begin() + 6 * f + 6), six);
    }
    EXPECT_NEAR_PX(out[0].y1, 29.6);
}

TEST(HudRestyle, GlassFillCandidates) {
    // A fill has to start close to the bar's left edge, 1.5 px before it being accepted and 2.1 px
    // before or 0.6 px after it not, and needs an alpha of at least 128. The widest one decides,
    // whatever the draw order. Its end is limited to the bar's right edge, which leaves a track
    // without width and not an inverted one.
    struct {
        const char* name;
        std::vector<hud_rect> fills;
        std::vector<uint32_t> colours;
        float track_left;   // where the track starts afterwards
    } cases[] = {
        {"no fill: the track keeps its width", {}, {}, 400},
        {"the fill's end", {{400, 20, 480, 26}}, {0xFFFFFFFF}, 480},
        {"a fill 1.5 px left of the bar", {{398.5f, 20, 450, 26}}, {0xFFFFFFFF}, 450},
        {"2.1 px left: not a fill", {{397.9f, 20, 450, 26}}, {0xFFFFFFFF}, 400},
        {"0.6 px right: not a fill", {{400.6f, 20, 450, 26}}, {0xFFFFFFFF}, 400},
        {"alpha 127: not a fill", {{400, 20, 450, 26}}, {0x7FFFFFFF}, 400},
        {"alpha 128", {{400, 20, 450, 26}}, {0x80FFFFFF}, 450},
        {"the widest of two", {{400, 20, 450, 26}, {400, 20, 520, 26}, {400, 20, 470, 26}},
         {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 520},
        {"an end past the bar is clamped", {{400, 20, 604, 26}}, {0xFFFFFFFF}, 600},
    };
    for (auto& c : cases) {
        draw d;
        d.quad({400, 20, 600, 26}, BAR_TEX, 0xFF202020);
        for (size_t i = 0; i < c.fills.size(); i++) d.quad(c.fills[i], OTHER_TEX, c.colours[i]);
        ASSERT_EQ(d.restyle(GLASS, nullptr), 1) << c.name;
        // Vertices 0 and 3 are the track's left corners, since the bar is the first quad of this
        // draw. The right edge at vertex 1 must stay.
        EXPECT_NEAR_PX(d.sx(0), c.track_left) << c.name;
        EXPECT_NEAR_PX(d.sx(3), c.track_left) << c.name;
        EXPECT_NEAR_PX(d.sx(1), 600) << c.name;
    }
}

// Drawn as a triangle strip, the quads of a row share vertices: each is
// moved and recoloured once.
TEST(HudRestyle, SharedVerticesChangeOnce) {
    draw d;
    d.quad({400, 20, 600, 26}, BAR_TEX, 0xFF202020);
    d.quad({600, 20, 604, 26}, OTHER_TEX, 0xFF808080);
    // The second quad shares the bar's right edge.
    d.idx.resize(6);
    // Vertices 1 and 2 now appear in both groups of six. A restyle that went quad by quad without
    // remembering them would change them twice.
    for (uint32_t k : {1u, 4u, 5u, 1u, 5u, 2u}) d.idx.push_back(k);
    hud_style s = HD;
    s.opacity = 0.5f;
    ASSERT_EQ(d.restyle(s, nullptr), 1);
    // 192 x 0.5 = 96 = 0x60; halved a second time it would be 0x30.
    EXPECT_EQ(d.v[1].diffuse, 0x60484C50u) << "the bar's colour at half alpha, not a quarter";
    EXPECT_EQ(d.v[5].diffuse, 0x80808080u);
    EXPECT_NEAR_PX(d.sy(2), 28.6);
}

TEST(HudRestyle, DrawsLeftUntouched) {
    // Each function damages a fresh target_bar in one way. A single bad group of six refuses the
    // whole draw although the bar in it is intact, because the rest can no longer be read as
    // quads.
    struct variant {
        const char* name;
        void (*make)(draw&);
    } cases[] = {
        {"index count not a multiple of 6", [](draw& d) { d.idx.resize(d.idx.size() - 3); }},
        {"a pair with 5 distinct vertices",
         [](draw& d) {
             uint32_t n = d.quad({100, 300, 120, 310});
             size_t s = d.idx.size();
             d.idx[s - 3] = n + 3;   // (n, n+1, n+2), (n+3, n+2, 0)
             d.idx[s - 1] = 0;
         }},
        {"an index past the vertices", [](draw& d) { d.idx.back() = (uint32_t)d.v.size(); }},
        {"a quad that is no rectangle", [](draw& d) { d.v.back().position[0] += 0.1f; }},
        {"bar in the left half",
         [](draw& d) {
             d.v.clear();
             d.idx.clear();
             d.quad({40, 20, 240, 26}, BAR_TEX);
             d.quad({40, 20, 140, 26});
         }},
        {"no bar texture", [](draw& d) { d.v[4].tex[0][0] = d.v[7].tex[0][0] = 0.5f; }},
        {"viewport without width", [](draw& d) { d.vp[2] = 0; }},
        {"viewport NaN high", [](draw& d) { d.vp[3] = NAN; }},
        {"no indices", [](draw& d) { d.idx.clear(); }},
    };
    for (auto& c : cases) {
        for (const hud_style& s : {HD, GLASS}) {
            target_bar d;
            c.make(d);
            // The copies are made after the change, so the comparison shows what the restyle did
            // and not what the case did.
            const std::vector<frame_vertex> v0 = d.v;
            const std::vector<uint32_t> i0 = d.idx;
            hud_rect out[HUD_MAX_BARS];
            EXPECT_EQ(d.restyle(s, out), 0) << c.name;
            EXPECT_EQ(d.v.size(), v0.size()) << c.name;
            // Compares raw bytes, so all vertex members are covered and a value written back with
            // a small rounding difference would count as a change.
            EXPECT_EQ(memcmp(d.v.data(), v0.data(), v0.size() * sizeof(frame_vertex)), 0) << c.name;
            EXPECT_EQ(d.idx, i0) << c.name;
            EXPECT_TRUE(d.room_untouched()) << c.name;
        }
    }
}

// The caller's reserved room bounds what the restyle may add.
TEST(HudRestyle, RoomTheCallerReserved) {
    // One bar needs 4 vertices and 6 indices in the hd style, 16 and 24 in the glass style. With
    // one slot too few in either array the result must be 0 and the draw unchanged, not a bar
    // without its backing.
    struct {
        hud_style style;
        uint32_t vroom, iroom;
        int result;
    } cases[] = {
        {HD, 4, 6, 1},    {HD, 3, 6, 0},    {HD, 4, 5, 0},     {HD, 0, 0, 0},
        {GLASS, 16, 24, 1}, {GLASS, 15, 24, 0}, {GLASS, 16, 23, 0}, {GLASS, 128, 192, 1},
    };
    for (auto& c : cases) {
        target_bar d;
        const std::vector<frame_vertex> v0 = d.v;
        const std::vector<uint32_t> i0 = d.idx;
        EXPECT_EQ(d.restyle(c.style, nullptr, c.vroom, c.iroom), c.result) << c.vroom << " " << c.iroom;
        EXPECT_TRUE(d.room_untouched());
        if (c.result) continue;
        EXPECT_EQ(memcmp(d.v.data(), v0.data(), v0.size() * sizeof(frame_vertex)), 0);
        EXPECT_EQ(d.idx, i0);
    }
    // Eight bars in the glass style take exactly the draw recorder's reserve.
    draw d;
    for (int k = 0; k < 8; k++) d.quad({400, 20.0f + 30 * k, 600, 26.0f + 30 * k}, BAR_TEX);
    EXPECT_EQ(d.restyle(GLASS, nullptr, 128, 192), 8);
    EXPECT_TRUE(d.room_untouched());
    // Eight quads of four vertices plus 8 x 16 added ones fill the buffer to its last slot; the
    // indices do the same with 8 x 6 + 8 x 24.
    EXPECT_EQ(d.vc, 32u + 128u);
    EXPECT_EQ(d.ic, 48u + 192u);
}

// A vertex with w = 0 is placed as if w were 1; written back the same way,
// it stays where the detection saw it instead of collapsing to y = 0.
TEST(HudRestyle, WZeroOnTheWayBack) {
    for (float w : {0.0f, 2.0f}) {
        target_bar d(0xFFC03030, w);
        hud_rect out[HUD_MAX_BARS];
        ASSERT_EQ(d.restyle(GLASS, out), 1) << w;
        EXPECT_NEAR_PX(d.sy(d.track + 0), 20);
        EXPECT_NEAR_PX(d.sy(d.track + 2), 28.6);
        EXPECT_NEAR_PX(d.sx(d.track + 0), 500);
        EXPECT_NEAR_PX(d.sx(d.track + 1), 600);
        const uint32_t b = 16;   // the first frame quad
        // The frame vertices take over the w of the bar, so their positions have to be scaled by
        // it, too.
        EXPECT_FLOAT_EQ(d.v[b].position[3], w);
        EXPECT_NEAR_PX(d.sx(b), 394);
        EXPECT_NEAR_PX(d.sy(b + 2), 20);
        // For w = 2 the stored y is twice the value of the plain position; for w = 0 it is the
        // plain position itself.
        EXPECT_NEAR(d.v[d.track + 2].position[1] / (w == 0 ? 1 : w), 1 - 28.6 * 2 / 480, 1e-5);
    }
}

// Random draws of bar-like quads: counts grow by exactly what each bar adds,
// nothing beyond them is written, and a refusal changes nothing.
TEST(HudRestyle, RandomDrawsStayInTheirRoom) {
    // The fixed seed repeats the same 1500 draws in each run with the same build, so an iteration
    // number in a failure message can be used to find the draw again.
    std::mt19937 rng(26);
    // The ranges lie around the limits of the detection: centres on both sides of 320, heights on
    // both sides of 12 px and rows that overlap.
    std::uniform_real_distribution<float> x(300, 640), y(0, 60), wd(1, 220), ht(0.5f, 14);
    for (int iter = 0; iter < 1500; iter++) {
        draw d;
        int quads = 1 + (int)(rng() % 12);
        for (int q = 0; q < quads; q++) {
            float x0 = x(rng), y0 = y(rng);
            d.quad({x0, y0, x0 + wd(rng), y0 + ht(rng)}, rng() % 2 ? BAR_TEX : OTHER_TEX, rng());
        }
        // About one draw in ten loses its last index and must be refused as a whole.
        if (rng() % 10 == 0) d.idx.pop_back();
        const hud_style s = rng() % 2 ? HD : GLASS;
        // Up to 39 vertices and 59 indices hold at most two glass bars, so draws that find more
        // bars than fit are common here.
        const uint32_t vroom = rng() % 40, iroom = rng() % 60;
        const std::vector<frame_vertex> v0 = d.v;
        const std::vector<uint32_t> i0 = d.idx;
        const uint32_t vc = (uint32_t)d.v.size(), ic = (uint32_t)d.idx.size();
        hud_rect out[HUD_MAX_BARS];
        int n = d.restyle(s, out, vroom, iroom);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, HUD_MAX_BARS);
        ASSERT_TRUE(d.room_untouched()) << iter;
        const uint32_t per_v = s.glass_style ? 16 : 4, per_i = s.glass_style ? 24 : 6;
        ASSERT_EQ(d.vc, vc + n * per_v) << iter;
        ASSERT_EQ(d.ic, ic + n * per_i) << iter;
        if (n == 0) {
            ASSERT_EQ(memcmp(d.v.data(), v0.data(), v0.size() * sizeof(frame_vertex)), 0) << iter;
            ASSERT_EQ(d.idx, i0) << iter;
            continue;
        }
        // Covers old and new indices alike: none may point past the vertices that are in use after
        // the call.
        for (uint32_t i = 0; i < d.ic; i++) ASSERT_LT(d.idx[i], d.vc) << iter;
        ASSERT_EQ(std::vector<uint32_t>(d.idx.begin() + n * per_i, d.idx.end()), i0) << iter;
        for (int b = 0; b < n; b++) ASSERT_LT(out[b].x0, out[b].x1);
    }
}

TEST(HudColour, Vivid) {
    // Expected values from Python's colorsys: saturation and value raised by
    // (1 + a), capped at 1, hue kept.
    struct {
        // For 0x804020 and 0.5 the value goes from 128 to 192 and the saturation from 0.75 to
        // 1.125, capped at 1, so the lowest channel becomes 0. The middle one keeps its place a
        // third of the way up and becomes 64: 0xC04000. Grey has no saturation to raise and just
        // gets lighter. The alpha is kept, and amounts of 0 or less change nothing.
        uint32_t in;
        float a;
        uint32_t out;
    } cases[] = {
        {0xFF804020, 0.5f, 0xFFC04000}, {0x80808080, 1.0f, 0x80FFFFFF}, {0xFF00C000, 0.6667f, 0xFF00FF00},
        {0x40E03020, 0.25f, 0x40FF1500}, {0xFF000000, 1.0f, 0xFF000000}, {0xFFFFFFFF, 1.0f, 0xFFFFFFFF},
        {0xCC3366CC, 2.0f / 3, 0xCC0055FF}, {0xFF804020, 0.0f, 0xFF804020}, {0xFF804020, -1.0f, 0xFF804020},
    };
    for (auto& c : cases)
        EXPECT_EQ(hud_vivid_colour(c.in, c.a), c.out) << std::hex << c.in << " " << c.a;
}

TEST(HudPanel, Records) {
    hud_options o;
    hud_options_reset(&o);
    hud_panel p;
    // The rectangle grows by 5 px on each side. Blur, tint and rim come from the default options.
    hud_bar_rect(&p, &o, 400, 20, 600, 26);
    EXPECT_FLOAT_EQ(p.x0, 395);
    EXPECT_FLOAT_EQ(p.y0, 15);
    EXPECT_FLOAT_EQ(p.x1, 605);
    EXPECT_FLOAT_EQ(p.y1, 31);
    EXPECT_FLOAT_EQ(p.blur, 4);
    EXPECT_FLOAT_EQ(p.corner, 3);
    EXPECT_EQ(p.tint, 0x30FFFFFFu);
    EXPECT_EQ(p.rim, 0x70FFFFFFu);
    // Reuses the record filled above on purpose: corner, tint and rim must be reset to zero, which
    // the comparison of the whole record checks.
    hud_draw_params(&p, 394, 19, 601, 29.6f, 4);
    const hud_panel want = {394, 19, 601, 29.6f, 4, 0, 0, 0};
    EXPECT_EQ(memcmp(&p, &want, sizeof p), 0);

    // The margin is added before scaling, and the box is rounded outwards. In the first case (10.2
    // - 1) x 2 = 18.4 becomes 18 and (30.1 + 1) x 2 = 62.2 becomes 63, a width of 45. The result
    // is cut to the 64 x 64 target, and a box that is empty, outside or not a number gives all
    // zeros. Huge values have to be cut before the conversion to int, which is undefined for them.
    struct {
        hud_rect r;
        float margin, sx, sy;
        hud_pixel_box out;
    } cases[] = {
        {{10.2f, 20.7f, 30.1f, 40}, 1, 2, 2, {18, 39, 45, 25}},   // bottom clamped to 64
        {{10, 10, 20, 20}, 0, 1, 1, {10, 10, 10, 10}},
        {{-5, -5, 3, 3}, 0.5f, 1, 1, {0, 0, 4, 4}},
        {{70, 10, 80, 20}, 0, 1, 1, {0, 0, 0, 0}},                // right of the target
        {{10, 10, 10, 10}, 0, 1, 1, {0, 0, 0, 0}},                // empty
        {{NAN, 10, 20, 20}, 0, 1, 1, {0, 0, 0, 0}},
        {{10, 10, 1e30f, 1e30f}, 0, 1, 1, {10, 10, 54, 54}},
    };
    for (auto& c : cases) {
        hud_pixel_box b;
        hud_pixel_rect(&b, &c.r, c.margin, c.sx, c.sy, 64, 64);
        EXPECT_EQ(b.x, c.out.x) << c.r.x0;
        EXPECT_EQ(b.y, c.out.y) << c.r.x0;
        EXPECT_EQ(b.width, c.out.width) << c.r.x0;
        EXPECT_EQ(b.height, c.out.height) << c.r.x0;
    }
}

TEST(HudLog, OptionsLineAndGlassPass) {
    // The glass pass is wanted when the glass is on, or when the hd bar has a frost above 0.
    // Setting the frost to 0 after the preset therefore saves the pass. The glass style is printed
    // only when it is on, and track and fill show the general opacity if they were not given, as
    // in the 0.70 case.
    struct {
        std::vector<std::string> words;
        const char* line;
        int glass_pass;
    } cases[] = {
        {{}, "[hud] options: hd off, glass off\n", 0},
        {{"--hud-hd-glass"},
         "[hud] options: hd on (height 1.00, opacity 1.00, frost 4.0, glass style: track 0.25, fill 0.60, vivid 1.00), "
         "glass off\n",
         1},
        {{"--hud-hd-glass", "--hud-hd-frost", "0"},
         "[hud] options: hd on (height 1.00, opacity 1.00, frost 0.0, glass style: track 0.25, fill 0.60, vivid 1.00), "
         "glass off\n",
         0},
        {{"--hud-hd-vivid", "0.5", "--hud-hd-opacity", "0.7"},
         "[hud] options: hd on (height 1.00, opacity 0.70, frost 0.0, glass style: track 0.70, fill 0.70, vivid 0.50), "
         "glass off\n",
         0},
        {{"--hud-hd-height", "2.5", "--hud-glass-tint", "0x1234abCD", "--hud-glass-blur", "8"},
         "[hud] options: hd on (height 2.50, opacity 1.00, frost 0.0), "
         "glass on (blur 8.0, opacity 0.45, tint 1234abcd)\n",
         1},
        {{"--hud-glass-opacity", "0.3"},
         "[hud] options: hd off, glass on (blur 4.0, opacity 0.30, tint 30ffffff)\n",
         1},
    };
    for (auto& c : cases) {
        hud_options o;
        hud_options_reset(&o);
        for (size_t i = 0; i < c.words.size(); i++) {
            // The next word is offered as the value even when it is another option; a null is
            // passed behind the last word.
            int r = hud_parse_option(&o, c.words[i].c_str(), i + 1 < c.words.size() ? c.words[i + 1].c_str() : nullptr);
            ASSERT_GT(r, 0) << c.words[i];
            // The loop adds one by itself, so only the value word of a two-word option has to be
            // skipped here.
            i += r - 1;
        }
        char line[256];
        int n = hud_format_options(line, sizeof line, &o);
        EXPECT_STREQ(line, c.line);
        EXPECT_EQ(n, (int)strlen(c.line));
        EXPECT_EQ(hud_glass_wanted(&o), c.glass_pass) << c.line;
        EXPECT_EQ(test_capture_log([&] { hud_log_options(&o); }), c.line);
    }
    char small[16];
    hud_options o;
    hud_options_reset(&o);
    // With a short buffer the result is the length that was stored, 15 characters in 16 bytes, and
    // not the length the full line would have had, as snprintf would return.
    EXPECT_EQ(hud_format_options(small, sizeof small, &o), 15);
    EXPECT_STREQ(small, "[hud] options: ");
}

TEST(HudLog, FirstRestyledDraw) {
    target_bar d;
    hud_rect out[HUD_MAX_BARS];
    ASSERT_EQ(d.restyle(HD, out), 1);
    // The size is printed in whole pixels: 601 - 394 = 207, and 29.6 - 19 = 10.6 is rounded to 11.
    EXPECT_EQ(test_capture_log([&] { hud_log_restyled(&out[0], d.vp); }),
              "[hud] target bar restyled at 394,19 207x11 (viewport 640x480)\n");
}

// ---- the restyled bar drawn by the renderer (lavapipe) ----

namespace {

// The draw over a light grey frame with source-alpha blending, read back
// (RENDER_TEST_DUMP=DIR keeps each frame as a picture).
std::vector<uint32_t> render_draw(const draw& d) {
    // The order matters: the frame is begun and cleared to grey before blending is set and the
    // draw is recorded, and the read at the end returns the picture.
    renderer_begin_frame(0, 0, 0, 0);
    renderer_clear(1, 0xFFC0C0C0u, 1.0f);
    set_alpha_blending();
    const float viewport[6] = {0, 0, 640, 480, 0, 1};
    renderer_draw(viewport, 0, d.v.data(), (uint32_t)d.v.size(), d.idx.data(), (uint32_t)d.idx.size());
    int rc;
    std::vector<uint32_t> px = frame_read(640, 480, &rc);
    // A failed read gives an empty vector. Callers check the size before they look at single
    // pixels.
    if (rc) px.clear();
    return px;
}

// One channel of colour c (alpha a of 255) over background b.
int over(int c, int a, int b) { return (c * a + b * (255 - a) + 127) / 255; }

void expect_pixel(const std::vector<uint32_t>& px, int x, int y, int r, int g, int b, const char* what) {
    uint32_t p = px[y * 640 + x];
    // Red is in bits 16 to 23, then green and blue. A difference of 2 per channel is allowed,
    // because the renderer may round its blending differently from over().
    int got[3] = {(int)(p >> 16 & 255), (int)(p >> 8 & 255), (int)(p & 255)}, want[3] = {r, g, b};
    for (int i = 0; i < 3; i++)
        EXPECT_LE(abs(got[i] - want[i]), 2) << what << " at " << x << "," << y << ": got " << std::hex << p;
}

}   // namespace

TEST(HudGpu, RestyledBarOnScreen) {
    renderer_up up(options_with(1));
    ASSERT_EQ(up.rc, 0) << renderer_last_error();

    // hd: the 6 px bar is 8.6 px high from its top, on its 0xE0 backing.
    target_bar hd;
    ASSERT_EQ(hd.restyle(HD, nullptr), 1);
    std::vector<uint32_t> px = render_draw(hd);
    ASSERT_EQ(px.size(), 640u * 480u) << renderer_last_error();
    const int bg = 0xC0, backing = over(0x10, 0xE0, bg);
    // The panel reaches from 19 to 29.6. A pixel is covered when its centre is inside, so row 29
    // with its centre at 29.5 still belongs to the panel and row 30 does not.
    for (int y : {17, 18, 30, 31}) expect_pixel(px, 550, y, bg, bg, bg, "background");
    for (int y : {19, 29}) expect_pixel(px, 550, y, backing, backing, backing, "backing");
    // Column 550 lies right of the fill's end at 500, so only the track is in front of the
    // backing. Row 28 is the last one, with its centre at 28.5 just above the bar's end at 28.6.
    for (int y = 20; y <= 28; y++)
        expect_pixel(px, 550, y, over(0x48, 0xC0, backing), over(0x4C, 0xC0, backing), over(0x50, 0xC0, backing),
                     "track");
    expect_pixel(px, 393, 24, bg, bg, bg, "left of the panel");
    expect_pixel(px, 394, 24, backing, backing, backing, "panel's left edge");
    // The bar ends at 600 and the panel at 601, so this column shows the backing alone.
    expect_pixel(px, 600, 24, backing, backing, backing, "panel's right edge");
    expect_pixel(px, 601, 24, bg, bg, bg, "right of the panel");
    // The fill's gradient: lightened at the top, darkened at the bottom.
    uint32_t top = px[20 * 640 + 450], bottom = px[28 * 640 + 450];
    // The full gradient in red is 214 to 163. At the centres of rows 20 and 28 about 47 of these
    // 51 steps remain, well above the 30 asked for.
    EXPECT_GT((int)(top >> 16 & 255), (int)(bottom >> 16 & 255) + 30) << std::hex << top << " " << bottom;
    EXPECT_GT((int)(top >> 16 & 255), (int)(top >> 8 & 255) + 60) << std::hex << top;

    // glass: a thin dark frame, the light track from the fill's end.
    target_bar glass;
    ASSERT_EQ(glass.restyle(GLASS, nullptr), 1);
    px = render_draw(glass);
    ASSERT_EQ(px.size(), 640u * 480u) << renderer_last_error();
    const int frame = over(0x10, 0x90, bg);
    for (int y : {19, 29}) expect_pixel(px, 550, y, frame, frame, frame, "frame");
    expect_pixel(px, 394, 24, frame, frame, frame, "frame's left side");
    // The track is blended straight over the grey background, as the glass style has no backing
    // quad inside its frame.
    for (int y : {20, 24, 28})
        expect_pixel(px, 550, y, over(0xD0, 0x30, bg), over(0xD8, 0x30, bg), over(0xE0, 0x30, bg), "track");
    for (int y : {20, 24, 28}) {   // 0xFF0000 at the top, 0xCC0000 at the bottom (28.6)
        // Interpolates red at the centre of the row, from 255 at y = 20 to 204 at y = 28.6. Row 24
        // gives 255 - 51 x 4.5 / 8.6, about 228.
        int red = (int)lround(255 - 51 * ((y + 0.5) - 20) / 8.6);
        expect_pixel(px, 450, y, over(red, 0x99, bg), over(0, 0x99, bg), over(0, 0x99, bg), "vivid fill");
    }
    expect_pixel(px, 550, 30, bg, bg, bg, "below the frame");
}
