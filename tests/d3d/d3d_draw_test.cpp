// Draw recording: the triangles of every primitive type, the vertex range
// of indexed and plain draws, the op a draw becomes (targets, textures and
// their keys and scales, the program and its shadow stages, the alpha test,
// the colours), the vertex-program and CPU paths, the HUD restyle and glass
// on the way, the base image; draws skipped for another target or as
// unsupported, a table of bad pointers that each skip a draw instead of
// faulting, and a frame recorded again without one allocation.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "alloc_count.h"
#include "d3d/vp_indices.h"
#include "d3d/vp_jobs.h"
#include "d3d_draw_support.h"
#include "patches/hud.h"
#include "render/texfmt.h"
#include "test_support.h"
#include "vp_asm.h"
#include "vp_test_support.h"

namespace {

// ---- the triangles ----

struct expand_case {
    // Printed through SCOPED_TRACE, so a failing row names itself.
    const char* what;
    // capacity is the number of indices the output may take. It need not be a multiple of 3:
    // capacity 5 still ends after one whole triangle, at 3 indices.
    uint32_t type, count, capacity;
    std::vector<uint32_t> want;
};

// Runs vp_expand_indices on a primitive type, a vertex count and a capacity, and compares the
// triangle list it writes. Vertices left over after the last whole triangle are dropped, types
// that make no triangles give 0 indices, and a strip's odd triangles swap two corners to keep the
// winding: the second triangle of a strip is 2, 1, 3 and not 1, 2, 3.
TEST(DrawIndices, EveryTypeAndTheCapacity) {
    // Far above the 12 indices of the longest row, so a row with this capacity is cut by its
    // vertex count alone.
    const uint32_t ALL = 1000;
    const expand_case cases[] = {
        {"list of 6", 5, 6, ALL, {0, 1, 2, 3, 4, 5}},
        {"list of 7: the seventh vertex is left", 5, 7, ALL, {0, 1, 2, 3, 4, 5}},
        {"strip of 5", 6, 5, ALL, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {"fan of 5", 7, 5, ALL, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"polygon of 4 (as a fan)", 10, 4, ALL, {0, 1, 2, 0, 2, 3}},
        {"quad list of 8", 8, 8, ALL, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
        {"quad list of 7: the second quad's first triangle alone", 8, 7, ALL, {0, 1, 2, 0, 2, 3, 4, 5, 6}},
        {"quad list of 6", 8, 6, ALL, {0, 1, 2, 0, 2, 3}},
        {"quad strip of 6", 9, 6, ALL, {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}},
        {"quad strip of 5", 9, 5, ALL, {0, 1, 3, 0, 3, 2}},
        {"list cut at capacity 5", 5, 9, 5, {0, 1, 2}},
        {"strip cut at capacity 6", 6, 5, 6, {0, 1, 2, 2, 1, 3}},
        {"quad cut after its first triangle (capacity 9)", 8, 8, 9, {0, 1, 2, 0, 2, 3, 4, 5, 6}},
        {"capacity 2 holds no triangle", 5, 3, 2, {}},
        {"two vertices", 6, 2, ALL, {}},
        {"no vertices", 5, 0, ALL, {}},
        {"points", 1, 6, ALL, {}},
        {"lines", 2, 6, ALL, {}},
        {"line strip", 3, 6, ALL, {}},
        {"type 4", 4, 6, ALL, {}},
        {"type 11", 11, 6, ALL, {}},
        {"type 0", 0, 6, ALL, {}},
    };
    for (const expand_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Eight words longer than the largest capacity and filled with a marker, so that out[n]
        // can be read for every n the function may return, and an overrun shows as a changed word.
        std::vector<uint32_t> out(ALL + 8, 0xEEEEEEEEu);
        uint32_t n = vp_expand_indices(c.type, c.count, out.data(), c.capacity);
        // Fatal rather than a plain expectation, because n sets the end of the slice and the
        // position of the marker read below.
        ASSERT_EQ(n, c.want.size());
        EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + n), c.want);
        EXPECT_EQ(out[n], 0xEEEEEEEEu) << "nothing past the indices written";
    }
}

// vp_triangle_index_bound gives the room to reserve before expanding, without knowing the type: 0
// below three vertices, otherwise 4 x count - 6. For 100 vertices that is 394, while a strip of
// 100 needs 3 x 98 = 294.
TEST(DrawIndices, BoundHoldsEveryType) {
    EXPECT_EQ(vp_triangle_index_bound(0), 0u);
    EXPECT_EQ(vp_triangle_index_bound(2), 0u);
    EXPECT_EQ(vp_triangle_index_bound(3), 6u);
    EXPECT_EQ(vp_triangle_index_bound(100), 394u);
    // 4 x 0xFFFFFFFF - 6 does not fit 32 bits. A bound that wrapped would come out small, and a
    // huge count from the game would pass for a modest one.
    EXPECT_EQ(vp_triangle_index_bound(0xFFFFFFFFu), 4ull * 0xFFFFFFFFu - 6) << "in 64 bits";
    // 256 words, more than the bound of 250 for 64 vertices, so the first expansion in the loop
    // has room to spare.
    std::vector<uint32_t> out(4 * 64);
    for (uint32_t count = 3; count <= 64; count++)
        for (uint32_t type = 5; type <= 10; type++) {
            uint32_t bound = (uint32_t)vp_triangle_index_bound(count);
            uint32_t all = vp_expand_indices(type, count, out.data(), (uint32_t)out.size());
            EXPECT_LE(all, bound) << type << " " << count;
            // Expanded again with the bound itself as the capacity. The same number of indices
            // must come back, which shows that a buffer of that size cuts nothing off.
            EXPECT_EQ(vp_expand_indices(type, count, out.data(), bound), all) << type << " " << count;
        }
}

// ---- the recorder ----

// A pre-transformed vertex with one colour and one texture coordinate set (FVF 0x144).
struct screen_vertex {
    // 28 bytes without padding. The tests pass sizeof of this struct as the stride, so its field
    // order has to follow the FVF: position with rhw, diffuse, then the texture coordinates.
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
const uint32_t FVF_SCREEN = D3D_TEST_FVF_XYZRHW | D3D_TEST_FVF_DIFFUSE | D3D_TEST_FVF_TEX1;

// An untransformed vertex with a colour and one set (FVF 0x142).
struct world_vertex {
    // 24 bytes without padding. The table of bad pointers writes this stride as a plain 24, so a
    // field added here must be carried over there.
    float x, y, z;
    uint32_t diffuse;
    float u, v;
};
const uint32_t FVF_WORLD = D3D_TEST_FVF_XYZ | D3D_TEST_FVF_DIFFUSE | D3D_TEST_FVF_TEX1;

// Fixture of the recorder tests. Draws go through the replacements into the global recording list,
// and the tests then read the op, its vertices and its indices back from that list and the counts
// from the draw counters.
struct Draw : ::testing::Test {
    run_options o;
    void SetUp() override {
        // The device, the counters and the recording list are globals, so they start over for each
        // test. Expectations such as "recorded is 1" or "first_vertex is 0" depend on it.
        ASSERT_TRUE(d3d_test_fresh_draw_state());
        options_defaults(&o);
    }
    void TearDown() override {
        // The vertex jobs are drained before the frame state is reset. The options go back to
        // their defaults last, so that settings a test installed do not reach the next one.
        vp_jobs_drain();
        d3d_frame_reset();
        options_defaults(&o);
        options_set(&o);
    }
    // Edits to o take effect through this call. A test changes the fields first and then calls it,
    // also in the middle of a test to change the rules between two draws.
    void use_options() { options_set(&o); }
    // Vertex i at screen (i, 2i), depth 0.5, colour 0xFF000000 | i.
    static std::vector<screen_vertex> numbered(uint32_t n) {
        // The index is in the position and in the low bits of the colour, so a recorded vertex can
        // be traced to its source: vertex 2 is at (2, 4) with colour 0xFF000002.
        std::vector<screen_vertex> v(n);
        for (uint32_t i = 0; i < n; i++) v[i] = {(float)i, 2.0f * i, 0.5f, 1, 0xFF000000u | i, 0.25f, 0.75f};
        return v;
    }
    // The clip position of a pre-transformed vertex in the device's 64 x 32 viewport.
    static void clip_of(const screen_vertex& s, float out[4]) {
        // Holds for the fixture's default device of 64 x 32 with the viewport at the origin; the
        // 640 x 480 device of the HUD tests would need other numbers.
        const float p[4] = {s.x, s.y, s.z, s.rhw};
        vp_screen_to_clip(p, 0, 0, 64, 32, out);
    }
    // Draws share one vertex array and first_vertex is the op's offset into it. Ask again after
    // another draw instead of keeping the pointer, since recording can grow the arrays.
    static const frame_vertex* vertex(const frame_op* op, uint32_t i) {
        return &frame_ops_recording.vertices[op->first_vertex + i];
    }
    // Returned as stored, which is relative to the op's own first vertex and not to the start of
    // the shared array. That is why the second and later draws of a frame can still be compared
    // with small numbers.
    static std::vector<uint32_t> indices(const frame_op* op) {
        const uint32_t* at = frame_ops_recording.indices + op->first_index;
        return std::vector<uint32_t>(at, at + op->index_count);
    }
};

// One draw and the part of the vertex data it should take. The recorder transforms the span from
// the lowest to the highest index used and rebases the indices to its start.
struct range_case {
    const char* what;
    uint32_t type, count;
    std::vector<uint16_t> index_array;   // empty: a plain draw
    // first is the source vertex that becomes the op's vertex 0, and vertex_count is highest -
    // lowest + 1. The strip 7, 3, 5, 9 gives first 3 and 7 vertices; its triangles 7, 3, 5 and 5,
    // 3, 9 become 4, 0, 2 and 2, 0, 6.
    uint32_t first, vertex_count;
    std::vector<uint32_t> want;
};

TEST_F(Draw, VertexRangeOfPlainAndIndexedDraws) {
    const range_case cases[] = {
        {"a list of 7: six vertices", 5, 7, {}, 0, 6, {0, 1, 2, 3, 4, 5}},
        {"indices 0, 5, 9: ten vertices transformed", 5, 3, {0, 5, 9}, 0, 10, {0, 5, 9}},
        {"indices 100, 101, 102: three vertices", 5, 3, {100, 101, 102}, 100, 3, {0, 1, 2}},
        {"an indexed strip", 6, 4, {7, 3, 5, 9}, 3, 7, {4, 0, 2, 2, 0, 6}},
        {"an indexed quad", 8, 4, {12, 13, 14, 15}, 12, 4, {0, 1, 2, 0, 2, 3}},
    };
    d3d_test_set_fvf(FVF_SCREEN);
    // 200 vertices cover the highest index used by the table, 102.
    std::vector<screen_vertex> v = numbered(200);
    const uint32_t data = d3d_test_guest(v);
    uint32_t recorded = 0;
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row without indices is drawn with DrawVerticesUP, the others with
        // DrawIndexedVerticesUP, which reads 16-bit indices from guest memory.
        if (c.index_array.empty())
            d3d_test_draw_up(c.type, c.count, data, sizeof(screen_vertex));
        else
            d3d_test_draw_indexed_up(c.type, c.count, d3d_test_guest(c.index_array), data, sizeof(screen_vertex));
        const frame_op* op = d3d_test_last_op();
        ASSERT_NE(op, nullptr);
        // Goes up by one per row. Without this check a draw that was skipped would leave
        // d3d_test_last_op returning the op of the row before.
        ASSERT_EQ(d3d_test_counts().recorded, ++recorded);
        EXPECT_EQ(op->vertex_count, c.vertex_count);
        EXPECT_EQ(indices(op), c.want);
        // Looks at the whole span, including vertices no triangle refers to: with indices 0, 5, 9
        // the vertices 1 to 4 and 6 to 8 are transformed as well. The comparison is bit for bit.
        for (uint32_t i = 0; i < c.vertex_count; i++) {
            float want[4];
            clip_of(v[c.first + i], want);
            EXPECT_EQ(memcmp(vertex(op, i)->position, want, sizeof want), 0) << "vertex " << c.first + i;
        }
    }
    EXPECT_EQ(frame_ops_recording.draw_count, recorded);
    EXPECT_EQ(frame_ops_recording.first_draw, 0u);
}

// Sets transform, viewport, alpha test, blending, depth test and texture through the replacements,
// makes one draw, and checks that the op holds a complete copy of what the draw depends on.
TEST_F(Draw, AnOpCarriesTheStateOfItsDraw) {
    d3d_test_set_fvf(FVF_WORLD);
    // The translation is in the last row, as for row vectors, so a position comes out moved by
    // (10, 20, 30): the first vertex (1, 2, 3) becomes (11, 22, 33) with w = 1.
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    d3d_test_call(D3DDevice_SetTransform, {6, d3d_test_guest(world, sizeof world)});
    // Four integers followed by two floats. 0x3F800000 is the bit pattern of 1.0f, the far end of
    // the depth range.
    const uint32_t viewport[6] = {4, 2, 40, 20, 0, 0x3F800000};
    d3d_test_call(D3DDevice_SetViewport, {d3d_test_guest(viewport, sizeof viewport)});
    d3d_test_call(D3DDevice_SetRenderState_Simple, {}, 0x300, 1);       // alpha test on
    d3d_test_call(D3DDevice_SetRenderState_Simple, {}, 0x33C, 0x204);   // GREATER
    d3d_test_call(D3DDevice_SetRenderState_Simple, {}, 0x340, 0x80);
    d3d_test_call(D3DDevice_SetRenderState_Simple, {}, 0x304, 1);       // blend on
    d3d_test_call(D3DDevice_SetRenderState_ZEnable, {1});
    const uint32_t tex = d3d_test_texture(16, 16, TEXFMT_A8R8G8B8);
    ASSERT_NE(tex, 0u);
    // Fills the 1024 bytes of the texture's 16 x 16 texels of 4 bytes, so that the key computed
    // below hashes known contents.
    memset(d3d_test_pixels(tex), 0x7F, 16 * 16 * 4);
    d3d_test_set_texture(0, tex);

    const world_vertex v[3] = {{1, 2, 3, 0x80112233, 0.5f, 0.25f}, {4, 5, 6, 0x80445566, 1, 0}, {7, 8, 9, 0x80778899, 0, 1}};
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, d3d_test_guest(v, sizeof v), sizeof(world_vertex));
    const frame_op* op = d3d_test_last_op();
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->kind, (uint32_t)FRAME_OP_DRAW);
    const float want_viewport[6] = {4, 2, 40, 20, 0, 1};
    EXPECT_EQ(memcmp(op->viewport, want_viewport, sizeof want_viewport), 0);
    EXPECT_EQ(op->depth_test, 1u);
    EXPECT_EQ(op->alpha_func, 5u) << "0x204 - 0x1FF";
    EXPECT_EQ(op->alpha_ref, 0x80u);
    // The op's copy is compared with the device's current state, which is valid because nothing
    // has changed it since the draw.
    EXPECT_EQ(memcmp(&op->state, &d3d_device.render, sizeof op->state), 0);
    EXPECT_EQ(op->state.blend_enable, 1u);
    // Index 0 stands for the device's own back buffer and depth surface; other targets are
    // numbered from 1.
    EXPECT_EQ(op->colour_target, 0u);
    EXPECT_EQ(op->depth_target, 0u);
    EXPECT_EQ(op->has_program, 0u);
    EXPECT_EQ(op->first_vertex, 0u);
    EXPECT_EQ(op->vertex_count, 3u);
    EXPECT_EQ(op->first_index, 0u);
    EXPECT_EQ(op->index_count, 3u);

    // Word 1 of a texture object is its data as a physical offset, turned into a guest address
    // with D3D_PHYSICAL. Word 3, at byte 12, is its format.
    const uint32_t data = guest_read32(tex + 4) | D3D_PHYSICAL, format = guest_read32(tex + 12);
    EXPECT_EQ(op->texture_address[0], data);
    EXPECT_EQ(op->texture_format[0], format);
    EXPECT_EQ(op->texture_size[0], 0u);
    // The key is a hash of the address, the format and the texels with the lowest bit forced on.
    // It can therefore not be 0, which is the value of a stage without a texture.
    EXPECT_EQ(op->texture_key[0], texfmt_hash_texture(data, format, 0, guest_ptr(data), 16 * 16 * 4) | 1);
    for (int i = 1; i < 4; i++) EXPECT_EQ(op->texture_key[i], 0u) << "without a program only stage 0 is looked at";

    for (int i = 0; i < 3; i++) {
        const frame_vertex* f = vertex(op, i);
        EXPECT_EQ(f->position[0], v[i].x + 10);
        EXPECT_EQ(f->position[1], v[i].y + 20);
        EXPECT_EQ(f->position[2], v[i].z + 30);
        EXPECT_EQ(f->position[3], 1.0f);
        EXPECT_EQ(f->diffuse, v[i].diffuse) << "a textured draw keeps its colours";
        EXPECT_EQ(f->tex[0][0], v[i].u) << "a swizzled texture's coordinates are normalised already";
        EXPECT_EQ(f->tex[0][1], v[i].v);
    }
    d3d_draw_counts c = d3d_test_counts();
    EXPECT_EQ(c.recorded, 1u);
    EXPECT_EQ(c.format_recorded[TEXFMT_A8R8G8B8], 1u);
}

