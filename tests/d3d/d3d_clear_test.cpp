// Clears and the movie quad: a table of clears of the back buffer and of
// offscreen targets (the ops they record, the pixels they change and keep,
// rectangles clamped, rectangles that cannot be read), and the movie quad
// drawn on the CPU with its first-quad line, its counts, and the quads that
// go on as ordinary draws.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "d3d/d3d_swap.h"
#include "d3d_movie_support.h"
#include "test_support.h"

namespace {

// The pattern has four different bytes, so a channel that is wrongly kept or wrongly written shows
// in the pixel.
const uint32_t W = 64, H = 32, PATTERN = 0x11223344;

// Gives each test a fresh draw state and a back buffer full of PATTERN; the static helpers paint,
// read and clear surfaces for the tests below.
struct Clear : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(d3d_test_fresh_draw_state(W, H));
        paint(d3d_buffers.back_buffer, PATTERN);
    }
    void TearDown() override { d3d_frame_reset(); }
    // Goes straight to the CPU clear and records no op, so painting does not disturb the op
    // counts. The huge right and bottom edges rely on rectangles being clamped to the surface.
    static void paint(uint32_t surface, uint32_t colour) {
        d3d_clear_surface_cpu(surface, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, colour, 0xFFFFFFFF);
    }
    static uint32_t pixel(uint32_t surface, uint32_t x, uint32_t y) {
        d3d_pixels32 p;
        // 0xBAD equals neither PATTERN nor an expected colour, so a surface that cannot be read as
        // 32-bit pixels fails the comparison.
        if (!d3d_surface_pixels32(surface, &p)) return 0xBAD;
        return *(uint32_t*)((uint8_t*)p.pixels + y * p.pitch + 4 * x);
    }
    static void clear(uint32_t count, uint32_t rects, uint32_t flags, uint32_t colour, float depth) {
        uint32_t bits;
        // The guest call takes 32-bit words, so the depth goes over as its bits: 0.5f becomes
        // 0x3F000000.
        memcpy(&bits, &depth, 4);
        d3d_test_call(D3DDevice_Clear, {count, rects, flags, colour, bits, 0});
    }
};

// In mask, 1 stands for colour and 2 for depth, so 3 is both. The targets are the indices the op
// must carry.
struct op_want {
    uint32_t mask, colour;
    float depth;
    uint8_t colour_target, depth_target;
};

struct clear_case {
    const char* what;
    bool offscreen;                 // into a registered target (indices 1 and 2)
    bool unregistered;              // into a target whose indices are 0 and 0
    // An empty list is passed as count 0 and a null pointer, which clears the whole surface.
    std::vector<int32_t> rects;     // x1, y1, x2, y2 each
    uint32_t flags, colour;
    std::vector<op_want> ops;
    // Pixels after the clear: inside is (colour & mask) | (pattern & ~mask).
    bool (*inside)(uint32_t x, uint32_t y);
    // The bits of a pixel that the flags let through. Flags 0x30 give 0x00FFFF00, so 0xAABBCCDD
    // over 0x11223344 leaves 0x11BBCC44.
    uint32_t mask;
};

bool everywhere(uint32_t, uint32_t) { return true; }
bool nowhere(uint32_t, uint32_t) { return false; }
// The first rectangle is clamped to (0,0)-(10,8) and the second to (60,20)-(64,32), with right and
// bottom edges exclusive.
bool two_rects(uint32_t x, uint32_t y) { return (x < 10 && y < 8) || (x >= 60 && y >= 20); }

