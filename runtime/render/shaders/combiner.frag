// The NV2A register combiners, interpreted. The shape of a program (stage
// count, register routing, texture modes, shadow set-up) arrives as
// specialisation constants, so each program gets a pipeline folded down to
// its own computation; the constant colours are read at draw time from the
// frame's program table.
#version 450

layout(constant_id = 0) const uint COMBINERS = 1u;
layout(constant_id = 1) const uint RGB_IN0 = 0u;
layout(constant_id = 2) const uint RGB_IN1 = 0u;
layout(constant_id = 3) const uint RGB_IN2 = 0u;
layout(constant_id = 4) const uint RGB_IN3 = 0u;
layout(constant_id = 5) const uint RGB_IN4 = 0u;
layout(constant_id = 6) const uint RGB_IN5 = 0u;
layout(constant_id = 7) const uint RGB_IN6 = 0u;
layout(constant_id = 8) const uint RGB_IN7 = 0u;
layout(constant_id = 9) const uint ALPHA_IN0 = 0u;
layout(constant_id = 10) const uint ALPHA_IN1 = 0u;
layout(constant_id = 11) const uint ALPHA_IN2 = 0u;
layout(constant_id = 12) const uint ALPHA_IN3 = 0u;
layout(constant_id = 13) const uint ALPHA_IN4 = 0u;
layout(constant_id = 14) const uint ALPHA_IN5 = 0u;
layout(constant_id = 15) const uint ALPHA_IN6 = 0u;
layout(constant_id = 16) const uint ALPHA_IN7 = 0u;
layout(constant_id = 17) const uint RGB_OUT0 = 0u;
layout(constant_id = 18) const uint RGB_OUT1 = 0u;
layout(constant_id = 19) const uint RGB_OUT2 = 0u;
layout(constant_id = 20) const uint RGB_OUT3 = 0u;
layout(constant_id = 21) const uint RGB_OUT4 = 0u;
layout(constant_id = 22) const uint RGB_OUT5 = 0u;
layout(constant_id = 23) const uint RGB_OUT6 = 0u;
layout(constant_id = 24) const uint RGB_OUT7 = 0u;
layout(constant_id = 25) const uint ALPHA_OUT0 = 0u;
layout(constant_id = 26) const uint ALPHA_OUT1 = 0u;
layout(constant_id = 27) const uint ALPHA_OUT2 = 0u;
layout(constant_id = 28) const uint ALPHA_OUT3 = 0u;
layout(constant_id = 29) const uint ALPHA_OUT4 = 0u;
layout(constant_id = 30) const uint ALPHA_OUT5 = 0u;
layout(constant_id = 31) const uint ALPHA_OUT6 = 0u;
layout(constant_id = 32) const uint ALPHA_OUT7 = 0u;
layout(constant_id = 33) const uint FINAL_ABCD = 0u;
layout(constant_id = 34) const uint FINAL_EFG = 0u;
layout(constant_id = 35) const uint TEX_MODES = 1u;
layout(constant_id = 36) const uint SHADOW = 0u;

layout(set = 0, binding = 0) uniform sampler2D tex0;
layout(set = 0, binding = 1) uniform sampler2D tex1;
layout(set = 0, binding = 2) uniform sampler2D tex2;
layout(set = 0, binding = 3) uniform sampler2D tex3;

struct Ps {
    uint combiners;
    uint rgb_in[8];
    uint alpha_in[8];
    uint rgb_out[8];
    uint alpha_out[8];
    uint c0[8];
    uint c1[8];
    uint final_abcd;
    uint final_efg;
    uint final_c0;
    uint final_c1;
    uint tex_modes;
    uint fog;
    uint shadow_func;
};
layout(std430, set = 0, binding = 4) readonly buffer Programs { Ps ps[]; };

layout(push_constant) uniform Draw {
    uint alpha_func;
    uint alpha_ref;
    uint program;
} draw;

layout(location = 0) in vec4 v_diffuse;
layout(location = 1) in vec4 v_specular;
layout(location = 2) in vec4 v_tex0;
layout(location = 3) in vec4 v_tex1;
layout(location = 4) in vec4 v_tex2;
layout(location = 5) in vec4 v_tex3;
layout(location = 6) in float v_fog;

layout(location = 0) out vec4 out_colour;

// Register file: 0 zero, 1 C0, 2 C1, 3 fog, 4 V0, 5 V1, 6-7 zero, 8-11 T0-T3,
// 12 R0, 13 R1, 14 V1+R0 sum, 15 E*F product.
vec4 R[16];