// With the test enabled, functions 0x200 to 0x207 become 1 to 8 by subtracting 0x1FF. Anything
// else records 0 for both function and reference, which means no alpha test.
TEST_F(Draw, AlphaTestOnlyForTheComparisonFunctions) {
    d3d_test_set_fvf(FVF_SCREEN);
    const uint32_t data = d3d_test_guest(numbered(3));
    const struct {
        // Both ends of the range, the value just past each end, and a valid function with the test
        // disabled.
        uint32_t enable, func, want;
    } cases[] = {{1, 0x200, 1}, {1, 0x207, 8}, {1, 0x208, 0}, {1, 0x1FF, 0}, {0, 0x204, 0}};
    for (auto& c : cases) {
        // Written straight into the device state and not through the setters, so values outside
        // the range reach the recorder as they are.
        d3d_device.alpha_test_enable = c.enable;
        d3d_device.alpha_func = c.func;
        d3d_device.alpha_ref = 9;
        d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
        EXPECT_EQ(d3d_test_last_op()->alpha_func, c.want) << std::hex << c.func;
        EXPECT_EQ(d3d_test_last_op()->alpha_ref, c.want ? 9u : 0u);
    }
}

// Linear formats take coordinates in texels, which the recorder divides by the texture's size:
// (10, 5) on a 20 x 10 texture becomes (0.5, 0.5).
TEST_F(Draw, LinearTexturesGetTexelCoordinatesScaled) {
    d3d_test_set_fvf(FVF_SCREEN);
    const uint32_t tex = d3d_test_texture(20, 10, TEXFMT_LIN_A8R8G8B8);
    ASSERT_NE(tex, 0u);
    d3d_test_set_texture(0, tex);
    std::vector<screen_vertex> v = numbered(3);
    v[1].u = 10, v[1].v = 5;
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, d3d_test_guest(v), sizeof(screen_vertex));
    const frame_op* op = d3d_test_last_op();
    // A linear texture carries its size in this word; the swizzled texture of the test above has 0
    // here.
    EXPECT_NE(op->texture_size[0], 0u);
    EXPECT_FLOAT_EQ(vertex(op, 1)->tex[0][0], 0.5f);
    EXPECT_FLOAT_EQ(vertex(op, 1)->tex[0][1], 0.5f);
    EXPECT_EQ(d3d_test_counts().format_recorded[TEXFMT_LIN_A8R8G8B8], 1u);
}

