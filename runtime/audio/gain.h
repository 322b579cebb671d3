// Gains for volumes and 3D placement, and the extra level of positioned
// sound effects (--sfx-3d-volume).
#pragma once
#include <stdint.h>

// Hundredths of a decibel to a linear factor: 1 from 0 up, 0 from -10000 down.
float audio_volume_to_gain(int32_t volume);
// Inverse-distance rolloff beyond the minimum distance, held at the maximum.
float audio_distance_gain(float distance, float min_distance, float max_distance, float rolloff);
// Equal-power left and right gains of a source seen from the listener
// (position, front and top vectors); nearer than the minimum distance the
// pan narrows towards the centre.
void audio_pan_gains(const float listener[3], const float front[3], const float top[3], const float source[3],
                     float min_distance, float* left, float* right);

void audio_set_sfx_3d_volume(float db);
float audio_sfx_3d_gain(void);
