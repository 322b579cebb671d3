// Gains for volumes and 3D placement.
#include "audio/gain.h"

#include <math.h>

// Stateless arithmetic on the caller's values, except for this linear factor: the setter replaces
// it, the getter returns it, and no gain computed here includes it.
static float audio_sfx_3d_gain_value = 1.0f;

float audio_volume_to_gain(int32_t volume) {
    if (volume >= 0) return 1.0f;
    if (volume <= -10000) return 0.0f;
    // 2000 hundredths are 20 dB, a factor of ten in amplitude: -600 gives about 0.501.
    return powf(10.0f, (float)volume / 2000.0f);
}

float audio_distance_gain(float distance, float min_distance, float max_distance, float rolloff) {
    // Negated so that a NaN argument also yields 1.
    if (!(distance > min_distance && min_distance > 0 && rolloff > 0)) return 1.0f;
    // A maximum not above the minimum sets no limit. With 1, 10 and rolloff 1, distance 20 counts
    // as 10: gain 0.1.
    float d = (min_distance < max_distance && max_distance < distance) ? max_distance : distance;
    return min_distance / (rolloff * (d - min_distance) + min_distance);
}

static float audio_length(const float v[3]) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void audio_pan_gains(const float listener[3], const float front[3], const float top[3], const float source[3],
                     float min_distance, float* left, float* right) {
    // top x front points right: top +y and front +z give +x.
    const float side[3] = {top[1] * front[2] - top[2] * front[1], top[2] * front[0] - top[0] * front[2],
                           top[0] * front[1] - top[1] * front[0]};
    const float rel[3] = {source[0] - listener[0], source[1] - listener[1], source[2] - listener[2]};
    float rel_len = audio_length(rel), side_len = audio_length(side);
    // No direction exists at the listener's position or with parallel vectors; dividing would give
    // NaN.
    if (!(rel_len > 1e-6f) || !(side_len > 1e-6f)) {
        *left = *right = 0.70710677f;
        return;
    }
    float pan = (rel[0] * side[0] + rel[1] * side[1] + rel[2] * side[2]) / (rel_len * side_len);
    if (min_distance > 0 && rel_len < min_distance) pan *= rel_len / min_distance;
    if (pan < -1) pan = -1;
    if (pan > 1) pan = 1;
    // Keeps the far ear audible: fully right gives 0.316 left, 0.949 right.
    pan *= 0.8f;
    *left = sqrtf((1 - pan) / 2);
    *right = sqrtf((1 + pan) / 2);
}

void audio_set_sfx_3d_volume(float db) { audio_sfx_3d_gain_value = powf(10.0f, db / 20.0f); }

float audio_sfx_3d_gain(void) { return audio_sfx_3d_gain_value; }