// A texture the recorder cannot use at stage 0 does not cost the draw. The op is recorded with an
// empty stage and the format is counted as refused.
TEST_F(Draw, RefusedStageZeroTexturesAreCountedByFormat) {
    d3d_test_set_fvf(FVF_SCREEN);
    const uint32_t data = d3d_test_guest(numbered(3));
    const uint32_t cube = d3d_test_texture(16, 16, TEXFMT_A8R8G8B8, D3D_TEST_CUBE);
    const uint32_t palette = d3d_test_texture(16, 16, TEXFMT_P8);
    ASSERT_NE(cube, 0u);
    ASSERT_NE(palette, 0u);
    for (uint32_t tex : {cube, palette}) {
        d3d_test_set_texture(0, tex);
        d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
        const frame_op* op = d3d_test_last_op();
        EXPECT_EQ(op->texture_key[0], 0u);
        EXPECT_EQ(op->texture_address[0], 0u);
        EXPECT_EQ(vertex(op, 0)->diffuse, 0xFF000000u) << "untextured, but an FVF draw with colours keeps them";
    }
    d3d_draw_counts c = d3d_test_counts();
    EXPECT_EQ(c.recorded, 2u);
    EXPECT_EQ(c.format_refused[TEXFMT_A8R8G8B8], 1u) << "the cube map";
    EXPECT_EQ(c.format_refused[TEXFMT_P8], 1u);
    // The cube map has the same format as an ordinary texture that would be recorded, so it must
    // show up under refused and not here too.
    EXPECT_EQ(c.format_recorded[TEXFMT_A8R8G8B8], 0u);
}