// A colour or depth clear of a registered target records one op even when its rectangles cover no
// pixel. The stencil flag alone records none, nor does a target with indices 0 and 0.
const clear_case clear_cases[] = {
    {"depth alone: an op with mask 2, no memory touched", false, false, {}, 0x01, 0xFFFFFFFF,
     {{2, 0, 0.5f, 0, 0}}, nowhere, 0},
    {"red and green only keep blue and alpha", false, false, {}, 0x30, 0xAABBCCDD,
     {{1, 0xAABBCCDD, 0.5f, 0, 0}}, everywhere, 0x00FFFF00},
    {"all four channels and the depth", false, false, {}, 0xF1, 0xAABBCCDD,
     {{3, 0xAABBCCDD, 0.5f, 0, 0}}, everywhere, 0xFFFFFFFF},
    {"two rectangles, each clamped to the surface", false, false, {-5, -5, 10, 8, 60, 20, 100, 100}, 0xF0,
     0xAABBCCDD, {{1, 0xAABBCCDD, 0.5f, 0, 0}}, two_rects, 0xFFFFFFFF},
    {"an empty and an inverted rectangle", false, false, {5, 5, 5, 9, 20, 20, 10, 10}, 0xF0, 0xAABBCCDD,
     {{1, 0xAABBCCDD, 0.5f, 0, 0}}, nowhere, 0},
    {"the stencil flag alone does nothing", false, false, {}, 0x04, 0xAABBCCDD, {}, nowhere, 0},
    {"an offscreen target: one op with its indices", true, false, {}, 0xF1, 0xAABBCCDD,
     {{3, 0xAABBCCDD, 0.5f, 1, 2}}, everywhere, 0xFFFFFFFF},
    {"an offscreen target's depth alone", true, false, {}, 0x01, 0xAABBCCDD, {{2, 0xAABBCCDD, 0.5f, 1, 2}},
     nowhere, 0},
    {"an offscreen target with indices 0 and 0: no op, its memory cleared", false, true, {}, 0xF1, 0xAABBCCDD, {},
     everywhere, 0xFFFFFFFF},
};

TEST_F(Clear, TheCases) {
    for (const clear_case& c : clear_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(d3d_test_fresh_draw_state(W, H));
        // A value that no case clears with, so the check at the end can tell whether the clear
        // colour was set or left alone.
        d3d_set_clear_colour(0x01020304);
        uint32_t target = d3d_buffers.back_buffer;
        if (c.offscreen || c.unregistered) {
            // The height comes before the width here.
            target = d3d_create_surface(H, W, 0x1E);
            const uint32_t depth = d3d_create_surface(H, W, 0x2E);
            if (c.unregistered) {
                // Setting the fields directly goes round SetRenderTarget, which would give the
                // target indices of its own.
                d3d_buffers.colour_target = target;
                d3d_buffers.colour_index = d3d_buffers.depth_index = 0;
            } else {
                d3d_test_call(D3DDevice_SetRenderTarget, {target, depth});
                ASSERT_EQ(d3d_buffers.colour_index, 1u);
                ASSERT_EQ(d3d_buffers.depth_index, 2u);
            }
        }
        paint(d3d_buffers.back_buffer, PATTERN);
        paint(target, PATTERN);
        const uint32_t rects = c.rects.empty() ? 0 : d3d_test_guest(c.rects);
        // Four integers make one rectangle, so the count is a quarter of the list.
        clear((uint32_t)c.rects.size() / 4, rects, c.flags, c.colour, 0.5f);

        const frame_ops* list = &frame_ops_recording;
        ASSERT_EQ(list->op_count, c.ops.size());
        for (size_t i = 0; i < c.ops.size(); i++) {
            const frame_op* op = &list->ops[i];
            EXPECT_EQ(op->kind, (uint32_t)FRAME_OP_CLEAR);
            EXPECT_EQ(op->clear_mask, c.ops[i].mask);
            EXPECT_EQ(op->clear_colour, c.ops[i].colour);
            EXPECT_EQ(op->clear_depth, c.ops[i].depth);
            EXPECT_EQ(op->colour_target, c.ops[i].colour_target);
            EXPECT_EQ(op->depth_target, c.ops[i].depth_target);
        }
        const uint32_t cleared = (c.colour & c.mask) | (PATTERN & ~c.mask);
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++)
                ASSERT_EQ(pixel(target, x, y), c.inside(x, y) ? cleared : PATTERN) << x << "," << y;
        if (target != d3d_buffers.back_buffer) {
            EXPECT_EQ(pixel(d3d_buffers.back_buffer, 3, 3), PATTERN) << "the back buffer stays";
        }
        EXPECT_EQ(d3d_clear_colour(), c.flags & 0xF0 ? c.colour : 0x01020304u) << "only a colour clear sets it";
    }
}