vec4 unpack(uint c) {
    return vec4(float((c >> 16) & 255u), float((c >> 8) & 255u), float(c & 255u), float(c >> 24)) / 255.0;
}

vec3 map_in(vec3 x, uint m) {
    switch (m) {
    case 0u: return max(x, 0.0);
    case 1u: return 1.0 - clamp(x, 0.0, 1.0);
    case 2u: return 2.0 * max(x, 0.0) - 1.0;
    case 3u: return -2.0 * max(x, 0.0) + 1.0;
    case 4u: return max(x, 0.0) - 0.5;
    case 5u: return -max(x, 0.0) + 0.5;
    case 6u: return x;
    default: return -x;
    }
}

float map_in1(float x, uint m) { return map_in(vec3(x), m).x; }

vec3 map_out(vec3 x, uint m) {
    switch (m) {
    case 1u: x = x - 0.5; break;
    case 2u: x = x * 2.0; break;
    case 3u: x = (x - 0.5) * 2.0; break;
    case 4u: x = x * 4.0; break;
    case 6u: x = x * 0.5; break;
    default: break;
    }
    return clamp(x, -1.0, 1.0);
}

float map_out1(float x, uint m) { return map_out(vec3(x), m).x; }

vec3 in_rgb(uint b) {
    vec4 v = R[b & 15u];
    return map_in((b & 16u) != 0u ? vec3(v.a) : v.rgb, (b >> 5) & 7u);
}

float in_alpha(uint b) {
    vec4 v = R[b & 15u];
    return map_in1((b & 16u) != 0u ? v.a : v.b, (b >> 5) & 7u);
}

bool writable(uint r) { return r == 4u || r == 5u || (r >= 8u && r <= 13u); }

void write_rgb(uint r, vec3 v) {
    if (writable(r)) R[r].rgb = v;
}

void write_alpha(uint r, float v) {
    if (writable(r)) R[r].a = v;
}

bool shadow_cmp(uint f, float texel, float ref) {
    switch (f) {
    case 0u: return false;
    case 1u: return texel < ref;
    case 2u: return texel == ref;
    case 3u: return texel <= ref;
    case 4u: return texel > ref;
    case 5u: return texel != ref;
    case 6u: return texel >= ref;
    default: return true;
    }
}

vec4 gather(int i, vec2 p) {
    switch (i) {
    case 0: return textureGather(tex0, p);
    case 1: return textureGather(tex1, p);
    case 2: return textureGather(tex2, p);
    default: return textureGather(tex3, p);
    }
}

ivec2 stage_size(int i) {
    switch (i) {
    case 0: return textureSize(tex0, 0);
    case 1: return textureSize(tex1, 0);
    case 2: return textureSize(tex2, 0);
    default: return textureSize(tex3, 0);
    }
}

float shadow_tap(int i, vec2 p, float ref, float maxd, uint f) {
    vec2 size = vec2(stage_size(i));
    // Held to maxd: for 24-bit depth, 1.0 * maxd + 0.5 rounds up to 2^24 in
    // single precision.
    vec4 g = min(floor(gather(i, p) * maxd + 0.5), vec4(maxd));
    // Gather order: (i0,j1), (i1,j1), (i1,j0), (i0,j0).
    vec4 c = vec4(shadow_cmp(f, g.x, ref) ? 1.0 : 0.0, shadow_cmp(f, g.y, ref) ? 1.0 : 0.0,
                  shadow_cmp(f, g.z, ref) ? 1.0 : 0.0, shadow_cmp(f, g.w, ref) ? 1.0 : 0.0);
    vec2 w = fract(p * size - 0.5);
    return mix(mix(c.w, c.z, w.x), mix(c.x, c.y, w.x), w.y);
}

vec4 shadow_stage(int i, vec4 coord, uint mode) {
    float maxd = (SHADOW & (1u << (8 + i))) != 0u ? 16777215.0 : 65535.0;
    float q = coord.w == 0.0 ? 1.0 : coord.w;
    vec2 p = coord.xy / q;
    float ref = mode == 2u ? clamp(coord.z / q, 0.0, maxd) : 0.0;
    uint f = SHADOW & 7u;
    float v;
    if ((SHADOW & 0x1000u) == 0u) {
        v = shadow_tap(i, p, ref, maxd, f);
    } else {
        vec2 texel = 1.0 / vec2(stage_size(i));
        v = 0.0;
        for (int y = -1; y <= 1; y++)
            for (int x = -1; x <= 1; x++) v += shadow_tap(i, p + vec2(x, y) * texel, ref, maxd, f);
        v /= 9.0;
    }
    return vec4(v);
}