// Follows one texture through three uses: drawn into as a render target, sampled as that target's
// result, and sampled as plain memory once render targets are turned off.
TEST_F(Draw, SampledRenderTargetsAndDrawsIntoThem) {
    d3d_test_set_fvf(FVF_SCREEN);
    const uint32_t data = d3d_test_guest(numbered(3));
    const uint32_t target = d3d_test_texture(32, 16, TEXFMT_LIN_A8R8G8B8);
    const uint32_t depth = d3d_create_surface(16, 32, 0x2C);
    ASSERT_NE(target, 0u);
    ASSERT_NE(depth, 0u);
    const uint32_t surface = d3d_test_call(D3DTexture_GetSurfaceLevel2, {target, 0});
    d3d_test_call(D3DDevice_SetRenderTarget, {surface, depth});
    // The registry hands out numbers as surfaces are first bound, the colour surface before its
    // depth surface, hence 1 and 2.
    ASSERT_EQ(d3d_buffers.colour_index, 1u);
    ASSERT_EQ(d3d_buffers.depth_index, 2u);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
    const frame_op* op = d3d_test_last_op();
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->colour_target, 1u);
    EXPECT_EQ(op->depth_target, 2u);
    d3d_draw_surfaces s;
    ASSERT_EQ(d3d_last_draw_surfaces(&s), 1);
    // Surfaces are reported by the data word of their object, masked with D3D_REGISTER_MASK, and
    // not by the address of the object.
    EXPECT_EQ(s.colour, guest_read32(surface + 4) & D3D_REGISTER_MASK);
    EXPECT_EQ(s.depth, guest_read32(depth + 4) & D3D_REGISTER_MASK);
    // No viewport was set: binding the target made it cover the target's 32 x 16 pixels, and
    // binding the back buffer again below brings back 64.
    EXPECT_EQ(s.viewport_width, 32u);
    EXPECT_EQ(s.viewport_height, 16u);

    // Back to the back buffer, sampling the target's texture.
    d3d_test_call(D3DDevice_SetRenderTarget, {d3d_buffers.back_buffer, d3d_buffers.depth_surface});
    d3d_test_set_texture(0, target);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
    op = d3d_test_last_op();
    EXPECT_EQ(op->colour_target, 0u);
    // The stage is recognised as target 1 although the surface was bound and the texture is
    // sampled. It refers to the target by number and has no guest address; its key is a bare 1, so
    // the stage still counts as textured.
    EXPECT_EQ(op->target_texture[0], 1u);
    EXPECT_EQ(op->texture_key[0], 1u);
    EXPECT_EQ(op->texture_address[0], 0u);
    ASSERT_EQ(d3d_last_draw_surfaces(&s), 1);
    // The back buffer is reported as 0 and not by its own data word.
    EXPECT_EQ(s.colour, 0u);
    EXPECT_EQ(s.sampled[0], guest_read32(target + 4) & D3D_REGISTER_MASK);
    EXPECT_EQ(s.viewport_width, 64u);

    // Without render targets it is an ordinary texture.
    o.no_render_targets = 1;
    use_options();
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
    op = d3d_test_last_op();
    EXPECT_EQ(op->target_texture[0], 0u);
    EXPECT_EQ(op->texture_address[0], guest_read32(target + 4) | D3D_PHYSICAL);
    // Two draws have sampled this texture by now but the count is 1: the one that took it as a
    // render target is not counted by format.
    EXPECT_EQ(d3d_test_counts().format_recorded[TEXFMT_LIN_A8R8G8B8], 1u);
}

// Two ways for a draw to have nowhere to go: its target found no room in the registry, or render
// targets are turned off. Both are counted under other_target and leave no op behind.
TEST_F(Draw, OtherRenderTargetsAreCountedNotRecorded) {
    d3d_test_set_fvf(FVF_SCREEN);
    const uint32_t data = d3d_test_guest(numbered(3));
    // 32 targets fill the registry; the 33rd (with no depth) gets indices 0 and 0.
    const uint32_t first = d3d_create_surface(4, 4, 0x1E);
    d3d_test_call(D3DDevice_SetRenderTarget, {first, 0});
    for (int i = 1; i < 32; i++) d3d_test_call(D3DDevice_SetRenderTarget, {d3d_create_surface(4, 4 + i, 0x1E), 0});
    const uint32_t full = d3d_create_surface(8, 8, 0x1E);
    d3d_test_call(D3DDevice_SetRenderTarget, {full, 0});
    // Index 0 is the back buffer's number too. The draw below must still be counted as going
    // elsewhere, so the index alone does not decide it.
    ASSERT_EQ(d3d_buffers.colour_index, 0u);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
    EXPECT_EQ(d3d_test_counts().other_target, 1u);

    // A registered target, but render targets turned off.
    d3d_test_call(D3DDevice_SetRenderTarget, {first, 0});
    // Binding a registered surface again finds its old number, even with the registry full.
    ASSERT_EQ(d3d_buffers.colour_index, 1u);
    o.no_render_targets = 1;
    use_options();
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
    d3d_draw_counts c = d3d_test_counts();
    EXPECT_EQ(c.other_target, 2u);
    EXPECT_EQ(c.recorded, 0u);
    // Both were DrawVerticesUP calls, which are counted here in addition to the reason they were
    // skipped.
    EXPECT_EQ(c.up_not_recorded, 2u);
    EXPECT_EQ(frame_ops_recording.op_count, 0u);
}

// With this renderer a draw ends before any counting, so it is not even listed as skipped.
TEST_F(Draw, NothingAtAllWithTheRendererNone) {
    o.renderer = "none";
    use_options();
    d3d_test_set_fvf(FVF_SCREEN);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, d3d_test_guest(numbered(3)), sizeof(screen_vertex));
    d3d_draw_counts c = d3d_test_counts();
    EXPECT_EQ(c.recorded + c.other_target + c.unsupported, 0u);
    EXPECT_EQ(frame_ops_recording.op_count, 0u);
}

// A 240-byte definition: stage modes and the words the program copies.
std::vector<uint32_t> definition(uint32_t tex_modes) {
    // 60 words of 4 bytes, zero apart from those set below.
    std::vector<uint32_t> d(60, 0);
    d[53] = 1;                       // one combiner stage
    d[34] = 0x08040000;              // T0 times V0
    d[45] = 0xC0;
    // Five bits per texture stage, stage 0 lowest.
    d[54] = tex_modes;
    d[57] = 0x2;                     // C0 from pixel-shader constant 2
    return d;
}

// Binds a pixel shader and four textures and checks the program stored in the op. The recorder
// translates the definition and then adjusts it to the bound textures: a stage with a depth
// texture goes from mode 1 to mode 2, and the comparison function is stored alongside.
TEST_F(Draw, PixelShaderProgramWithItsStagesAndShadowLookups) {
    d3d_test_set_fvf(FVF_SCREEN);
    const uint32_t data = d3d_test_guest(numbered(3));
    // Stage 0 mode 1 (a colour texture), 1 mode 1 (a depth surface: a shadow
    // lookup), 2 mode 0 (not looked at), 3 mode 3.
    const uint32_t modes = 1 | 1 << 5 | 0 << 10 | 3 << 15;
    uint32_t handle = 0;
    std::vector<uint32_t> def = definition(modes);
    d3d_test_call(D3DDevice_CreatePixelShader, {d3d_test_guest(def), guest_address_of(&handle)});
    ASSERT_NE(handle, 0u);
    d3d_test_call(D3DDevice_SetPixelShader, {handle});
    const float c2[4] = {1, 0.5f, 0, 1};
    d3d_test_call(D3DDevice_SetPixelShaderConstant, {2, d3d_test_guest(c2, sizeof c2), 1});
    // Given with an alpha of 0. The program should hold 0xFF336699, so the top byte is filled in
    // on the way.
    d3d_test_call(D3DDevice_SetRenderState_FogColor, {0x00336699});
    d3d_test_call(D3DDevice_SetRenderState_ShadowFunc, {5});
    const uint32_t colour = d3d_test_texture(8, 8, TEXFMT_A8R8G8B8), shadow = d3d_test_texture(8, 8, 0x2A),
                   unused = d3d_test_texture(8, 8, TEXFMT_A8R8G8B8);
    d3d_test_set_texture(0, colour);
    d3d_test_set_texture(1, shadow);
    d3d_test_set_texture(2, unused);
    d3d_test_set_texture(3, colour);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));

    const frame_op* op = d3d_test_last_op();
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->has_program, 1u);
    combiner_program want;
    // Built with the same translation function from the host's copy of the definition; the two
    // assignments after it are the recorder's own changes. The comparison therefore tests those
    // changes and the inputs handed over, not the translation.
    renderer_program_from_shader(def.data(), d3d_device.ps_constants, 0xFF336699, &want);
    want.tex_modes = 1 | 2 << 5 | 0 << 10 | 3 << 15;
    want.shadow_func = 5;
    EXPECT_EQ(memcmp(&op->program, &want, sizeof want), 0);
    // Constant 2 is (1, 0.5, 0, 1), packed as alpha, red, green, blue: FF, FF, 80, 00, where 0.5 x
    // 255 = 127.5 is rounded up to 0x80.
    EXPECT_EQ(op->program.c0[0], 0xFFFF8000u);
    EXPECT_EQ(op->program.fog, 0xFF336699u) << "the fog colour, opaque";
    EXPECT_NE(op->texture_key[0], 0u);
    EXPECT_EQ(op->texture_address[1], 0u) << "a depth format cannot be described: the stage is empty";
    EXPECT_EQ(op->texture_key[2], 0u) << "mode 0 is not looked at";
    EXPECT_NE(op->texture_key[3], 0u);
    // Stage 3 holds the same texture, so counting the other stages would give 2.
    EXPECT_EQ(d3d_test_counts().format_recorded[TEXFMT_A8R8G8B8], 1u) << "stage 0 alone is counted";
    d3d_draw_surfaces s;
    ASSERT_EQ(d3d_last_draw_surfaces(&s), 1);
    EXPECT_EQ(s.tex_modes, want.tex_modes);
    EXPECT_EQ(s.shadow_func, 5u);

    // A program keeps the vertex colour without a texture; a definition
    // that cannot be read makes none.
    d3d_test_set_texture(0, 0);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
    EXPECT_EQ(vertex(d3d_test_last_op(), 2)->diffuse, 0xFF000002u);
    d3d_test_holes holes;
    // Set directly in the device to get past the setter. The draw is still recorded, as a plain
    // one without a program.
    d3d_device.pixel_shader = holes.hole();
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
    EXPECT_EQ(d3d_test_last_op()->has_program, 0u);
}

