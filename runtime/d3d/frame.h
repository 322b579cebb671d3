// The records a frame is recorded in. So far the transformed vertex, which
// vertex processing writes and the renderer reads as its vertex input.
#pragma once
#include <stdint.h>

// One transformed vertex: 23 words, the renderer's vertex layout.
struct frame_vertex {
    float position[4];      // homogeneous x, y, z, w
    uint32_t diffuse;       // ARGB, blue in the low byte
    uint32_t specular;
    float texcoord[4][4];   // s, t, r, q of stages 0-3, scaled for linear textures
    float fog;              // 0 no fog to 1 full fog colour
};
static_assert(sizeof(frame_vertex) == 92, "frame_vertex is 23 words");
