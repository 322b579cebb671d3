// The lighting state of a lit fixed-function draw (d3d_lighting_state, in
// d3d/vp_fixed.h), built from the device state and the game's Direct3D words.
#pragma once
#include "d3d/vp_fixed.h"

// 1 when the game's lighting is on (its word at 0x37D878 non-zero) and the
// state was built: the enabled lights in increasing index (at most 8), the
// material, the ambient light, the four material sources, the three
// switches and what comes from the view matrix. 0 otherwise (also when the
// game's words cannot be read).
int d3d_lighting_state(struct d3d_lighting_state* out);