// Three vertex formats without a pixel shader, to show where the diffuse colour comes from when
// the vertex does not supply one.
TEST_F(Draw, ColoursWithoutTextureOrProgram) {
    // An FVF draw with colours keeps them; one without gets the fallback
    // colour of its normal or its position; a textured one without colours
    // is white.
    struct normal_vertex {
        float x, y, z, nx, ny, nz;
    };
    // The third normal has length 2, so the fallback colour also gets a normal that is not of unit
    // length.
    const normal_vertex n[3] = {{0, 0, 0, 0, 1, 0}, {1, 0, 0, 1, 0, 0}, {0, 1, 0, 0, 0, -2}};
    d3d_test_set_fvf(D3D_TEST_FVF_XYZ | D3D_TEST_FVF_NORMAL);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, d3d_test_guest(n, sizeof n), sizeof(normal_vertex));
    const frame_op* op = d3d_test_last_op();
    for (int i = 0; i < 3; i++) {
        const float p[4] = {n[i].x, n[i].y, n[i].z, 1}, normal[4] = {n[i].nx, n[i].ny, n[i].nz, 1};
        // The fallback supplies the colour part; alpha is forced to opaque.
        EXPECT_EQ(vertex(op, i)->diffuse, vp_fallback_colour(normal, p) | 0xFF000000u) << i;
    }
    const float bare[9] = {8, 0, 0, 0, 8, 0, 0, 0, 8};
    d3d_test_set_fvf(D3D_TEST_FVF_XYZ);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, d3d_test_guest(bare, sizeof bare), 12);
    op = d3d_test_last_op();
    // A null normal makes the fallback use the position. The vertices are 3 floats apart, matching
    // the stride of 12.
    for (int i = 0; i < 3; i++) EXPECT_EQ(vertex(op, i)->diffuse, vp_fallback_colour(nullptr, &bare[3 * i]) | 0xFF000000u);

    // Five floats a vertex, three for the position and two for the texture coordinates, hence the
    // stride of 20.
    const float textured[15] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    d3d_test_set_fvf(D3D_TEST_FVF_XYZ | D3D_TEST_FVF_TEX1);
    d3d_test_set_texture(0, d3d_test_texture(4, 4, TEXFMT_A8R8G8B8));
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, d3d_test_guest(textured, sizeof textured), 20);
    EXPECT_EQ(vertex(d3d_test_last_op(), 0)->diffuse, 0xFFFFFFFFu);
}

// The layout both declarations of the next test describe: position in register 0, colour in
// register 2, texture coordinates in register 3.
struct shader_vertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// Draws the same vertices twice, first through a vertex program and then through a shader that has
// a declaration but no code, which takes the CPU path and transforms by constants 165 to 168.
TEST_F(Draw, VertexProgramsAndShaderDrawsOnTheCpu) {
    const uint32_t decl[] = {decl_stream(0), decl_reg(0, 0x32), decl_reg(2, 0x40), decl_reg(3, 0x22), DECL_END};
    // The outputs end up in the frame vertex as position (o0), diffuse (o3), specular (o4) and the
    // first texture coordinates (o9).
    std::vector<uint32_t> code = vpa_words("MOV o0, v0\nMOV o3, v2\nMOV o9, v3\nMOV o4, c[58]");
    uint32_t program = 0, cpu = 0;
    d3d_test_call(D3DDevice_CreateVertexShader, {d3d_test_guest(decl, sizeof decl), d3d_test_guest(code),
                                                 guest_address_of(&program), 0});
    // The 0 in place of the code address is what makes this handle a declaration alone.
    d3d_test_call(D3DDevice_CreateVertexShader, {d3d_test_guest(decl, sizeof decl), 0, guest_address_of(&cpu), 0});
    const shader_vertex v[3] = {{1, 2, 3, 0xFF102030, 0.25f, 0.5f}, {4, 5, 6, 0xFF405060, 1, 1}, {7, 8, 9, 0xFF708090, 0, 0}};
    const uint32_t data = d3d_test_guest(v, sizeof v);
    d3d_test_set_texture(0, d3d_test_texture(4, 4, TEXFMT_A8R8G8B8));
    // Puts 2 on the diagonal, so (1, 2, 3, 1) becomes (2, 4, 6, 2). The vertex program does not
    // read these constants, and its positions must come out unscaled.
    for (int r = 0; r < 4; r++) d3d_device.vs_constants[165 + r][r] = 2.0f;   // clip = 2 x position on the CPU path

    d3d_test_set_fvf(program);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(shader_vertex));
    const frame_vertex* out = nullptr;
    uint32_t count = 0, first_index = 0;
    // Returns the number of draws so far, 1 here and 2 after the next one, so a skipped draw
    // cannot pass for a recorded one.
    ASSERT_EQ(d3d_last_draw(&out, &count, &first_index), 1u);
    ASSERT_EQ(count, 3u);
    for (int i = 0; i < 3; i++) {
        // The declaration supplies three floats for v0; the fourth component is filled with 1.
        EXPECT_EQ(out[i].position[0], v[i].x) << "o0 with w = 1";
        EXPECT_EQ(out[i].position[3], 1.0f);
        EXPECT_EQ(out[i].diffuse, v[i].colour) << "textured: the program's colour";
        EXPECT_EQ(out[i].specular, 0xFFFFFFFFu) << "constant 58 is (1, 1, 1, 1)";
        EXPECT_EQ(out[i].tex[0][0], v[i].u);
    }
    // The test itself does not write constants 58 and 59. They are checked in the device state,
    // apart from what the program read.
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(d3d_device.vs_constants[58][k], 1.0f);
        EXPECT_EQ(d3d_device.vs_constants[59][k], 0.0f);
    }

    d3d_test_set_fvf(cpu);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(shader_vertex));
    ASSERT_EQ(d3d_last_draw(&out, &count, &first_index), 2u);
    // The second draw's indices follow the first draw's three in the shared array.
    EXPECT_EQ(first_index, 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(out[i].position[0], 2 * v[i].x) << "constants 165-168 as the rows";
        EXPECT_EQ(out[i].position[3], 2.0f);
        EXPECT_EQ(out[i].diffuse, v[i].colour);
        EXPECT_EQ(out[i].tex[0][1], v[i].v);
    }
}

