/*
 * Builds each output vertex in one pass: fetch, optional skinning, clip position, unlit colours,
 * fog, lighting, then texture coordinates. The per-draw work comes first, when the bind functions,
 * vp_fixed_matrices and vp_lighting_prepare fill a draw and its lighting state. vp_fixed_vertex
 * then takes that draw as const and writes nothing but its output record, so vertices do not
 * depend on each other. The transform, lighting and fog helpers work on plain float arrays and
 * keep no state between calls.
 */
#include "d3d/vp_fixed.h"

#include <math.h>
#include <string.h>

// ---- matrices and positions ----

void vp_matrix_multiply(const float a[16], const float b[16], float out[16]) {
    // The product is built in a local and copied last, because out may alias an input whose
    // elements later sums still read. The transforms and vp_skin do the same, and vp_fixed_vertex
    // relies on it when it skins p in place.
    float r[16];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
    memcpy(out, r, sizeof r);
}

void vp_transform(const float p[4], const float m[16], float out[4]) {
    float r[4];
    for (int j = 0; j < 4; j++) r[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + p[3] * m[12 + j];
    memcpy(out, r, sizeof r);
}

static float vp_dot4(const float a[4], const float b[4]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

void vp_transform_transposed(const float p[4], const float m[16], float out[4]) {
    float r[4];
    for (int k = 0; k < 4; k++) r[k] = vp_dot4(p, m + 4 * k);
    memcpy(out, r, sizeof r);
}

void vp_screen_to_clip(const float p[4], float x, float y, float width, float height, float out[4]) {
    // p[3] holds the reciprocal of w, so f is w itself. Multiplying x, y and z by it cancels the
    // renderer's later divide. With a 640 x 480 viewport at 0, 0, the point (480, 120, 0.5, 0.5)
    // gives f = 2 and clip (1, 1, 1, 2), which divides back to (0.5, 0.5, 0.5).
    float f = p[3] > 0.0f ? 1.0f / p[3] : 1.0f;
    float r[4] = {((p[0] - x) * 2.0f / width - 1.0f) * f, (1.0f - (p[1] - y) * 2.0f / height) * f, p[2] * f, f};
    memcpy(out, r, sizeof r);
}

void vp_skin(const float p[4], const float weights[4], const float indices[4], const float* bank, uint32_t base,
             float out[4]) {
    // The matrices are blended first and the position transformed once at the end. The weights are
    // used as given, without being scaled to sum to 1.
    float rows[3][4] = {};
    for (int k = 0; k < 3; k++) {
        // In floats first: an index that is NaN, huge or negative must not
        // become a register number.
        float i = (float)base + nearbyintf(indices[k]);
        // A matrix covers three registers, so 189 is the last start that stays within the bank's
        // 192. The negated test also rejects NaN, which fails both comparisons. With base 60,
        // index 3 reads registers 63 to 65.
        if (!(i >= 0.0f && i < 190.0f)) continue;
        const float* m = bank + 4 * (uint32_t)i;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) rows[r][c] += weights[k] * m[4 * r + c];
    }
    float r[4] = {vp_dot4(rows[0], p), vp_dot4(rows[1], p), vp_dot4(rows[2], p), 1.0f};
    memcpy(out, r, sizeof r);
}

// ---- lighting ----

static float vp_dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// v / |v| when |v| > 0; v unchanged otherwise.
static void vp_normalise(float v[3]) {
    float len = sqrtf(vp_dot3(v, v));
    if (len > 0.0f) v[0] /= len, v[1] /= len, v[2] /= len;
}

// 0 for NaN.
static float vp_clamp01(float v) { return v > 1.0f ? 1.0f : v > 0.0f ? v : 0.0f; }

void vp_lighting_prepare(struct d3d_lighting_state* s, const float view[16]) {
    // Inverts the view transform for the origin: minus the translation, multiplied by the
    // transposed rotation. This holds when the upper 3 x 3 is a pure rotation; a scaled view would
    // give a wrong position.
    for (int i = 0; i < 3; i++) s->camera[i] = -(view[12] * view[4 * i] + view[13] * view[4 * i + 1] + view[14] * view[4 * i + 2]);
    for (int i = 0; i < 3; i++) s->viewer[i] = -view[4 * i + 2];
    for (int i = 0; i < VP_MAX_LIGHTS; i++) {
        const d3d_light* l = &s->lights[i];
        for (int c = 0; c < 3; c++) s->axis[i][c] = -l->direction[c];
        vp_normalise(s->axis[i]);
        s->cos_inner[i] = cosf(l->theta * 0.5f);
        s->cos_outer[i] = cosf(l->phi * 0.5f);
    }
}

// The material's colour, or the vertex colour its source word names when
// colour vertex is on and the vertex has that colour.
static const float* vp_material_colour(const struct d3d_lighting_state* s, uint32_t source, const float* material,
                                       const float* diffuse, const float* specular) {
    if (s->colour_vertex) {
        if (source == VP_SOURCE_DIFFUSE && diffuse) return diffuse;
        if (source == VP_SOURCE_SPECULAR && specular) return specular;
    }
    return material;
}

void vp_light_vertex(const struct d3d_lighting_state* s, const float p[3], const float* normal, const float* cd,
                     const float* cs, float out_diffuse[4], float out_specular[4]) {
    const d3d_material* m = &s->material;
    const float* md = vp_material_colour(s, s->diffuse_source, m->diffuse, cd, cs);
    const float* ma = vp_material_colour(s, s->ambient_source, m->ambient, cd, cs);
    const float* ms = vp_material_colour(s, s->specular_source, m->specular, cd, cs);
    const float* me = vp_material_colour(s, s->emissive_source, m->emissive, cd, cs);
    // Without a normal n stays zero, so every ndl below is 0 and the vertex keeps just its
    // emissive and ambient terms.
    float n[3] = {0.0f, 0.0f, 0.0f};
    if (normal) {
        memcpy(n, normal, sizeof n);
        vp_normalise(n);
    }
    float colour[3], spec[3] = {0.0f, 0.0f, 0.0f};
    for (int c = 0; c < 3; c++) colour[c] = me[c] + s->ambient[c] * ma[c];

    // The direction to the viewer, once a light needs it.
    float v[3];
    bool have_v = false;
    // Bounds the loop to the fixed-size light, axis and cosine arrays, whatever count the state
    // carries.
    uint32_t count = s->light_count < VP_MAX_LIGHTS ? s->light_count : (uint32_t)VP_MAX_LIGHTS;
    for (uint32_t i = 0; i < count; i++) {
        const d3d_light* light = &s->lights[i];
        float l[3], attenuation = 1.0f, spot = 1.0f;
        if (light->type == D3D_LIGHT_DIRECTIONAL) {
            memcpy(l, s->axis[i], sizeof l);
        } else {
            for (int c = 0; c < 3; c++) l[c] = light->position[c] - p[c];
            float dist = sqrtf(vp_dot3(l, l));
            if (dist > light->range) continue;
            // A light exactly at the vertex leaves l zero, which avoids a division by zero and
            // gives no diffuse or specular.
            if (dist > 0.0f) l[0] /= dist, l[1] /= dist, l[2] /= dist;
            float sum = light->attenuation0 + light->attenuation1 * dist + light->attenuation2 * dist * dist;
            if (sum > 0.0f) attenuation = 1.0f / sum;
            if (light->type == D3D_LIGHT_SPOT) {
                float rho = vp_dot3(s->axis[i], l), ci = s->cos_inner[i], co = s->cos_outer[i];
                // rho is the cosine of the angle off the spot's axis, so a larger value is nearer
                // the centre. The last branch is reached only with co < rho <= ci, so its divisor
                // is above 0. With ci 0.9, co 0.7, rho 0.8 and falloff 2 the factor is 0.5
                // squared, 0.25.
                if (rho > ci) spot = 1.0f;
                else if (rho <= co) spot = 0.0f;
                else spot = powf((rho - co) / (ci - co), light->falloff);
            }
        }
        float w = spot * attenuation;
        float ndl = vp_dot3(n, l);
        if (!(ndl > 0.0f)) ndl = 0.0f;
        for (int c = 0; c < 3; c++) colour[c] += w * (light->ambient[c] * ma[c] + ndl * light->diffuse[c] * md[c]);
        // A surface facing away from the light gets no highlight, even where the halfway vector
        // would still give one.
        if (ndl > 0.0f && s->specular_enable) {
            if (!have_v) {
                if (s->local_viewer) {
                    for (int c = 0; c < 3; c++) v[c] = s->camera[c] - p[c];
                    vp_normalise(v);
                } else {
                    memcpy(v, s->viewer, sizeof v);
                }
                have_v = true;
            }
            float h[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
            vp_normalise(h);
            float sh = vp_dot3(n, h);
            if (sh > 0.0f) {
                float k = w * powf(sh, m->power);
                for (int c = 0; c < 3; c++) spec[c] += k * light->specular[c] * ms[c];
            }
        }
    }
    // Clamping waits until all lights are summed; doing it per light would change the result where
    // a negative light colour follows a bright one.
    for (int c = 0; c < 3; c++) out_diffuse[c] = vp_clamp01(colour[c]), out_specular[c] = vp_clamp01(spec[c]);
    out_diffuse[3] = vp_clamp01(md[3]);
    out_specular[3] = 0.0f;
}

// ---- fog and the fallback colour ----

float vp_fog_factor(uint32_t mode, float start, float end, float density, float d) {
    float f;
    switch (mode) {
    case 1: f = expf(-density * d); break;
    case 2: {
        float x = density * d;
        f = expf(-(x * x));
        break;
    }
    // Equal ends would divide by zero, so they give no fog. With start 10, end 110 and distance 35
    // the factor is 75 / 100 = 0.75.
    case 3: f = end == start ? 1.0f : (end - d) / (end - start); break;
    default: f = d; break;
    }
    if (f != f) return 1.0f;
    return f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
}

int32_t vp_floor_saturate(float v, int32_t nan_value) {
    if (v != v) return nan_value;
    float f = floorf(v);
    // Both bounds are powers of two and exact as floats. INT32_MAX is not, so the upper test
    // compares with 2^31, and the cast below only sees values that fit.
    if (f <= -2147483648.0f) return INT32_MIN;
    if (f >= 2147483648.0f) return INT32_MAX;
    return (int32_t)f;
}

static uint32_t vp_colour_channel(float v) {
    if (!(v >= 0.0f)) v = 0.0f;   // NaN too
    if (v > 1.0f) v = 1.0f;
    // The clamp above keeps the result within 0 to 255, so a channel cannot spill into its
    // neighbour when the colour is packed.
    return (uint32_t)lrintf(v * 255.0f);
}

uint32_t vp_fallback_colour(const float* normal, const float* p) {
    float r, g, b;
    if (normal) {
        float n[3] = {normal[0], normal[1], normal[2]};
        float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 0.0f) {
            n[0] /= len, n[1] /= len, n[2] /= len;
        } else {
            n[0] = 0.0f, n[1] = 1.0f, n[2] = 0.0f;
        }
        // The light vector is slightly shorter than 1, so l and k stay below 1. Normal (0, 1, 0)
        // gives l = 0.8 and k = 0.89, hence 0x71E371.
        float l = 0.3f * n[0] + 0.8f * n[1] + 0.5f * n[2];
        if (!(l > 0.0f)) l = 0.0f;
        float k = 0.45f + 0.55f * l;
        r = (0.5f * n[0] + 0.5f) * k;
        g = (0.5f * n[1] + 0.5f) * k;
        b = (0.5f * n[2] + 0.5f) * k;
    } else {
        // Positions too large (or not numbers) for a cell index saturate
        // instead of being converted undefined.
        uint32_t h = 0x811C9DC5u;
        // Floor keeps the cells even across zero: -1 falls in cell -1 and 1 in cell 0, where
        // truncation would merge them. The unsigned multiply wraps by design of the type.
        for (int i = 0; i < 3; i++) h = (h ^ (uint32_t)vp_floor_saturate(p[i] / 4.0f, 0)) * 16777619u;
        r = 0.3f + 0.7f * (float)((h >> 8) & 0xFF) / 255.0f;
        g = 0.3f + 0.7f * (float)((h >> 16) & 0xFF) / 255.0f;
        b = 0.3f + 0.7f * (float)(h >> 24) / 255.0f;
    }
    return vp_colour_channel(r) << 16 | vp_colour_channel(g) << 8 | vp_colour_channel(b);
}

// ---- a draw ----

int vp_fixed_bind(vp_fixed_input* input, const vp_layout_entry* entry, const uint8_t* stream_base, uint32_t stride,
                  uint32_t first) {
    // Clearing first means that a null entry, a null stream or an invalid type all leave base
    // null, which the per-vertex code takes as absent.
    memset(input, 0, sizeof *input);
    if (!entry || !stream_base) return 0;
    vp_fetch_fn fetch = vp_fetch_function(entry->type);
    if (!fetch) return -1;
    // The product is formed in 64 bits because stride x first can pass 32 bits: 64 x 100,000,000
    // is 6.4 billion.
    input->base = stream_base + (size_t)((uint64_t)stride * first) + entry->offset;
    input->stride = stride;
    input->fetch = fetch;
    return 0;
}

int vp_fixed_bind_colour(vp_fixed_input* input, const vp_layout_entry* entry, const uint8_t* stream_base,
                         uint32_t stride, uint32_t first) {
    // Another type is passed on as null, so it returns 0, not -1. The check matters because
    // vp_fixed_colour_word copies four raw bytes as a packed colour.
    return vp_fixed_bind(input, entry && entry->type == VP_TYPE_COLOUR ? entry : 0, stream_base, stride, first);
}

void vp_fixed_matrices(vp_fixed_draw* d, const float world[16], const float view[16], const float projection[16]) {
    memcpy(d->world, world, sizeof d->world);
    vp_matrix_multiply(world, view, d->world_view);
    vp_matrix_multiply(d->world_view, projection, d->world_view_projection);
}

static const uint8_t* vp_fixed_at(const vp_fixed_input* in, uint32_t v) { return in->base + (size_t)in->stride * v; }

// The attribute of vertex v; false (and (0, 0, 0, 1)) without one.
static bool vp_fixed_fetch(const vp_fixed_input* in, uint32_t v, float out[4]) {
    if (!in->base) {
        out[0] = out[1] = out[2] = 0.0f, out[3] = 1.0f;
        return false;
    }
    in->fetch(vp_fixed_at(in, v), out);
    return true;
}

static uint32_t vp_fixed_colour_word(const vp_fixed_input* in, uint32_t v) {
    uint32_t c;
    // memcpy allows a colour at an unaligned address.
    memcpy(&c, vp_fixed_at(in, v), 4);
    return c;
}

void vp_fixed_vertex(const vp_fixed_draw* d, uint32_t v, frame_vertex* out) {
    memset(out, 0, sizeof *out);
    float p[4], n[4];
    vp_fixed_fetch(&d->position, v, p);
    bool has_normal = vp_fixed_fetch(&d->normal, v, n);
    if (d->path == VP_FIXED_SHADER && d->skinned) {
        float w[4], i[4];
        vp_fixed_fetch(&d->weights, v, w);
        vp_fixed_fetch(&d->indices, v, i);
        // Replaces p before anything else uses it, so clip position, fallback colour, fog and
        // lighting all see the skinned position. The normal is not blended.
        vp_skin(p, w, i, d->constants, 60, p);
    }

    switch (d->path) {
    case VP_FIXED_SHADER: vp_transform_transposed(p, d->constants + 4 * 165, out->position); break;
    case VP_FIXED_PRETRANSFORMED:
        vp_screen_to_clip(p, d->viewport[0], d->viewport[1], d->viewport[2], d->viewport[3], out->position);
        break;
    default: vp_transform(p, d->world_view_projection, out->position); break;
    }

    bool has_diffuse = d->diffuse.base != 0, has_specular = d->specular.base != 0;
    if (d->input_colours) out->diffuse = has_diffuse ? vp_fixed_colour_word(&d->diffuse, v) : 0xFFFFFFFFu;
    else out->diffuse = vp_fallback_colour(has_normal ? n : 0, p) | 0xFF000000u;
    // Must come before the fog step, which reads this word's alpha, and before lighting, which
    // overwrites it.
    out->specular = has_specular ? vp_fixed_colour_word(&d->specular, v) : 0;

    if (d->fog.enable) {
        float value;
        if (d->fog.table_mode >= 1 && d->fog.table_mode <= 3) {
            if (d->path == VP_FIXED_PRETRANSFORMED) {
                // The w recovered by vp_screen_to_clip serves as the depth, since these vertices
                // have no view-space position.
                value = out->position[3];
            } else {
                float e[4];
                vp_transform(p, d->world_view, e);
                value = d->fog.range_fog ? sqrtf(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) : fabsf(e[2]);
            }
        } else {
            // Without table fog the specular alpha is the factor itself, passed through by
            // vp_fog_factor's default case. Alpha 0x40 gives about 0.25, stored as fog 0.75
            // because the vertex field runs the other way.
            value = has_specular ? (float)(out->specular >> 24) / 255.0f : 1.0f;
        }
        out->fog = 1.0f - vp_fog_factor(d->fog.table_mode, d->fog.start, d->fog.end, d->fog.density, value);
    }

    if (d->lighting) {
        float wp[4], wn[4], cd[4], cs[4];
        vp_transform(p, d->world, wp);
        if (has_normal) {
            // w = 0 keeps the world matrix's translation out of the normal. Any scale it adds is
            // divided out when vp_light_vertex normalises.
            float n0[4] = {n[0], n[1], n[2], 0.0f};
            vp_transform(n0, d->world, wn);
        }
        // Fetched again from the stream rather than unpacked from out->diffuse, which may hold
        // white or the fallback colour; lighting must see null when the vertex has no colour.
        if (has_diffuse) d->diffuse.fetch(vp_fixed_at(&d->diffuse, v), cd);
        if (has_specular) d->specular.fetch(vp_fixed_at(&d->specular, v), cs);
        float ld[4], ls[4];
        vp_light_vertex(d->lighting, wp, has_normal ? wn : 0, has_diffuse ? cd : 0, has_specular ? cs : 0, ld, ls);
        out->diffuse = renderer_pack_colour(ld[0], ld[1], ld[2], ld[3]);
        out->specular = renderer_pack_colour(ls[0], ls[1], ls[2], ls[3]);
    }

    for (int t = 0; t < 4; t++) {
        float c[4];
        vp_fixed_fetch(&d->tex[t], v, c);
        // Only s and t are scaled. A stage without coordinates ends as (0, 0, 0, 1).
        out->tex[t][0] = c[0] * d->texcoord_scale[2 * t];
        out->tex[t][1] = c[1] * d->texcoord_scale[2 * t + 1];
        out->tex[t][2] = c[2];
        out->tex[t][3] = c[3];
    }
}
