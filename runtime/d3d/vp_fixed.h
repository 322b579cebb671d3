// Fixed-function vertex processing on the CPU: what draws without a usable
// NV2A vertex program go through, one vertex at a time, on the game's
// rendering thread. Matrices and transforms, the skinning of shader draws,
// Direct3D-style lighting with up to 8 lights, fog, and the fallback colour
// of untextured geometry without colours (which vertex programs share).
//
// Matrices are 4 x 4 floats in rows, used with row vectors: p x M =
// p.x row 0 + p.y row 1 + p.z row 2 + p.w row 3.
//
// A draw is set up once (vp_fixed_draw: the attributes with their fetch
// functions resolved, the matrix products, the lighting state) and then
// vp_fixed_vertex makes each frame_vertex of its range.
#pragma once
#include <stdint.h>

#include "d3d/vp_layout.h"
#include "render/renderer.h"

// The game's fog state as a draw reads it.
struct vp_fog_state {
    uint32_t enable;
    uint32_t range_fog;
    uint32_t table_mode;   // 0 none, 1 exp, 2 exp2, 3 linear
    float start, end, density;
};

// The Direct3D light record (104 bytes) and material (68 bytes), as the game
// sets them.
enum { D3D_LIGHT_POINT = 1, D3D_LIGHT_SPOT = 2, D3D_LIGHT_DIRECTIONAL = 3, D3D_LIGHTS = 32, VP_MAX_LIGHTS = 8 };
struct d3d_light {
    uint32_t type;
    float diffuse[4], specular[4], ambient[4];   // r, g, b, a
    float position[3], direction[3];
    float range, falloff, attenuation0, attenuation1, attenuation2, theta, phi;
};
static_assert(sizeof(d3d_light) == 104, "the Direct3D light record");
struct d3d_material {
    float diffuse[4], ambient[4], specular[4], emissive[4];
    float power;
};
static_assert(sizeof(d3d_material) == 68, "the Direct3D material");

// Where a lit colour of the material comes from (the game's source words).
enum { VP_SOURCE_MATERIAL = 0, VP_SOURCE_DIFFUSE = 1, VP_SOURCE_SPECULAR = 2 };

// Everything a lit draw's vertices need, built once per draw.
struct d3d_lighting_state {
    d3d_light lights[VP_MAX_LIGHTS];   // the enabled lights, in increasing index
    uint32_t light_count;
    d3d_material material;
    float ambient[4];                  // the game's ambient light
    uint32_t diffuse_source, ambient_source, specular_source, emissive_source;
    uint32_t colour_vertex, specular_enable, local_viewer;   // 0 or 1
    float camera[3];                   // world position of the view's origin
    float viewer[3];                   // (-m13, -m23, -m33) of the view matrix
    // Per light, what every vertex would compute alike: -direction
    // normalised (the light vector of a directional light, the axis of a
    // spot), cos(theta / 2) and cos(phi / 2).
    float axis[VP_MAX_LIGHTS][3];
    float cos_inner[VP_MAX_LIGHTS], cos_outer[VP_MAX_LIGHTS];
};

// ---- matrices and positions ----

// out = a x b; out may be a or b.
void vp_matrix_multiply(const float a[16], const float b[16], float out[16]);
// out = p x m
void vp_transform(const float p[4], const float m[16], float out[4]);
// out component k = dot(p, row k of m)
void vp_transform_transposed(const float p[4], const float m[16], float out[4]);
// A pre-transformed (screen) position into clip space; w not above 0 counts
// as 1.
void vp_screen_to_clip(const float p[4], float x, float y, float width, float height, float out[4]);
// The position blended by three matrices of the constant bank (192 registers
// of 4 floats), each three registers from base + the rounded index; a
// matrix reaching register 190 or beyond, or before 0 (a negative or NaN
// index), contributes nothing.
void vp_skin(const float position[4], const float weights[4], const float indices[4], const float* bank, uint32_t base,
             float out[4]);

// ---- lighting ----

// Completes a state whose lights, material and switches are set: the
// camera position and viewer direction from the view matrix, and each
// light's per-draw values.
void vp_lighting_prepare(struct d3d_lighting_state* state, const float view[16]);
// The lit diffuse (r, g, b, material alpha) and specular (r, g, b, 0), each
// clamped to 0-1, of a vertex at world position p with world normal n (or
// null) and vertex colours (or null) as floats. The state is prepared.
void vp_light_vertex(const struct d3d_lighting_state* state, const float p[3], const float* n, const float* diffuse,
                     const float* specular, float out_diffuse[4], float out_specular[4]);

// ---- fog and the fallback colour ----

// The Direct3D fog factor for a fog value: 1 for no fog, clamped to 0-1,
// NaN giving 1.
float vp_fog_factor(uint32_t mode, float start, float end, float density, float value);
// 0x00RRGGBB: shaded by the normal when there is one, else a colour hashed
// from the position's 4-unit cell.
uint32_t vp_fallback_colour(const float* normal, const float* position);
// floor(v) as a 32-bit integer, saturated at the ends of the range; NaN gives
// nan_value.
int32_t vp_floor_saturate(float v, int32_t nan_value);

// ---- a draw ----

// How a draw's clip positions are made.
enum { VP_FIXED_FVF = 0, VP_FIXED_PRETRANSFORMED = 1, VP_FIXED_SHADER = 2 };

// One attribute of a draw: vertex v of the range at base + stride x v, read
// by the fetch function of its type. base null: the layout has none.
struct vp_fixed_input {
    const uint8_t* base;
    uint32_t stride;
    vp_fetch_fn fetch;
};

struct vp_fixed_draw {
    uint32_t path;            // VP_FIXED_*
    uint32_t skinned;         // shader draws: blend by weights and matrix indices
    uint32_t input_colours;   // diffuse from the layout (white without), else the fallback colour
    vp_fixed_input position, normal, weights, indices, tex[4];
    vp_fixed_input diffuse, specular;   // bound by vp_fixed_bind_colour
    float world[16];
    float world_view[16];             // fog distances and skinned positions in view space
    float world_view_projection[16];  // FVF clip positions
    float viewport[4];                // x, y, width, height (pre-transformed draws)
    const float* constants;           // vertex-shader constants: skinning, rows 165-168
    vp_fog_state fog;
    const struct d3d_lighting_state* lighting;   // null: unlit
    float texcoord_scale[8];          // (u, v) of stages 0-3
};

// Binds an attribute to the layout's entry (null: none) in a stream whose
// vertex first starts at stream_base; resolves its fetch function. -1 when
// the entry's type is invalid (the attribute is then left out).
int vp_fixed_bind(vp_fixed_input* input, const vp_layout_entry* entry, const uint8_t* stream_base, uint32_t stride,
                  uint32_t first);
// The same for the diffuse and specular colours, which only an entry of the
// colour type gives (another type binds nothing).
int vp_fixed_bind_colour(vp_fixed_input* input, const vp_layout_entry* entry, const uint8_t* stream_base,
                         uint32_t stride, uint32_t first);
// world x view and (world x view) x projection.
void vp_fixed_matrices(vp_fixed_draw* draw, const float world[16], const float view[16], const float projection[16]);
// The frame vertex of vertex v of the draw's range.
void vp_fixed_vertex(const vp_fixed_draw* draw, uint32_t v, frame_vertex* out);