// The frame's first draw copies the back buffer as the image the frame is drawn over. Later draws
// of the frame must leave that copy alone, even when the guest's pixels have changed in between.
TEST_F(Draw, TheFirstDrawOfAFrameKeepsTheBackBuffer) {
    // The rectangle runs far past the 64 x 32 surface, so the whole of it is cleared to the colour
    // looked for below.
    d3d_clear_surface_cpu(d3d_buffers.back_buffer, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0xFF123456, 0xFFFFFFFF);
    d3d_test_set_fvf(FVF_SCREEN);
    const uint32_t data = d3d_test_guest(numbered(3));
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
    ASSERT_NE(frame_ops_recording.base_image, nullptr);
    // Black now, so a second copy taken by the next draw would show in the comparison.
    d3d_clear_surface_cpu(d3d_buffers.back_buffer, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0xFF000000, 0xFFFFFFFF);
    d3d_test_draw_up(D3D_TEST_TRIANGLE_LIST, 3, data, sizeof(screen_vertex));
    // Fatal, so a wrong image reports its first bad pixel and not up to 2048 of them.
    for (uint32_t i = 0; i < 64 * 32; i++) ASSERT_EQ(frame_ops_recording.base_image[i], 0xFF123456u) << i;
}

// ---- the HUD bar ----

const float BAR_U0 = 0.6704f, BAR_V0 = 0.9087f, BAR_U1 = 0.6753f, BAR_V1 = 0.9312f;

// Replaces the base fixture's SetUp instead of adding to it, as the device has to be 640 x 480;
// TearDown is inherited. A texture is bound because untextured draws are passed over by the
// restyling.
struct DrawHud : Draw {
    void SetUp() override {
        ASSERT_TRUE(d3d_test_fresh_draw_state(640, 480));
        options_defaults(&o);
        d3d_test_set_fvf(FVF_SCREEN);
        d3d_test_set_texture(0, d3d_test_texture(8, 8, TEXFMT_A8R8G8B8));
    }
    // The target bar, 200 x 6 pixels at (400, 100), as one quad of a quad list.
    void draw_bar() {
        // The corners go round the quad, so the quad list splits it into triangles 0, 1, 2 and 0,
        // 2, 3.
        const screen_vertex v[4] = {{400, 100, 0.5f, 1, 0xFF808080, BAR_U0, BAR_V0},
                                    {600, 100, 0.5f, 1, 0xFF808080, BAR_U1, BAR_V0},
                                    {600, 106, 0.5f, 1, 0xFF808080, BAR_U1, BAR_V1},
                                    {400, 106, 0.5f, 1, 0xFF808080, BAR_U0, BAR_V1}};
        d3d_test_draw_up(D3D_TEST_QUAD_LIST, 4, d3d_test_guest(v, sizeof v), sizeof(screen_vertex));
    }
};

// The HD style puts a backing quad into the bar's own draw and, with frost set, a glass op ahead
// of it. The log line appears for the first bar alone, while the counter goes up for each restyled
// draw.
TEST_F(DrawHud, TheHdStyleRestylesTheBarOnceNoted) {
    o.hud.hd_on = 1;
    o.hud.hd_height = 1;
    o.hud.hd_opacity = 1;
    o.hud.hd_frost = 3;
    use_options();
    std::string log = test_capture_log([&] { draw_bar(); });
    // The numbers are those of the panel checked below, rounded: 601 - 399 = 202 wide, 109.6 - 99
    // = 10.6 high, printed as 11.
    EXPECT_EQ(log, "[hud] target bar restyled at 399,99 202x11 (viewport 640x480)\n");
    log = test_capture_log([&] { draw_bar(); });
    EXPECT_EQ(log, "") << "noted once";
    EXPECT_EQ(d3d_test_counts().hud_restyled, 2u);
    const frame_ops* list = &frame_ops_recording;
    // Per draw: its frosted panel, then the draw with one backing quad more.
    ASSERT_EQ(list->op_count, 4u);
    EXPECT_EQ(list->ops[0].kind, (uint32_t)FRAME_OP_GLASS);
    EXPECT_EQ(list->ops[1].kind, (uint32_t)FRAME_OP_DRAW);
    // The glass op took place 0, so the first draw op is number 1.
    EXPECT_EQ(list->first_draw, 1u);
    // The bar's 4 vertices and 4 for the backing; two quads of 6 indices make the 12 below.
    EXPECT_EQ(list->ops[1].vertex_count, 8u);
    EXPECT_EQ(list->ops[1].index_count, 12u);
    // The second bar's draw starts after the 8 vertices of the first. Glass ops take up none.
    EXPECT_EQ(list->ops[3].first_vertex, 8u);
    const float* panel = list->ops[0].glass;
    const float want[8] = {399, 99, 601, 109.6f, 3, 0, 0, 0};   // the rectangle, the frost as the blur
    for (int i = 0; i < 8; i++) EXPECT_NEAR(panel[i], want[i], 1e-3) << i;

    // An untextured draw is never looked at.
    d3d_test_set_texture(0, 0);
    draw_bar();
    EXPECT_EQ(d3d_test_counts().hud_restyled, 2u);
}

// The glass style records a panel ahead of the bar and lowers the bar's alpha. It adds no vertices
// and, unlike the HD style, does not count as restyled.
TEST_F(DrawHud, TheGlassStyleFadesTheBarBehindAPanel) {
    o.hud.glass_on = 1;
    use_options();
    draw_bar();
    const frame_ops* list = &frame_ops_recording;
    ASSERT_EQ(list->op_count, 2u);
    EXPECT_EQ(list->ops[0].kind, (uint32_t)FRAME_OP_GLASS);
    hud_panel want;
    // Computed by the HUD code from the bar's pixel rectangle and the options in use, so the test
    // follows the defaults if they change.
    hud_bar_rect(&want, &o.hud, 400, 100, 600, 106);
    const float* panel = list->ops[0].glass;
    EXPECT_NEAR(panel[0], want.x0, 1e-3);
    EXPECT_NEAR(panel[1], want.y0, 1e-3);
    EXPECT_NEAR(panel[2], want.x1, 1e-3);
    EXPECT_NEAR(panel[3], want.y1, 1e-3);
    EXPECT_NEAR(panel[4], want.blur, 1e-6);
    EXPECT_NEAR(panel[5], want.corner, 1e-3);
    uint32_t colours[2];
    // The last two of the panel's eight floats carry packed colours as raw bits. They are copied
    // out and compared as integers, because as floats such patterns can be NaN, which is unequal
    // to itself.
    memcpy(colours, panel + 6, sizeof colours);
    EXPECT_EQ(colours[0], want.tint);
    EXPECT_EQ(colours[1], want.rim);
    const frame_op* op = d3d_test_last_op();
    EXPECT_EQ(op->vertex_count, 4u);
    // The bar quad's vertices (mark 2) fade to alpha x opacity / 2.
    uint32_t alpha = (uint32_t)lrintf(255 * o.hud.glass_opacity / 2);
    for (int i = 0; i < 4; i++) EXPECT_EQ(vertex(op, i)->diffuse >> 24, alpha);
    EXPECT_EQ(d3d_test_counts().hud_restyled, 0u);
}