TEST_F(Clear, RectanglesThatCannotBeReadClearNothing) {
    // The memory up to page(1) can be read and the hole begins there, so 16 bytes before it leave
    // room for exactly one rectangle.
    d3d_test_holes h;
    const int32_t one[4] = {0, 0, 4, 4};
    memcpy(guest_ptr(h.page(1) - 16), one, 16);
    // The first rectangle is readable, yet it must not be cleared either: the list counts as a
    // whole.
    clear(2, h.page(1) - 16, 0xF0, 0xAABBCCDD, 0);   // the second runs into the hole
    // 0x10000000 rectangles of 16 bytes are 2^32 bytes, which a 32-bit length would turn into 0.
    clear(0x10000000, h.page(0), 0xF0, 0xAABBCCDD, 0);   // 4 GB of rectangles
    clear(1, h.hole(), 0xF0, 0xAABBCCDD, 0);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) ASSERT_EQ(pixel(d3d_buffers.back_buffer, x, y), PATTERN);
    EXPECT_EQ(frame_ops_recording.op_count, 3u) << "the ops are still recorded";
    // The same address with a count of one is readable, which shows that the failures above came
    // from the length. It clears (0,0)-(4,4), so pixel (4,4) is the first one kept on the
    // diagonal.
    clear(1, h.page(1) - 16, 0xF0, 0xAABBCCDD, 0);
    EXPECT_EQ(pixel(d3d_buffers.back_buffer, 3, 3), 0xAABBCCDDu);
    EXPECT_EQ(pixel(d3d_buffers.back_buffer, 4, 4), PATTERN);
}

TEST_F(Clear, NoColourTargetNoClear) {
    d3d_buffers.colour_target = 0;
    clear(0, 0, 0xF1, 0xAABBCCDD, 0);
    EXPECT_EQ(frame_ops_recording.op_count, 0u);
    EXPECT_EQ(d3d_clear_colour(), 0u);
}

// ---- the movie quad ----

struct Movie : Clear {
    d3d_test_movie movie;
    std::vector<uint8_t> y, u, v;
    void SetUp() override {
        // Has to come first, since the movie is built and bound in the fresh draw state.
        Clear::SetUp();
        // The chroma planes have half the width and half the height, 32 by 16, so 512 bytes each
        // against 2048 for Y.
        y.resize(W * H), u.resize(W * H / 4), v.resize(W * H / 4);
        for (uint32_t i = 0; i < y.size(); i++) y[i] = (uint8_t)(16 + i % 200);
        // U rises from 64 while V falls from 192, so swapping the two planes would change the
        // picture.
        for (uint32_t i = 0; i < u.size(); i++) u[i] = (uint8_t)(64 + i % 128), v[i] = (uint8_t)(192 - i % 128);
        ASSERT_TRUE(movie.make(W, H, y.data(), u.data(), v.data()));
        movie.bind();
    }
    std::vector<uint32_t> back_buffer() {
        std::vector<uint32_t> out;
        for (uint32_t r = 0; r < H; r++)
            for (uint32_t c = 0; c < W; c++) out.push_back(pixel(d3d_buffers.back_buffer, c, r));
        return out;
    }
};

