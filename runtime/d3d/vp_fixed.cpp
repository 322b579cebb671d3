#include "d3d/vp_fixed.h"

#include <math.h>

float vp_fog_factor(uint32_t mode, float start, float end, float density, float d) {
    float f;
    switch (mode) {
    case 1: f = expf(-density * d); break;
    case 2: {
        float x = density * d;
        f = expf(-(x * x));
        break;
    }
    case 3: f = end == start ? 1.0f : (end - d) / (end - start); break;
    default: f = d; break;
    }
    if (f != f) return 1.0f;
    return f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
}

int32_t vp_floor_saturate(float v, int32_t nan_value) {
    if (v != v) return nan_value;
    float f = floorf(v);
    if (f <= -2147483648.0f) return INT32_MIN;
    if (f >= 2147483648.0f) return INT32_MAX;
    return (int32_t)f;
}

static uint32_t vp_colour_channel(float v) {
    if (!(v >= 0.0f)) v = 0.0f;   // NaN too
    if (v > 1.0f) v = 1.0f;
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
        for (int i = 0; i < 3; i++) h = (h ^ (uint32_t)vp_floor_saturate(p[i] / 4.0f, 0)) * 16777619u;
        r = 0.3f + 0.7f * (float)((h >> 8) & 0xFF) / 255.0f;
        g = 0.3f + 0.7f * (float)((h >> 16) & 0xFF) / 255.0f;
        b = 0.3f + 0.7f * (float)(h >> 24) / 255.0f;
    }
    return vp_colour_channel(r) << 16 | vp_colour_channel(g) << 8 | vp_colour_channel(b);
}
