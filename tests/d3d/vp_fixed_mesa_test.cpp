// Lighting against an independent implementation: Mesa's fixed-function
// OpenGL lighting on OSMesa, the lit colours of points read back through
// GL_FEEDBACK, within 1 of 255 per channel.
//
// How the two are made to compute the same thing:
//   - Our lighting is in world space with the viewer direction and camera of
//     the Direct3D view matrix; GL lights in eye space. The GL modelview is
//     the view matrix (a rotation and a translation) with z negated, which
//     keeps every length and angle and turns the Direct3D viewer direction
//     into GL's (0, 0, 1) and the camera into GL's eye.
//   - GL gives one colour: a pass with the material's specular set to 0 gives
//     our diffuse result, a pass with everything but the specular terms set
//     to 0 gives our specular result.
//   - Terms GL has no form of are left to closed forms (vp_fixed_test.cpp):
//     the range cut (ranges here reach past every vertex), the spot cone's
//     falloff (spots here have theta = phi, a hard edge, as GL's cutoff
//     with exponent 0 is), unequal attenuation sums not above 0, and material
//     sources other than the vertex diffuse (GL tracks one colour).
//   - Vertices within 1e-3 of a discontinuity (N.L = 0, where specular
//     switches on, or a spot's edge) are not compared: a rounding there
//     decides the whole term.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <GL/osmesa.h>
#include <GL/gl.h>

#include <vector>

#include "d3d/vp_fixed.h"
#include "render/renderer.h"
#include "vp_test_support.h"

namespace {

struct vfm_vertex {
    float p[3], n[3], cd[4];
};

// Channel bytes as GL's colours would be stored: clamped, times 255, rounded.
int vfm_byte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return (int)floor(v * 255.0 + 0.5);
}

double vfm_dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class FixedMesa : public ::testing::Test {
  protected:
    static OSMesaContext context;
    static unsigned char pixels[16 * 16 * 4];

    static void SetUpTestSuite() {
        setenv("DRAW_USE_LLVM", "0", 1);
        context = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
        if (context && !OSMesaMakeCurrent(context, pixels, GL_UNSIGNED_BYTE, 16, 16)) {
            OSMesaDestroyContext(context);
            context = nullptr;
        }
    }
    static void TearDownTestSuite() {
        if (context) OSMesaDestroyContext(context);
        context = nullptr;
    }
    void SetUp() override { ASSERT_NE(context, nullptr) << "no OSMesa context"; }

    // GL's lit colours of the vertices, one pass; false when the feedback
    // is not one point each.
    static bool lit_colours(const std::vector<vfm_vertex>& vs, bool colour_material, std::vector<float>* out) {
        std::vector<GLfloat> feedback(8 * vs.size() + 16);
        glFeedbackBuffer((GLsizei)feedback.size(), GL_3D_COLOR, feedback.data());
        glRenderMode(GL_FEEDBACK);
        if (colour_material) glEnable(GL_COLOR_MATERIAL);
        else glDisable(GL_COLOR_MATERIAL);
        glBegin(GL_POINTS);
        for (const vfm_vertex& v : vs) {
            glColor4fv(v.cd);
            glNormal3fv(v.n);
            glVertex3fv(v.p);
        }
        glEnd();
        // Off again before the next materials are set: GL ignores
        // glMaterial for a colour it tracks.
        glDisable(GL_COLOR_MATERIAL);
        GLint values = glRenderMode(GL_RENDER);
        if (values != (GLint)(8 * vs.size())) return false;
        out->clear();
        for (size_t i = 0; i < vs.size(); i++) {
            if (feedback[8 * i] != GL_POINT_TOKEN) return false;
            out->insert(out->end(), &feedback[8 * i + 4], &feedback[8 * i + 8]);
        }
        return true;
    }
};

OSMesaContext FixedMesa::context;
unsigned char FixedMesa::pixels[16 * 16 * 4];