TEST_F(Movie, DrawnOnTheCpuAndNotedOnce) {
    std::string log = test_capture_log([&] { movie.draw(); });
    char shader[16];
    // The log names the shader by a word read from guest memory, so the expected text is put
    // together at run time.
    snprintf(shader, sizeof shader, "%08x", guest_read32(movie.shader + 8));
    EXPECT_EQ(log, std::string("[d3d] movie quad (0,0)-(64,32): planes 64x32 fmt 00 pitch 64 uv -0.5,-0.5-63.5,31.5; "
                               "32x16 fmt 13 pitch 64 uv -0.5,-0.5-31.5,15.5; 32x16 fmt 13 pitch 64 uv "
                               "-0.5,-0.5-31.5,15.5; shader ") +
                       shader +
                       ": off 0.0627 0.5020 0.5020, R 1.1608 0.0000 1.6000, G 1.1686 -0.3843 -0.8078, B 1.1608 "
                       "2.0078 0.0000\n");
    // Pixel (x, y) takes Y (x, y) and U, V (x / 2, y / 2).
    std::vector<uint32_t> got = back_buffer();
    float m[12];
    std::vector<uint32_t> def = d3d_movie_definition();
    // Takes the twelve conversion factors out of the shader definition, for the expected pixels
    // below.
    ASSERT_TRUE(texfmt_movie_match(def.data(), m));
    for (uint32_t r = 0; r < H; r += 5)
        for (uint32_t c = 0; c < W; c += 3) {
            // Pixel (3, 5) takes Y at 5 * 64 + 3 = 323 and U and V at 2 * 32 + 1 = 65.
            const uint8_t py = y[r * W + c], pu = u[(r / 2) * (W / 2) + c / 2], pv = v[(r / 2) * (W / 2) + c / 2];
            texfmt_movie_plane one[3] = {{&py, 1, 1, 1, 0, 0, 0, 0}, {&pu, 1, 1, 1, 0, 0, 0, 0}, {&pv, 1, 1, 1, 0, 0, 0, 0}};
            uint32_t want = 0;
            // Draws one pixel from planes of a single texel with the same converter. The
            // comparison therefore tests which texels the quad picks, while the factors themselves
            // are tested by the log line above.
            texfmt_movie_draw_cpu(&want, 4, 1, 1, 0, 0, 1, 1, one, m);
            ASSERT_EQ(got[r * W + c], want) << c << "," << r;
        }
    EXPECT_EQ(frame_ops_recording.op_count, 0u) << "nothing recorded";
    EXPECT_EQ(frame_ops_recording.movie_quads, 1u);
    EXPECT_EQ(frame_ops_recording.movie_quads_after_draws, 0u);
    EXPECT_EQ(d3d_movie_quad_count(), 1u);

    // The second quad of the frame is drawn without a line; after a draw it counts as such.
    d3d_test_set_fvf(D3D_TEST_FVF_XYZRHW);
    const float tri[12] = {0, 0, 0, 1, 4, 0, 0, 1, 0, 4, 0, 1};
    // Three vertices of four floats, hence the stride of 16. This ordinary draw is what makes the
    // next movie quad count as one after draws.
    d3d_test_draw_up(5, 3, d3d_test_guest(tri, sizeof tri), 16);
    ASSERT_EQ(frame_ops_recording.draw_count, 1u);
    // The triangle changed the vertex format, and the quad is taken for a movie only with its own.
    d3d_test_set_fvf(D3D_MOVIE_FVF);
    EXPECT_EQ(test_capture_log([&] { movie.draw(); }), "");
    EXPECT_EQ(frame_ops_recording.movie_quads, 2u);
    EXPECT_EQ(frame_ops_recording.movie_quads_after_draws, 1u);
    EXPECT_EQ(d3d_movie_quad_count(), 2u);
    d3d_draw_counts c = d3d_test_counts();
    // Only the triangle counts: the two movie quads appear neither as recorded draws nor as draws
    // that failed to be recorded.
    EXPECT_EQ(c.recorded, 1u);
    EXPECT_EQ(c.up_not_recorded, 0u);
}

// One way to break a movie quad: spoil changes a single condition after the movie is bound and
// before it is drawn.
struct movie_miss {
    const char* what;
    void (*spoil)(d3d_test_movie& m);
};