// Both styles are on and the bar is the same, but it goes to another target. The draw must come
// through with its 4 vertices and without a panel.
TEST_F(DrawHud, OnlyOnTheBackBuffer) {
    o.hud.hd_on = 1;
    o.hud.hd_height = 1;
    o.hud.hd_opacity = 1;
    o.hud.glass_on = 1;
    use_options();
    d3d_test_call(D3DDevice_SetRenderTarget, {d3d_create_surface(480, 640, 0x1E), 0});
    draw_bar();
    EXPECT_EQ(frame_ops_recording.op_count, 1u);
    EXPECT_EQ(d3d_test_last_op()->vertex_count, 4u);
    EXPECT_EQ(d3d_test_counts().hud_restyled, 0u);
}

// ---- bad pointers ----

struct bad_case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture; they get the guest
    // pages as their argument.
    void (*draw)(const d3d_test_holes& h);
    bool user_pointer;   // a D3DDevice_DrawVerticesUP call, counted as not recorded too
};

// FVF 0x142: 24 bytes of a vertex read; FVF 0x002: 12.
void set_world_fvf() { d3d_test_set_fvf(FVF_WORLD); }

// The rows share one device and one set of pages, with pages 0 and 2 mapped and page 1 a hole.
// Shaders and streams stay set from row to row, so a row sets up whatever its draw depends on.
const bad_case bad_cases[] = {
    {"vertices in a hole", [](const d3d_test_holes& h) {
         set_world_fvf();
         d3d_test_draw_up(5, 3, h.hole(), 24);
     }, true},
    {"vertices before, in and after a hole (first and last page mapped)", [](const d3d_test_holes& h) {
         d3d_test_set_fvf(D3D_TEST_FVF_XYZ);
         // Starts in page 0 and ends in page 2. Testing just the first and last byte would let it
         // through.
         d3d_test_draw_up(5, 690, h.page(0) + 4000, 12);   // 8280 bytes: last byte 12279 in page 2
     }, true},
    {"the last vertex's texture coordinates past stride x count", [](const d3d_test_holes& h) {
         set_world_fvf();
         // With a stride of 16 the third vertex starts at byte 32 and its 24 bytes end at 56.
         // Checking stride x count, 48, would miss the last 8 bytes, which are in the hole.
         d3d_test_draw_up(5, 3, h.page(1) - 48, 16);   // 48 bytes mapped, 56 read
     }, true},
    {"a stride that wraps the address space", [](const d3d_test_holes& h) {
         set_world_fvf();
         // The third vertex is at 2 x 0x80000000, which wraps to offset 0 in 32 bits. A sum made
         // that way would see nothing but mapped memory.
         d3d_test_draw_up(5, 3, h.page(0), 0x80000000u);
     }, true},
    {"a stride of 0", [](const d3d_test_holes& h) {
         set_world_fvf();
         // The bytes of the first vertex are readable, so the stride itself is the reason for
         // skipping.
         d3d_test_draw_up(5, 3, h.page(0), 0);
     }, true},
    {"a count whose triangles no memory holds", [](const d3d_test_holes& h) {
         set_world_fvf();
         // The bound is 4 x 0x7FFFFFFF - 6, about 8.6 billion indices, which does not fit 32 bits.
         d3d_test_draw_up(5, 0x7FFFFFFFu, h.page(0), 24);
     }, true},
    {"an invalid FVF position", [](const d3d_test_holes& h) {
         d3d_test_set_fvf(0x00E);
         d3d_test_draw_up(5, 3, h.page(0), 24);
     }, true},
    {"FVF 0: no vertex at all", [](const d3d_test_holes& h) {
         d3d_test_set_fvf(0);
         d3d_test_draw_up(5, 3, h.page(0), 24);
     }, true},
    {"a shader handle into a hole", [](const d3d_test_holes& h) {
         // The low bit marks the value as a shader handle and not an FVF.
         d3d_test_set_fvf(h.hole() | 1);
         d3d_test_draw_up(5, 3, h.page(0), 24);
     }, true},
    {"a shader handle without the magic", [](const d3d_test_holes& h) {
         // Page 0 can be read, so the handle has to be turned down for what it points to. The
         // vertices come from page 2 and are good.
         d3d_test_set_fvf(h.page(0) | 1);
         d3d_test_draw_up(5, 3, h.page(2), 24);
     }, true},
    {"indices in a hole", [](const d3d_test_holes& h) {
         set_world_fvf();
         d3d_test_draw_indexed_up(5, 3, h.hole(), h.page(0), 24);
     }, false},
    {"indices running into a hole", [](const d3d_test_holes& h) {
         set_world_fvf();
         // The first index is in the last two bytes of page 0, the other two in the hole.
         d3d_test_draw_indexed_up(5, 3, h.page(1) - 2, h.page(0), 24);
     }, false},
    {"an index past the vertices mapped", [](const d3d_test_holes& h) {
         set_world_fvf();
         const uint16_t idx[3] = {0, 1, 65535};
         // Vertex 65535 would start 65535 x 24 = 1572840 bytes on, far beyond the one page that is
         // mapped there.
         d3d_test_draw_indexed_up(5, 3, d3d_test_guest(idx, sizeof idx), h.page(2), 24);
     }, false},
    {"an index count whose array passes 4 GB", [](const d3d_test_holes& h) {
         set_world_fvf();
         // 0x80000001 indices of 2 bytes are 0x100000002 bytes, which 32 bits would shorten to 2.
         d3d_test_draw_indexed_up(5, 0x80000001u, h.page(0), h.page(2), 24);
     }, false},
    {"no vertex buffer bound", [](const d3d_test_holes& h) {
         set_world_fvf();
         const uint16_t idx[3] = {0, 1, 2};
         d3d_test_call(D3DDevice_SetStreamSource, {0, 0, 24});
         d3d_test_call(D3DDevice_DrawIndexedVertices, {5, 3, d3d_test_guest(idx, sizeof idx)});
         (void)h;
     }, false},
    {"a vertex buffer object in a hole", [](const d3d_test_holes& h) {
         set_world_fvf();
         const uint16_t idx[3] = {0, 1, 2};
         d3d_test_call(D3DDevice_SetStreamSource, {0, h.hole(), 24});
         d3d_test_call(D3DDevice_DrawIndexedVertices, {5, 3, d3d_test_guest(idx, sizeof idx)});
     }, false},
    {"a vertex buffer whose data lies past the contiguous window", [](const d3d_test_holes& h) {
         set_world_fvf();
         // The object can be read; it is the data address inside it that leads nowhere.
         const uint32_t object[3] = {0x00000001, 0x0FFF0000, 0};   // data | 0x80000000 = 0x8FFF0000
         const uint16_t idx[3] = {0, 1, 2};
         d3d_test_call(D3DDevice_SetStreamSource, {0, d3d_test_guest(object, sizeof object), 24});
         d3d_test_call(D3DDevice_DrawIndexedVertices, {5, 3, d3d_test_guest(idx, sizeof idx)});
         (void)h;
     }, false},
    {"a bound stream with a stride of 0", [](const d3d_test_holes& h) {
         set_world_fvf();
         const uint32_t object[3] = {0x00000001, 0x00100000, 0};
         const uint16_t idx[3] = {0, 1, 2};
         // The counterpart of the earlier row with a stride of 0, with the stride now coming from
         // the bound stream.
         d3d_test_call(D3DDevice_SetStreamSource, {0, d3d_test_guest(object, sizeof object), 0});
         d3d_test_call(D3DDevice_DrawIndexedVertices, {5, 3, d3d_test_guest(idx, sizeof idx)});
         (void)h;
     }, false},
    {"a shader reading a second stream that is not bound", [](const d3d_test_holes& h) {
         const uint32_t decl[] = {decl_stream(0), decl_reg(0, 0x32), decl_stream(1), decl_reg(3, 0x22), DECL_END};
         uint32_t handle = 0;
         d3d_test_call(D3DDevice_CreateVertexShader, {d3d_test_guest(decl, sizeof decl), 0, guest_address_of(&handle), 0});
         d3d_test_set_fvf(handle);
         // Unbinds stream 1 explicitly. Stream 0 comes from the draw call and is good, so the
         // missing stream is the one thing wrong.
         d3d_test_call(D3DDevice_SetStreamSource, {1, 0, 8});
         d3d_test_draw_up(5, 3, h.page(0), 12);
     }, true},
};