vec4 sample_2d(int i, vec2 p) {
    switch (i) {
    case 0: return texture(tex0, p);
    case 1: return texture(tex1, p);
    case 2: return texture(tex2, p);
    default: return texture(tex3, p);
    }
}

bool clipped = false;

vec4 sample_stage(int i, vec4 coord, uint mode) {
    if ((mode == 1u || mode == 2u) && (SHADOW & (1u << (4 + i))) != 0u) return shadow_stage(i, coord, mode);
    switch (mode) {
    case 1u:
    case 2u: {
        float q = coord.w == 0.0 ? 1.0 : coord.w;
        return sample_2d(i, coord.xy / q);
    }
    case 3u: return vec4(1.0);
    case 4u: return clamp(coord, 0.0, 1.0);
    case 5u:
        if (any(lessThan(coord, vec4(0.0)))) clipped = true;
        return vec4(0.0);
    default: return vec4(0.0);
    }
}

// Per-stage words of the specialisation block.
uint rgb_in_word(uint s) {
    switch (s) {
    case 0u: return RGB_IN0;
    case 1u: return RGB_IN1;
    case 2u: return RGB_IN2;
    case 3u: return RGB_IN3;
    case 4u: return RGB_IN4;
    case 5u: return RGB_IN5;
    case 6u: return RGB_IN6;
    default: return RGB_IN7;
    }
}

uint alpha_in_word(uint s) {
    switch (s) {
    case 0u: return ALPHA_IN0;
    case 1u: return ALPHA_IN1;
    case 2u: return ALPHA_IN2;
    case 3u: return ALPHA_IN3;
    case 4u: return ALPHA_IN4;
    case 5u: return ALPHA_IN5;
    case 6u: return ALPHA_IN6;
    default: return ALPHA_IN7;
    }
}

uint rgb_out_word(uint s) {
    switch (s) {
    case 0u: return RGB_OUT0;
    case 1u: return RGB_OUT1;
    case 2u: return RGB_OUT2;
    case 3u: return RGB_OUT3;
    case 4u: return RGB_OUT4;
    case 5u: return RGB_OUT5;
    case 6u: return RGB_OUT6;
    default: return RGB_OUT7;
    }
}

uint alpha_out_word(uint s) {
    switch (s) {
    case 0u: return ALPHA_OUT0;
    case 1u: return ALPHA_OUT1;
    case 2u: return ALPHA_OUT2;
    case 3u: return ALPHA_OUT3;
    case 4u: return ALPHA_OUT4;
    case 5u: return ALPHA_OUT5;
    case 6u: return ALPHA_OUT6;
    default: return ALPHA_OUT7;
    }
}

void stage(uint s, uint prog) {
    R[1] = unpack(ps[prog].c0[s]);
    R[2] = unpack(ps[prog].c1[s]);
    bool mux = (COMBINERS & 0x100u) != 0u ? R[12].a >= 0.5 : (int(R[12].a * 255.0 + 0.5) & 1) != 0;

    uint ri = rgb_in_word(s), ro = rgb_out_word(s);
    vec3 a = in_rgb(ri >> 24), b = in_rgb((ri >> 16) & 255u), c = in_rgb((ri >> 8) & 255u), d = in_rgb(ri & 255u);
    vec3 ab = (ro & 0x2000u) != 0u ? vec3(dot(a, b)) : a * b;
    vec3 cd = (ro & 0x1000u) != 0u ? vec3(dot(c, d)) : c * d;
    vec3 sum = (ro & 0x4000u) != 0u ? (mux ? cd : ab) : ab + cd;
    uint rm = (ro >> 15) & 7u;
    ab = map_out(ab, rm);
    cd = map_out(cd, rm);
    sum = map_out(sum, rm);

    uint ai = alpha_in_word(s), ao = alpha_out_word(s);
    float aa = in_alpha(ai >> 24), ba = in_alpha((ai >> 16) & 255u), ca = in_alpha((ai >> 8) & 255u),
          da = in_alpha(ai & 255u);
    float aab = aa * ba, acd = ca * da;
    float asum = (ao & 0x4000u) != 0u ? (mux ? acd : aab) : aab + acd;
    uint am = (ao >> 15) & 7u;
    aab = map_out1(aab, am);
    acd = map_out1(acd, am);
    asum = map_out1(asum, am);

    write_rgb(ro & 15u, cd);
    write_rgb((ro >> 4) & 15u, ab);
    write_rgb((ro >> 8) & 15u, sum);
    write_alpha(ao & 15u, acd);
    write_alpha((ao >> 4) & 15u, aab);
    write_alpha((ao >> 8) & 15u, asum);
    if ((ro & 0x40000u) != 0u) write_alpha(ro & 15u, cd.b);
    if ((ro & 0x80000u) != 0u) write_alpha((ro >> 4) & 15u, ab.b);
}

