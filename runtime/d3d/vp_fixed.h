// Fixed-function vertex processing on the CPU. So far what vertex programs
// share with it: the fog factor and the fallback colour of untextured
// geometry without colours.
#pragma once
#include <stdint.h>

// The game's fog state as a draw reads it.
struct vp_fog_state {
    uint32_t enable;
    uint32_t range_fog;
    uint32_t table_mode;   // 0 none, 1 exp, 2 exp2, 3 linear
    float start, end, density;
};

// The Direct3D fog factor for a fog value: 1 for no fog, clamped to 0-1,
// NaN giving 1.
float vp_fog_factor(uint32_t mode, float start, float end, float density, float value);
// 0x00RRGGBB: shaded by the normal when there is one, else a colour hashed
// from the position's 4-unit cell.
uint32_t vp_fallback_colour(const float* normal, const float* position);
// floor(v) as a 32-bit integer, saturated at the ends of the range; NaN gives
// nan_value.
int32_t vp_floor_saturate(float v, int32_t nan_value);