const movie_miss movie_misses[] = {
    {"stage 1 of format 0x12", [](d3d_test_movie&) {
         d3d_test_set_texture(1, d3d_test_texture(32, 16, TEXFMT_LIN_A8R8G8B8));
     }},
    {"an unrecognised pixel shader", [](d3d_test_movie&) {
         std::vector<uint32_t> d = d3d_movie_definition();
         // Only the texture modes differ from the definition that matches.
         d[PSDEF_TEX_MODES] = 0x21;
         d3d_test_call(D3DDevice_SetPixelShaderProgram, {d3d_test_guest(d)});
     }},
    {"no pixel shader", [](d3d_test_movie&) { d3d_test_call(D3DDevice_SetPixelShader, {0}); }},
    {"another FVF", [](d3d_test_movie&) { d3d_test_set_fvf(0x144); }},
    {"a 16-bit colour target", [](d3d_test_movie&) {
         d3d_test_call(D3DDevice_SetRenderTarget, {d3d_create_surface(H, W, 0x11), 0});
     }},
    {"a plane in a hole", [](d3d_test_movie&) {
         // Static because the hole must still be there when the quad is drawn, after this function
         // has returned.
         static d3d_test_holes h;
         d3d_test_set_texture(2, h.hole());
     }},
    {"a plane whose texels lie past the window", [](d3d_test_movie& m) {
         uint32_t words[5];
         // Works on a copy of the five-word texture header, so the movie's own V plane keeps its
         // address.
         memcpy(words, guest_ptr(m.v_plane), sizeof words);
         words[1] = 0x0FFF0000;
         d3d_test_set_texture(2, d3d_test_guest(words, sizeof words));
     }},
    {"no texture on stage 0", [](d3d_test_movie&) { d3d_test_set_texture(0, 0); }},
};

TEST_F(Movie, QuadsThatFailATestAreOrdinaryDraws) {
    uint32_t recorded = 0;
    for (const movie_miss& c : movie_misses) {
        SCOPED_TRACE(c.what);
        // Also brings the counts back to zero, so the checks below see the draw of this case
        // alone.
        ASSERT_TRUE(d3d_test_fresh_draw_state(W, H));
        ASSERT_TRUE(movie.make(W, H, y.data(), u.data(), v.data()));
        movie.bind();
        paint(d3d_buffers.back_buffer, PATTERN);
        c.spoil(movie);
        EXPECT_EQ(test_capture_log([&] { movie.draw(); }), "");
        EXPECT_EQ(d3d_movie_quad_count(), 0u);
        EXPECT_EQ(frame_ops_recording.movie_quads, 0u);
        // The CPU path would have written this pixel, so PATTERN shows that it was not taken.
        EXPECT_EQ(pixel(d3d_buffers.back_buffer, 5, 5), PATTERN);
        d3d_draw_counts n = d3d_test_counts();
        // A draw to a target that is not recorded lands in other_target, so the sum is one for
        // each case.
        EXPECT_EQ(n.recorded + n.other_target, 1u) << "recorded (or skipped) as any draw";
        recorded += n.recorded;
    }
    // Guards against the cases all being skipped: at least six of the eight must have been
    // recorded.
    EXPECT_GE(recorded, 6u);
}

TEST_F(Movie, UnreadableVerticesAreNoMovie) {
    d3d_test_holes h;
    // With 36 bytes a vertex the third one, bytes 72 to 107, crosses into the hole. The quad is
    // then neither a movie nor a recorded draw.
    d3d_test_draw_up(8, 4, h.page(1) - 100, D3D_MOVIE_STRIDE);   // 144 bytes from 100 before the hole
    EXPECT_EQ(d3d_movie_quad_count(), 0u);
    EXPECT_EQ(d3d_test_counts().unsupported, 1u);
    EXPECT_EQ(d3d_test_counts().up_not_recorded, 1u);
}

}  // namespace