// A random rotation (from a unit quaternion) as the rows of a 3 x 3 matrix.
void vfm_rotation(vpt_random& rnd, float r[3][3]) {
    double q[4], len = 0;
    for (double& x : q) x = rnd.uniform(-1, 1), len += x * x;
    len = sqrt(len);
    double w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
    double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                      {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                      {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i][j] = (float)m[i][j];
}

void vfm_colour(vpt_random& rnd, float* c, float lo, float hi) {
    for (int k = 0; k < 3; k++) c[k] = rnd.uniform(lo, hi);
    c[3] = rnd.uniform(0, 1);
}

TEST_F(FixedMesa, RandomLightsAgreeWithFixedFunctionOpenGL) {
    vpt_random rnd(3107);
    const int rounds = 240, per_round = 48;
    int compared = 0, skipped = 0, worst = 0, lights_seen[VP_MAX_LIGHTS + 1] = {}, types_seen[4] = {};
    int tracked_seen[4] = {}, local_seen = 0;
    for (int round = 0; round < rounds; round++) {
        d3d_lighting_state s = {};
        s.light_count = 1 + round % VP_MAX_LIGHTS;
        s.specular_enable = 1;
        s.local_viewer = rnd.below(2);
        local_seen += s.local_viewer;
        lights_seen[s.light_count]++;

        // The view: a rotation, and a camera within 10 of the origin.
        float r[3][3], cam[3], view[16] = {};
        vfm_rotation(rnd, r);
        for (float& c : cam) c = rnd.uniform(-10, 10);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) view[4 * i + j] = r[i][j];
        for (int j = 0; j < 3; j++) view[12 + j] = -(cam[0] * r[0][j] + cam[1] * r[1][j] + cam[2] * r[2][j]);
        view[15] = 1;

        d3d_material& m = s.material;
        vfm_colour(rnd, m.diffuse, 0, 1);
        vfm_colour(rnd, m.ambient, 0, 0.4f);
        vfm_colour(rnd, m.specular, 0, 1);
        vfm_colour(rnd, m.emissive, 0, 0.3f);
        m.power = rnd.uniform(1, 64);
        vfm_colour(rnd, s.ambient, 0, 0.3f);
        // One material colour from the vertex diffuse in some rounds:
        // 0 ambient, 1 diffuse, 2 specular, 3 emissive.
        int tracked = rnd.below(3) == 0 ? (int)rnd.below(4) : -1;
        if (tracked >= 0) {
            s.colour_vertex = 1;
            uint32_t* sources[4] = {&s.ambient_source, &s.diffuse_source, &s.specular_source, &s.emissive_source};
            *sources[tracked] = VP_SOURCE_DIFFUSE;
            tracked_seen[tracked]++;
        }
        for (uint32_t i = 0; i < s.light_count; i++) {
            d3d_light& l = s.lights[i];
            l = {};
            l.type = 1 + rnd.below(3);
            types_seen[l.type]++;
            vfm_colour(rnd, l.diffuse, 0, 1);
            vfm_colour(rnd, l.specular, 0, 1);
            vfm_colour(rnd, l.ambient, 0, 0.3f);
            for (float& x : l.position) x = rnd.uniform(-10, 10);
            double len = 0;
            for (float& x : l.direction) x = rnd.uniform(-1, 1), len += x * x;
            for (float& x : l.direction) x = (float)(x / sqrt(len));
            l.range = 1e6f;
            l.attenuation0 = rnd.uniform(0.5f, 1.5f);
            l.attenuation1 = rnd.uniform(0, 0.2f);
            l.attenuation2 = rnd.uniform(0, 0.05f);
            l.theta = l.phi = rnd.uniform(0.6f, 2.6f);   // 34 to 149 degrees
            l.falloff = 1;
        }
        vp_lighting_prepare(&s, view);

        // GL: the modelview is the view with z negated; an orthographic
        // projection wide enough for every point.
        float modelview[16];
        for (int i = 0; i < 16; i++) modelview[i] = (i % 4 == 2) ? -view[i] : view[i];
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-100, 100, -100, 100, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(modelview);
        glEnable(GL_LIGHTING);
        glEnable(GL_NORMALIZE);
        glShadeModel(GL_SMOOTH);
        glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, s.local_viewer);
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 0);
        for (int i = 0; i < VP_MAX_LIGHTS; i++) glDisable(GL_LIGHT0 + i);
        for (uint32_t i = 0; i < s.light_count; i++) {
            const d3d_light& l = s.lights[i];
            GLenum g = GL_LIGHT0 + i;
            glEnable(g);
            float pos[4] = {l.position[0], l.position[1], l.position[2], 1};
            if (l.type == D3D_LIGHT_DIRECTIONAL) pos[0] = -l.direction[0], pos[1] = -l.direction[1], pos[2] = -l.direction[2], pos[3] = 0;
            glLightfv(g, GL_POSITION, pos);
            glLightfv(g, GL_SPOT_DIRECTION, l.direction);
            glLightf(g, GL_SPOT_CUTOFF, l.type == D3D_LIGHT_SPOT ? (float)(l.phi * 0.5 * 180 / M_PI) : 180.0f);
            glLightf(g, GL_SPOT_EXPONENT, 0);
            glLightf(g, GL_CONSTANT_ATTENUATION, l.attenuation0);
            glLightf(g, GL_LINEAR_ATTENUATION, l.attenuation1);
            glLightf(g, GL_QUADRATIC_ATTENUATION, l.attenuation2);
            glLightfv(g, GL_DIFFUSE, l.diffuse);
            glLightfv(g, GL_SPECULAR, l.specular);
            glLightfv(g, GL_AMBIENT, l.ambient);
        }
        static const GLenum tracked_modes[4] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION};
        if (tracked >= 0) glColorMaterial(GL_FRONT_AND_BACK, tracked_modes[tracked]);

        // Vertices within 5 of the origin, normals of any length from 0.5
        // to 3, away from the discontinuities.
        std::vector<vfm_vertex> vs;
        while (vs.size() < per_round) {
            vfm_vertex v;
            double n[3], len = 0;
            for (float& x : v.p) x = rnd.uniform(-5, 5);
            for (double& x : n) x = rnd.uniform(-1, 1), len += x * x;
            len = sqrt(len);
            float scale = rnd.uniform(0.5f, 3);
            for (int k = 0; k < 3; k++) n[k] /= len, v.n[k] = (float)(n[k] * scale);
            vfm_colour(rnd, v.cd, 0, 1);
            bool near_edge = false;
            for (uint32_t i = 0; i < s.light_count; i++) {
                const d3d_light& l = s.lights[i];
                double L[3], d = 0;
                for (int k = 0; k < 3; k++) {
                    L[k] = l.type == D3D_LIGHT_DIRECTIONAL ? -l.direction[k] : (double)l.position[k] - v.p[k];
                    d += L[k] * L[k];
                }
                d = sqrt(d);
                for (double& x : L) x /= d;
                if (fabs(vfm_dot(n, L)) < 1e-3) near_edge = true;
                if (l.type == D3D_LIGHT_SPOT) {
                    double axis[3] = {-l.direction[0], -l.direction[1], -l.direction[2]};
                    if (fabs(vfm_dot(axis, L) - cos(l.phi * 0.5)) < 1e-3) near_edge = true;
                }
            }
            if (near_edge) {
                skipped++;
                continue;
            }
            vs.push_back(v);
        }

        // Pass 1, our diffuse: no specular material.
        float none[4] = {0, 0, 0, 0};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, s.ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m.diffuse);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m.ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, m.emissive);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.power);
        std::vector<float> gl_diffuse, gl_specular;
        ASSERT_TRUE(lit_colours(vs, tracked >= 0 && tracked != 2, &gl_diffuse)) << "round " << round;
        // Pass 2, our specular: nothing but the specular terms.
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, none);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, none);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, none);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m.specular);
        ASSERT_TRUE(lit_colours(vs, tracked == 2, &gl_specular)) << "round " << round;
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

        for (size_t i = 0; i < vs.size(); i++) {
            float d[4], sp[4];
            vp_light_vertex(&s, vs[i].p, vs[i].n, vs[i].cd, 0, d, sp);
            // Diffuse with its alpha; specular without (GL's is the material's).
            const struct {
                const char* what;
                const float* ours;
                const float* theirs;
                int channels;
            } results[2] = {{"diffuse", d, &gl_diffuse[4 * i], 4}, {"specular", sp, &gl_specular[4 * i], 3}};
            for (const auto& r : results)
                for (int k = 0; k < r.channels; k++) {
                    int diff = abs(vfm_byte(r.ours[k]) - vfm_byte(r.theirs[k]));
                    if (diff > worst) worst = diff;
                    ASSERT_LE(diff, 1) << "round " << round << " (" << s.light_count << " lights) vertex " << i << " "
                                       << r.what << " " << k << ": ours " << r.ours[k] << ", Mesa " << r.theirs[k];
                    compared++;
                }
            EXPECT_EQ(sp[3], 0.0f);
        }
    }
    for (int n = 1; n <= VP_MAX_LIGHTS; n++) EXPECT_GT(lights_seen[n], 0) << n << " lights";
    for (int t = 1; t <= 3; t++) EXPECT_GT(types_seen[t], 50) << "light type " << t;
    for (int t = 0; t < 4; t++) EXPECT_GT(tracked_seen[t], 5) << "tracked material colour " << t;
    EXPECT_GT(local_seen, rounds / 4);
    printf("[fixed-mesa] %d rounds, %d channels compared (%d vertices skipped near an edge), worst difference %d of 255\n",
           rounds, compared, skipped, worst);
}

}   // namespace