void main() {
    uint prog = draw.program;
    // All four stages are sampled before anything may discard.
    vec4 t0 = sample_stage(0, v_tex0, TEX_MODES & 31u);
    vec4 t1 = sample_stage(1, v_tex1, (TEX_MODES >> 5) & 31u);
    vec4 t2 = sample_stage(2, v_tex2, (TEX_MODES >> 10) & 31u);
    vec4 t3 = sample_stage(3, v_tex3, (TEX_MODES >> 15) & 31u);
    if (clipped) discard;

    for (int i = 0; i < 16; i++) R[i] = vec4(0.0);
    vec4 fog = unpack(ps[prog].fog);
    fog.a *= 1.0 - clamp(v_fog, 0.0, 1.0);
    R[3] = fog;
    R[4] = clamp(v_diffuse, 0.0, 1.0);
    R[5] = clamp(v_specular, 0.0, 1.0);
    R[8] = t0;
    R[9] = t1;
    R[10] = t2;
    R[11] = t3;
    R[12] = vec4(0.0, 0.0, 0.0, t0.a);

    // Written out stage by stage: each call's stage number is a literal, so
    // once specialised every register index folds to a constant.
    const uint n = min(COMBINERS & 255u, 8u);
    if (n > 0u) stage(0u, prog);
    if (n > 1u) stage(1u, prog);
    if (n > 2u) stage(2u, prog);
    if (n > 3u) stage(3u, prog);
    if (n > 4u) stage(4u, prog);
    if (n > 5u) stage(5u, prog);
    if (n > 6u) stage(6u, prog);
    if (n > 7u) stage(7u, prog);

    vec4 colour;
    if (FINAL_ABCD != 0u || FINAL_EFG != 0u) {
        R[1] = unpack(ps[prog].final_c0);
        R[2] = unpack(ps[prog].final_c1);
        vec3 v1 = (FINAL_EFG & 0x40u) != 0u ? 1.0 - clamp(R[5].rgb, 0.0, 1.0) : R[5].rgb;
        vec3 r0 = (FINAL_EFG & 0x20u) != 0u ? 1.0 - clamp(R[12].rgb, 0.0, 1.0) : R[12].rgb;
        vec3 s = v1 + r0;
        if ((FINAL_EFG & 0x80u) != 0u) s = clamp(s, 0.0, 1.0);
        R[14] = vec4(s, 0.0);
        vec3 e = clamp(in_rgb(FINAL_EFG >> 24), 0.0, 1.0);
        vec3 f = clamp(in_rgb((FINAL_EFG >> 16) & 255u), 0.0, 1.0);
        R[15] = vec4(e * f, 0.0);
        vec3 a = clamp(in_rgb(FINAL_ABCD >> 24), 0.0, 1.0);
        vec3 b = clamp(in_rgb((FINAL_ABCD >> 16) & 255u), 0.0, 1.0);
        vec3 c = clamp(in_rgb((FINAL_ABCD >> 8) & 255u), 0.0, 1.0);
        vec3 d = clamp(in_rgb(FINAL_ABCD & 255u), 0.0, 1.0);
        colour.rgb = clamp(a * b + (1.0 - a) * c + d, 0.0, 1.0);
        colour.a = clamp(in_alpha((FINAL_EFG >> 8) & 255u), 0.0, 1.0);
    } else {
        colour = clamp(R[12], 0.0, 1.0);
    }

    // Alpha functions 1-8 are the shadow compare's never .. always; 0 is off.
    float av = float(int(colour.a * 255.0 + 0.5));
    if (draw.alpha_func != 0u && !shadow_cmp(draw.alpha_func - 1u, av, float(draw.alpha_ref))) discard;
    out_colour = colour;
}
