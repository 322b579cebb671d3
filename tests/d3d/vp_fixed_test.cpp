// The CPU vertex path: its edge cases worked out by hand, the lighting terms
// that Mesa's fixed-function lighting has no form of (the range cut, the spot
// cone's falloff, the viewer for specular highlights, the material sources)
// by closed forms, fog, the fallback colour, and the per-vertex steps of a
// draw. Transforms and skinning over random numbers are checked against
// numpy (test_vp_fixed.py), lighting against Mesa (vp_fixed_mesa_test.cpp).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "d3d/vp_fixed.h"
#include "d3d/vp_layout.h"
#include "render/renderer.h"

namespace {

const float vpf_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void vpf_expect_near4(const float* got, std::initializer_list<float> want, float tolerance, const char* what) {
    int k = 0;
    for (float w : want) {
        EXPECT_NEAR(got[k], w, tolerance) << what << " component " << k;
        k++;
    }
}

// ---- positions ----

TEST(Fixed, ScreenToClip) {
    float p[4] = {100, 50, 0.5f, 2}, out[4];
    vp_screen_to_clip(p, 0, 0, 640, 480, out);
    vpf_expect_near4(out, {-0.34375f, 0.3958333f, 0.25f, 0.5f}, 1e-6f, "w = 2");
    p[3] = 0;
    vp_screen_to_clip(p, 0, 0, 640, 480, out);
    vpf_expect_near4(out, {-0.6875f, 0.7916667f, 0.5f, 1}, 1e-6f, "w = 0 counts as 1");
    p[3] = -4;
    vp_screen_to_clip(p, 0, 0, 640, 480, out);
    EXPECT_EQ(out[3], 1.0f) << "w below 0 counts as 1";
    float q[4] = {420, 290, 1, 1};
    vp_screen_to_clip(q, 100, 50, 640, 480, out);
    vpf_expect_near4(out, {0, 0, 1, 1}, 1e-6f, "the viewport's centre");
}

TEST(Fixed, MatrixProductOrderAndAliasing) {
    // A translation then a scale: with row vectors the translation is
    // scaled too.
    float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    float s[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    float ts[16], p[4] = {1, 1, 1, 1}, out[4];
    vp_matrix_multiply(t, s, ts);
    vp_transform(p, ts, out);
    vpf_expect_near4(out, {4, 9, 16, 1}, 0, "(p x T) x S");
    vp_matrix_multiply(t, s, t);
    EXPECT_EQ(memcmp(t, ts, sizeof ts), 0) << "out may be an input";
    vp_transform(p, ts, p);
    vpf_expect_near4(p, {4, 9, 16, 1}, 0, "transform in place");
    float rows[16] = {1, 2, 3, 4, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}, q[4] = {1, 1, 1, 1};
    vp_transform_transposed(q, rows, out);
    vpf_expect_near4(out, {10, 1, 1, 2}, 0, "dot with each row");
}

// Constants whose registers are told apart: register r is (r, r + 1000, 0, 0)
// as a row, so a blended row shows which registers went in.
struct vpf_bank {
    float c[192 * 4];
    vpf_bank() {
        for (int r = 0; r < 192; r++) c[4 * r] = (float)r, c[4 * r + 1] = 1000.0f + r, c[4 * r + 2] = 0, c[4 * r + 3] = 0;
    }
};

TEST(Fixed, SkinningReachesRegister191AndNotBeyond) {
    vpf_bank bank;
    float p[4] = {1, 0, 0, 0}, out[4];   // reads column 0 of each row: the register number
    const struct {
        float index;
        float x, y, z;   // rows i, i + 1, i + 2 through weight x = 1
    } cases[] = {
        {129, 189, 190, 191},   // the last matrix
        {130, 0, 0, 0},         // would reach 190 to 192
        {129.5f, 0, 0, 0},      // ties go to even: 130
        {128.5f, 188, 189, 190},
        {-60, 0, 1, 2},         // register 0
        {-61, 0, 0, 0},         // register -1
        {-60.5f, 0, 1, 2},      // -60 (even)
        {NAN, 0, 0, 0},
        {INFINITY, 0, 0, 0},
        {-INFINITY, 0, 0, 0},
        {3e9f, 0, 0, 0},
        {-3e9f, 0, 0, 0},
        {0.5f, 60, 61, 62},
        {1.5f, 62, 63, 64},
    };
    for (auto& c : cases) {
        float weights[4] = {1, 0, 0, 5}, indices[4] = {c.index, 0, 0, 7};
        vp_skin(p, weights, indices, bank.c, 60, out);
        EXPECT_EQ(out[0], c.x) << "index " << c.index;
        EXPECT_EQ(out[1], c.y) << "index " << c.index;
        EXPECT_EQ(out[2], c.z) << "index " << c.index;
        EXPECT_EQ(out[3], 1.0f) << "index " << c.index;
    }
    // Three weights, unnormalised, no fourth; each its own matrix.
    float weights[4] = {0.5f, 2, 1, 100}, indices[4] = {0, 3, 129, 0}, q[4] = {1, 1, 0, 0};
    vp_skin(q, weights, indices, bank.c, 60, out);
    float row0 = 0.5f * (60 + 1060) + 2 * (63 + 1063) + 1 * (189 + 1189);
    EXPECT_EQ(out[0], row0);
}

// ---- lighting by closed forms ----

d3d_light vpf_light(uint32_t type) {
    d3d_light l = {};
    l.type = type;
    for (int c = 0; c < 3; c++) l.diffuse[c] = 1, l.specular[c] = 1, l.ambient[c] = 0;
    l.range = 1000;
    l.attenuation0 = 1;
    return l;
}

d3d_lighting_state vpf_state() {
    d3d_lighting_state s = {};
    for (int c = 0; c < 4; c++) s.material.diffuse[c] = s.material.ambient[c] = s.material.specular[c] = 1;
    s.material.power = 4;
    return s;
}

// Lights set: the state completed for an identity view (camera at the
// origin, viewer direction (0, 0, -1)).
void vpf_prepare(d3d_lighting_state* s) { vp_lighting_prepare(s, vpf_identity); }

TEST(Fixed, PointLightBeyondItsRangeAddsNothing) {
    d3d_lighting_state s = vpf_state();
    s.lights[0] = vpf_light(D3D_LIGHT_POINT);
    for (int c = 0; c < 3; c++) s.lights[0].ambient[c] = 0.25f;
    s.lights[0].position[2] = 10;
    s.lights[0].range = 9.5f;
    s.light_count = 1;
    s.specular_enable = 1;
    vpf_prepare(&s);
    float p[3] = {0, 0, 0}, n[3] = {0, 0, 1}, d[4], sp[4];
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    vpf_expect_near4(d, {0, 0, 0, 1}, 0, "beyond: not even ambient");
    vpf_expect_near4(sp, {0, 0, 0, 0}, 0, "beyond: no specular");
    s.lights[0].range = 10.5f;
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    // Within range at distance 10 with attenuation 1 / (1 + 0.1 x 10):
    // (ambient 0.25 + diffuse 1) / 2.
    s.lights[0].attenuation1 = 0.1f;
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    vpf_expect_near4(d, {0.625f, 0.625f, 0.625f, 1}, 1e-6f, "within range");
    // An attenuation sum not above 0 counts as 1.
    s.lights[0].attenuation0 = -1, s.lights[0].attenuation1 = 0;
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    vpf_expect_near4(d, {1, 1, 1, 1}, 1e-6f, "sum -1 counts as 1 (the colour clamps at 1)");
    s.lights[0].ambient[0] = 0;
    for (int c = 0; c < 3; c++) s.lights[0].diffuse[c] = 0.5f;
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    EXPECT_NEAR(d[0], 0.5f, 1e-6f) << "attenuation 1";
}

TEST(Fixed, SpotConeAndFalloff) {
    // A spot at the origin pointing along +z; the vertex faces it, so the
    // colour is the spot factor alone.
    d3d_lighting_state s = vpf_state();
    s.lights[0] = vpf_light(D3D_LIGHT_SPOT);
    s.lights[0].direction[2] = 2;   // not normalised
    s.lights[0].theta = (float)(60 * M_PI / 180);
    s.lights[0].phi = (float)(90 * M_PI / 180);
    s.lights[0].falloff = 2;
    s.light_count = 1;
    vpf_prepare(&s);
    const double ci = cos(30 * M_PI / 180), co = cos(45 * M_PI / 180);
    for (double deg : {0.0, 20.0, 29.0, 31.0, 37.5, 44.0, 46.0, 80.0, 120.0}) {
        double a = deg * M_PI / 180;
        float p[3] = {(float)(5 * sin(a)), 0, (float)(5 * cos(a))};
        float n[3] = {-p[0], -p[1], -p[2]};
        float d[4], sp[4];
        vp_light_vertex(&s, p, n, 0, 0, d, sp);
        double rho = cos(a), want = rho > ci ? 1 : rho <= co ? 0 : pow((rho - co) / (ci - co), 2);
        EXPECT_NEAR(d[0], want, 1e-5) << deg << " degrees off the axis";
    }
    // falloff 1 is linear in rho; at the half-way rho it is 0.5.
    s.lights[0].falloff = 1;
    double rho = (ci + co) / 2, a = acos(rho);
    float p[3] = {(float)(5 * sin(a)), 0, (float)(5 * cos(a))}, n[3] = {-p[0], 0, -p[2]}, d[4], sp[4];
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    EXPECT_NEAR(d[0], 0.5, 2e-5);
    // theta above phi: inside theta is full light even outside phi.
    s.lights[0].theta = (float)(100 * M_PI / 180);
    vpf_prepare(&s);
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    EXPECT_NEAR(d[0], 1, 1e-6);
}

TEST(Fixed, SpecularViewerLocalAndNot) {
    // Identity view: camera at the origin, viewer direction (0, 0, -1). A
    // directional light from (-1, 0, -1)/sqrt 2 lights a vertex at (5, 0, 5)
    // whose normal is -z. Non-local: H between L and -z, N.H = cos 22.5;
    // local: V = L, N.H = cos 45.
    d3d_lighting_state s = vpf_state();
    s.lights[0] = vpf_light(D3D_LIGHT_DIRECTIONAL);
    s.lights[0].direction[0] = 3, s.lights[0].direction[2] = 3;
    s.light_count = 1;
    vpf_prepare(&s);
    vpf_expect_near4(s.camera, {0, 0, 0}, 0, "camera");
    vpf_expect_near4(s.viewer, {0, 0, -1}, 0, "viewer");
    s.specular_enable = 1;
    s.material.power = 4;
    float p[3] = {5, 0, 5}, n[3] = {0, 0, -2}, d[4], sp[4];
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    EXPECT_NEAR(sp[0], pow(cos(22.5 * M_PI / 180), 4), 2e-6) << "non-local viewer";
    EXPECT_EQ(sp[3], 0.0f);
    EXPECT_NEAR(d[0], cos(45 * M_PI / 180), 2e-6) << "diffuse N.L";
    s.local_viewer = 1;
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    EXPECT_NEAR(sp[0], 0.25, 2e-6) << "local viewer";
    // Specular off: nothing, whatever the lights.
    s.specular_enable = 0;
    for (int c = 0; c < 3; c++) s.lights[0].specular[c] = 100;
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    vpf_expect_near4(sp, {0, 0, 0, 0}, 0, "specular disabled");
    // A light behind the surface gives no specular either.
    s.specular_enable = 1;
    n[2] = 2;
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    vpf_expect_near4(sp, {0, 0, 0, 0}, 0, "N.L <= 0");
}

TEST(Fixed, CameraFromTheViewMatrix) {
    // A camera at c looking along x: view = translate(-c) x rotate; the
    // camera comes back as c, the viewer direction as -(third column).
    const float c[3] = {1, 2, 3};
    float rot[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1};
    float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -c[0], -c[1], -c[2], 1};
    float view[16];
    vp_matrix_multiply(move, rot, view);
    d3d_lighting_state s = {};
    vp_lighting_prepare(&s, view);
    vpf_expect_near4(s.camera, {1, 2, 3}, 1e-6f, "camera");
    vpf_expect_near4(s.viewer, {-1, 0, 0}, 0, "viewer");
}

TEST(Fixed, MaterialSources) {
    // Material colours: diffuse 0.1, ambient 0.2, specular 0.3, emissive 0.4;
    // vertex diffuse 0.5, specular 0.6. Global ambient 1 and no lights: the
    // colour is emissive + ambient material; alpha the diffuse's.
    const struct {
        uint32_t colour_vertex, ambient_source, emissive_source, diffuse_source;
        bool has_cd, has_cs;
        float colour, alpha;
    } cases[] = {
        {0, 1, 2, 1, true, true, 0.4f + 0.2f, 0.1f},     // colour vertex off: the material
        {1, 0, 0, 0, true, true, 0.4f + 0.2f, 0.1f},     // sources of 0
        {1, 1, 0, 1, true, true, 0.4f + 0.5f, 0.5f},     // ambient and diffuse from the vertex diffuse
        {1, 2, 2, 0, true, true, 0.6f + 0.6f, 0.1f},     // from the vertex specular (clamped below)
        {1, 1, 2, 1, false, false, 0.4f + 0.2f, 0.1f},   // the vertex has neither colour
        {1, 2, 1, 2, true, false, 0.5f + 0.2f, 0.1f},    // no specular: the material; emissive from diffuse
        {1, 3, 3, 3, true, true, 0.4f + 0.2f, 0.1f},     // unknown source words: the material
    };
    for (auto& c : cases) {
        d3d_lighting_state s = {};
        for (int k = 0; k < 4; k++) {
            s.material.diffuse[k] = 0.1f, s.material.ambient[k] = 0.2f;
            s.material.specular[k] = 0.3f, s.material.emissive[k] = 0.4f, s.ambient[k] = 1;
        }
        s.colour_vertex = c.colour_vertex;
        s.ambient_source = c.ambient_source, s.emissive_source = c.emissive_source;
        s.diffuse_source = c.diffuse_source;
        float cd[4] = {0.5f, 0.5f, 0.5f, 0.5f}, cs[4] = {0.6f, 0.6f, 0.6f, 0.6f}, p[3] = {}, d[4], sp[4];
        vp_light_vertex(&s, p, 0, c.has_cd ? cd : 0, c.has_cs ? cs : 0, d, sp);
        float want = c.colour > 1 ? 1 : c.colour;
        EXPECT_NEAR(d[0], want, 1e-6f) << "case " << &c - cases;
        EXPECT_NEAR(d[3], c.alpha, 1e-6f) << "case " << &c - cases;
    }
}

TEST(Fixed, LightsBeyondTheCountAndUnnormalisedNormals) {
    d3d_lighting_state s = vpf_state();
    for (int i = 0; i < VP_MAX_LIGHTS; i++) {
        s.lights[i] = vpf_light(D3D_LIGHT_DIRECTIONAL);
        s.lights[i].direction[2] = -1;
        for (int c = 0; c < 3; c++) s.lights[i].diffuse[c] = 0.1f;
    }
    vpf_prepare(&s);
    float p[3] = {}, n[3] = {0, 0, 7}, d[4], sp[4];
    s.light_count = 3;
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    EXPECT_NEAR(d[0], 0.3f, 1e-6f) << "three lights of the eight";
    s.light_count = 99;
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    EXPECT_NEAR(d[0], 0.8f, 1e-6f) << "never more than eight";
    vp_light_vertex(&s, p, 0, 0, 0, d, sp);
    EXPECT_EQ(d[0], 0.0f) << "no normal: N = 0";
    s.material.diffuse[3] = 1.5f;
    vp_light_vertex(&s, p, n, 0, 0, d, sp);
    EXPECT_EQ(d[3], 1.0f) << "alpha clamped";
}

// ---- fog and the fallback colour ----

TEST(Fixed, FogFactor) {
    EXPECT_EQ(vp_fog_factor(3, 5, 5, 0, 100), 1.0f) << "LINEAR with start = end: no fog";
    EXPECT_NEAR(vp_fog_factor(3, 10, 20, 0, 15), 0.5f, 1e-6f);
    EXPECT_EQ(vp_fog_factor(3, 10, 20, 0, 30), 0.0f);
    EXPECT_EQ(vp_fog_factor(3, 10, 20, 0, 0), 1.0f);
    EXPECT_NEAR(vp_fog_factor(1, 0, 0, 0.5f, 2), expf(-1), 1e-6f);
    EXPECT_NEAR(vp_fog_factor(2, 0, 0, 0.5f, 2), expf(-1), 1e-6f);
    EXPECT_NEAR(vp_fog_factor(2, 0, 0, 0.5f, 4), expf(-4), 1e-6f);
    EXPECT_EQ(vp_fog_factor(0, 0, 0, 0, 0.25f), 0.25f) << "other modes: the value itself";
    EXPECT_EQ(vp_fog_factor(0, 0, 0, 0, 2), 1.0f);
    EXPECT_EQ(vp_fog_factor(9, 0, 0, 0, -2), 0.0f);
    EXPECT_EQ(vp_fog_factor(0, 0, 0, 0, NAN), 1.0f) << "NaN: no fog";
    EXPECT_EQ(vp_fog_factor(1, 0, 0, INFINITY, 0), 1.0f) << "inf x 0 is NaN: no fog";
}

TEST(Fixed, FallbackColour) {
    float origin[3] = {0, 0, 0};
    EXPECT_EQ(vp_fallback_colour(nullptr, origin), 0xF9C880u) << "the hash of cell (0, 0, 0)";
    float same_cell[3] = {3.9f, 0.5f, 2};
    EXPECT_EQ(vp_fallback_colour(nullptr, same_cell), 0xF9C880u) << "the same 4-unit cell";
    float other[3] = {-0.5f, 0, 0};
    EXPECT_NE(vp_fallback_colour(nullptr, other), 0xF9C880u) << "cell -1";
    float up[3] = {0, 2, 0}, zero[3] = {0, 0, 0};
    EXPECT_EQ(vp_fallback_colour(up, origin), 0x71E371u) << "normal (0, 1, 0): k = 0.89";
    EXPECT_EQ(vp_fallback_colour(zero, origin), 0x71E371u) << "a zero normal counts as (0, 1, 0)";
    // Positions beyond the integers (and NaN) have a cell too.
    float huge[3] = {NAN, INFINITY, -INFINITY};
    uint32_t h = vp_fallback_colour(nullptr, huge);
    float saturated[3] = {0, 3e38f, -3e38f};
    EXPECT_EQ(h, vp_fallback_colour(nullptr, saturated)) << "NaN gives cell 0, infinities saturate";
}

// ---- the steps of a draw ----

// One vertex buffer of FVF 0x1D2 | 0x100: position, normal, diffuse,
// specular, one set of two floats (40 bytes), two vertices.
struct vpf_draw {
    std::vector<uint8_t> stream;
    vp_input_layout layout;
    vp_fixed_draw d = {};
    explicit vpf_draw(uint32_t fvf, uint32_t path = VP_FIXED_FVF) {
        uint32_t pre;
        int stride = vp_layout_from_fvf(fvf, &layout, &pre);
        EXPECT_GT(stride, 0);
        stream.assign((size_t)stride * 2, 0);
        d.path = path;
        d.input_colours = 1;
        for (float& s : d.texcoord_scale) s = 1;
        vp_fixed_matrices(&d, vpf_identity, vpf_identity, vpf_identity);
    }
    void put(uint32_t v, uint32_t reg, std::initializer_list<float> values) {
        const vp_layout_entry* e = vp_layout_find_register(&layout, reg);
        ASSERT_NE(e, nullptr);
        float f[4];
        int k = 0;
        for (float x : values) f[k++] = x;
        memcpy(&stream[(size_t)layout.stream_offset[0] * v + e->offset], f, 4 * k);
    }
    void put_colour(uint32_t v, uint32_t reg, uint32_t colour) {
        const vp_layout_entry* e = vp_layout_find_register(&layout, reg);
        ASSERT_NE(e, nullptr);
        memcpy(&stream[(size_t)layout.stream_offset[0] * v + e->offset], &colour, 4);
    }
    // Binds what the layout has, from vertex first.
    void bind(uint32_t first = 0) {
        uint32_t stride = layout.stream_offset[0];
        const uint8_t* base = stream.data();
        vp_fixed_bind(&d.position, vp_layout_find_register(&layout, VP_REG_POSITION), base, stride, first);
        vp_fixed_bind(&d.normal, vp_layout_find_register(&layout, VP_REG_NORMAL), base, stride, first);
        vp_fixed_bind_colour(&d.diffuse, vp_layout_find_register(&layout, VP_REG_DIFFUSE), base, stride, first);
        vp_fixed_bind_colour(&d.specular, vp_layout_find_register(&layout, VP_REG_SPECULAR), base, stride, first);
        for (uint32_t t = 0; t < 4; t++)
            vp_fixed_bind(&d.tex[t], vp_layout_find_register(&layout, VP_REG_TEXCOORD0 + t), base, stride, first);
    }
    frame_vertex run(uint32_t v) {
        frame_vertex out;
        memset(&out, 0x5A, sizeof out);
        vp_fixed_vertex(&d, v, &out);
        return out;
    }
};

TEST(Fixed, FvfVertexColoursAndTextureCoordinates) {
    vpf_draw t(0x1D2 | 0x100);
    t.put(1, VP_REG_POSITION, {1, 2, 3});
    t.put(1, VP_REG_NORMAL, {0, 1, 0});
    t.put_colour(1, VP_REG_DIFFUSE, 0x80402010);
    t.put_colour(1, VP_REG_SPECULAR, 0x11223344);
    t.put(1, VP_REG_TEXCOORD0, {8, 16});
    t.bind();
    t.d.texcoord_scale[0] = 0.5f, t.d.texcoord_scale[1] = 0.25f;
    // (world x view) x projection: a translation, then a scale.
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    float proj[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    vp_fixed_matrices(&t.d, world, vpf_identity, proj);
    frame_vertex v = t.run(1);
    vpf_expect_near4(v.position, {22, 4, 6, 1}, 0, "position");
    EXPECT_EQ(v.diffuse, 0x80402010u);
    EXPECT_EQ(v.specular, 0x11223344u);
    vpf_expect_near4(v.tex[0], {4, 4, 0, 1}, 0, "stage 0 scaled");
    vpf_expect_near4(v.tex[1], {0, 0, 0, 1}, 0, "stage 1: no entry");
    EXPECT_EQ(v.fog, 0.0f) << "fog off";

    // The range may start at any vertex: vertex 0 of a range bound from 1.
    t.bind(1);
    EXPECT_EQ(t.run(0).diffuse, 0x80402010u);

    // The fallback colour instead of the input colours.
    t.bind();
    t.d.input_colours = 0;
    v = t.run(1);
    float n[3] = {0, 1, 0}, p[3] = {1, 2, 3};
    EXPECT_EQ(v.diffuse, vp_fallback_colour(n, p) | 0xFF000000u);
    EXPECT_EQ(v.specular, 0x11223344u) << "specular still from the vertex";

    // Input colours without a diffuse entry are white; no specular is 0.
    vpf_draw u(0x102);
    u.bind();
    v = u.run(0);
    EXPECT_EQ(v.diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(v.specular, 0u);
    u.d.input_colours = 0;
    float origin[3] = {0, 0, 0};
    EXPECT_EQ(u.run(0).diffuse, vp_fallback_colour(nullptr, origin) | 0xFF000000u) << "no normal: the hash";
}

TEST(Fixed, BindResolvesTheFetchOnceAndRefusesBadTypes) {
    uint8_t data[64] = {};
    vp_fixed_input in;
    vp_layout_entry good = {0, 0, 0x32, 0, 4}, bad = {0, 0, 0x13, 0, 0}, colour = {3, 0, 0x40, 0, 0};
    EXPECT_EQ(vp_fixed_bind(&in, &good, data, 20, 2), 0);
    EXPECT_EQ(in.base, data + 44);
    EXPECT_EQ(in.fetch, vp_fetch_function(0x32));
    EXPECT_EQ(vp_fixed_bind(&in, &bad, data, 20, 0), -1);
    EXPECT_EQ(in.base, nullptr) << "a bad type binds nothing";
    EXPECT_EQ(vp_fixed_bind(&in, nullptr, data, 20, 0), 0);
    EXPECT_EQ(in.base, nullptr);
    EXPECT_EQ(vp_fixed_bind_colour(&in, &good, data, 20, 0), 0);
    EXPECT_EQ(in.base, nullptr) << "three floats are no colour";
    EXPECT_EQ(vp_fixed_bind_colour(&in, &colour, data, 20, 0), 0);
    EXPECT_EQ(in.base, data);
}

TEST(Fixed, PretransformedVerticesAndTheirFog) {
    vpf_draw t(0x144);   // four-float position, diffuse
    t.put(0, VP_REG_POSITION, {100, 50, 0.5f, 2});
    t.bind();
    t.d.path = VP_FIXED_PRETRANSFORMED;
    t.d.viewport[2] = 640, t.d.viewport[3] = 480;
    t.d.fog = {1, 0, 3, 0.0f, 1.0f, 0.0f};   // LINEAR from 0 to 1 of the clip w
    frame_vertex v = t.run(0);
    vpf_expect_near4(v.position, {-0.34375f, 0.3958333f, 0.25f, 0.5f}, 1e-6f, "clip");
    EXPECT_NEAR(v.fog, 0.5f, 1e-6f) << "fog from clip w 0.5";
    t.d.fog.table_mode = 0;   // vertex fog without a specular entry: factor 1
    EXPECT_EQ(t.run(0).fog, 0.0f);
}

TEST(Fixed, FogOfFvfAndShaderDraws) {
    // View space at (3, 4, -12): depth 12, distance 13.
    vpf_draw t(0x1C2);   // position, diffuse, specular
    t.put(0, VP_REG_POSITION, {3, 4, -12});
    t.put_colour(0, VP_REG_SPECULAR, 0x40000000);
    t.bind();
    t.d.fog = {1, 0, 3, 0.0f, 26.0f, 0.0f};
    EXPECT_NEAR(t.run(0).fog, 12.0f / 26, 1e-6f) << "depth";
    t.d.fog.range_fog = 1;
    EXPECT_NEAR(t.run(0).fog, 0.5f, 1e-6f) << "distance";
    t.d.fog.table_mode = 0;
    EXPECT_NEAR(t.run(0).fog, 1 - 0x40 / 255.0f, 1e-6f) << "vertex fog: the specular alpha";
    t.d.fog.enable = 0;
    EXPECT_EQ(t.run(0).fog, 0.0f);

    // A shader draw: clip through constants 165-168 as rows, fog through
    // world x view all the same.
    static float constants[192 * 4];
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++) constants[4 * (165 + r) + k] = r == k ? 2.0f : 0.0f;
    constants[4 * 165 + 3] = 1;   // x' = 2x + w
    t.d.path = VP_FIXED_SHADER;
    t.d.constants = constants;
    t.d.fog = {1, 1, 3, 0.0f, 26.0f, 0.0f};
    frame_vertex v = t.run(0);
    vpf_expect_near4(v.position, {7, 8, -24, 2}, 0, "constants 165-168");
    EXPECT_NEAR(v.fog, 0.5f, 1e-6f);
}

TEST(Fixed, SkinnedShaderVertex) {
    // Stream: position (3 floats), weights (3 floats), indices (3 floats).
    float stream[9] = {1, 2, 3, 1, 0, 0, 0, 0, 0};
    static vpf_bank bank;
    static float constants[192 * 4];
    memcpy(constants, bank.c, sizeof constants);
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++) constants[4 * (165 + r) + k] = r == k ? 1.0f : 0.0f;
    // Matrix of index 3 with base 60: registers 63-65 = rows of a
    // translation by (5, 6, 7).
    const float m[12] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7};
    memcpy(constants + 4 * 63, m, sizeof m);
    stream[6] = 3;
    vp_fixed_draw d = {};
    d.path = VP_FIXED_SHADER;
    d.skinned = 1;
    d.constants = constants;
    d.input_colours = 0;
    vp_layout_entry pos = {0, 0, 0x32, 0, 0}, w = {4, 1, 0x32, 0, 12}, i = {5, 1, 0x32, 0, 24};
    vp_fixed_bind(&d.position, &pos, (const uint8_t*)stream, 36, 0);
    vp_fixed_bind(&d.weights, &w, (const uint8_t*)stream, 36, 0);
    vp_fixed_bind(&d.indices, &i, (const uint8_t*)stream, 36, 0);
    frame_vertex v;
    vp_fixed_vertex(&d, 0, &v);
    vpf_expect_near4(v.position, {6, 8, 10, 1}, 0, "skinned, then through 165-168");
    float skinned[3] = {6, 8, 10};
    EXPECT_EQ(v.diffuse, vp_fallback_colour(nullptr, skinned) | 0xFF000000u) << "the fallback of the skinned position";
}