// Runs the table. A row must raise the unsupported count by exactly one and leave the other
// outcomes at 0, and a bad access would end the whole test program instead of failing one row.
TEST_F(Draw, BadPointersSkipTheDrawAsUnsupported) {
    d3d_test_holes h;
    ASSERT_NE(h.base, 0u);
    uint32_t unsupported = 0, up = 0;
    for (const bad_case& c : bad_cases) {
        SCOPED_TRACE(c.what);
        c.draw(h);
        d3d_draw_counts n = d3d_test_counts();
        EXPECT_EQ(n.unsupported, ++unsupported);
        if (c.user_pointer) up++;
        EXPECT_EQ(n.up_not_recorded, up);
        EXPECT_EQ(n.recorded, 0u);
        EXPECT_EQ(n.other_target, 0u);
    }
    // A skipped draw must not leave half its work behind, neither an op nor vertices.
    EXPECT_EQ(frame_ops_recording.op_count, 0u);
    EXPECT_EQ(frame_ops_recording.vertex_count, 0u);

    // The same draws with good pointers are recorded: the cases fail on their pointers alone.
    set_world_fvf();
    // 72 bytes are mapped from here to the hole. A stride of 16 reads 56 of them; a stride of 24
    // reads all 72, up to the last mapped byte.
    d3d_test_draw_up(5, 3, h.page(1) - 72, 16);
    d3d_test_draw_up(5, 3, h.page(1) - 72, 24);
    EXPECT_EQ(d3d_test_counts().recorded, 2u);
}

// A bad texture is milder than bad vertices: the draw is recorded and stage 0 stays empty. The
// format is counted as refused if the object could be read at all.
TEST_F(Draw, BadTexturesAndShadersLeaveTheDrawUntexturedOrPlain) {
    d3d_test_holes h;
    d3d_test_set_fvf(FVF_SCREEN);
    const uint32_t data = d3d_test_guest(numbered(3));
    // An object in a hole: the stage is empty and nothing is counted.
    d3d_test_set_texture(0, h.hole());
    d3d_test_draw_up(5, 3, data, sizeof(screen_vertex));
    EXPECT_EQ(d3d_test_last_op()->texture_key[0], 0u);
    // An object whose texels lie past the window: refused for its format.
    const uint32_t object[5] = {0x01040001, 0x0FFF0000, 0, 0x21 | TEXFMT_A8R8G8B8 << 8 | 1 << 16 | 4 << 20 | 4 << 24, 0};
    d3d_test_set_texture(0, d3d_test_guest(object, sizeof object));
    d3d_test_draw_up(5, 3, data, sizeof(screen_vertex));
    EXPECT_EQ(d3d_test_last_op()->texture_key[0], 0u);
    // A texture whose last texels run past the end of the window.
    const uint32_t last_page[5] = {0x01040001, GUEST_WINDOW_SIZE - 16 * 16 * 4 + 4, 0,
                                   0x21 | TEXFMT_A8R8G8B8 << 8 | 1 << 16 | 4 << 20 | 4 << 24, 0};
    // The data starts 1020 bytes before the end of the window and the texture needs 16 x 16 x 4 =
    // 1024, so its last texel is outside.
    d3d_test_set_texture(0, d3d_test_guest(last_page, sizeof last_page));
    d3d_test_draw_up(5, 3, data, sizeof(screen_vertex));
    EXPECT_EQ(d3d_test_last_op()->texture_key[0], 0u);
    d3d_draw_counts c = d3d_test_counts();
    EXPECT_EQ(c.recorded, 3u);
    // Two and not three, since the object in the hole has no readable format to count.
    EXPECT_EQ(c.format_refused[TEXFMT_A8R8G8B8], 2u);
    EXPECT_EQ(c.unsupported, 0u);
}

// ---- the steady state ----

TEST_F(Draw, AFrameRecordedAgainAllocatesNothing) {
    o.hud.glass_on = 1;
    use_options();
    d3d_test_set_fvf(FVF_WORLD);
    const uint32_t tex = d3d_test_texture(64, 64, TEXFMT_A8R8G8B8);
    d3d_test_set_texture(0, tex);
    std::vector<world_vertex> v(3000);
    for (size_t i = 0; i < v.size(); i++) v[i] = {(float)i, 1, 2, 0xFF00FF00u, 0.5f, 0.5f};
    const uint32_t data = d3d_test_guest(v);
    std::vector<uint16_t> idx(3000);
    // Descending indices, 2999 down to 0, which still span the full 3000 vertices.
    for (size_t i = 0; i < idx.size(); i++) idx[i] = (uint16_t)(idx.size() - 1 - i);
    const uint32_t indices = d3d_test_guest(idx);
    const screen_vertex quad[4] = {{400, 10, 0, 1, 0xFF808080, 0, 0}, {600, 10, 0, 1, 0xFF808080, 1, 0},
                                   {600, 16, 0, 1, 0xFF808080, 1, 1}, {400, 16, 0, 1, 0xFF808080, 0, 1}};
    const uint32_t quad_data = d3d_test_guest(quad, sizeof quad);
    // One frame of 41 draws: a quad for the glass style to look at, then 20 strips and 20 indexed
    // lists of 3000 vertices.
    auto frame = [&] {
        d3d_test_set_fvf(FVF_SCREEN);
        d3d_test_draw_up(D3D_TEST_QUAD_LIST, 4, quad_data, sizeof(screen_vertex));   // looked at for the glass
        d3d_test_set_fvf(FVF_WORLD);
        for (int d = 0; d < 20; d++) {
            d3d_test_draw_up(D3D_TEST_TRIANGLE_STRIP, 3000, data, sizeof(world_vertex));
            d3d_test_draw_indexed_up(D3D_TEST_TRIANGLE_LIST, 3000, indices, data, sizeof(world_vertex));
        }
    };
    EXPECT_GT(test_count_allocations([&] { frame(); }), 0u) << "the first frame grows the arrays (and is seen)";
    d3d_test_next_frame();
    // A second frame before the counting, because the list taken from the pool may have to grow as
    // well.
    frame();
    d3d_test_next_frame();
    const uint32_t before = d3d_test_counts().recorded;
    uint32_t allocations = test_count_allocations([&] { frame(); });
    // Shows that the counted frame really recorded its 1 + 2 x 20 draws; skipped draws would not
    // allocate either.
    EXPECT_EQ(d3d_test_counts().recorded, before + 41);
    EXPECT_EQ(allocations, 0u);
    // The copy of the back buffer was made in this frame too, so it is covered by the count of 0.
    EXPECT_NE(frame_ops_recording.base_image, nullptr);
}

}  // namespace