TEST(Fixed, LitFvfVertex) {
    // A red point light 2 units above a vertex moved by the world matrix;
    // the normal goes through the world matrix as a direction.
    vpf_draw t(0x1D2);   // position, normal, diffuse, specular
    t.put(0, VP_REG_POSITION, {0, 0, 0});
    t.put(0, VP_REG_NORMAL, {0, 0, 3});
    t.put_colour(0, VP_REG_DIFFUSE, 0xFF0000FF);   // blue
    t.put_colour(0, VP_REG_SPECULAR, 0xFF00FF00);
    t.bind();
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    vp_fixed_matrices(&t.d, world, vpf_identity, vpf_identity);
    d3d_lighting_state s = vpf_state();
    s.lights[0] = vpf_light(D3D_LIGHT_POINT);
    s.lights[0].position[0] = 10, s.lights[0].position[2] = 2;
    s.lights[0].diffuse[1] = s.lights[0].diffuse[2] = 0;
    s.light_count = 1;
    vpf_prepare(&s);
    t.d.lighting = &s;
    frame_vertex v = t.run(0);
    EXPECT_EQ(v.diffuse, 0xFFFF0000u) << "red, material alpha 1";
    EXPECT_EQ(v.specular, 0u) << "specular off: 0 with alpha 0";
    // Diffuse from the vertex colour: the red light on a blue vertex.
    s.colour_vertex = 1, s.diffuse_source = VP_SOURCE_DIFFUSE;
    EXPECT_EQ(t.run(0).diffuse, 0xFF000000u);
    s.diffuse_source = VP_SOURCE_SPECULAR;
    EXPECT_EQ(t.run(0).diffuse, 0xFF000000u) << "green vertex specular";
    // Without the world's translation the light is 10 units off at 11.8
    // degrees: N.L = 2 / sqrt(104).
    s.colour_vertex = 0;
    vp_fixed_matrices(&t.d, vpf_identity, vpf_identity, vpf_identity);
    uint32_t red = t.run(0).diffuse >> 16 & 0xFF;
    EXPECT_EQ(red, (uint32_t)(255 * 2 / sqrt(104.0) + 0.5));
}

}   // namespace
